// The three ring files of an exam replaced as one group: a writer killed at
// any step, concurrent writers and readers, intruders in place of the files
// or of the patient folder, read-only folders, modes, and files written
// before the group existed.
#include "ArquivosExameTestSupport.h"
#include "../shell/ChildProcess.h"
#include "../shell/FileFaults.h"

#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBGrupoArquivos.h"
#include "UBMapOperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kxtest;

namespace {

// The status the kill test requires from RunInChild when the writer dies by SIGKILL; with SIGKILL
// at its usual value of 9 this is 209, which a writer that finishes normally and returns 0 can
// never produce.
constexpr int kMorto = 200 + SIGKILL;

// An exam whose three files all carry signature s (1..70): column 0 of every
// meridian is 20 + s dioptres in d.txt and s pixels in m.txt, exam value 1 is s
// in a.txt. A load mixing two writes has no single signature.
std::unique_ptr<kx::TDadosAnel> Assinado(int s)
{
    // Only column 0 of each meridian and Valor1 are overwritten, so every other value of the
    // synthetic exam is the same for any s. For s = 5, d.txt holds 25.0, m.txt holds 5 and a.txt
    // holds 5.
    auto dados = ExameSintetico();
    for (size_t i = 0; i < size_t(kx::kMeridianos); ++i) {
        dados->Curvatura[i][0] = 20.0 + s;
        dados->Raio[i][0] = s;
    }
    dados->Valor1 = s;
    return dados;
}

// The signature of the last load; -1 for a mix.
int Assinatura(const kx::TBMapOperation& leitor)
{
    // Valor1 from a.txt is taken as the candidate signature, then each meridian's column 0 in both
    // matrices must agree with it. For example, a.txt from write 22 loaded with m.txt from write
    // 11 gives a radius of 11, which is not 22, so the result is -1.
    const int s = int(leitor.Valor1());
    for (size_t i = 0; i < size_t(kx::kMeridianos); ++i) {
        if (leitor.MatrizRaios()[i][0] != s || leitor.MatrizDioptrias()[i][0] != 20.0 + s)
            return -1;
    }
    return s;
}

// All three files come from one Assinado(s), so a load that mixes files from two writes cannot
// pass Assinatura. Patient "12" and exam "57" give the paths root/12/57d.txt, 57m.txt and 57a.txt.
void GravaAssinado(const QString& raiz, int s)
{
    const auto d = Assinado(s);
    kx::GravaArquivosExame(raiz, QStringLiteral("12"), QStringLiteral("57"), d->Curvatura, d->Raio,
                           d->QtdPorMeridiano, d->Valor1, d->Valor2, d->Pupila);
}

// The signature the files at root/12/57 load with; -1 for a mix, -2 when the
// load fails.
int AssinaturaEm(const QString& raiz)
{
    // A new reader is made on each call, so no state from an earlier load carries over. A thrown
    // kx::Error is printed and then counted as -2, the same as a load that returns false.
    kx::TBMapOperation leitor;
    try {
        if (!leitor.CarregaExame(raiz + QStringLiteral("/12/57")))
            return -2;
    } catch (const kx::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return -2;
    }
    return Assinatura(leitor);
}

QStringList Temporarios(const QString& pasta)
{
    // QStringList::filter matches substrings, so any entry with ".tmp" anywhere in its name
    // counts, including the writer's hidden temporaries such as ".57d.txt.tmp1234".
    return AllEntries(pasta).filter(QStringLiteral(".tmp"));
}

// The step number at which MorreNoPasso kills the process. It is set before each writer starts. In
// this file it is 1 to 9 to kill the writer at a step, and 10 to let the write run to the end.
int g_passoFatal = 0;

void MorreNoPasso(const QString&, int passo)
{
    // SIGKILL cannot be caught, so no destructor, handler or cleanup runs. The disk is left
    // exactly as the steps before this one left it.
    if (passo == g_passoFatal)
        ::kill(::getpid(), SIGKILL);
}

// Folders that the unprivileged child can enter (QTemporaryDir is 0700).
void Abre(const QString& pasta)
{
    // ASSERT_EQ in a void helper returns only from this helper, not from the calling test.
    ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0755), 0);
}

