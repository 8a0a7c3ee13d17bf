// "init" killed at each of its steps, then run again: the second run
// completes what the first left (settings with every key, folders, database,
// calibration, examples), removes the leftovers, writes the marker last, and
// a third run changes nothing. Every init runs in a forked child, so the
// embedded database engine is never started in this process before a fork.
#include "UBErrors.h"
#include "UBInstallation.h"
#include "UBIniFile.h"
#include "UBInstrumentoSimulado.h"
#include "UBNovaInstalacao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kKilled = 42;
const char* g_stopAt = nullptr;

void StopHere(const char* step)
{
    if (g_stopAt && std::strcmp(step, g_stopAt) == 0)
        ::_exit(kKilled); // what a kill right after this step leaves on disk
}

QString ModulesDir()
{
    return QFileInfo(QStringLiteral(KX_PROCESSING_MODULE)).absolutePath();
}

kx::TInstallationOptions Options()
{
    kx::TInstallationOptions o;
    o.modulesDir = ModulesDir();
    o.version = "9.9.9.9";
    o.date = "01/02/2026";
    return o;
}

struct InitRun {
    int status = -1; // exit status; -signal when a signal ended it
    QString output;  // report lines, then the error message
};

// Runs init on dir in a child with the given umask, stopping after stopAt
// when it is given. A run that takes minutes has hung: the alarm ends it.
InitRun RunInit(const QString& dir, const char* stopAt, mode_t mask, const QString& outputFile)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(240);
        ::umask(mask);
        g_stopAt = stopAt;
        kx::SetInstallStepHook(&StopHere);
        QFile out(outputFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            ::_exit(99);
        try {
            kx::InicializaInstalacao(dir, Options(), [&out](const QString& line) { out.write(line.toUtf8() + '\n'); });
        } catch (const kx::Error& e) {
            out.write(e.Message().toUtf8() + '\n');
            ::_exit(1);
        }
        ::_exit(0);
    }
    InitRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    QFile in(outputFile);
    if (in.open(QIODevice::ReadOnly))
        run.output = QString::fromUtf8(in.readAll());
    return run;
}

// A process id that no process has: a child that has already been reaped.
pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

bool RegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What is on disk, piece by piece.
struct Pieces {
    bool settings = false;    // QX3100.ini, the file an installation starts with
    bool database = false;
    bool calibration = false; // Coef.txt and MODULOS/ULTIMACALIB
    int examples = 0;         // example exams with their three ring files
    bool marker = false;
};

Pieces Look(const QString& dir)
{
    Pieces p;
    p.settings = RegularFile(dir + "/QX3100.ini");
    p.database = RegularFile(dir + "/Banco de Dados/DATABASE.GDB");
    p.calibration = RegularFile(dir + "/Calibracao/Coef.txt")
                    && !kx::TBIniFile(dir + "/QX3100.ini").ReadString("MODULOS", "ULTIMACALIB", "").isEmpty();
    for (const kx::TExemplo& e : kx::Exemplos()) {
        const QString prefix = dir + "/Exemplos/" + e.nome;
        p.examples += RegularFile(prefix + "d.txt") && RegularFile(prefix + "m.txt") && RegularFile(prefix + "a.txt");
    }
    p.marker = kx::InstallationMarked(dir);
    return p;
}

QStringList Leftovers(const QString& dir)
{
    QStringList found;
    for (const QString& sub : {QString(), QStringLiteral("/Banco de Dados")}) {
        const QStringList names = QDir(dir + sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& n : names) {
            if (n.contains(".tmp") || n.endsWith(".criando"))
                found << dir + sub + "/" + n;
        }
    }
    return found;
}

// Bytes of what a run without work must leave alone.
std::map<QString, QByteArray> Snapshot(const QString& dir)
{
    std::map<QString, QByteArray> files;
    for (const char* name : {"QX3100.ini", "QX5100.ini", "BackUp.ini", "ConfigCameras.ini", "Calibracao/Coef.txt",
                             "Exemplos/Normal01d.txt", "Exemplos/Central06a.txt"})
        files[name] = Bytes(dir + "/" + name);
    files["marker"] = Bytes(kx::InstallationMarkerFile(dir));
    return files;
}

