// A stored exam as the rest of the program sees it: the browser lists and
// selects its row, the exam reader loads its ring files with the same
// values, its pictures come back as JPEG, its offset column holds what was
// measured (or nothing).
#include "NewExamTestSupport.h"

#include "UBExames.h"
#include "UBJpeg.h"
#include "UBMapOperation.h"
#include "UDArquivos.h"

#include <QBuffer>
#include <QVariant>

namespace {

using namespace kx;
using newexamtest::NewExamTest;

class StoreTest : public NewExamTest {
protected:
    // The column is returned as a QVariant so that a null stays distinct from a stored zero.
    QVariant Offset(int code)
    {
        TIBDataSet& q = dm_.IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        q.SetSQL(QStringLiteral("SELECT DesvioZ0 FROM Exames WHERE Codigo=:C"));
        q.SetParam(QStringLiteral("C"), code);
        q.Open();
        const QVariant v = q.Value(0, QStringLiteral("DESVIOZ0"));
        q.Close();
        return v;
    }
};

TEST_F(StoreTest, StoredExamIsReadBackByTheBrowserAndTheExamReader)
{
    const TExameNovo exam = Exam(QTime(10, 15, 30));
    // Grava reports its outcome in the returned result and raises nothing. Failures show up as
    // alerts.
    TBGravaExame save(dm_, Root(), infos_);
    const TResultadoGravacao r = save.Grava(exam);
    ASSERT_TRUE(r.gravado);
    EXPECT_TRUE(r.imagensGravadas);
    EXPECT_TRUE(alerts_.Texts().isEmpty()) << alerts_.Texts().join("|").toStdString();
    // The prefix is root/patient/exam code, the base that the ring file names extend.
    EXPECT_EQ(r.prefixo, Root() + QStringLiteral("/%1/%2").arg(patient_).arg(r.codExame));

    // The browser's list and selection.
    TBExames browser(dm_);
    const auto items = browser.ListExams(patient_);
    ASSERT_EQ(items.size(), 1u);
    // The caption is the eye followed by the exam's date and time. Selection below finds the exam
    // by this same caption.
    EXPECT_EQ(items[0].text, QStringLiteral("OD - 13/12/2026 10:15:30"));
    ASSERT_TRUE(browser.SelectExamByCaption(patient_, items[0].text));
    const TExamInfo info = browser.CurrentExam();
    EXPECT_EQ(info.codigo, r.codExame);
    EXPECT_EQ(info.codResp, doctor_);
    EXPECT_EQ(info.olho, QStringLiteral("OD"));
    // 93.5 is the reliability index placed in the ring data by RingData.
    EXPECT_DOUBLE_EQ(info.indConf, 93.5);
    EXPECT_EQ(info.tipoExame, QStringLiteral("T"));
    EXPECT_EQ(info.tipoCone, QStringLiteral("KX32"));
    EXPECT_EQ(info.numAneis, 32);

    // The patient's summary.
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, patient_), 1);

    // The ring files, through the exam reader.
    TBMapOperation reader;
    ASSERT_TRUE(reader.CarregaExame(Root(), patient_, r.codExame));
    EXPECT_TRUE(reader.Avisos().isEmpty()) << reader.Avisos().join("|").toStdString();
    const TDadosOlho& d = *exam.dados;
    int compared = 0;
    for (int m = 0; m < kMeridianos; ++m) {
        ASSERT_EQ(reader.ContagemAneis()[size_t(m)], d.aneis[size_t(m)]) << "meridian " << m;
        // Every column is compared, including index 0, which RingData never fills. So unfilled
        // cells must read back with the same value they hold in memory.
        for (int c = 0; c < kColunasAnel; ++c) {
            ASSERT_NEAR(reader.MatrizDioptrias()[size_t(m)][size_t(c)], d.curvatura[size_t(m)][size_t(c)], 1e-9)
                << m << "," << c;
            ASSERT_NEAR(reader.MatrizRaios()[size_t(m)][size_t(c)], d.raios[size_t(m)][size_t(c)], 1e-9) << m << "," << c;
            ++compared;
        }
    }
    // Confirms that the loops covered the whole meridian-by-column grid.
    EXPECT_EQ(compared, kMeridianos * kColunasAnel);
    EXPECT_DOUBLE_EQ(reader.Valor1(), d.valor1);
    EXPECT_DOUBLE_EQ(reader.Valor2(), d.valor2);
    EXPECT_EQ(reader.Pupila(), d.pupila);

    // Both pictures, as JPEG of the camera's size.
    QByteArray central, lateral;
    QBuffer c(&central), l(&lateral);
    ASSERT_TRUE(UDArquivos::ReadExamPictures(dm_, r.codExame, c, l));
    for (const QByteArray* jpeg : {&central, &lateral}) {
        // FF D8 is the JPEG start-of-image marker.
        ASSERT_TRUE(jpeg->startsWith("\xFF\xD8"));
        const QImage back = QImage::fromData(JpegToBmp(*jpeg), "BMP");
        EXPECT_EQ(back.size(), QSize(640, 480));
    }
    // The colours survive the compression (central blue-ish, lateral red-ish).
    const QImage centralBack = QImage::fromData(JpegToBmp(central), "BMP");
    // Picture(40) fills with red 40 and blue 255 - 40 = 215. Pixel (5,5) lies outside every drawn
    // circle (about 393 px from the centre, largest radius 226), so it shows the fill colour. A
    // tolerance of 8 allows for JPEG loss.
    EXPECT_NEAR(qBlue(centralBack.pixel(5, 5)), 215, 8);
    EXPECT_NEAR(qRed(centralBack.pixel(5, 5)), 40, 8);

    // Nothing pending is left.
    EXPECT_TRUE(Markers().isEmpty()) << FolderNames().join(' ').toStdString();
    // Every row has a complete set of files, and every set has a row.
    EXPECT_EQ(FileCodes(), RowCodes());
}