// raiz_ is only a path. The first write creates the Exames folder, so its mode and the patient
// folder's mode come from the writer. alerts_ collects the alert texts raised during each test.
class GrupoExameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        raiz_ = dir_.filePath(QStringLiteral("Exames"));
    }
    QString Paciente() const { return raiz_ + QStringLiteral("/12"); }

    QTemporaryDir dir_;
    QString raiz_;
    AlertCapture alerts_;
};

TEST_F(GrupoExameTest, AWriterKilledAtAnyStepLeavesTheOldSetOrTheNewOneAndTheNextWriteCleansUp)
{
    // Steps of a write of three files: 1 locked; 2-4 a temporary written;
    // 5 the record written (commit); 6-8 a file renamed; 9 record removed.
    const struct {
        // The step at which the hook kills the writer, numbered as in the list above.
        int passo;
        int assinatura;  // what a reader loads afterwards: 11 old, 22 new
        int temporarios; // hidden temporaries the killed writer left
        bool registro;   // commit record left
    } casos[] = {
        {1, 11, 0, false}, {2, 11, 1, false}, {3, 11, 2, false}, {4, 11, 3, false}, {5, 22, 3, true},
        {6, 22, 2, true},  {7, 22, 1, true},  {8, 22, 0, true},  {9, 22, 0, false},
    };
    // Each case uses its own temporary folder, so leftovers from one killed writer cannot affect
    // the next case.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.passo);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Opened so that the unprivileged reader used in the committed cases can reach the exam
        // root.
        Abre(dir.path());
        const QString raiz = dir.filePath(QStringLiteral("Exames"));
        const QString paciente = raiz + QStringLiteral("/12");
        GravaAssinado(raiz, 11);

        g_passoFatal = c.passo;
        const int status = RunInChild([&] {
            // The hook is installed only inside the child, so the writes this process makes later
            // run without it.
            kx::TBGrupoArquivos::DefineGanchoTeste(&MorreNoPasso);
            GravaAssinado(raiz, 22);
            return 0;
        });
        ASSERT_EQ(status, kMorto) << "the writer was not killed at its step";
        EXPECT_EQ(Temporarios(paciente).size(), c.temporarios) << Temporarios(paciente).join(' ').toStdString();
        EXPECT_EQ(QFileInfo::exists(paciente + QStringLiteral("/.57.grupo")), c.registro);
        // The old set was written first, so all three final names exist whichever step the writer
        // died at.
        for (const char* f : {"57d.txt", "57m.txt", "57a.txt"})
            EXPECT_TRUE(QFileInfo::exists(paciente + QLatin1Char('/') + QLatin1String(f))) << f;

        if (c.registro) {
            // A reader that may not write the folder reads the pending files.
            Abre(raiz);
            // With the patient folder at 0555 the unprivileged reader cannot finish the pending
            // renames. It must load the committed set as it stands and leave the record in place,
            // which the next check confirms.
            ASSERT_EQ(::chmod(QFile::encodeName(paciente).constData(), 0555), 0);
            EXPECT_EQ(RunInChild([&] { return AssinaturaEm(raiz); }, {.unprivileged = true}), c.assinatura);
            EXPECT_TRUE(QFileInfo::exists(paciente + QStringLiteral("/.57.grupo")));
            // Write permission is restored so the privileged reader below can complete the commit.
            ASSERT_EQ(::chmod(QFile::encodeName(paciente).constData(), 0755), 0);
        }
        // Before step 5 the load gives the old signature 11, and from step 5 on it gives 22. Step
        // 5, the record, is the commit point.
        EXPECT_EQ(AssinaturaEm(raiz), c.assinatura);
        // A reader that may write finishes a committed write.
        EXPECT_FALSE(QFileInfo::exists(paciente + QStringLiteral("/.57.grupo")));
        // Temporaries left before the commit (steps 2 to 4) may remain after a read; only the next
        // write must remove them, which the listing after write 33 checks.
        if (c.registro)
            EXPECT_TRUE(Temporarios(paciente).isEmpty());

        GravaAssinado(raiz, 33);
        EXPECT_EQ(AssinaturaEm(raiz), 33);
        // After a full write only the lock file and the three exam files remain, with no
        // temporaries and no record.
        EXPECT_EQ(AllEntries(paciente), (QStringList{".57.trava", "57a.txt", "57d.txt", "57m.txt"}));
    }
    // Past the last step the write completes.
    QTemporaryDir dir;
    const QString raiz = dir.filePath(QStringLiteral("Exames"));
    GravaAssinado(raiz, 11);
    // There is no step 10, so the hook never fires and the child returns 0.
    g_passoFatal = 10;
    EXPECT_EQ(RunInChild([&] {
                  kx::TBGrupoArquivos::DefineGanchoTeste(&MorreNoPasso);
                  GravaAssinado(raiz, 22);
                  return 0;
              }),
              0);
    EXPECT_EQ(AssinaturaEm(raiz), 22);
}

