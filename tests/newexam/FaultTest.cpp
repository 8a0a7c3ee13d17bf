// Fault injection at each step of a save: whatever fails, and wherever the
// process dies, afterwards (after recovery) no exam row is without its ring
// files and no ring files are without their row; the user reads the
// described message.
#include "NewExamTestSupport.h"

#include "UBArquivosExame.h"
#include "UBGrupoArquivos.h"
#include "UDArquivos.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace kx;
using newexamtest::NewExamTest;

const QString kSaveFailed = QStringLiteral("Erro ao Salvar o Exame !\rVerifique o disco rigido.");
const QString kPicturesFailed = QStringLiteral("Não foi possivel salvar as imagens!");

// What the hooks act on; set by each case.
std::function<void(TBGravaExame::Passo)> g_onStep;
std::function<void(const QString&, int)> g_onGroupStep;

void OnStep(TBGravaExame::Passo passo)
{
    if (g_onStep)
        g_onStep(passo);
}
void OnGroupStep(const QString& group, int step)
{
    if (g_onGroupStep)
        g_onGroupStep(group, step);
}

class FaultTest : public NewExamTest {
public:
    // The cases' arrangements reach the database and the folder.
    using NewExamTest::PatientFolder;
    using NewExamTest::RowCodes;
    using kxtest::DatabaseTest::dm_;

protected:
    void SetUp() override
    {
        NewExamTest::SetUp();
        TBGravaExame::DefineGanchoTeste(OnStep);
        TBGrupoArquivos::DefineGanchoTeste(OnGroupStep);
    }
    void TearDown() override
    {
        g_onStep = nullptr;
        g_onGroupStep = nullptr;
        TBGravaExame::DefineGanchoTeste(nullptr);
        TBGrupoArquivos::DefineGanchoTeste(nullptr);
        NewExamTest::TearDown();
    }

    int PictureRows(int code)
    {
        return Count(QStringLiteral("SELECT COUNT(*) AS N FROM Arquivos WHERE Codigo_Exames=%1").arg(code));
    }
};

