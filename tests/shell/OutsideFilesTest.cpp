// Settings files and installations against what others may put in the data
// folder: links, FIFOs and devices in place of a settings file, an open
// umask, leftovers of killed writes, and installations that lack a piece.
#include "ChildProcess.h"
#include "FileFaults.h"
#include "TestSupport.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBSafeFile.h"

#include <QFileInfo>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kx::TBIniFile;
using namespace kxtest;

namespace {

struct LinkState {
    QString target; // "" when path is no link
    QByteArray outsideBytes;
};

// One kind of foreign entry placed at a settings path, with the text a refused write's message is
// expected to contain.
struct IntruderCase {
    const char* name;
    Intruder kind;
    const char* inMessage; // what the write's message says
};

// A FIFO or a folder draws the not-a-regular-file message; each kind of link draws the
// symbolic-link message.
const IntruderCase kIntruders[] = {
    {"fifo", Intruder::Fifo, "não é um arquivo comum"},
    {"link to /dev/zero", Intruder::DeviceLink, "link simbólico"},
    {"link to a file outside", Intruder::LinkOutside, "link simbólico"},
    {"dangling link", Intruder::DanglingLink, "link simbólico"},
    {"folder", Intruder::Folder, "não é um arquivo comum"},
};

// The same options as the installation tests, so installations here are created the same way.
kx::TInstallationOptions Options()
{
    kx::TInstallationOptions o;
    o.modulesDir = "/opt/kestrax/lib/kestrax/modules";
    o.version = "1.2.3.4";
    o.date = "02/03/2024";
    return o;
}

const QStringList kSettingsFiles = {"BackUp.ini", "ConfigCameras.ini", "QX3100.ini", "QX5100.ini"};

} // namespace

// Every intruder in place of a settings file: reading never hangs nor reads
// without end, writing is refused with a message naming the file, and the
// intruder and whatever it points at stay as they were.
TEST(SettingsFileIntruders, ReadsDoNotHangAndWritesAreRefusedLeavingEverythingAsItWas)
{
    // Each case gets fresh folders: dir holds the intruder and elsewhere holds what a link may
    // point at.
    for (const IntruderCase& c : kIntruders) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir, elsewhere;
        ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
        const QString path = dir.filePath("QX3100.ini");
        const QString outside = elsewhere.filePath("outside.ini");
        // Only the outside-link case needs an existing target with known content to compare
        // afterwards.
        if (c.kind == Intruder::LinkOutside)
            ASSERT_TRUE(WriteBytes(outside, "[QX]\nTipo=7\n"));
        ASSERT_TRUE(PlantIntruder(c.kind, path, outside));
        // Recorded before the child runs so the link's target can be compared after it; for an
        // entry that is no link it is empty.
        const QString linkTarget = QFileInfo(path).symLinkTarget();

        // Runs the checks in a child process with a 10 second alarm, so a read that blocks, such
        // as opening a FIFO that has no writer, ends the child rather than hanging the test run;
        // each distinct nonzero return code names the check that failed.
        const int status = RunInChild([&] {
            AlertCapture alerts;
            const TBIniFile ini(path);
            const bool readable = !ini.Unreadable();
            // A FIFO, a device and a folder read as unreadable; a link to a
            // regular file reads it (the name was given), a dangling one reads empty.
            const bool expectReadable = c.kind == Intruder::LinkOutside || c.kind == Intruder::DanglingLink;
            if (readable != expectReadable)
                return 2;
            if (!readable && !ini.ReadError().contains(path))
                return 3;
            if (c.kind == Intruder::LinkOutside && ini.ReadString("QX", "Tipo", "") != "7")
                return 4;
            // A separate object for the write, so the write does its own open of the path instead
            // of relying on what the reader loaded.
            TBIniFile writer(path);
            // ErrorOf yields the text of the error thrown by the call.
            const QString error = ErrorOf([&] { writer.WriteString("QX", "Tipo", "1"); });
            if (!error.contains(path))
                return 5;
            // The wording is checked only for the readable intruders, which are both links and so
            // must draw the symbolic-link message.
            if (readable && !error.contains(QString::fromUtf8(c.inMessage)))
                return 6;
            // The store names an unreadable file at load instead of taking
            // every key as missing without a word.
            kx::TBIniSettings store(dir.path());
            store.LoadAll(0);
            const bool named = alerts.Texts().join("|").contains("não pôde ser lido");
            // Passes only when the unreadable-file alert appears exactly for the intruders that
            // could not be read; a link that reads must not raise it.
            return named == !readable ? 0 : 7;
        }, {.alarmSeconds = 10});
        // A nonzero status points at the failed check inside the child.
        EXPECT_EQ(status, 0);

        const QFileInfo after(path);
        EXPECT_EQ(after.symLinkTarget(), linkTarget);
        // lstat inspects the entry itself, proving the FIFO is still there and was not replaced.
        if (c.kind == Intruder::Fifo) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (c.kind == Intruder::LinkOutside)
            EXPECT_EQ(ReadBytes(outside), QByteArray("[QX]\nTipo=7\n"));
        // The dangling link is expected to point at this name; its absence shows the refused write
        // did not create the target through the link.
        if (c.kind == Intruder::DanglingLink)
            EXPECT_FALSE(QFileInfo::exists(outside + ".absent"));
        // Apart from the lock file only the intruder remains, so a refused write leaves no
        // temporary file beside it.
        QStringList entries = AllEntries(dir.path());
        entries.removeAll(".kestrax.lock");
        EXPECT_EQ(entries, QStringList{"QX3100.ini"}) << "no temporary file is left";
    }
}