struct KillCase {
    const char* step;
    mode_t umask;
    Pieces left; // what the killed run leaves (examples: 0 or all)
    const char* secondRunSays;
};

const int kAll = 30;

const KillCase kCases[] = {
    {"pastas", 000, {false, false, false, 0, false}, "New installation created"},
    {"ConfigCameras.ini", 077, {false, false, false, 0, false}, "New installation created"},
    {"BackUp.ini", 022, {false, false, false, 0, false}, "New installation created"},
    {"QX5100.ini", 000, {false, false, false, 0, false}, "New installation created"},
    {"QX3100.ini", 077, {true, false, false, 0, false}, "completing it"},
    {"banco", 022, {true, true, false, 0, false}, "completing it"},
    {"instrumento", 000, {true, true, false, 0, false}, "completing it"},
    {"calibracao", 077, {true, true, true, 0, false}, "completing it"},
    // Whole but unmarked: as an installation from before the marker, it is
    // left as it is; only the leftovers go.
    {"exemplos", 022, {true, true, true, kAll, false}, "only leftovers were removed"},
    {"marca", 000, {true, true, true, kAll, true}, "nothing was changed"},
};

} // namespace

TEST(InitKilled, EveryStepIsCompletedByTheNextRunAndTheMarkerComesLast)
{
    ASSERT_EQ(kx::Exemplos().size(), size_t(kAll));
    for (const KillCase& c : kCases) {
        SCOPED_TRACE(c.step);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString dir = work.filePath("dados");
        const QString out = work.filePath("out.txt");

        const InitRun killed = RunInit(dir, c.step, c.umask, out);
        ASSERT_EQ(killed.status, kKilled) << killed.output.toStdString();
        const Pieces left = Look(dir);
        EXPECT_EQ(left.settings, c.left.settings);
        EXPECT_EQ(left.database, c.left.database);
        EXPECT_EQ(left.calibration, c.left.calibration);
        EXPECT_EQ(left.examples, c.left.examples);
        EXPECT_EQ(left.marker, c.left.marker);
        if (!left.settings)
            EXPECT_FALSE(kx::InstallationExists(dir));

        // What a kill inside a step leaves: a half-built database of a
        // process that is gone, and a settings write's temporary file.
        ASSERT_TRUE(QDir().mkpath(dir + "/Banco de Dados"));
        const QString criando = dir + QStringLiteral("/Banco de Dados/.DATABASE.GDB.%1.criando").arg(DeadPid());
        {
            QFile f(criando);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(1300 * 1024));
        }
        QFile temp(dir + "/.QX3100.ini.tmp5eed");
        ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
        temp.write("[QX]\n");
        temp.close();
        // A database being built right now by a live process is not touched.
        const QString building = dir + QStringLiteral("/Banco de Dados/.DATABASE.GDB.%1.criando").arg(::getpid());
        ASSERT_TRUE(QFile(building).open(QIODevice::WriteOnly));

        const bool marca = std::strcmp(c.step, "marca") == 0;
        const bool exemplos = std::strcmp(c.step, "exemplos") == 0;
        const InitRun second = RunInit(dir, nullptr, c.umask, out);
        ASSERT_EQ(second.status, 0) << second.output.toStdString();
        EXPECT_TRUE(second.output.contains(c.secondRunSays)) << second.output.toStdString();
        const Pieces whole = Look(dir);
        EXPECT_TRUE(whole.settings && whole.database && whole.calibration);
        EXPECT_EQ(whole.marker, !exemplos);
        EXPECT_EQ(whole.examples, kAll);
        EXPECT_TRUE(kx::CompleteInstallationSettings(dir, Options(), false).isEmpty());
        EXPECT_TRUE(kx::InstalacaoCompleta(dir, Options()));
        if (!marca) {
            // The leftovers of the killed run are gone, the live one stays.
            EXPECT_EQ(Leftovers(dir), QStringList{building}) << second.output.toStdString();
        }
        if (!marca && !exemplos)
            EXPECT_TRUE(second.output.contains("completed")) << second.output.toStdString();
        QFile::remove(building);

        // Modes whatever the umask: folders 0755, settings 0600, marker and
        // lock 0644; nothing the program stored is writable by others.
        for (const QString& folder : kx::InstallationFolders())
            EXPECT_EQ(ModeOf(dir + "/" + folder), 0755u) << folder.toStdString();
        EXPECT_EQ(ModeOf(dir), 0755u);
        for (const char* name : {"QX3100.ini", "QX5100.ini", "BackUp.ini", "ConfigCameras.ini"})
            EXPECT_EQ(ModeOf(dir + "/" + name), 0600u) << name;
        if (!exemplos)
            EXPECT_EQ(ModeOf(kx::InstallationMarkerFile(dir)), 0644u);
        EXPECT_EQ(ModeOf(kx::SettingsLockFile(dir)), 0644u);
        for (const char* name : {"Calibracao/Coef.txt", "Exemplos/Normal01d.txt"})
            EXPECT_EQ(ModeOf(dir + "/" + name) & 022u, 0u) << name;

        const auto before = Snapshot(dir);
        const InitRun third = RunInit(dir, nullptr, c.umask, out);
        ASSERT_EQ(third.status, 0) << third.output.toStdString();
        EXPECT_TRUE(third.output.contains("nothing was changed")) << third.output.toStdString();
        EXPECT_EQ(Snapshot(dir), before);
    }
}

