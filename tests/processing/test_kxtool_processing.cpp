// New installations out of the box (kestrax --init) and the command-line
// chain render -> process -> keratometry, and calibrate.
#include "UBFuncoesMapas.h"
#include "UBIniSettings.h"
#include "UBMapOperation.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Result of one child run. Status holds the exit code only when the process exited normally and is
// -1 otherwise, so "refused with 1" differs from "crashed".
struct ToolRun {
    int status = -1;
    QByteArray out;
    QString err;
    // Parses standard output as one JSON object. Output that is empty or not an object gives an
    // empty object, so ["result"].toInt() then reads 0.
    QJsonObject Json() const { return QJsonDocument::fromJson(out).object(); }
};

// Runs a program to completion with a two-minute limit. It collects the exit status, the standard
// output as bytes and the standard error decoded as UTF-8.
ToolRun Start(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

// Runs the command-line tool whose path the build supplies in KX_KXTOOL.
ToolRun Kxtool(const QStringList& args)
{
    return Start(QStringLiteral(KX_KXTOOL), args);
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// equal.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keratometry of a loaded exam as the report wizard computes it (3 mm zone).
kx::TDadosCeratometria Keratometry(const kx::TBMapOperation& exam)
{
    // The exam's ring data copied into its own object, which the map functions below are built on.
    auto data = std::make_unique<kx::TDadosAnel>(exam.Dados());
    kx::TParametrosMapa p;
    // 0.0185 mm per pixel, the scale factor that --init writes into the installation.
    p.FatorCorrecao = 0.0185;
    kx::TBFuncoesMapas maps(*data, p, kx::TFonteDadosCone());
    // The axial map is computed before keratometry, and its success is only a non-fatal
    // expectation.
    EXPECT_TRUE(maps.CalculaMapa(kx::tmAxial));
    // 1.5 is the zone's radius for the 3 mm zone. When no keratometry comes back, a
    // default-constructed record is returned, and the category checks then fail on its default
    // values.
    return maps.CalculaCeratometria(1.5, 0).value_or(kx::TDadosCeratometria{});
}

// One installation made by the program's own --init for the whole suite.
class NewInstallation : public ::testing::Test {
protected:
    // Runs the program's own --init once before any test of the suite. The result is stored, not
    // asserted, so each test asserts init_.status itself and reports the program's standard error.
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        // The "kestrax" subfolder does not exist yet, so --init has to create the data folder
        // itself.
        init_ = Start(QStringLiteral(KX_KESTRAX), {"--init", Data()});
    }
    static void TearDownTestSuite() { dir_.reset(); }
    // The installation root. In() resolves paths relative to it, such as "Calibracao/Coef.txt".
    static QString Data() { return dir_->filePath(QStringLiteral("kestrax")); }
    static QString In(const QString& relative) { return QDir(Data()).filePath(relative); }
    // Reads one value of the main file QX3100.ini as text, passing "Str" as the value type.
    static std::string Setting(const char* section, const char* key)
    {
        kx::TBIniSettings s(Data());
        return s.ReadValue(In(QStringLiteral("QX3100.ini")), QStringLiteral("Str"), QString::fromLatin1(section),
                           QString::fromLatin1(key))
            .toStdString();
    }

    // Shared by every test of the suite, so a test that changes the installation changes it for
    // the tests that run after it.
    static std::unique_ptr<QTemporaryDir> dir_;
    static ToolRun init_;
};
std::unique_ptr<QTemporaryDir> NewInstallation::dir_;
ToolRun NewInstallation::init_;

TEST_F(NewInstallation, IsCalibratedForTheSimulatedInstrument)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    EXPECT_EQ(Setting("QX", "FatorCorrecao"), "0.0185");
    EXPECT_EQ(Setting("QX", "TipoCone"), "1");
    EXPECT_EQ(Setting("QX", "Z0"), "60");
    EXPECT_EQ(Setting("OPCOES", "PASSOMOTORX"), "3.7");
    EXPECT_EQ(Setting("OPCOES", "INDICECONF"), "75");
    // ULTIMACALIB is stored as day/month/year with a 24-hour time. It must parse and lie within
    // 600 s of now in either direction, so --init calibrated during this run.
    const QDateTime when = QDateTime::fromString(QString::fromStdString(Setting("MODULOS", "ULTIMACALIB")),
                                                 QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    EXPECT_TRUE(when.isValid());
    EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 600);

    // Each of the four sphere files holds 33 newline-terminated lines: the target radius, then one
    // radius for each of the 32 rings.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(ReadAll(In(QStringLiteral("Calibracao/%1.txt").arg(n))).count('\n'), 33) << n;
    // Coef.txt holds 64 lines, an offset and a slope for each of 32 rings. Splitting on '\n' after
    // the last line ending gives 65 pieces, the last one empty.
    const QList<QByteArray> coef = ReadAll(In("Calibracao/Coef.txt")).split('\n');
    ASSERT_EQ(coef.size(), 65);
    for (int j = 0; j < 32; ++j) {
        // Small corrections: the processing shares the simulator's optics.
        EXPECT_NEAR(coef[2 * j].trimmed().toDouble(), 0.0, 0.3) << "ring " << j + 1;
        EXPECT_NEAR(coef[2 * j + 1].trimmed().toDouble(), 1.0, 0.04) << "ring " << j + 1;
    }
}

