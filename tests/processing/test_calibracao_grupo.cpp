// The files of a calibration replaced as one group: a calibration killed at
// any step, concurrent calibrations, the sidecar naming the sphere results
// the coefficients came from, intruders in place of the files (for the
// writer and for the processing module's read of Coef.txt), read-only
// folders and modes.
#include "ProcessingTestSupport.h"
#include "../shell/ChildProcess.h"
#include "../shell/FileFaults.h"
#include "../shell/TestSupport.h"

#include "UBCalibracao.h"
#include "UBErrors.h"
#include "UBGrupoArquivos.h"
#include "UBSafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

namespace {

using Resultados = std::array<std::optional<QByteArray>, kx::kEsferasCalibracao>;
using Arquivos = std::array<QByteArray, kx::kEsferasCalibracao>;

constexpr int kMorto = 200 + SIGKILL;
constexpr int kAneis = 3;

// The result file of sphere k (0..3) of a run with signature s (1..60): ring
// j reads the sphere's radius scaled by 1 + 0.0005 s, plus 0.002 j mm.
QByteArray ResultadoEsfera(int k, int s)
{
    const double raio = kx::EsferasCalibracao()[size_t(k)].raio;
    QByteArray texto = kx::EsferasCalibracao()[size_t(k)].texto.toLatin1() + "\r\n";
    for (int j = 1; j <= kAneis; ++j)
        texto += QByteArray::number(raio * (1.0 + 0.0005 * s) + 0.002 * j, 'f', 6) + "\r\n";
    return texto;
}

Resultados Todos(int s)
{
    Resultados r;
    for (int k = 0; k < kx::kEsferasCalibracao; ++k)
        r[size_t(k)] = ResultadoEsfera(k, s);
    return r;
}

int AssinaturaDe(int k, const QByteArray& resultado)
{
    const QList<QByteArray> linhas = resultado.split('\n');
    if (linhas.size() < 2)
        return -1;
    const double raio = kx::EsferasCalibracao()[size_t(k)].raio;
    return int(std::lround(((linhas[1].trimmed().toDouble() - 0.002) / raio - 1.0) / 0.0005));
}

// Reads the whole calibration as a group and checks it holds together: the
// sidecar names the four sphere files as they are, and Coef.txt is the fit
// on them. Returns the spheres' common signature, -1 when something does
// not match, -2 when the calibration cannot be read.
int Coerente(const QString& pasta)
{
    try {
        const kx::TBPasta folder = kx::TBPasta::Abre(pasta);
        const kx::TBGrupoArquivos grupo(folder, QString::fromLatin1(kx::kGrupoCalibracao), kx::MembrosCalibracao(),
                                        kx::TBGrupoArquivos::Modo::Leitura);
        Arquivos esferas;
        QByteArray coef, origem;
        for (int k = 0; k < kx::kEsferasCalibracao; ++k) {
            if (!grupo.Le(QStringLiteral("%1.txt").arg(k + 1), 1 << 20, esferas[size_t(k)]))
                return -2;
        }
        if (!grupo.Le(QStringLiteral("Coef.txt"), 1 << 20, coef) || !grupo.Le(QStringLiteral("Coef.esferas.txt"), 1 << 20, origem))
            return -2;
        if (origem != kx::TextoOrigemCoeficientes(esferas))
            return -1;
        if (coef != kx::TextoCoeficientes(kx::AjustaCoeficientes(esferas, 32)))
            return -1;
        const int s = AssinaturaDe(0, esferas[0]);
        for (int k = 1; k < kx::kEsferasCalibracao; ++k)
            if (AssinaturaDe(k, esferas[size_t(k)]) != s)
                return -1;
        return s;
    } catch (const kx::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return -2;
    }
}

const QStringList kArquivosCalibracao{".calibracao.trava", "1.txt", "2.txt", "3.txt", "4.txt", "Coef.esferas.txt",
                                      "Coef.txt"};

QStringList Temporarios(const QString& pasta)
{
    return kxtest::AllEntries(pasta).filter(QStringLiteral(".tmp"));
}

int g_passoFatal = 0;

void MorreNoPasso(const QString&, int passo)
{
    if (passo == g_passoFatal)
        ::kill(::getpid(), SIGKILL);
}

void Abre(const QString& pasta)
{
    ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0755), 0);
}

