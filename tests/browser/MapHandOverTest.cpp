// Handing an exam to a single-exam map module and the axial preview, with
// recording modules: patient blocks, example paths, pictures, the settings
// record around the call and the refusal of missing or foreign modules.
#include "RecordsTestSupport.h"
#include "UBArquivosExame.h"
#include "UBExames.h"
#include "UBGlobals.h"
#include "UBJpeg.h"
#include "UBMapHandOver.h"
#include "UBModuleStreams.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <turbojpeg.h>

#include <memory>

namespace {

using namespace kx;

// Builds the path of a fixture module folder by appending the folder name to the compiled-in
// fixtures root.
QString Fixtures(const QString& folder) { return QStringLiteral(KX_BROWSER_FIXTURES "/") + folder; }

// Compresses a width×height RGB picture into JPEG bytes at quality 85 with 4:2:0 subsampling, and
// returns an empty array if compression fails.
QByteArray Jpeg(int width, int height)
{
    // Each pixel byte is its index times seven, truncated to a byte, so the picture is not flat.
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells turbojpeg that rows are packed with no padding, at width*3 bytes each.
    const int rc = tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    // The bytes are copied into the QByteArray before tjFree releases the buffer turbojpeg
    // allocated.
    QByteArray jpeg = rc == 0 ? QByteArray(reinterpret_cast<char*>(out), qsizetype(size)) : QByteArray();
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Reads a little-endian 32-bit value at byte offset at, used here for BMP header fields: file size
// at 2, width at 18 and height at 22.
quint32 U32(const QByteArray& b, int at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
           quint32(uchar(b[at + 3])) << 24;
}

// JpegToBmp must give a BMP for any decodable JPEG, including odd sizes, and a null array for
// empty, truncated, non-picture or already-BMP input.
TEST(BrowserPictures, JpegBecomesABitmapAndAnythingElseIsAbsent)
{
    const QByteArray good = Jpeg(640, 480);
    ASSERT_FALSE(good.isEmpty());
    struct Case {
        const char* name;
        QByteArray data;
        bool decoded;
    } cases[] = {
        {"camera picture", good, true},
        {"odd width", Jpeg(33, 7), true},
        {"empty", QByteArray(), false},
        {"text", QByteArray("not a picture at all"), false},
        {"header only", good.left(20), false},
        {"bitmap", QByteArray("BM") + QByteArray(100, '\0'), false},
    };
    for (const Case& c : cases) {
        const QByteArray bmp = JpegToBmp(c.data);
        EXPECT_EQ(!bmp.isNull(), c.decoded) << c.name;
        // Header checks are skipped when no bitmap is expected, or when decoding already failed
        // and the check above reported it.
        if (!c.decoded || bmp.isNull())
            continue;
        EXPECT_TRUE(bmp.startsWith("BM")) << c.name;
        // The file-size field at offset 2 must equal the whole array's length.
        EXPECT_EQ(U32(bmp, 2), quint32(bmp.size())) << c.name;
        const int w = int(U32(bmp, 18)), h = int(U32(bmp, 22));
        // Each row is padded to a multiple of 4 bytes after a 54-byte header: for 33×7, the 99 row
        // bytes round up to 100, giving 54 + 100*7 = 754.
        EXPECT_EQ(bmp.size(), 54 + ((w * 3 + 3) & ~3) * h) << c.name;
    }
    EXPECT_EQ(U32(JpegToBmp(good), 18), 640u);
    EXPECT_EQ(U32(JpegToBmp(good), 22), 480u);
}

// A stored patient block has ten lines: name, patient code padded to four digits (7 gives "0007"),
// RG, eye text, date, time, doctor, exam code padded to four digits, rounded confidence index and
// birth date.
TEST(BrowserHandOverTexts, PatientBlocksHaveTheirLines)
{
    TPatientRow p{7, QStringLiteral("Ana Souza"), QStringLiteral("12.345"), QStringLiteral("02/03/1980")};
    TExamInfo e;
    e.codigo = 42;
    e.olho = QStringLiteral("OS");
    e.data = QDate(2024, 5, 6);
    e.hora = QTime(9, 8, 7);
    struct Case {
        double indConf;
        const char* olho;
        const char* eyeLine;
        // The expected rounding sends 86.5 to 86 and 87.5 to 88, so halves go to the even
        // neighbour, and an eye code other than "OD", such as "XX", reads as the left eye.
        const char* indLine;
    } cases[] = {
        {87.456, "OS", "Olho Esquerdo", "87"}, {86.5, "OD", "Olho Direito", "86"},
        {87.5, "OD", "Olho Direito", "88"},    {99.51, "XX", "Olho Esquerdo", "100"},
    };
    for (const Case& c : cases) {
        e.indConf = c.indConf;
        e.olho = QString::fromLatin1(c.olho);
        const QStringList block = StoredPatientBlock(p, e, QStringLiteral("Dr. Lima"));
        EXPECT_EQ(block, (QStringList{"Ana Souza", "0007", "12.345", c.eyeLine, "06/05/2024", "09:08:07", "Dr. Lima",
                                      "0042", c.indLine, "02/03/1980"}))
            << c.indConf;
    }
    // An example block is named after the caption with its eye prefix dropped, uses fixed
    // placeholder values with a five-digit code, and has nine lines with no birth date.
    EXPECT_EQ(ExamplePatientBlock(QStringLiteral("OD - PeriféricoO3")),
              (QStringList{QStringLiteral("PeriféricoO3"), "00001", "xx.xxx.xxx-x", "Exemplo", "01/01/01",
                           "00:00:00", QStringLiteral("Médico Teste"), "9999", "100"}));
}

// ExampleExamPath drops the "OD - " or "OS - " prefix and joins the rest to the examples folder,
// and ModuleFilePath gives the same result with or without a trailing slash on the folder.
TEST(BrowserHandOverTexts, ExamplePathsAndModuleFiles)
{
    struct Case {
        QString text;
        QString path;
    } cases[] = {
        {QStringLiteral("OD - Normal01"), QStringLiteral("/ex/Normal01")},
        {QStringLiteral("OS - PeriféricoO6"), QStringLiteral("/ex/PeriféricoO6")},
        {QStringLiteral("OD - Irregular04"), QStringLiteral("/ex/Irregular04")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExampleExamPath(QStringLiteral("/ex"), c.text), c.path) << c.text.toStdString();
    EXPECT_EQ(ModuleFilePath(QStringLiteral("/m"), kModuloElevacao), QStringLiteral("/m/elevacao.so"));
    EXPECT_EQ(ModuleFilePath(QStringLiteral("/m/"), kModuloAxial), QStringLiteral("/m/Axial.so"));
}

// TExamInfosScope puts the exam's cone and ring count into the settings record for its lifetime,
// and its destructor restores the earlier values even when an exception unwinds the scope.
TEST(BrowserHandOverTexts, InfosScopeRestoresAlsoOnException)
{
    TInfosQX infos;
    infos.TipoCone = QStringLiteral("1");
    infos.QtdAneis = 32;
    try {
        const TExamInfosScope scope(infos, QStringLiteral("3"), 20);
        EXPECT_EQ(infos.TipoCone, QStringLiteral("3"));
        EXPECT_EQ(infos.QtdAneis, 20);
        throw std::runtime_error("module");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(infos.TipoCone, QStringLiteral("1"));
    EXPECT_EQ(infos.QtdAneis, 32);
}

// Fixture that sets the installation values to cone "1" and 32 rings, points the exam and example
// folders at temporary directories and the module folder at the recording fixtures, and adds one
// doctor and one patient.
class MapHandOverTest : public kxtest::DatabaseTest {
protected:
    void SetUp() override
    {
        kxtest::DatabaseTest::SetUp();
        // The global records are copied before they are changed so that TearDown can put them back
        // for later tests.
        saved_ = std::make_unique<TInfosQX>(Infos);
        savedPaths_ = std::make_unique<TPathsQX>(Paths);
        Infos.TipoCone = QStringLiteral("1");
        Infos.QtdAneis = 32;
        Paths.EXAMES = exams_.path();
        Paths.EXEMPLOS = examples_.path();
        Paths.DIRMAPAS = Fixtures(QStringLiteral("gravador"));
        UDMedicos::AddDoctor(dm_, [] {
            TDadosMedico d;
            d.Nome = QStringLiteral("Dr. Lima");
            return d;
        }());
        doctor_ = UDMedicos::GetDoctorCode(dm_, QStringLiteral("Dr. Lima"));
        TDadosPaciente p;
        p.Nome = QStringLiteral("Ana Souza");
        p.Rg = QStringLiteral("12.345");
        p.DataNascimento = QStringLiteral("02/03/1980");
        UDPacientes::AddPatient(dm_, p, QDate(2024, 1, 10), 0);
        patient_ = UDPacientes::GetLastPatientCode(dm_);
    }
    void TearDown() override
    {
        Infos = *saved_;
        Paths = *savedPaths_;
    }

    // Writes ring data for every meridian at the given file prefix: rings entries per meridian,
    // curvature 43 and radius 6.5*j for ring j from 1, so index 0 stays unused.
    static void WriteEye(const QString& prefix, int rings)
    {
        auto d = std::make_unique<TDadosAnel>();
        for (int m = 0; m < kMeridianos; ++m) {
            d->QtdPorMeridiano[size_t(m)] = rings;
            for (int j = 1; j <= rings; ++j) {
                d->Curvatura[size_t(m)][size_t(j)] = 43.0;
                d->Raio[size_t(m)][size_t(j)] = 6.5 * j;
            }
        }
        // The folder that holds the prefix is created first, because the writers expect it to
        // exist.
        QDir().mkpath(QFileInfo(prefix).path());
        GravaArquivoD(prefix, d->Curvatura);
        GravaArquivoM(prefix, d->Raio);
        GravaArquivoA(prefix, d->QtdPorMeridiano, 320.0, 240.0, TMatPup{282, 204, 362, 278});
    }

    // A stored exam with its ring files and pictures; returns its text.
    QString Exam(const QString& tipo, const QByteArray& central, const QByteArray& lateral)
    {
        // Each exam gets seven plus a counter as its seconds, so several exams of one test differ
        // in time and FindExamCode finds the one just added.
        TDExames ex(dm_);
        const QDate d(2024, 5, 6);
        const QTime t(9, 8, 7 + examCount_++);
        // Cone "3" and 20 rings differ from the installation's "1" and 32, so the tests can tell
        // whether the module got the exam's values.
        ex.AddExam(patient_, doctor_, d, t, QStringLiteral("OD"), 86.5, tipo, QString(), QString(), QString(), 20,
                   QStringLiteral("3"));
        examCode_ = ex.FindExamCode(patient_, doctor_, d, t);
        // Only type "O" exams get an orthokeratology row; the others reach the module with
        // ortho=null.
        if (tipo == QLatin1String("O"))
            ex.AddExamOrto(examCode_, 1.5, 0.5, 7.8, 0.62);
        QBuffer c, l;
        c.setData(central);
        l.setData(lateral);
        c.open(QIODevice::ReadOnly);
        l.open(QIODevice::ReadOnly);
        UDArquivos::AddExamPictures(dm_, examCode_, c, l);
        WriteEye(ExamFilesPrefix(exams_.path(), patient_, examCode_), 20);
        return ExamText(QStringLiteral("OD"), d, t);
    }

    // What the module of that folder last recorded; the test holds its own
    // handle so the record outlives the binding's release.
    static QString LastCall(void* handle)
    {
        // A module without the exported recording function yields "(no record)" instead of a null
        // call.
        auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle, "KxFixtureLastCall"));
        return fn ? QString::fromUtf8(fn()) : QStringLiteral("(no record)");
    }
    static void* Hold(const QString& folder, const QString& module)
    {
        // RTLD_NOW resolves every symbol at load, and this extra reference keeps the module loaded
        // after the hand-over releases its own.
        return dlopen(ModuleFilePath(Fixtures(folder), module).toLocal8Bit().constData(), RTLD_NOW);
    }

    QByteArray Block(const QStringList& lines) const
    {
        // The record prints the patient block as its encoded byte length, a colon and the encoded
        // bytes, so the expectation is built the same way.
        const QByteArray b = MakeTextList(lines);
        return QByteArray::number(b.size()) + ':' + b;
    }

    // Exam, picture and orthokeratology rows together.
    int Rows()
    {
        // Sums the rows of the three tables that a hand-over could add to, so that a failed call
        // can be shown to have added none.
        int n = 0;
        for (const char* table : {"Exames", "Arquivos", "ExamesOrto"}) {
            TIBDataSet& q = dm_.IBQID;
            q.Close();
            q.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM ") + QLatin1String(table));
            q.ClearParams();
            q.Open();
            n += q.FieldAsInteger(QStringLiteral("N"));
            q.Close();
        }
        return n;
    }

    QTemporaryDir exams_;
    QTemporaryDir examples_;
    std::unique_ptr<TInfosQX> saved_;
    std::unique_ptr<TPathsQX> savedPaths_;
    int doctor_ = 0;
    int patient_ = 0;
    int examCode_ = 0;
    int examCount_ = 0;
};

// Each case expects the record to show the entry called, the exam's cone and rings, the bitmap
// sizes of both pictures, the ring counts, the patient block and the ortho values.
TEST_F(MapHandOverTest, StoredExamsReachTheirEntryWithTheExamsValues)
{
    const QByteArray jpeg = Jpeg(640, 480);
    const qsizetype bmpSize = JpegToBmp(jpeg).size();
    struct Case {
        const char* name;
        QString module;
        QString tipo;
        QByteArray lateral;
        QString entry;
        QString ortho;
    } cases[] = {
        {"ortho exam, Axial", kModuloAxial, "O", jpeg, "ProcessaMapaOrto", "ortho=0.62,1.5,7.8"},
        {"ortho exam, Tangencial", kModuloTangencial, "O", jpeg, "ProcessaMapaOrto", "ortho=0.62,1.5,7.8"},
        {"ortho exam, Refrativo", kModuloRefrativo, "O", jpeg, "ProcessaMapa", "ortho=null"},
        {"normal exam, Axial", kModuloAxial, "T", jpeg, "ProcessaMapa", "ortho=null"},
        {"undecodable lateral", kModuloElevacao, "T", QByteArray("garbage"), "ProcessaMapa", "ortho=null"},
    };
    for (const Case& c : cases) {
        void* handle = Hold(QStringLiteral("gravador"), c.module);
        ASSERT_NE(handle, nullptr) << dlerror();
        TBExames exames(dm_);
        TBMapHandOver handOver(dm_, exames);
        const QString text = Exam(c.tipo, jpeg, c.lateral);
        alerts_.Clear();
        const auto r = handOver.OpenSingleExamModule(c.module, {false, patient_, text}, nullptr);
        EXPECT_EQ(r, TBMapHandOver::TResult::Opened) << c.name << alerts_.Texts().join('|').toStdString();
        // Eight characters at offset 16 of the caption are used as the time line, because each
        // exam's seconds differ.
        const QString lateral = c.lateral == jpeg ? QStringLiteral("lateral=%1").arg(bmpSize)
                                                  : QStringLiteral("lateral=null");
        const QString block = QString::fromUtf8(
            Block({"Ana Souza", QStringLiteral("%1").arg(patient_, 4, 10, QLatin1Char('0')), "12.345",
                   "Olho Direito", "06/05/2024", text.mid(16, 8), "Dr. Lima",
                   QStringLiteral("%1").arg(examCode_, 4, 10, QLatin1Char('0')), "86", "02/03/1980"}));
        EXPECT_EQ(LastCall(handle), c.entry + QStringLiteral(" cone=3 aneis=20 central=%1 ").arg(bmpSize) + lateral +
                                        QStringLiteral(" counts=20 patient=") + block + QLatin1Char(' ') + c.ortho)
            << c.name;
        // After the call the settings record must hold the installation's values again.
        EXPECT_EQ(Infos.TipoCone, QStringLiteral("1")) << c.name;
        EXPECT_EQ(Infos.QtdAneis, 32) << c.name;
        EXPECT_TRUE(alerts_.Texts().isEmpty()) << c.name;
        dlclose(handle);
    }
}

// An example uses the installation's cone and ring count, has no pictures, and gets the example
// patient block, with 32 ring counts from the example's files.
TEST_F(MapHandOverTest, ExamplesGoWithTheInstallationsConeAndRings)
{
    WriteEye(ExampleExamPath(examples_.path(), QStringLiteral("OS - PeriféricoO5")), 32);
    Infos.TipoCone = QStringLiteral("1");
    Infos.QtdAneis = 32;
    void* handle = Hold(QStringLiteral("gravador"), kModuloRefrativo);
    ASSERT_NE(handle, nullptr);
    TBExames exames(dm_);
    TBMapHandOver handOver(dm_, exames);
    EXPECT_EQ(handOver.OpenSingleExamModule(kModuloRefrativo, {true, 0, QStringLiteral("OS - PeriféricoO5")}, nullptr),
              TBMapHandOver::TResult::Opened);
    EXPECT_EQ(LastCall(handle),
              QStringLiteral("ProcessaMapa cone=1 aneis=32 central=null lateral=null counts=32 patient=") +
                  QString::fromUtf8(Block(ExamplePatientBlock(QStringLiteral("OS - PeriféricoO5")))) +
                  QStringLiteral(" ortho=null"));
    EXPECT_TRUE(alerts_.Texts().isEmpty());
    dlclose(handle);
}

// Each failure must return its result, show exactly its messages, all of kind "S", and leave the
// settings, the exam folder, the table rows and the stored ring files unchanged.
TEST_F(MapHandOverTest, FailuresShowTheirMessageAndChangeNothing)
{
    struct Case {
        const char* name;
        QString folder;
        QString tipo;
        bool examplesMode;
        QString text; // empty: the stored exam
        TBMapHandOver::TResult result;
        QStringList messages;
    } cases[] = {
        {"no module file", Fixtures("nenhum"), "T", false, {}, TBMapHandOver::TResult::ModuleNotLoaded,
         {"\r\rErro ao processar o mapa!"}},
        {"another ABI", Fixtures("outraabi"), "T", false, {}, TBMapHandOver::TResult::ModuleNotLoaded,
         {"\r\rErro ao Abrir Dll!", "\r\rErro ao processar o mapa!"}},
        {"module without the ortho entry", Fixtures("semorto"), "O", false, {}, TBMapHandOver::TResult::Failed,
         {"\r\rErro ao abrir o exame!"}},
        {"stored exam whose files are gone", Fixtures("gravador"), "T", false, "gone",
         TBMapHandOver::TResult::FilesUnreadable,
         {"\r\rArquivo m.txt não encontrado!", "\r\rErro ao processar o mapa!"}},
        {"no exam selected", Fixtures("gravador"), "T", true, " ", TBMapHandOver::TResult::NoExam,
         {"\r\r\rSelecione um Exame!"}},
        {"example missing on disk, another ABI", Fixtures("outraabi"), "T", true, "OD - Normal02",
         TBMapHandOver::TResult::FilesUnreadable,
         {"\r\rArquivo m.txt não encontrado!", "\r\rErro ao processar o mapa!"}},
    };
    for (const Case& c : cases) {
        Paths.DIRMAPAS = c.folder;
        TBExames exames(dm_);
        TBMapHandOver handOver(dm_, exames);
        // A fresh exam is stored in every case, even when it is not used, so the final check
        // always has ring files to look for.
        const QString stored = Exam(c.tipo, Jpeg(64, 48), Jpeg(64, 48));
        // A single space stands for "no caption" and an empty text for the stored exam, while
        // "gone" keeps the stored exam but removes its m.txt below.
        QString text = c.text == QLatin1String(" ") ? QString() : c.text.isEmpty() ? stored : c.text;
        if (c.text == QLatin1String("gone")) {
            QFile::remove(ExamFilesPrefix(exams_.path(), patient_, examCode_) + "m.txt");
            text = stored;
        }
        const int rows = Rows();
        const QStringList before = QDir(exams_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        alerts_.Clear();
        EXPECT_EQ(handOver.OpenSingleExamModule(kModuloAxial, {c.examplesMode, patient_, text}, nullptr), c.result)
            << c.name;
        EXPECT_EQ(alerts_.Texts(), c.messages) << c.name;
        for (const auto& a : alerts_.Alerts())
            EXPECT_EQ(a.kind, QStringLiteral("S")) << c.name;
        EXPECT_EQ(Infos.TipoCone, QStringLiteral("1")) << c.name;
        EXPECT_EQ(Infos.QtdAneis, 32) << c.name;
        EXPECT_EQ(QDir(exams_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << c.name;
        EXPECT_EQ(Rows(), rows) << c.name;
        EXPECT_TRUE(QFileInfo::exists(ExamFilesPrefix(exams_.path(), patient_, examCode_) + "d.txt")) << c.name;
    }
}

// Preview hands the exam selected in TBExames to the axial module and returns the fixture's
// bitmap, or an empty array with its messages, and PreviewExamCode is that exam's code only on
// success, otherwise 0.
TEST_F(MapHandOverTest, PreviewGivesTheModulesBitmapOrItsMessage)
{
    struct Case {
        const char* name;
        QString folder;
        bool removeFiles;
        QByteArray bitmap;
        QStringList messages;
    } cases[] = {
        {"preview", Fixtures("gravador"), false, "BM-preview", {}},
        {"no module", Fixtures("nenhum"), false, {},
         {QStringLiteral("\r\rErro ao processar o mapa(abrir dll)!\rImpossível detectar os anéis.")}},
        {"another ABI", Fixtures("outraabi"), false, {},
         {"\r\rErro ao Abrir Dll!",
          QStringLiteral("\r\rErro ao processar o mapa(abrir dll)!\rImpossível detectar os anéis.")}},
        {"files gone", Fixtures("gravador"), true, {},
         {QStringLiteral("\r\rArquivo m.txt não encontrado!"), "\r\rErro ao processar o mapa!"}},
    };
    for (const Case& c : cases) {
        Paths.DIRMAPAS = c.folder;
        TBExames exames(dm_);
        TBMapHandOver handOver(dm_, exames);
        // The exam is stored with empty pictures, since the expected preview result does not
        // depend on them.
        const QString text = Exam("T", {}, {});
        if (c.removeFiles)
            QFile::remove(ExamFilesPrefix(exams_.path(), patient_, examCode_) + "m.txt");
        // The exam must be selected by its caption first, because Preview works on the selection
        // rather than on a passed caption.
        ASSERT_TRUE(exames.SelectExamByCaption(patient_, text));
        alerts_.Clear();
        EXPECT_EQ(handOver.Preview(nullptr), c.bitmap) << c.name;
        EXPECT_EQ(alerts_.Texts(), c.messages) << c.name;
        EXPECT_EQ(handOver.PreviewExamCode(), c.bitmap.isEmpty() ? 0 : examCode_) << c.name;
        EXPECT_EQ(Infos.TipoCone, QStringLiteral("1")) << c.name;
        EXPECT_EQ(Infos.QtdAneis, 32) << c.name;
    }
}

} // namespace
