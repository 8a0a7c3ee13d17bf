// The camera sections of "ConfigCameras.ini": saved by the camera panel and
// read back, with everything else in the file kept as it was.
#include "UBCamerasSimuladas.h"
#include "UBConfigCameras.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kx::cam::test {
namespace {

// Tests load and save camera sections of a temporary ConfigCameras.ini through TBIniSettings,
// LeConfiguracaoCamera and GravaConfiguracaoCamera. The fixture writes this seed before each test
// and Contents returns the raw bytes, so a test can compare the file before and after a save as
// well as the values read back. The seed mixes CRLF endings, a comment line, an unknown key, an
// inline comment, a lower-case look-alike section and an extra section, and has no CAMERALATERAL1
// section. Saves may also refresh a TConfigCameras snapshot. The round-trip cases run in an order
// on which later checks depend.
const QByteArray kHandEdited =
    "; picture settings, edited by hand\r\n"
    "[CAMERACENTRAL]\r\n"
    "BRILHO=10\r\nCONTRASTE=20\r\nMATIZ=0\r\nSATURACAO=64\r\nNITIDEZ=3\r\nGAMA=100\r\n"
    "PROPBRANCO=4600\r\nCOMLUZFUNDO=1\r\nCKPROLUZFUNDO=1\r\nGANHO=0\r\nEXPOLUZ=156\r\nCKEXPLUUZ=1\r\n"
    "ZOOM=3\r\n"
    "\r\n"
    "[camlateral]\r\n"
    "Matiz=1\r\n"
    "[CAMERALATERAL]\r\n"
    "BRILHO=1\r\nCONTRASTE=2\r\nMATIZ=3\r\nSATURACAO=4\r\nNITIDEZ=5\r\nGAMA=6\r\n"
    "PROPBRANCO=7\r\nCOMLUZFUNDO=8\r\nCKPROLUZFUNDO=0\r\nGANHO=9\r\nEXPOLUZ=10\r\nCKEXPLUUZ=0\r\n"
    "FOCO=auto ; keep me\r\n"
    "[EXTRA]\r\nchave=valor\r\n";

// Key k gets base + k, then hue is negated and the two flags fixed; for base 100 the keys read
// 100, 101 and so on in key order, with hue -100.
TCameraProps Values(int base)
{
    TCameraProps v;
    for (int k = 0; k < kCameraKeyCount; ++k)
        v[TCameraKey(k)] = base + k;
    v.MATIZ = -base; // hue and gain are distinct keys with distinct values
    v.CKPROLUZFUNDO = 1;
    v.CKEXPLUUZ = 0;
    return v;
}

class CameraSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // dir_ is a fresh temporary directory for each test, removed with the fixture.
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("ConfigCameras.ini"));
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kHandEdited);
    }
    QByteArray Contents() const
    {
        QFile f(file_);
        // An unreadable file gives empty bytes, so the contains checks fail instead of the test
        // crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
    QString file_;
};

TEST_F(CameraSettings, EachSectionRoundTripsAndKeepsWhatItDoesNotKnow)
{
    TBIniSettings settings(dir_.path());
    // Read before any save, so these values come straight from the hand-written seed.
    const TCameraProps central = LeConfiguracaoCamera(settings, TCamera::Central);
    EXPECT_EQ(central.BRILHO, 10);
    EXPECT_EQ(central.CKEXPLUUZ, 1);

    struct Case {
        TCamera camera;
        TCameraProps values;
    };
    // Order matters: Lateral is saved first, and the Lateral1 and Central rows expect the
    // snapshot's CAMERALATERAL entry to hold the values saved there.
    const std::vector<Case> cases = {
        {TCamera::Lateral, Values(100)},
        {TCamera::Lateral1, Values(-50)}, // a section the file did not have
        {TCamera::Central, Values(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CameraSectionName(c.camera).toStdString());
        const QByteArray before = Contents();
        // A zeroed snapshot with one marker value goes into every save, so the checks show which
        // sections a save refreshes.
        TConfigCameras snapshot{};
        snapshot.CAMERALATERAL1.GANHO = 77;
        GravaConfiguracaoCamera(settings, c.camera, c.values, &snapshot);
        // Until the second lateral section is saved it cannot be converted
        // and keeps what the snapshot held.
        if (c.camera == TCamera::Lateral)
            EXPECT_EQ(snapshot.CAMERALATERAL1.GANHO, 77);
        if (c.camera != TCamera::Lateral)
            EXPECT_EQ(snapshot.CAMERALATERAL.GANHO, Values(100).GANHO);
        const TCameraProps back = LeConfiguracaoCamera(settings, c.camera);
        for (int k = 0; k < kCameraKeyCount; ++k) {
            SCOPED_TRACE(CameraKeyName(TCameraKey(k)).toStdString());
            EXPECT_EQ(back[TCameraKey(k)], c.values[TCameraKey(k)]);
            // The snapshot entry for the saved camera must hold exactly what was written, key by
            // key.
            EXPECT_EQ(snapshot[c.camera][TCameraKey(k)], c.values[TCameraKey(k)]);
        }
        const QByteArray after = Contents();
        // Comments, unknown keys and sections, the look-alike section and
        // the line ending survive every save.
        for (const char* kept : {"; picture settings, edited by hand\r\n", "ZOOM=3\r\n", "[camlateral]\r\nMatiz=1\r\n",
                                 "FOCO=auto ; keep me\r\n", "[EXTRA]\r\nchave=valor\r\n"})
            EXPECT_TRUE(after.contains(kept)) << kept;
        // The seed has only CRLF endings, so two bare line feeds in a row would show a save mixed
        // endings.
        EXPECT_FALSE(after.contains("\n\n"));
        // Each row writes different values, so every save must change the bytes.
        EXPECT_NE(after, before);
        // The settings object still points at the same file after each save.
        EXPECT_EQ(settings.CurrentFile(), file_);
    }
    // The first save's values are still there after the others.
    EXPECT_EQ(LeConfiguracaoCamera(settings, TCamera::Lateral).GANHO, Values(100).GANHO);
    // Saving must not create a QX3100.ini beside it.
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("QX3100.ini"))));
}