TEST(SettingsFileIntruders, AFileBeyondTheSizeLimitIsUnreadableAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("QX5100.ini");
    {
        // A file one byte above kMaxConfiguracaoBytes; resize extends it with zero bytes.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kx::kMaxConfiguracaoBytes + 1));
    }
    TBIniFile ini(path);
    EXPECT_TRUE(ini.Unreadable());
    // The read error states the size limit.
    EXPECT_TRUE(ini.ReadError().contains(QString::number(kx::kMaxConfiguracaoBytes))) << ini.ReadError().toStdString();
    const QString error = ErrorOf([&] { ini.WriteString("QX", "Tipo", "2"); });
    // The write is refused and the oversized file keeps its exact size, neither truncated nor
    // replaced.
    EXPECT_TRUE(error.contains("não será regravado")) << error.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), kx::kMaxConfiguracaoBytes + 1);
}

// What the program creates has its own modes whatever the umask: settings
// 0600, other files 0644 at most (never writable by group or others), the
// settings lock 0644, folders 0755. An existing file keeps its bits.
TEST(CreatedModes, IgnoreTheUmask)
{
    // The umask in force, the mode requested of WriteFileAtomically, and the mode expected on a
    // new file.
    struct Case {
        mode_t umask;
        unsigned requested;
        unsigned expected;
    };
    // E.g. umask 077 with a request of 0644 still gives 0644, since the umask has no effect, while
    // a request of 0666 is capped at 0644 by dropping group and other write.
    const Case cases[] = {
        {000, 0600, 0600}, {077, 0600, 0600}, {000, 0644, 0644},
        {077, 0644, 0644}, {000, 0666, 0644}, {027, 0640, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.requested));
        QTemporaryDir dir;
        const ScopedUmask mask(c.umask);
        const QString path = dir.filePath("f.txt");
        kx::WriteFileAtomically(path, "one", c.requested);
        EXPECT_EQ(ModeOf(path), c.expected);
        // After a chmod to 0640, a rewrite keeps those bits whatever mode it requests, while the
        // content is replaced.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        kx::WriteFileAtomically(path, "two", c.requested);
        EXPECT_EQ(ModeOf(path), 0640u);
        EXPECT_EQ(ReadBytes(path), QByteArray("two"));

        // One settings write creates both the file at 0600 and the lock file at 0644 in the same
        // folder.
        TBIniFile ini(dir.filePath("s.ini"));
        ini.WriteString("QX", "Tipo", "0");
        EXPECT_EQ(ModeOf(dir.filePath("s.ini")), 0600u);
        EXPECT_EQ(ModeOf(kx::SettingsLockFile(dir.path())), 0644u);
    }
}

