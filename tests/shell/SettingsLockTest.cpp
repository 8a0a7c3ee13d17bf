#include "TestSupport.h"
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"

#include <QFileInfo>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using kx::TBIniFile;
using namespace kxtest;

namespace {

struct FileStamp {
    ino_t inode = 0;
    time_t mtime = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtime};
}

// An mtime far in the past, so a rewrite within the same second still shows.
void AgeFile(const QString& path)
{
    const struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &old), 0);
}

class SettingsLockTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(SettingsLockTest, WritingTheStoredValueLeavesTheFileUntouched)
{
    const QByteArray stored = "; nota\r\n[QX]\r\nTipo = 2\r\nTipoCone=1\r\n[OPCOES]\r\nAUTO=1\r\n";
    struct Case {
        const char* name;
        std::function<void(TBIniFile&)> write;
        bool rewrites;
    };
    const std::vector<Case> cases = {
        {"same text", [](TBIniFile& f) { f.WriteString("QX", "Tipo", "2"); }, false},
        {"same text, other case of names", [](TBIniFile& f) { f.WriteString("qx", "TIPO", "2"); }, false},
        {"same integer", [](TBIniFile& f) { f.WriteInteger("QX", "TipoCone", 1); }, false},
        {"same bool", [](TBIniFile& f) { f.WriteBool("OPCOES", "AUTO", true); }, false},
        {"absent key deleted", [](TBIniFile& f) { f.DeleteKey("QX", "Absent"); }, false},
        {"other text", [](TBIniFile& f) { f.WriteString("QX", "Tipo", "3"); }, true},
        {"new key", [](TBIniFile& f) { f.WriteString("QX", "Z0", "60"); }, true},
        {"key deleted", [](TBIniFile& f) { f.DeleteKey("OPCOES", "AUTO"); }, true},
    };
    for (const Case& c : cases) {
        const QString path = Path("u.ini");
        ASSERT_TRUE(WriteBytes(path, stored));
        AgeFile(path);
        const FileStamp before = StampOf(path);
        TBIniFile ini(path);
        c.write(ini);
        EXPECT_EQ(ReadBytes(path) != stored, c.rewrites) << c.name;
        EXPECT_EQ(!(StampOf(path) == before), c.rewrites) << c.name;
    }
}

TEST_F(SettingsLockTest, WriteReadsTheFileAgainSoAnotherWritersKeyIsKept)
{
    const QString path = Path("s.ini");
    ASSERT_TRUE(WriteBytes(path, "[A]\nx=1\n"));
    TBIniFile first(path);
    TBIniFile second(path);
    first.WriteString("A", "y", "2");
    second.WriteString("B", "z", "3"); // loaded before the first write
    const TBIniFile after(path);
    EXPECT_EQ(after.ReadString("A", "y", ""), "2");
    EXPECT_EQ(after.ReadString("B", "z", ""), "3");
    EXPECT_EQ(second.ReadString("A", "y", ""), "2");
}

TEST_F(SettingsLockTest, TwoProcessesWritingAtOnceNeverLoseAKey)
{
    constexpr int kKeys = 60;
    struct Case {
        const char* name;
        QString sectionA;
        QString sectionB;
    };
    const std::vector<Case> cases = {
        {"same section", "QX", "QX"},
        {"different sections", "MODULOS", "CLINICA"},
    };
    for (const Case& c : cases) {
        const QString path = Path("c.ini");
        ASSERT_TRUE(WriteBytes(path, "[QX]\nTipo=0\n"));
        std::vector<pid_t> children;
        for (const auto& [section, prefix] : {std::pair{c.sectionA, QString("a")}, std::pair{c.sectionB, QString("b")}}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int status = 0;
                try {
                    for (int i = 0; i < kKeys; ++i)
                        TBIniFile(path).WriteString(section, prefix + QString::number(i), QString::number(i));
                } catch (...) {
                    status = 1;
                }
                ::_exit(status);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = -1;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        }
        const TBIniFile after(path);
        int missing = 0;
        for (int i = 0; i < kKeys; ++i) {
            missing += after.ReadString(c.sectionA, "a" + QString::number(i), "") != QString::number(i);
            missing += after.ReadString(c.sectionB, "b" + QString::number(i), "") != QString::number(i);
        }
        EXPECT_EQ(missing, 0) << c.name;
        EXPECT_EQ(after.ReadString("QX", "Tipo", ""), "0") << c.name;
        QFile::remove(path);
    }
}