TEST_F(GrupoExameTest, TwoWritersAndAReaderAtOnceNeverMix)
{
    GravaAssinado(raiz_, 1);
    constexpr int kEscritas = 40;
    // The pipe is never written. The reader sees end of file once every write end is closed, which
    // is how it learns the writers have finished.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // A reader process loads as fast as it can while the writers work and
    // reports the first mix it sees (exit 1) or a failed load (exit 2).
    const auto leitor = [&]() -> int {
        ::close(stop[1]);
        // With O_NONBLOCK the read returns -1 while the writers are still running and returns 0
        // only at end of file, so the loop does not block.
        if (::fcntl(stop[0], F_SETFL, O_NONBLOCK) != 0)
            return 5;
        int cargas = 0;
        for (;;) {
            char byte;
            // End of file is checked before the load, so one more load runs after the last write,
            // and that load is checked too. The exit codes are 1 for a mix, 2 for a failed load, 3
            // for no loads and 5 if the pipe could not be set up.
            const bool ultima = ::read(stop[0], &byte, 1) == 0;
            const int s = AssinaturaEm(raiz_);
            if (s == -1)
                return 1;
            if (s == -2)
                return 2;
            ++cargas;
            if (ultima)
                return cargas > 0 ? 0 : 3;
        }
    };
    // Buffered output is flushed before fork so the child does not print it a second time.
    std::fflush(nullptr);
    const pid_t leitorPid = ::fork();
    ASSERT_GE(leitorPid, 0);
    // The alarm ends a reader that hangs. _exit leaves the child without running the test
    // framework's teardown or atexit handlers.
    if (leitorPid == 0) {
        ::alarm(120);
        ::_exit(leitor());
    }
    ::close(stop[0]);
    // base + i % 20 gives 2 to 21 for one writer and 30 to 49 for the other. The ranges do not
    // overlap, so the final signature shows that one writer's complete set won.
    const auto escritor = [&](int base) {
        return RunInChild([&] {
            for (int i = 0; i < kEscritas; ++i)
                GravaAssinado(raiz_, base + i % 20);
            return 0;
        });
    };
    std::fflush(nullptr);
    // The second writer runs from a forked copy of this process, while this process runs the first
    // writer at the same time.
    const pid_t outro = ::fork();
    ASSERT_GE(outro, 0);
    if (outro == 0)
        ::_exit(escritor(2));
    const int meu = escritor(30);
    int status = 0;
    ASSERT_EQ(::waitpid(outro, &status, 0), outro);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(meu, 0);
    ::close(stop[1]);
    ASSERT_EQ(::waitpid(leitorPid, &status, 0), leitorPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;

    const int s = AssinaturaEm(raiz_);
    EXPECT_TRUE((s >= 2 && s < 22) || (s >= 30 && s < 50)) << s;
    EXPECT_EQ(AllEntries(Paciente()), (QStringList{".57.trava", "57a.txt", "57d.txt", "57m.txt"}));
}

TEST_F(GrupoExameTest, IntrudersInPlaceOfAFileAreRefusedWithAMessageWithoutHanging)
{
    const struct {
        const char* nome;
        kxtest::Intruder tipo;
        // A word the reader's error message must contain for this kind of intruder.
        const char* leitura; // in the reader's message
    } intrusos[] = {
        {"fifo", kxtest::Intruder::Fifo, "pipe"},
        {"/dev/zero through a link", kxtest::Intruder::DeviceLink, "link simbólico"},
        {"link to a file outside", kxtest::Intruder::LinkOutside, "link simbólico"},
        {"dangling link", kxtest::Intruder::DanglingLink, "link simbólico"},
    };
    for (const auto& intruso : intrusos) {
        for (const char* sufixo : {"d.txt", "m.txt", "a.txt"}) {
            SCOPED_TRACE(std::string(intruso.nome) + " as " + sufixo);
            // Keeping the link target in a separate folder lets the test check that nothing
            // outside the exam tree is written.
            QTemporaryDir dir, fora;
            const QString raiz = dir.filePath(QStringLiteral("Exames"));
            const QString alvo = fora.filePath(QStringLiteral("alvo.txt"));
            ASSERT_TRUE(WriteBytes(alvo, "de fora"));
            GravaAssinado(raiz, 11);
            const QString caminho = raiz + QStringLiteral("/12/57") + QLatin1String(sufixo);
            ASSERT_TRUE(kxtest::PlantIntruder(intruso.tipo, caminho, alvo));

            // In a child with an alarm: a hang fails the case instead of CI.
            const int status = RunInChild([&] {
                // Bit 1 is set when the read message lacks the path or the kind of intruder, and
                // bit 2 when the write message lacks the path. Any bit set makes the child's
                // status nonzero.
                int falhas = 0;
                kx::TBMapOperation leitor;
                const QString lido = kxtest::ErrorOf([&] { leitor.CarregaExame(raiz + QStringLiteral("/12/57")); });
                if (!lido.contains(caminho) || !lido.contains(QString::fromUtf8(intruso.leitura))) {
                    std::fprintf(stderr, "read: %s\n", qPrintable(lido));
                    falhas |= 1;
                }
                const QString gravado = kxtest::ErrorOf([&] { GravaAssinado(raiz, 22); });
                if (!gravado.contains(caminho)) {
                    std::fprintf(stderr, "write: %s\n", qPrintable(gravado));
                    falhas |= 2;
                }
                return falhas;
            });
            EXPECT_EQ(status, 0);
            // The link target keeps its contents, so the refused write did not write through the
            // link.
            EXPECT_EQ(ReadBytes(alvo), QByteArray("de fora"));
            EXPECT_FALSE(QFileInfo::exists(alvo + QStringLiteral(".absent")));
            // The refused write leaves no temporaries in the patient folder.
            EXPECT_TRUE(Temporarios(raiz + QStringLiteral("/12")).isEmpty());
            // The other two files are still the old ones.
            for (const char* outro : {"d.txt", "m.txt", "a.txt"}) {
                if (QLatin1String(outro) != QLatin1String(sufixo)) {
                    const auto d = Assinado(11);
                    const QByteArray esperado = QLatin1String(outro) == QLatin1String("a.txt")
                                                    ? kx::TextoArquivoA(d->QtdPorMeridiano, d->Valor1, d->Valor2, d->Pupila)
                                                    : kx::TextoArquivoMatriz(QLatin1String(outro) == QLatin1String("d.txt")
                                                                                 ? d->Curvatura
                                                                                 : d->Raio);
                    EXPECT_EQ(ReadBytes(raiz + QStringLiteral("/12/57") + QLatin1String(outro)), esperado) << outro;
                }
            }
        }
    }
}

TEST_F(GrupoExameTest, ALinkInPlaceOfThePatientFolderIsRefusedAndWhatItPointsToIsUntouched)
{
    QTemporaryDir fora;
    ASSERT_TRUE(QDir().mkpath(raiz_));
    // The patient folder is a symbolic link to a folder outside the exam root.
    ASSERT_TRUE(QFile::link(fora.path(), Paciente()));
    const QString erro = kxtest::ErrorOf([&] { GravaAssinado(raiz_, 11); });
    EXPECT_TRUE(erro.contains(Paciente()) && erro.contains(QStringLiteral("link simbólico"))) << erro.toStdString();
    const auto d = Assinado(11);
    for (const auto& grava : std::initializer_list<std::function<void()>>{
             [&] { kx::GravaArquivoD(12, 57, d->Curvatura); },
             [&] { kx::GravaArquivoA(12, 57, d->QtdPorMeridiano, 1, 2, d->Pupila); },
         }) {
        // GravaArquivoD and GravaArquivoA take patient and exam numbers and resolve them under
        // kx::Paths.EXAMES. The root is pointed at raiz_ for the call and then restored.
        const QString antes = kx::Paths.EXAMES;
        kx::Paths.EXAMES = raiz_;
        EXPECT_TRUE(kxtest::ErrorOf(grava).contains(QStringLiteral("link simbólico")));
        kx::Paths.EXAMES = antes;
    }
    // None of the writers created anything in the folder the link points to.
    EXPECT_TRUE(AllEntries(fora.path()).isEmpty());

    // Read under the exam root, the link is refused too; read through the
    // prefix, the caller named the path.
    ASSERT_TRUE(WriteBytes(fora.filePath(QStringLiteral("57m.txt")), "1\r\n"));
    kx::TBMapOperation leitor;
    // A load by numbers under the exam root refuses the link with a message and raises no alert.
    const QString lido = kxtest::ErrorOf([&] { leitor.CarregaExame(raiz_, 12, 57); });
    EXPECT_TRUE(lido.contains(Paciente()) && lido.contains(QStringLiteral("link simbólico"))) << lido.toStdString();
    EXPECT_TRUE(alerts_.Texts().isEmpty());
    // A load by full path follows the link. It finds 57m.txt but no d.txt, so it returns false and
    // alerts about d.txt.
    EXPECT_FALSE(leitor.CarregaExame(raiz_ + QStringLiteral("/12/57")));
    EXPECT_EQ(alerts_.Texts(), QStringList{"\r\rArquivo d.txt não encontrado!"});
}

TEST_F(GrupoExameTest, ReadingUnderTheExamRootFindsTheFilesOrSaysWhichIsMissing)
{
    GravaAssinado(raiz_, 11);
    kx::TBMapOperation leitor;
    ASSERT_TRUE(leitor.CarregaExame(raiz_, 12, 57));
    EXPECT_EQ(Assinatura(leitor), 11);
    EXPECT_EQ(leitor.ArquivoD(), raiz_ + QStringLiteral("/12/57d.txt"));
    // A missing patient and a missing exam each give the same alert naming m.txt, so there are two
    // identical alerts.
    EXPECT_FALSE(leitor.CarregaExame(raiz_, 13, 57));
    EXPECT_FALSE(leitor.CarregaExame(raiz_, 12, 58));
    EXPECT_EQ(alerts_.Texts(),
              (QStringList{"\r\rArquivo m.txt não encontrado!", "\r\rArquivo m.txt não encontrado!"}));
}

TEST_F(GrupoExameTest, AReadOnlyFolderReadsButRefusesToWriteAndKeepsTheOldSet)
{
    Abre(dir_.path());
    GravaAssinado(raiz_, 11);
    // Opened only after the write, because the write is what creates the Exames folder.
    Abre(raiz_);
    ASSERT_EQ(::chmod(QFile::encodeName(Paciente()).constData(), 0555), 0);
    const QStringList antes = AllEntries(Paciente());
    const QString raiz = raiz_;
    const QString paciente = Paciente();
    EXPECT_EQ(RunInChild(
                  [&] {
                      if (AssinaturaEm(raiz) != 11)
                          return 1;
                      const QString erro = kxtest::ErrorOf([&] { GravaAssinado(raiz, 22); });
                      std::fprintf(stderr, "%s\n", qPrintable(erro));
                      // 0 means the write failed with a message naming the patient folder. 1 means
                      // the read did not give the old set, and 2 means the message did not name
                      // the folder.
                      return erro.contains(paciente) ? 0 : 2;
                  },
                  {.unprivileged = true}),
              0);
    EXPECT_EQ(AllEntries(Paciente()), antes);
    EXPECT_EQ(AssinaturaEm(raiz_), 11);
    // Permissions are restored so QTemporaryDir can remove the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(Paciente()).constData(), 0755), 0);
}

TEST_F(GrupoExameTest, ModesAreFixedWhateverTheUmask)
{
    // With umask 0, modes left to the default would come out as 0666 or 0777. Getting 0644 and
    // 0755 shows the writers set the modes themselves.
    const mode_t antes = ::umask(0);
    GravaAssinado(raiz_, 11);
    // A path prefix is given instead of patient and exam numbers. The d.txt suffix is appended,
    // and the folder livre/x is created.
    kx::GravaArquivoD(dir_.filePath(QStringLiteral("livre/x/9")), Assinado(11)->Curvatura);
    kx::GravaArquivoTexto(dir_.filePath(QStringLiteral("exportado/y/Aneis.txt")), "1\r\n");
    ::umask(antes);
    EXPECT_EQ(ModeOf(dir_.filePath(QStringLiteral("exportado/y/Aneis.txt"))), 0644u);
    for (const QString& pasta : {raiz_, Paciente(), dir_.filePath(QStringLiteral("livre/x")),
                                 dir_.filePath(QStringLiteral("exportado")), dir_.filePath(QStringLiteral("exportado/y"))})
        EXPECT_EQ(ModeOf(pasta), 0755u) << pasta.toStdString();
    for (const char* arquivo : {"57d.txt", "57m.txt", "57a.txt", ".57.trava"})
        EXPECT_EQ(ModeOf(Paciente() + QLatin1Char('/') + QLatin1String(arquivo)), 0644u) << arquivo;
    EXPECT_EQ(ModeOf(dir_.filePath(QStringLiteral("livre/x/9d.txt"))), 0644u);
}

TEST_F(GrupoExameTest, FilesWrittenWithoutTheGroupStillLoadAndAreReplacedAsAGroup)
{
    // Plain files as earlier versions wrote them: no lock file, no record.
    ASSERT_TRUE(QDir().mkpath(Paciente()));
    const auto d = Assinado(11);
    ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/57d.txt"), kx::TextoArquivoMatriz(d->Curvatura)));
    ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/57m.txt"), kx::TextoArquivoMatriz(d->Raio)));
    ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/57a.txt"),
                           kx::TextoArquivoA(d->QtdPorMeridiano, d->Valor1, d->Valor2, d->Pupila)));
    // A temporary an earlier single-file writer left behind.
    ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/.57d.txt.tmp1234"), "meio"));
    EXPECT_EQ(AssinaturaEm(raiz_), 11);
    EXPECT_TRUE(alerts_.Texts().isEmpty());

    GravaAssinado(raiz_, 22);
    EXPECT_EQ(AssinaturaEm(raiz_), 22);
    EXPECT_EQ(AllEntries(Paciente()), (QStringList{".57.trava", "57a.txt", "57d.txt", "57m.txt"}));

    // A missing file still gives its alert.
    ASSERT_TRUE(QFile::remove(Paciente() + QStringLiteral("/57d.txt")));
    // With d.txt removed the load fails, so AssinaturaEm gives -2 along with the usual alert.
    EXPECT_EQ(AssinaturaEm(raiz_), -2);
    EXPECT_EQ(alerts_.Texts(), QStringList{"\r\rArquivo d.txt não encontrado!"});
}