TEST(CreatedModes, ANewInstallationUnderAnyUmask)
{
    // Each umask is tried on a folder that does not yet exist, so CreateInstallation must create
    // the data folder itself.
    for (const mode_t umask : {mode_t(000), mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(std::to_string(umask));
        QTemporaryDir parent;
        const QString dir = parent.filePath("dados");
        const ScopedUmask mask(umask);
        ASSERT_EQ(kx::CreateInstallation(dir, Options()), kx::TInstallResult::Created);
        EXPECT_EQ(ModeOf(dir), 0755u);
        for (const QString& folder : kx::InstallationFolders()) {
            EXPECT_EQ(ModeOf(dir + "/" + folder), 0755u) << folder.toStdString();
            // Checks both the nested folder and its first component, e.g. "PDF/DICOM" and "PDF".
            EXPECT_EQ(ModeOf(dir + "/" + folder.section('/', 0, 0)), 0755u) << folder.toStdString();
        }
        for (const QString& f : kSettingsFiles)
            EXPECT_EQ(ModeOf(dir + "/" + f), 0600u) << f.toStdString();
        EXPECT_EQ(ModeOf(kx::SettingsLockFile(dir)), 0644u);
    }
}

// Fixture whose setup creates a complete installation in its own temporary folder before each
// test.
class CompletionTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    void SetUp() override { ASSERT_EQ(kx::CreateInstallation(dir_.path(), Options()), kx::TInstallResult::Created); }
    QMap<QString, QByteArray> Bytes() const
    {
        QMap<QString, QByteArray> bytes;
        for (const QString& f : kSettingsFiles)
            bytes[f] = ReadBytes(Path(f));
        return bytes;
    }
    QTemporaryDir dir_;
};

TEST_F(CompletionTest, AWholeInstallationIsNotTouched)
{
    const auto before = Bytes();
    struct stat st {};
    // The inode is recorded because an atomic rewrite would replace the file with a new inode even
    // if its bytes were equal.
    ASSERT_EQ(::stat(QFile::encodeName(Path("QX3100.ini")).constData(), &st), 0);
    // With false the call only lists what is missing and writes nothing; the default call below
    // writes, and both must find nothing on a whole installation.
    EXPECT_TRUE(kx::CompleteInstallationSettings(dir_.path(), Options(), false).isEmpty());
    EXPECT_TRUE(kx::CompleteInstallationSettings(dir_.path(), Options()).isEmpty());
    EXPECT_EQ(Bytes(), before);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("QX3100.ini")).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
}

TEST_F(CompletionTest, MissingPiecesAreAddedAndEditedValuesKept)
{
    struct Case {
        const char* name;
        std::function<void(const QString& dir)> damage;
        const char* reported;
        std::function<bool(const QString& dir)> repaired;
    };
    // Each case damages a fresh installation, gives text the report must contain, and checks the
    // repair afterwards.
    const std::vector<Case> cases = {
        {"missing file",
         [](const QString& d) { QFile::remove(d + "/BackUp.ini"); },
         "BackUp.ini",
         [](const QString& d) {
             // The restored BackUp.ini holds the default drive under the data folder and is
             // private to its owner.
             return TBIniFile(d + "/BackUp.ini").ReadString("BACKUP", "Drive", "") == d + "/Backup"
                    && ModeOf(d + "/BackUp.ini") == 0600u;
         }},
        {"missing keys, edited value kept",
         [](const QString& d) {
             TBIniFile ini(d + "/QX3100.ini");
             ini.Update([](TBIniFile& f) {
                 f.RemoveKey("PLATAFORMA", "PASTANUVEM");
                 f.RemoveKey("PLATAFORMA", "SIMULADOR");
                 f.SetString("OPCOES", "INDICECONF", "81");
             });
         },
         "PLATAFORMA/PASTANUVEM",
         [](const QString& d) {
             const TBIniFile ini(d + "/QX3100.ini");
             // An absent SIMULADOR meant the real instrument; completing it keeps that.
             return ini.ReadString("PLATAFORMA", "PASTANUVEM", "") == d + "/Nuvem"
                    && ini.ReadString("PLATAFORMA", "SIMULADOR", "") == "0"
                    && ini.ReadString("OPCOES", "INDICECONF", "") == "81";
         }},
        {"missing camera section",
         [](const QString& d) {
             TBIniFile ini(d + "/ConfigCameras.ini");
             ini.Update([](TBIniFile& f) {
                 // Removing every key of the section leaves it empty.
                 for (const QString& k : f.ReadSection("CAMERALATERAL1"))
                     f.RemoveKey("CAMERALATERAL1", k);
             });
         },
         "CAMERALATERAL1/BRILHO",
         [](const QString& d) { return TBIniFile(d + "/ConfigCameras.ini").ValueExists("CAMERALATERAL1", "CKEXPLUUZ"); }},
        {"missing folder",
         [](const QString& d) { QDir(d + "/PDF").removeRecursively(); },
         "PDF/DICOM",
         [](const QString& d) { return ModeOf(d + "/PDF/DICOM") == 0755u && ModeOf(d + "/PDF") == 0755u; }},
    };
    // Each case uses its own installation instead of the fixture's, so the damage of one case
    // never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_EQ(kx::CreateInstallation(dir.path(), Options()), kx::TInstallResult::Created);
        c.damage(dir.path());
        QMap<QString, QByteArray> damaged;
        for (const QString& f : kSettingsFiles)
            damaged[f] = ReadBytes(dir.filePath(f));
        // The dry run must name the damage and leave every settings file byte for byte as the
        // damage left it.
        const QStringList dry = kx::CompleteInstallationSettings(dir.path(), Options(), false);
        EXPECT_TRUE(dry.join("\n").contains(c.reported)) << dry.join("\n").toStdString();
        for (const QString& f : kSettingsFiles)
            EXPECT_EQ(ReadBytes(dir.filePath(f)), damaged[f]) << "a dry run writes nothing";
        // With umask 000 the repaired files and folders come out at 0600 and 0755 only if the
        // completion sets those modes itself.
        const ScopedUmask mask(000);
        const QStringList done = kx::CompleteInstallationSettings(dir.path(), Options());
        // The real run reports exactly what the dry run predicted.
        EXPECT_EQ(done, dry);
        EXPECT_TRUE(c.repaired(dir.path()));
        // A second run finds nothing left, so a single run completes the installation.
        EXPECT_TRUE(kx::CompleteInstallationSettings(dir.path(), Options()).isEmpty()) << "complete after one run";
    }
}