// An installation made before the marker existed: whole, it is left as it
// is (no marker either); lacking a piece, it gets that piece and the marker,
// and what a user edited stays.
TEST(InitKilled, AnOlderInstallationIsLeftAloneOrGetsOnlyWhatItLacks)
{
    QTemporaryDir work;
    const QString dir = work.filePath("dados");
    const QString out = work.filePath("out.txt");
    ASSERT_EQ(RunInit(dir, nullptr, 022, out).status, 0);
    ASSERT_TRUE(QFile::remove(kx::InstallationMarkerFile(dir)));

    auto before = Snapshot(dir);
    InitRun run = RunInit(dir, nullptr, 022, out);
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("nothing was changed")) << run.output.toStdString();
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_FALSE(kx::InstallationMarked(dir));

    kx::TBIniFile(dir + "/QX3100.ini").WriteString("CLINICA", "NOME", "Clínica Boa Vista");
    const QByteArray otherExample = Bytes(dir + "/Exemplos/Regular02d.txt");
    ASSERT_TRUE(QFile::remove(dir + "/Calibracao/Coef.txt"));
    ASSERT_TRUE(QFile::remove(dir + "/Exemplos/Normal04m.txt"));
    run = RunInit(dir, nullptr, 022, out);
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("calibration, examples")) << run.output.toStdString();
    const Pieces p = Look(dir);
    EXPECT_TRUE(p.calibration && p.marker);
    EXPECT_EQ(p.examples, kAll);
    EXPECT_EQ(kx::TBIniFile(dir + "/QX3100.ini").ReadString("CLINICA", "NOME", ""), "Clínica Boa Vista");
    // The examples are rendered with fixed seeds: writing them again gives the same files.
    EXPECT_EQ(Bytes(dir + "/Exemplos/Regular02d.txt"), otherExample);
}

// A settings file that cannot be read stops init with a message naming it,
// without hanging and without replacing it or marking the installation.
TEST(InitKilled, AnUnreadableSettingsFileStopsInitWithItsName)
{
    QTemporaryDir work;
    const QString dir = work.filePath("dados");
    const QString out = work.filePath("out.txt");
    ASSERT_EQ(RunInit(dir, "QX3100.ini", 022, out).status, kKilled);
    ASSERT_TRUE(QFile::remove(dir + "/QX5100.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/QX5100.ini").constData(), 0600), 0);
    const InitRun run = RunInit(dir, nullptr, 022, out);
    EXPECT_EQ(run.status, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(dir + "/QX5100.ini")) << run.output.toStdString();
    EXPECT_FALSE(kx::InstallationMarked(dir));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir + "/QX5100.ini").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