TEST_F(NewInstallation, HasThirtyExampleExamsTypicalOfTheirCategories)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    // Where the steepest ring point lies: its power, its distance from the
    // ring centre (mm) and whether it is below the horizontal.
    struct Steepest {
        double k = 0.0;
        double mm = 0.0;
        bool inferior = false;
    };
    // One example category: its file-name prefix and the checks each of its six exams must pass.
    struct Category {
        const char* prefix;
        std::function<void(const kx::TDadosCeratometria&, const Steepest&)> check;
    };
    // Thresholds are in dioptres; Steepest::mm is in millimetres.
    const Category categories[] = {
        {"Irregular0", [](const kx::TDadosCeratometria& k, const Steepest&) { EXPECT_GT(k.KDif, 1.0); }},
        {"Regular0", [](const kx::TDadosCeratometria& k, const Steepest&) { EXPECT_GT(k.KDif, 1.5); }},
        {"Central0",
         [](const kx::TDadosCeratometria& k, const Steepest& s) {
             // Central cones: a steep centre and a steepest point closer than 1.5 mm to the ring
             // centre.
             EXPECT_GT(k.KMaisCurvo, 48.0);
             EXPECT_GT(s.k, 50.0);
             EXPECT_LT(s.mm, 1.5);
         }},
        {"PeriféricoO",
         [](const kx::TDadosCeratometria& k, const Steepest& s) {
             // Peripheral cones: the steepest point lies beyond 1.5 mm, below the horizontal, and
             // more than half a dioptre above the central steep K.
             EXPECT_GT(s.k, 47.5);
             EXPECT_GT(s.k, k.KMaisCurvo + 0.5); // steeper out there than in the centre
             EXPECT_GT(s.mm, 1.5);
             EXPECT_TRUE(s.inferior);
         }},
        {"Normal0",
         [](const kx::TDadosCeratometria& k, const Steepest& s) {
             // Normal eyes: a small KDif and no ring point of 45 D or more.
             EXPECT_LT(k.KDif, 1.0);
             EXPECT_LT(s.k, 45.0);
         }},
    };
    kx::TBMapOperation reader;
    int loaded = 0;
    for (const auto& c : categories) {
        for (int n = 1; n <= 6; ++n) {
            // The prefix followed by 1 to 6, e.g. "Normal01", whose files include Normal01d.txt.
            const QString name = QString::fromUtf8(c.prefix) + QString::number(n);
            SCOPED_TRACE(name.toStdString());
            ASSERT_TRUE(reader.CarregaExame(In("Exemplos/" + name)));
            // Loader warnings accumulate in Avisos; an example exam must load without any.
            EXPECT_TRUE(reader.Avisos().isEmpty()) << reader.Avisos().join(' ').toStdString();
            int points = 0;
            Steepest steepest;
            // Over 360 meridians, reading ring points from index 1 up to that meridian's count.
            for (int m = 0; m < 360; ++m) {
                const int count = reader.ContagemAneis()[m];
                points += count;
                for (int k = 1; k <= count; ++k) {
                    // Keeps the highest-power point; its radius in pixels times 0.0185 gives mm.
                    // Meridian m maps to the angle 179 − m degrees. So m = 269 gives −90°, a
                    // negative sine, and counts as inferior, while m = 89 gives +90° and does not.
                    if (reader.MatrizDioptrias()[m][k] > steepest.k)
                        steepest = {reader.MatrizDioptrias()[m][k], reader.MatrizRaios()[m][k] * 0.0185,
                                    std::sin((179 - m) * M_PI / 180.0) < 0.0};
                }
            }
            // More than 9000 of the 360 × 32 = 11520 possible ring points must be found.
            EXPECT_GT(points, 9000);
            // For a 640 × 480 picture, 320 and 240 are the centre coordinates.
            EXPECT_NEAR(reader.Valor1(), 320.0, 40.0); // the ring centre lies near the picture's centre
            EXPECT_NEAR(reader.Valor2(), 240.0, 40.0);
            // Pupil elements 0 and 2 are the bounding box's left and right edges in pixels.
            EXPECT_GT(reader.Pupila()[2] - reader.Pupila()[0], 150); // a living eye's pupil was found
            c.check(Keratometry(reader), steepest);
            ++loaded;
        }
    }
    EXPECT_EQ(loaded, 30);
    // Besides the 30 exams loaded, the Exemplos folder must hold exactly 90 files.
    EXPECT_EQ(QDir(In("Exemplos")).entryList(QDir::Files).size(), 90);
}