// Failures the save sees and handles in the same process.
TEST_F(FaultTest, FailureAtEachStepLeavesRowsAndFilesTogether)
{
    struct Case {
        const char* what;
        std::function<void(FaultTest&, TExameNovo&)> arrange;
        bool stored;              // the exam is there afterwards, with its files
        bool withPictures;        // its pictures row is there
        QStringList messages;
    } cases[] = {
        {"ring files: disk full after the first temporary",
         [](FaultTest&, TExameNovo&) {
             g_onGroupStep = [](const QString&, int step) {
                 if (step == 2)
                     throw Error(QStringLiteral("Não foi possível gravar: No space left on device"));
             };
         },
         false, false, {kSaveFailed}},
        {"ring files: disk full while renaming",
         [](FaultTest&, TExameNovo&) {
             g_onGroupStep = [](const QString&, int step) {
                 if (step == 5)
                     throw Error(QStringLiteral("Não foi possível gravar: No space left on device"));
             };
         },
         false, false, {kSaveFailed}},
        {"ring files: patient folder cannot be made (a file in its place)",
         [](FaultTest& t, TExameNovo&) {
             ASSERT_TRUE(t.RowCodes().isEmpty()); // so the folder holds no exam
             QDir(t.PatientFolder()).removeRecursively();
             QFile blocker(t.PatientFolder());
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         false, false, {kSaveFailed}},
        {"database insert refused (unknown doctor)",
         [](FaultTest&, TExameNovo& e) { e.codMedico = 9999; }, false, false, {kSaveFailed}},
        {"connection lost after the row",
         [](FaultTest& t, TExameNovo&) {
             g_onStep = [&t](TBGravaExame::Passo p) {
                 if (p == TBGravaExame::Passo::Linha)
                     t.dm_.PDesconectionDataBase();
             };
         },
         false, false, {kSaveFailed}},
        {"connection lost before the commit",
         [](FaultTest& t, TExameNovo&) {
             g_onStep = [&t](TBGravaExame::Passo p) {
                 if (p == TBGravaExame::Passo::Arquivos)
                     t.dm_.PDesconectionDataBase();
             };
         },
         false, false, {kSaveFailed}},
        {"pictures insert fails",
         [](FaultTest&, TExameNovo&) {
             g_onStep = [](TBGravaExame::Passo p) {
                 if (p == TBGravaExame::Passo::Imagens)
                     throw DatabaseError(QStringLiteral("\r\rBlob recusado."));
             };
         },
         true, false, {kPicturesFailed}},
        {"picture encoding fails (no lateral picture)",
         [](FaultTest&, TExameNovo& e) { e.lateral = QImage(); }, true, true, {kPicturesFailed}},
        {"picture encoding fails (no central picture)",
         [](FaultTest&, TExameNovo& e) { e.central = QImage(); }, true, true, {kPicturesFailed}},
    };
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts_.Clear();
        g_onStep = nullptr;
        g_onGroupStep = nullptr;
        if (!dm_.Connected())
            ASSERT_TRUE(dm_.PSetDataBaseName(location_));
        if (QFileInfo(PatientFolder()).isFile())
            QFile::remove(PatientFolder());
        const QList<int> rowsBefore = RowCodes();

        TExameNovo exam = Exam(QTime(14, 0, ++second));
        c.arrange(*this, exam);
        ASSERT_FALSE(HasFatalFailure());
        const TResultadoGravacao r = TBGravaExame(dm_, Root(), infos_).Grava(exam);
        g_onStep = nullptr;
        g_onGroupStep = nullptr;
        EXPECT_EQ(r.gravado, c.stored);
        EXPECT_EQ(alerts_.Texts(), c.messages);
        for (const QString& kind : alerts_.Kinds())
            EXPECT_EQ(kind, QStringLiteral("I"));

        if (!dm_.Connected()) {
            // Another start: the database is back, recovery settles what was left.
            ASSERT_TRUE(dm_.PSetDataBaseName(location_));
            TBGravaExame::RecuperaTodos(dm_, Root());
        }
        const QList<int> rows = RowCodes();
        if (c.stored) {
            ASSERT_EQ(rows.size(), rowsBefore.size() + 1);
            EXPECT_TRUE(rows.contains(r.codExame));
            EXPECT_EQ(PictureRows(r.codExame), c.withPictures ? 1 : 0);
        } else {
            EXPECT_EQ(rows, rowsBefore);
        }
        if (QFileInfo(PatientFolder()).isDir()) {
            EXPECT_EQ(FileCodes(), rows);
            EXPECT_TRUE(Markers().isEmpty()) << FolderNames().join(' ').toStdString();
            // No temporaries or commit records of a group are left either.
            for (const QString& name : FolderNames())
                EXPECT_FALSE(name.contains(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".grupo")))
                    << name.toStdString();
        } else {
            EXPECT_TRUE(rows.isEmpty());
        }
    }
}