TEST_F(CompletionTest, ALinkInPlaceOfASettingsFileStopsTheCompletionNamingIt)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("outside.ini");
    ASSERT_TRUE(WriteBytes(outside, "[QX]\nTipo=0\n"));
    QFile::remove(Path("QX5100.ini"));
    // QX5100.ini is replaced by a symbolic link to a file outside the data folder.
    ASSERT_TRUE(QFile::link(outside, Path("QX5100.ini")));
    // The completion throws an error naming the link, the outside file keeps its bytes and the
    // link stays a link.
    const QString error = ErrorOf([&] { kx::CompleteInstallationSettings(dir_.path(), Options()); });
    EXPECT_TRUE(error.contains(Path("QX5100.ini"))) << error.toStdString();
    EXPECT_EQ(ReadBytes(outside), QByteArray("[QX]\nTipo=0\n"));
    EXPECT_TRUE(QFileInfo(Path("QX5100.ini")).isSymLink());
}

TEST_F(CompletionTest, StaleTemporariesOfSettingsWritesAreRemovedAndNothingElse)
{
    // Removed: a leading dot, a settings file name, ".tmp" and hex digits. Kept: a non-hex suffix,
    // a name that is no settings file, and a name without the leading dot.
    const QStringList stale = {".QX3100.ini.tmp1a2b", ".ConfigCameras.ini.tmpffff0000", ".BackUp.ini.tmp9"};
    const QStringList kept = {".QX3100.ini.tmpxyz", ".outro.tmp1a", "QX3100.ini.tmp1a"};
    for (const QString& name : stale + kept)
        ASSERT_TRUE(WriteBytes(Path(name), "x"));
    QStringList removed = kx::RemoveStaleSettingsTemporaries(dir_.path());
    removed.sort();
    QStringList expected = stale;
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(Path(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(Path(name))) << name.toStdString();
    // A second sweep finds nothing to remove.
    EXPECT_TRUE(kx::RemoveStaleSettingsTemporaries(dir_.path()).isEmpty());
}

TEST_F(CompletionTest, TheMarkerIsARegularFileAndALinkDoesNotCount)
{
    // A creation through CreateInstallation alone does not mark the installation complete.
    EXPECT_FALSE(kx::InstallationMarked(dir_.path()));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(WriteBytes(elsewhere.filePath("m"), "x"));
    // A link at the marker path does not count even when it points at a regular file, and marking
    // refuses to write through it.
    ASSERT_TRUE(QFile::link(elsewhere.filePath("m"), kx::InstallationMarkerFile(dir_.path())));
    EXPECT_FALSE(kx::InstallationMarked(dir_.path()));
    EXPECT_THROW(kx::MarkInstallationComplete(dir_.path()), kx::Error);
    EXPECT_EQ(ReadBytes(elsewhere.filePath("m")), QByteArray("x"));
    QFile::remove(kx::InstallationMarkerFile(dir_.path()));
    // Under umask 000 the marker still comes out at 0644.
    const ScopedUmask mask(000);
    kx::MarkInstallationComplete(dir_.path());
    EXPECT_TRUE(kx::InstallationMarked(dir_.path()));
    EXPECT_EQ(ModeOf(kx::InstallationMarkerFile(dir_.path())), 0644u);
}