TEST_F(NewInstallation, SecondInitLeavesCalibrationAndExamplesAlone)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    // A second --init must succeed and leave both Coef.txt's bytes and an example's modification
    // time unchanged.
    const QByteArray coef = ReadAll(In("Calibracao/Coef.txt"));
    const QDateTime modified = QFileInfo(In("Exemplos/Normal01d.txt")).lastModified();
    const ToolRun again = Start(QStringLiteral(KX_KESTRAX), {"--init", Data()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(ReadAll(In("Calibracao/Coef.txt")), coef);
    EXPECT_EQ(QFileInfo(In("Exemplos/Normal01d.txt")).lastModified(), modified);
}

TEST_F(NewInstallation, RenderProcessAndKeratometryChain)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    QTemporaryDir work;
    const QString eye = work.filePath("eye.json");
    QFile f(eye);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A toric left eye: 337.5 / 7.95 ≈ 42.45 D flat and 337.5 / 7.5 = 45.0 D steep, a cylinder of
    // about 2.55 D.
    f.write(R"({"surface": "toric", "r_flat": 7.95, "r_steep": 7.5, "axis": 65, "eye": "OS", "seed": 3})");
    f.close();
    // Writes the pictures folder, including central.bmp and truth.json, both read below.
    const ToolRun render = Kxtool({"--data", Data(), "render", eye, work.filePath("pictures")});
    ASSERT_EQ(render.status, 0) << render.err.toStdString();

    // The folders under exams/ do not exist yet. Process runs twice into the same prefix, plain
    // and with --auto, and each run must report result 1 and reliability above 95.
    const QString prefix = work.filePath("exams/12/57");
    for (const QStringList& extra : {QStringList{}, QStringList{"--auto"}}) {
        const ToolRun process = Kxtool(QStringList{"--data", Data(), "process", work.filePath("pictures/central.bmp"), prefix} + extra);
        ASSERT_EQ(process.status, 0) << process.err.toStdString() << process.out.toStdString();
        const QJsonObject json = process.Json();
        EXPECT_EQ(json["result"].toInt(), 1);
        EXPECT_GT(json["reliability"].toDouble(), 95.0);
        // "confiabilidade" is the reliability rounded to an integer, e.g. 97.6 gives 98.
        EXPECT_EQ(json["confiabilidade"].toInt(), qRound(json["reliability"].toDouble()));
    }
    kx::TBMapOperation reader;
    ASSERT_TRUE(reader.CarregaExame(prefix));

    const ToolRun keratometry = Kxtool({"--data", Data(), "keratometry", prefix});
    ASSERT_EQ(keratometry.status, 0) << keratometry.err.toStdString();
    // Compared with the first entry of the simulator's keratometry list: steep and flat K within
    // 0.1 D, steep axis within 2 degrees.
    const QJsonObject k3 = keratometry.Json()["k3"].toObject();
    const QJsonObject truth = QJsonDocument::fromJson(ReadAll(work.filePath("pictures/truth.json"))).object();
    const QJsonObject t3 = truth["keratometry"].toArray()[0].toObject();
    EXPECT_NEAR(k3["KMaisCurvo"].toDouble(), t3["k_steep_d"].toDouble(), 0.1);
    EXPECT_NEAR(k3["KMaisPlano"].toDouble(), t3["k_flat_d"].toDouble(), 0.1);
    EXPECT_NEAR(k3["EixoMaisCurvo"].toInt(), t3["axis_steep_deg"].toInt(), 2);
}