TEST(CalibracaoGrupo, TheSidecarNamesTheSphereFilesTheCoefficientsCameFrom)
{
    QTemporaryDir dir;
    const QString pasta = dir.filePath(QStringLiteral("Calibracao"));
    kx::GravaCalibracao(pasta, Todos(5), 32);
    EXPECT_EQ(Coerente(pasta), 5);
    const QList<QByteArray> linhas = kxtest::ReadBytes(kx::ArquivoOrigemCoeficientes(pasta)).split('\n');
    ASSERT_EQ(linhas.size(), 5);
    const QByteArray esfera2 = ResultadoEsfera(1, 5);
    EXPECT_EQ(linhas[1], "2.txt " + QByteArray::number(esfera2.size()) + ' '
                             + QCryptographicHash::hash(esfera2, QCryptographicHash::Sha256).toHex() + '\r');

    // Sphere 3 measured again, the others reused: the sidecar and Coef.txt
    // follow the files actually used.
    Resultados so3;
    so3[2] = ResultadoEsfera(2, 9);
    kx::GravaCalibracao(pasta, so3, 32);
    Arquivos usados{ResultadoEsfera(0, 5), ResultadoEsfera(1, 5), ResultadoEsfera(2, 9), ResultadoEsfera(3, 5)};
    EXPECT_EQ(kxtest::ReadBytes(kx::ArquivoOrigemCoeficientes(pasta)), kx::TextoOrigemCoeficientes(usados));
    EXPECT_EQ(kxtest::ReadBytes(kx::ArquivoCoeficientes(pasta)), kx::TextoCoeficientes(kx::AjustaCoeficientes(usados, 32)));
    EXPECT_EQ(kxtest::AllEntries(pasta), kArquivosCalibracao);

    // A sphere stored alone, then the fit on the stored files.
    kx::GravaResultadoEsfera(pasta, 3, ResultadoEsfera(2, 5));
    EXPECT_EQ(Coerente(pasta), -1) << "Coef.txt still comes from the earlier sphere 3";
    kx::ComputeCoefficients(pasta, 32);
    EXPECT_EQ(Coerente(pasta), 5);
}

TEST(CalibracaoGrupo, ACalibrationKilledAtAnyStepLeavesTheOldOneOrTheNewOneAndTheNextRunCleansUp)
{
    // Six files: "1.txt".."4.txt", Coef.txt, sidecar. Steps: 1 locked, 2-7 a
    // temporary each, 8 the record (commit), 9-14 a rename each, 15 record gone.
    constexpr int n = 6;
    for (int passo = 1; passo <= 2 * n + 3; ++passo) {
        SCOPED_TRACE(passo);
        const bool nova = passo >= n + 2;
        const int temporarios = passo <= n + 1 ? passo - 1 : std::max(0, 2 * n + 2 - passo);
        const bool registro = passo >= n + 2 && passo <= 2 * n + 2;
        QTemporaryDir dir;
        Abre(dir.path());
        const QString pasta = dir.filePath(QStringLiteral("Calibracao"));
        kx::GravaCalibracao(pasta, Todos(11), 32);

        g_passoFatal = passo;
        ASSERT_EQ(kxtest::RunInChild([&] {
                      kx::TBGrupoArquivos::DefineGanchoTeste(&MorreNoPasso);
                      kx::GravaCalibracao(pasta, Todos(22), 32);
                      return 0;
                  }),
                  kMorto);
        EXPECT_EQ(Temporarios(pasta).size(), temporarios) << Temporarios(pasta).join(' ').toStdString();
        EXPECT_EQ(QFileInfo::exists(pasta + QStringLiteral("/.calibracao.grupo")), registro);
        if (registro) {
            ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0555), 0);
            EXPECT_EQ(kxtest::RunInChild([&] { return Coerente(pasta); }, {.unprivileged = true}), nova ? 22 : 11);
            ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0755), 0);
        }
        EXPECT_EQ(Coerente(pasta), nova ? 22 : 11);

        // The next calibration, from the stored files, leaves no leftover.
        kx::ComputeCoefficients(pasta, 32);
        EXPECT_EQ(Coerente(pasta), nova ? 22 : 11);
        EXPECT_EQ(kxtest::AllEntries(pasta), kArquivosCalibracao);
    }
}

TEST(CalibracaoGrupo, TwoCalibrationsAtOnceNeverLeaveAMixedSet)
{
    QTemporaryDir dir;
    const QString pasta = dir.filePath(QStringLiteral("Calibracao"));
    kx::GravaCalibracao(pasta, Todos(1), 32);
    const auto calibra = [&](int base) {
        return kxtest::RunInChild([&] {
            for (int i = 0; i < 25; ++i) {
                kx::GravaCalibracao(pasta, Todos(base + i % 10), 32);
                if (i % 5 == 0)
                    kx::ComputeCoefficients(pasta, 32);
            }
            return 0;
        });
    };
    std::fflush(nullptr);
    const pid_t outro = ::fork();
    ASSERT_GE(outro, 0);
    if (outro == 0)
        ::_exit(calibra(10));
    std::fflush(nullptr);
    const pid_t leitor = ::fork();
    ASSERT_GE(leitor, 0);
    if (leitor == 0) {
        ::alarm(120);
        for (int i = 0; i < 60; ++i)
            if (Coerente(pasta) < 0)
                ::_exit(1);
        ::_exit(0);
    }
    EXPECT_EQ(calibra(40), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(outro, &status, 0), outro);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::waitpid(leitor, &status, 0), leitor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a mixed calibration";
    const int s = Coerente(pasta);
    EXPECT_TRUE((s >= 10 && s < 20) || (s >= 40 && s < 50)) << s;
    EXPECT_EQ(kxtest::AllEntries(pasta), kArquivosCalibracao);
}