TEST_F(GrupoExameTest, ARecordNoWriterMadeIsIgnoredByReadersAndDroppedByTheNextWriter)
{
    GravaAssinado(raiz_, 11);
    const struct {
        const char* nome;
        QByteArray registro;
    } casos[] = {
        {"not a record", "lixo\n"},
        {"names a file outside the group", "kestrax-grupo 1\n.57d.txt.tmpab\t../../x\n"},
        {"temporary of another member", "kestrax-grupo 1\n.57m.txt.tmpab\t57d.txt\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A stray temporary for m.txt is planted in every case, so a record that names it still
        // points at a file that exists.
        ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/.57m.txt.tmpab"), "intruso"));
        ASSERT_TRUE(WriteBytes(Paciente() + QStringLiteral("/.57.grupo"), c.registro));
        // Readers ignore a record the writer did not make and load the current set, signature 11.
        EXPECT_EQ(AssinaturaEm(raiz_), 11);
        GravaAssinado(raiz_, 12);
        EXPECT_EQ(AssinaturaEm(raiz_), 12);
        // The next writer drops both the record and the stray temporary.
        EXPECT_EQ(AllEntries(Paciente()), (QStringList{".57.trava", "57a.txt", "57d.txt", "57m.txt"}));
        // Writing signature 11 again gives the next case the same starting set.
        GravaAssinado(raiz_, 11);
    }
}

} // namespace