TEST_F(StoreTest, OffsetColumnRoundTripsAndIsNullWhenNotMeasured)
{
    struct Case {
        const char* what;
        std::optional<double> offset;
    } cases[] = {{"positive", 0.35}, {"negative", -1.25}, {"zero", 0.0}, {"not measured", std::nullopt}};
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A different second for each case gives each exam its own time and its own ring data.
        TExameNovo exam = Exam(QTime(11, 0, ++second));
        exam.desvioZ0 = c.offset;
        const TResultadoGravacao r = TBGravaExame(dm_, Root(), infos_).Grava(exam);
        ASSERT_TRUE(r.gravado);
        const QVariant stored = Offset(r.codExame);
        if (c.offset) {
            ASSERT_FALSE(stored.isNull());
            EXPECT_DOUBLE_EQ(stored.toDouble(), *c.offset);
        } else {
            EXPECT_TRUE(stored.isNull());
        }
    }
    // Each case stores one exam, so the patient ends with four.
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, patient_), int(std::size(cases)));
    EXPECT_EQ(FileCodes(), RowCodes());
}

// Pictures the settings do not want are stored empty, without a message;
// the JPEG quality follows the low 8 bits of QualidadeImagem.
TEST_F(StoreTest, PicturesFollowTheSettings)
{
    struct Case {
        const char* what;
        bool central, lateral;
        int quality;
    } cases[] = {{"both", true, true, 90}, {"central only", true, false, 90}, {"lateral only", false, true, 90},
                 {"none", false, false, 90}, {"quality 356 reads 100", true, true, 356}};
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts_.Clear();
        infos_.sImagemCentral = c.central;
        infos_.sImagemLateral = c.lateral;
        infos_.QualidadeImagem = c.quality;
        const TResultadoGravacao r = TBGravaExame(dm_, Root(), infos_).Grava(Exam(QTime(12, 0, ++second)));
        ASSERT_TRUE(r.gravado);
        // The save reports its pictures as stored even when the settings leave them empty.
        EXPECT_TRUE(r.imagensGravadas);
        EXPECT_TRUE(alerts_.Texts().isEmpty());
        QByteArray central, lateral;
        QBuffer cb(&central), lb(&lateral);
        ASSERT_TRUE(UDArquivos::ReadExamPictures(dm_, r.codExame, cb, lb));
        // A picture the settings leave out reads back as zero bytes.
        EXPECT_EQ(!central.isEmpty(), c.central);
        EXPECT_EQ(!lateral.isEmpty(), c.lateral);
    }
    struct Quality {
        int setting, jpeg;
    } qualities[] = {{90, 90}, {100, 100}, {101, 100}, {255, 100}, {256 + 50, 50}, {0, 1}};
    for (const Quality& q : qualities)
        EXPECT_EQ(QualidadeJpeg(q.setting), q.jpeg) << q.setting;
    const QImage picture = newexamtest::Picture(90);
    // The same picture must encode larger at quality 100 than at quality 10.
    EXPECT_GT(ImagemParaJpeg(picture, 100).size(), ImagemParaJpeg(picture, 10).size());
}

// Data the save cannot use is refused with the save-failure message,
// before anything is written.
TEST_F(StoreTest, IncompleteExamIsRefusedWithTheMessage)
{
    struct Case {
        const char* what;
        // A plain function pointer works here because lambdas without captures convert to it.
        void (*spoil)(TExameNovo&);
    } cases[] = {
        {"no ring data", [](TExameNovo& e) { e.dados.reset(); }},
        {"eye neither OD nor OS", [](TExameNovo& e) { e.olho = QStringLiteral("OE"); }},
        {"no patient", [](TExameNovo& e) { e.codPaciente = 0; }},
        {"invalid date", [](TExameNovo& e) { e.data = QDate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts_.Clear();
        TExameNovo exam = Exam(QTime(13, 0, 0));
        c.spoil(exam);
        EXPECT_FALSE(TBGravaExame(dm_, Root(), infos_).Grava(exam).gravado);
        // Each refusal raises exactly one alert of kind "I" with the fixed save-failure text.
        EXPECT_EQ(alerts_.Texts(), QStringList{QStringLiteral("Erro ao Salvar o Exame !\rVerifique o disco rigido.")});
        EXPECT_EQ(alerts_.Kinds(), QStringList{QStringLiteral("I")});
    }
    // After all four refusals there is no row and no patient folder, so nothing was written.
    EXPECT_TRUE(RowCodes().isEmpty());
    EXPECT_FALSE(QDir(PatientFolder()).exists());
}

} // namespace