// A commit whose outcome is unknown leaves the files and the marker; the
// row decides at recovery, in both directions.
TEST_F(FaultTest, RecoveryKeepsCommittedExamsAndRemovesTheOthers)
{
    // One committed exam with a leftover marker, one uncommitted set of files.
    const TResultadoGravacao kept = TBGravaExame(dm_, Root(), infos_).Grava(Exam(QTime(15, 0, 1)));
    ASSERT_TRUE(kept.gravado);
    QFile marker(PatientFolder() + QLatin1Char('/') + TBGravaExame::NomeMarcador(kept.codExame));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const auto data = newexamtest::RingData(3);
    const int orphan = kept.codExame + 1000;
    GravaArquivosExame(Root(), QString::number(patient_), QString::number(orphan), data->curvatura,
                       data->raios, data->aneis, 1, 2, data->pupila);
    QFile orphanMarker(PatientFolder() + QLatin1Char('/') + TBGravaExame::NomeMarcador(orphan));
    ASSERT_TRUE(orphanMarker.open(QIODevice::WriteOnly));
    orphanMarker.close();
    // Files of an exam with no marker are not a save's: recovery leaves them.
    const int foreign = kept.codExame + 2000;
    GravaArquivosExame(Root(), QString::number(patient_), QString::number(foreign), data->curvatura,
                       data->raios, data->aneis, 1, 2, data->pupila);

    // A marker another process holds locked is a save in progress: left alone.
    const int running = kept.codExame + 3000;
    const QString runningMarker = PatientFolder() + QLatin1Char('/') + TBGravaExame::NomeMarcador(running);
    // (flock locks belong to the open file: another open of it conflicts
    // even within this process.)
    const int holder = ::open(QFile::encodeName(runningMarker).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    EXPECT_EQ(TBGravaExame::RecuperaTodos(dm_, Root()), 1);
    EXPECT_TRUE(QFile::exists(kept.prefixo + QStringLiteral("d.txt")));
    EXPECT_FALSE(marker.exists());
    EXPECT_FALSE(QFile::exists(PatientFolder() + QStringLiteral("/%1d.txt").arg(orphan)));
    EXPECT_FALSE(orphanMarker.exists());
    EXPECT_TRUE(QFile::exists(PatientFolder() + QStringLiteral("/%1d.txt").arg(foreign)));
    EXPECT_TRUE(QFile::exists(runningMarker));
    ::close(holder);
    // Its holder gone, the next recovery settles it (no row, no files).
    EXPECT_EQ(TBGravaExame::RecuperaPaciente(dm_, Root(), patient_), 1);
    EXPECT_FALSE(QFile::exists(runningMarker));

    // A database that cannot be asked leaves every marker.
    QFile again(PatientFolder() + QLatin1Char('/') + TBGravaExame::NomeMarcador(orphan));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.close();
    dm_.PDesconectionDataBase();
    EXPECT_THROW(TBGravaExame::RecuperaPaciente(dm_, Root(), patient_), DatabaseError);
    EXPECT_TRUE(again.exists());
}

// The process killed at each step of a save (a helper process dies with
// _exit there): the next save of that patient settles what it left.
TEST_F(FaultTest, ProcessKilledAtEachStepIsSettledByTheNextSave)
{
    struct Case {
        const char* what;
        TBGravaExame::Passo step;
        bool rowAfter;      // the killed save's exam is stored
        bool filesBefore;   // its ring files are on disk before recovery
    } cases[] = {
        {"after the row", TBGravaExame::Passo::Linha, false, false},
        {"before the pictures", TBGravaExame::Passo::Imagens, false, false},
        {"between the ring files and the commit", TBGravaExame::Passo::Arquivos, false, true},
        {"after the commit, marker still there", TBGravaExame::Passo::Confirmado, true, true},
    };
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<int> rowsBefore = RowCodes();
        const QList<int> filesBeforeKill = FileCodes();
        dm_.PDesconectionDataBase();
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral(KX_NEWEXAM_CRASH_HELPER),
                     {location_, Root(), QString::number(int(c.step)), QString::number(patient_),
                      QString::number(doctor_), QString::number(++second)});
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitCode(), 3) << helper.readAll().toStdString();
        ASSERT_TRUE(dm_.PSetDataBaseName(location_));

        const QList<int> newFiles = [&] {
            QList<int> all = FileCodes();
            for (int code : filesBeforeKill)
                all.removeAll(code);
            return all;
        }();
        EXPECT_EQ(newFiles.size(), c.filesBefore ? 1 : 0);
        if (c.filesBefore)
            EXPECT_EQ(Markers().size(), 1);
        EXPECT_EQ(RowCodes().size(), rowsBefore.size() + (c.rowAfter ? 1 : 0));

        // The next save of the patient settles it and stores its own exam.
        alerts_.Clear();
        const TResultadoGravacao next = TBGravaExame(dm_, Root(), infos_).Grava(Exam(QTime(16, 0, second)));
        ASSERT_TRUE(next.gravado);
        EXPECT_TRUE(alerts_.Texts().isEmpty());
        EXPECT_EQ(RowCodes().size(), rowsBefore.size() + (c.rowAfter ? 2 : 1));
        EXPECT_EQ(FileCodes(), RowCodes());
        EXPECT_TRUE(Markers().isEmpty()) << FolderNames().join(' ').toStdString();
    }
}

} // namespace