TEST_F(SettingsLockTest, WithoutALockFileReadsWorkAndWritesFailNamingTheFile)
{
    const QString path = Path("r.ini");
    const QByteArray stored = "[QX]\nTipo=0\n";
    ASSERT_TRUE(WriteBytes(path, stored));
    // A dangling link is never followed, so the lock file cannot be created:
    // what a read-only folder gives, and it also stops root.
    ASSERT_TRUE(QFile::link(Path("absent/lock"), kx::SettingsLockFile(dir_.path())));
    struct Case {
        const char* name;
        std::function<void(TBIniFile&)> write;
    };
    const std::vector<Case> cases = {
        {"write", [](TBIniFile& f) { f.WriteString("QX", "Tipo", "1"); }},
        {"delete", [](TBIniFile& f) { f.DeleteKey("QX", "Tipo"); }},
        {"batch", [](TBIniFile& f) { f.SetString("QX", "Z0", "1"); f.UpdateFile(); }},
    };
    for (const Case& c : cases) {
        TBIniFile ini(path);
        EXPECT_EQ(ini.ReadString("QX", "Tipo", ""), "0") << c.name;
        try {
            c.write(ini);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const kx::Error& e) {
            EXPECT_TRUE(e.Message().contains(path)) << e.what();
            EXPECT_TRUE(e.Message().contains(".kestrax.lock")) << e.what();
        }
        EXPECT_EQ(ReadBytes(path), stored) << c.name;
    }
}

class StartUpModelTypeTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    void SetUp() override
    {
        kx::TInstallationOptions o;
        o.modulesDir = dir_.filePath("modules");
        o.mapModulesDir = dir_.filePath("modules");
        o.version = "1.0";
        o.date = "01/01/2024";
        ASSERT_EQ(kx::CreateInstallation(dir_.path(), o), kx::TInstallResult::Created);
        // A distinct cone in each main file shows which one was loaded.
        TBIniFile(Path("QX5100.ini")).WriteString("QX", "TipoCone", "5");
    }
    void TearDown() override { kx::Infos.Tipo = 0; }
    QTemporaryDir dir_;
};

TEST_F(StartUpModelTypeTest, StoredModelTypeIsReadAndOnlyTheProgramWritesAnAbsentOne)
{
    struct Case {
        const char* name;
        const char* storedTipo; // nullptr: absent from QX3100.ini
        kx::TSettingsLoad mode;
        int tipo;
        const char* cone;
        bool mainFileChanges;
        const char* tipoAfter;
        bool otherMainFileChanges; // QX5100.ini holds Tipo=2
    };
    const std::vector<Case> cases = {
        {"2 in the program", "2", kx::TSettingsLoad::WriteModelType, 2, "5", false, "2", false},
        {"3 in the program", "3", kx::TSettingsLoad::WriteModelType, 3, "5", false, "3", true},
        {"3 read only", "3", kx::TSettingsLoad::ReadOnly, 3, "5", false, "3", false},
        {"0 in the program", "0", kx::TSettingsLoad::WriteModelType, 0, "1", false, "0", false},
        {"2 read only", "2", kx::TSettingsLoad::ReadOnly, 2, "5", false, "2", false},
        {"absent in the program", nullptr, kx::TSettingsLoad::WriteModelType, 0, "1", true, "0", false},
        {"absent read only", nullptr, kx::TSettingsLoad::ReadOnly, 0, "1", false, "absent", false},
    };
    for (const Case& c : cases) {
        TBIniFile(Path("QX5100.ini")).WriteString("QX", "Tipo", "2");
        TBIniFile main(Path("QX3100.ini"));
        if (c.storedTipo)
            main.WriteString("QX", "Tipo", c.storedTipo);
        else
            main.DeleteKey("QX", "Tipo");
        const QByteArray before = ReadBytes(Path("QX3100.ini"));
        const QByteArray before5100 = ReadBytes(Path("QX5100.ini"));
        kx::Infos.Tipo = 0;
        kx::LoadStartUpSettings(dir_.path(), c.mode);
        EXPECT_EQ(int(kx::Infos.Tipo), c.tipo) << c.name;
        EXPECT_EQ(kx::Infos.TipoCone, c.cone) << c.name;
        EXPECT_EQ(ReadBytes(Path("QX3100.ini")) != before, c.mainFileChanges) << c.name;
        EXPECT_EQ(ReadBytes(Path("QX5100.ini")) != before5100, c.otherMainFileChanges) << c.name;
        EXPECT_EQ(TBIniFile(Path("QX3100.ini")).ReadString("QX", "Tipo", "absent"), c.tipoAfter) << c.name;
    }
}

} // namespace