TEST(CalibracaoGrupo, IntrudersInPlaceOfCoefOrASphereFileAreRefusedWithAMessageWithoutHanging)
{
    const struct {
        const char* nome;
        kxtest::Intruder tipo;
    } intrusos[] = {
        {"fifo", kxtest::Intruder::Fifo},
        {"/dev/zero through a link", kxtest::Intruder::DeviceLink},
        {"link to a file outside", kxtest::Intruder::LinkOutside},
        {"dangling link", kxtest::Intruder::DanglingLink},
    };
    const QByteArray figura = proctest::Render(kx::sim::EyeModel::Sphere(7.8));
    for (const auto& intruso : intrusos) {
        for (const char* arquivo : {"Coef.txt", "2.txt"}) {
            SCOPED_TRACE(std::string(intruso.nome) + " as " + arquivo);
            QTemporaryDir dir, fora;
            const QString pasta = dir.filePath(QStringLiteral("Calibracao"));
            const QString alvo = fora.filePath(QStringLiteral("alvo.txt"));
            ASSERT_TRUE(kxtest::WriteBytes(alvo, "de fora"));
            kx::GravaCalibracao(pasta, Todos(11), 32);
            const QString caminho = pasta + QLatin1Char('/') + QLatin1String(arquivo);
            ASSERT_TRUE(kxtest::PlantIntruder(intruso.tipo, caminho, alvo));
            const bool coef = QLatin1String(arquivo) == QLatin1String("Coef.txt");

            const int status = kxtest::RunInChild([&] {
                int falhas = 0;
                const QString nova = kxtest::ErrorOf([&] { kx::GravaCalibracao(pasta, Todos(22), 32); });
                if (!nova.contains(caminho)) {
                    std::fprintf(stderr, "new calibration: %s\n", qPrintable(nova));
                    falhas |= 1;
                }
                const QString guardada = kxtest::ErrorOf([&] { kx::ComputeCoefficients(pasta, 32); });
                if (!guardada.contains(caminho)) {
                    std::fprintf(stderr, "stored spheres: %s\n", qPrintable(guardada));
                    falhas |= 2;
                }
                if (coef) {
                    // The processing module refuses it with its own result.
                    const auto module = proctest::LoadModule();
                    const proctest::Settings settings(pasta);
                    const proctest::Processed p = proctest::Process(*module, settings, figura);
                    const QString mensagem = proctest::Message(*module);
                    if (p.result.result != KX_PROC_BAD_CALIBRATION || !mensagem.contains(QStringLiteral("Coef.txt"))) {
                        std::fprintf(stderr, "module: %d %s\n", p.result.result, qPrintable(mensagem));
                        falhas |= 4;
                    }
                }
                return falhas;
            });
            EXPECT_EQ(status, 0);
            EXPECT_EQ(kxtest::ReadBytes(alvo), QByteArray("de fora"));
            EXPECT_FALSE(QFileInfo::exists(alvo + QStringLiteral(".absent")));
            EXPECT_TRUE(Temporarios(pasta).isEmpty()) << Temporarios(pasta).join(' ').toStdString();
            EXPECT_EQ(kxtest::ReadBytes(pasta + QStringLiteral("/1.txt")), ResultadoEsfera(0, 11));
        }
    }
}

TEST(CalibracaoGrupo, AReadOnlyFolderKeepsItsCalibrationAndTheModuleStillReadsIt)
{
    QTemporaryDir dir;
    Abre(dir.path());
    const QString pasta = dir.filePath(QStringLiteral("Calibracao"));
    kx::GravaCalibracao(pasta, Todos(11), 32);
    ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0555), 0);
    const QStringList antes = kxtest::AllEntries(pasta);
    EXPECT_EQ(kxtest::RunInChild(
                  [&] {
                      if (Coerente(pasta) != 11)
                          return 1;
                      const QString erro = kxtest::ErrorOf([&] { kx::GravaCalibracao(pasta, Todos(22), 32); });
                      std::fprintf(stderr, "%s\n", qPrintable(erro));
                      return erro.contains(pasta) ? 0 : 2;
                  },
                  {.unprivileged = true}),
              0);
    EXPECT_EQ(kxtest::AllEntries(pasta), antes);
    EXPECT_EQ(Coerente(pasta), 11);
    ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0755), 0);
}

TEST(CalibracaoGrupo, ModesAreFixedWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString pasta = dir.filePath(QStringLiteral("DIRQX/Calibracao"));
    const mode_t antes = ::umask(0);
    kx::GravaCalibracao(pasta, Todos(3), 32);
    ::umask(antes);
    EXPECT_EQ(kxtest::ModeOf(dir.filePath(QStringLiteral("DIRQX"))), 0755u);
    EXPECT_EQ(kxtest::ModeOf(pasta), 0755u);
    for (const QString& arquivo : kArquivosCalibracao)
        EXPECT_EQ(kxtest::ModeOf(pasta + QLatin1Char('/') + arquivo), 0644u) << arquivo.toStdString();
}

} // namespace