TEST_F(NewInstallation, ProcessRefusesWhatIsNotAnExam)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    QTemporaryDir work;
    const QString text = work.filePath("notes.bmp");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    const QString prefix = work.filePath("x");
    // A refused picture exits 1 and still prints a JSON object with result 0 and a message. It
    // writes no exam file.
    const ToolRun garbage = Kxtool({"--data", Data(), "process", text, prefix});
    EXPECT_EQ(garbage.status, 1);
    EXPECT_EQ(garbage.Json()["result"].toInt(), 0);
    EXPECT_FALSE(garbage.Json()["message"].toString().isEmpty());
    EXPECT_FALSE(QFile::exists(prefix + "d.txt"));

    // Exit 1 for a missing picture and for a data folder that does not exist; exit 2 when the
    // output prefix is left out.
    EXPECT_EQ(Kxtool({"--data", Data(), "process", work.filePath("missing.bmp"), prefix}).status, 1);
    EXPECT_EQ(Kxtool({"--data", Data(), "process", text}).status, 2);
    EXPECT_EQ(Kxtool({"--data", work.filePath("nothing"), "process", text, prefix}).status, 1);
}

TEST_F(NewInstallation, CalibrateRewritesTheFilesAndTheDate)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    kx::TBIniSettings settings(Data());
    // The old date and the removed Coef.txt mean the checks below pass only if calibrate writes
    // both again.
    settings.WriteValue(QStringLiteral("Str"), QStringLiteral("MODULOS"), false, QStringLiteral("01/01/2000 00:00:00"),
                        QStringLiteral("ULTIMACALIB"));
    ASSERT_TRUE(QFile::remove(In("Calibracao/Coef.txt")));
    const ToolRun calibrate = Kxtool({"--data", Data(), "calibrate"});
    ASSERT_EQ(calibrate.status, 0) << calibrate.err.toStdString();
    const QJsonObject json = calibrate.Json();
    EXPECT_EQ(json["rings"].toInt(), 32);
    EXPECT_EQ(json["files"].toArray().size(), 6);
    // The sidecar names the four sphere files Coef.txt was fitted on.
    const QList<QByteArray> sidecar = ReadAll(In("Calibracao/Coef.esferas.txt")).split('\n');
    // Four lines ending in "\r\n": splitting on '\n' leaves '\r' on each, plus a fifth, empty
    // piece.
    ASSERT_EQ(sidecar.size(), 5);
    for (int k = 1; k <= 4; ++k) {
        const QByteArray sphere = ReadAll(In(QStringLiteral("Calibracao/%1.txt").arg(k)));
        // Each line reads "<k>.txt <size in bytes> <lowercase SHA-256 hex>\r", so any change to a
        // sphere file no longer matches.
        EXPECT_EQ(sidecar[k - 1], QByteArray::number(k) + ".txt " + QByteArray::number(sphere.size()) + ' '
                                      + QCryptographicHash::hash(sphere, QCryptographicHash::Sha256).toHex() + '\r');
    }
    EXPECT_TRUE(json["uncorrected_rings"].toArray().isEmpty());
    EXPECT_EQ(ReadAll(In("Calibracao/Coef.txt")).count('\n'), 64);
    // The date in QX3100.ini must equal the one reported as JSON and differ from the planted
    // value.
    EXPECT_EQ(Setting("MODULOS", "ULTIMACALIB"), json["ULTIMACALIB"].toString().toStdString());
    EXPECT_NE(Setting("MODULOS", "ULTIMACALIB"), "01/01/2000 00:00:00");

    QTemporaryDir empty;
    // An empty folder is no installation, so calibrate exits 1.
    EXPECT_EQ(Kxtool({"--data", empty.path(), "calibrate"}).status, 1);
}

} // namespace