TEST_F(CameraSettings, FlagsAreWrittenAsOneOrZeroAndNumbersAsDecimalText)
{
    TBIniSettings settings(dir_.path());
    TCameraProps v = Values(3);
    // A flag of 5 is expected to come out as 1.
    v.CKPROLUZFUNDO = 5;
    v.CKEXPLUUZ = 0;
    v.BRILHO = -12;
    GravaConfiguracaoCamera(settings, TCamera::Lateral1, v, nullptr);
    const QByteArray after = Contents();
    // Everything from the new section to the end of the file is searched; the EXTRA section after
    // it has none of these keys.
    const qsizetype at = after.indexOf("[CAMERALATERAL1]");
    ASSERT_GE(at, 0);
    const QByteArray section = after.mid(at);
    EXPECT_TRUE(section.contains("CKPROLUZFUNDO=1\r\n"));
    EXPECT_TRUE(section.contains("CKEXPLUUZ=0\r\n"));
    EXPECT_TRUE(section.contains("BRILHO=-12\r\n"));
}

TEST_F(CameraSettings, AMissingKeyIsNamedWhenTheSectionIsRead)
{
    TBIniSettings settings(dir_.path());
    try {
        // The seed has no CAMERALATERAL1 section, so reading it throws ConvertError whose message
        // names the section and BRILHO, with two blanks after the arrow.
        LeConfiguracaoCamera(settings, TCamera::Lateral1);
        FAIL() << "a section without keys was read";
    } catch (const ConvertError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("CAMERALATERAL1 ->  BRILHO"))) << e.Message().toStdString();
    }
}

TEST_F(CameraSettings, AFileThatCannotBeReplacedLeavesItAsItWas)
{
    const QString target = dir_.filePath(QStringLiteral("elsewhere.ini"));
    // The settings file becomes a symbolic link to the renamed seed; the save must throw Error and
    // leave the target byte for byte unchanged.
    ASSERT_TRUE(QFile::rename(file_, target));
    ASSERT_TRUE(QFile::link(target, file_));
    TBIniSettings settings(dir_.path());
    EXPECT_THROW(GravaConfiguracaoCamera(settings, TCamera::Lateral, Values(1), nullptr), Error);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kHandEdited);
}

TEST(SimulatedCameraConnectors, ANewInstallationSelectsTheSimulatedCamerasAndKeepsAnAssignment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TInstallationOptions options;
    options.modulesDir = dir.path();
    ASSERT_EQ(CreateInstallation(dir.path(), options), TInstallResult::Created);
    TBIniSettings settings(dir.path());
    // Returns the section/key pairs it wrote; a new installation gets all three connectors.
    EXPECT_EQ(GravaConectoresSimulados(settings),
              (QStringList{QStringLiteral("CAMERA/CONECTORCENTRAL"), QStringLiteral("CAMERA/CONECTORLATERALD"),
                           QStringLiteral("CAMERA/CONECTORLATERALS")}));
    settings.LoadAll(0);
    // The devices the connectors select are the simulated central, D and S
    // cameras, in that order of the facility's list.
    const QStringList names = {sim::SimCameraName(sim::SimCameraKind::Central),
                               sim::SimCameraName(sim::SimCameraKind::LateralD),
                               sim::SimCameraName(sim::SimCameraKind::LateralS)};
    const TDispositivosCameras d = ResolveDispositivos(names, settings.GetCONECTORCENTRAL(),
                                                       settings.GetCONECTORLATERALS(), settings.GetCONECTORLATERALD());
    // Central is at 0, lateralS at 2 and lateralD at 1, because the names list places the D camera
    // before S.
    EXPECT_EQ(d, (TDispositivosCameras{0, 2, 1}));

    // A camera the clinic assigned stays; a second run writes nothing.
    TBIniFile main(settings.FileHoldingKey(QStringLiteral("CAMERA"), QStringLiteral("CONECTORLATERALS")));
    main.WriteString(QStringLiteral("CAMERA"), QStringLiteral("CONECTORLATERALS"), QStringLiteral("HD USB Camera"));
    main.WriteString(QStringLiteral("CAMERA"), QStringLiteral("CONECTORCENTRAL"), QString());
    // Only the emptied central connector is written again; the assigned one stays, and a second
    // call finds nothing to write.
    EXPECT_EQ(GravaConectoresSimulados(settings), QStringList{QStringLiteral("CAMERA/CONECTORCENTRAL")});
    EXPECT_TRUE(GravaConectoresSimulados(settings).isEmpty());
    settings.LoadAll(0);
    EXPECT_EQ(settings.GetCONECTORLATERALS(), QStringLiteral("HD USB Camera"));
    EXPECT_EQ(settings.GetCONECTORCENTRAL(), sim::SimCameraConnector(sim::SimCameraKind::Central));
}

} // namespace
} // namespace kx::cam::test