namespace {

// Every file under a folder with its contents, to tell that nothing was written.
std::map<QString, QByteArray> FilesUnder(const QString& folder)
{
    // Keyed by path relative to the folder, so two snapshots compare file by file. Hidden files
    // and subfolders count; empty folders do not.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = ReadAll(path);
    }
    return files;
}

// Like Kxtool, but started in the given working directory, so whatever the tool writes relative to
// it lands there and can be checked.
ToolRun KxtoolIn(const QString& workingFolder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(workingFolder);
    p.start(QStringLiteral(KX_KXTOOL), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST_F(NewInstallation, InvalidFolderKeysStopTheCommandsBeforeWriting)
{
    ASSERT_EQ(init_.status, 0) << init_.err.toStdString();
    QTemporaryDir pictures;
    QFile eye(pictures.filePath("eye.json"));
    ASSERT_TRUE(eye.open(QIODevice::WriteOnly));
    eye.write(R"({"surface": "toric", "r_flat": 7.9, "r_steep": 7.6, "axis": 90})");
    eye.close();
    // The picture is rendered with the intact installation; every case below processes it.
    ASSERT_EQ(Kxtool({"--data", Data(), "render", eye.fileName(), pictures.filePath("p")}).status, 0);
    const QString central = pictures.filePath("p/central.bmp");

    struct Case {
        const char* command;
        const char* key;
        const char* line; // the key's line in the main file; nullptr removes it
    };
    // DIRQX cases: the key missing, empty, blanks only, two relative paths, and a value holding an
    // error text.
    const Case cases[] = {
        {"calibrate", "DIRQX", nullptr},
        {"calibrate", "DIRQX", "DIRQX="},
        {"calibrate", "DIRQX", "DIRQX=kestrax"},
        {"calibrate", "DIRQX", "DIRQX=Erro no parâmetro: DIRETORIOS ->  DIRQX"},
        {"process", "DIRQX", nullptr},
        {"process", "DIRQX", "DIRQX=   "},
        {"process", "DIRQX", "DIRQX=./Calibracao/.."},
        {"process", "DIRQX", "DIRQX=Erro no parâmetro: DIRETORIOS ->  DIRQX"},
    };
    const QString mainFile = In(QStringLiteral("QX3100.ini"));
    // The main file's bytes, written back after each case so the cases never add up.
    const QByteArray original = ReadAll(mainFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.line ? c.line : "(no key)"));
        QString text = QString::fromUtf8(original);
        // Matches the whole key line and its line ending. MultilineOption lets ^ match every line
        // start. The replacement ends in CRLF, and a null line deletes the match.
        const QRegularExpression keyLine(QStringLiteral("^%1=[^\\r\\n]*(\\r?\\n)?").arg(QLatin1String(c.key)),
                                         QRegularExpression::MultilineOption);
        // Without the key the replace would do nothing and the case would test the unchanged file.
        ASSERT_TRUE(text.contains(keyLine));
        text.replace(keyLine, c.line ? QString::fromUtf8(c.line) + QStringLiteral("\r\n") : QString());
        {
            QFile f(mainFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text.toUtf8());
        }
        const auto installation = FilesUnder(Data());
        // A fresh, empty working directory per case, so anything resolved relative to it can be
        // seen.
        QTemporaryDir cwd;
        const QString prefix = pictures.filePath("exam");
        const QStringList args = QString::fromLatin1(c.command) == QLatin1String("process")
                                     ? QStringList{"--data", Data(), "process", central, prefix}
                                     : QStringList{"--data", Data(), "calibrate"};
        const ToolRun run = KxtoolIn(cwd.path(), args);
        // Every case must stop with exit 1. Stderr names DIRETORIOS/DIRQX and stdout stays empty.
        // Nothing is written in the working directory, the installation or the exam prefix.
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("DIRETORIOS/") + QLatin1String(c.key))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(FilesUnder(cwd.path()).empty());
        // entryList also catches empty folders, which FilesUnder skips.
        EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_EQ(FilesUnder(Data()), installation);
        EXPECT_FALSE(QFile::exists(prefix + "d.txt"));

        QFile f(mainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
    }
    // The restored installation works again, so the failures came from the keys.
    EXPECT_EQ(Kxtool({"--data", Data(), "process", central, pictures.filePath("exam")}).status, 0);
}
