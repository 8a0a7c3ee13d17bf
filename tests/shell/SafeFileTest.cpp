// Reads that refuse what is not a regular file, writes that never follow a
// link planted below a configured folder, and modes that ignore the umask.
#include "ChildProcess.h"
#include "FileFaults.h"
#include "TestSupport.h"
#include "UBErrors.h"
#include "UBSafeFile.h"

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kxtest;

namespace {

struct IntruderCase {
    const char* name;
    Intruder kind;
    const char* message;
};

const IntruderCase kIntruders[] = {
    {"fifo", Intruder::Fifo, "pipe"},
    {"device", Intruder::DeviceLink, "link"},
    {"link to a file outside", Intruder::LinkOutside, "link"},
    {"dangling link", Intruder::DanglingLink, "link"},
    {"folder", Intruder::Folder, "pasta"},
};

// A temporary folder other users can enter (QTemporaryDir makes it 0700).
void OpenUp(const QTemporaryDir& dir)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
}

// A second process that waits for the exclusive lock on folder/name and
// says through a pipe when it has it. Everything but the pipe is closed in
// the child first: a lock descriptor inherited through fork would hold the
// lock on the child's behalf.
class LockWaiter {
public:
    LockWaiter(const QString& folder, const QString& name)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        std::fflush(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ends[1])
                    ::close(fd);
            ::alarm(20);
            const kx::TBPasta again = kx::TBPasta::Abre(folder);
            kx::TBTrava waiter(again, name, kx::TBTrava::Modo::Exclusiva);
            const char byte = 'w';
            (void)!::write(ends[1], &byte, 1);
            ::_exit(0);
        }
        ::close(ends[1]);
        ready_ = ends[0];
    }
    ~LockWaiter()
    {
        if (ready_ >= 0)
            ::close(ready_);
    }
    LockWaiter(const LockWaiter&) = delete;
    LockWaiter& operator=(const LockWaiter&) = delete;

    bool Started() const { return child_ > 0 && ready_ >= 0; }
    // Whether the child has the lock already, without waiting.
    bool HasLockNow()
    {
        char byte = 0;
        ::fcntl(ready_, F_SETFL, O_NONBLOCK);
        return ::read(ready_, &byte, 1) == 1;
    }
    // Waits until the child has the lock and has ended; true when it did both.
    bool GetsLockAndEnds()
    {
        char byte = 0;
        ::fcntl(ready_, F_SETFL, 0);
        const bool got = ::read(ready_, &byte, 1) == 1;
        int status = 0;
        const bool ended = ::waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return got && ended;
    }

private:
    pid_t child_ = -1;
    int ready_ = -1;
};

} // namespace

TEST(SafeFile, ReadRegularFileRefusesWhatIsNotARegularFileWithoutHanging)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(WriteBytes(dir.filePath("big"), QByteArray(2000, 'x')));
    ASSERT_TRUE(WriteBytes(dir.filePath("ok"), "12345"));

    const struct {
        const char* name;
        QString path;
        const char* message; // empty: read succeeds
    } cases[] = {
        {"fifo with no writer", fifo, "pipe"},
        {"character device that stat calls empty", QStringLiteral("/dev/zero"), "dispositivo"},
        {"folder", dir.path(), "pasta"},
        {"file over the limit", dir.filePath("big"), "2000 bytes"},
        {"regular file", dir.filePath("ok"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data;
        const QString error = ErrorOf([&] { data = kx::ReadRegularFile(c.path, 1000); });
        if (*c.message) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
            EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(data, QByteArray("12345"));
        }
    }
    QByteArray untouched("keep");
    EXPECT_FALSE(kx::TryReadRegularFile(dir.filePath("absent"), 10, untouched));
    EXPECT_EQ(untouched, QByteArray("keep"));
    EXPECT_TRUE(kx::ReadRegularFile(dir.filePath("ok"), 5) == "12345") << "a file of exactly the limit is read";
}

TEST(SafeFile, FolderReadsAndWritesRefuseIntrudersAndLeaveThemAsTheyWere)
{
    for (const IntruderCase& c : kIntruders) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(root.isValid() && elsewhere.isValid());
        const QString outside = elsewhere.filePath("target.txt");
        const QString inside = root.filePath("12/57d.txt");
        ASSERT_TRUE(QDir().mkpath(root.filePath("12")));
        ASSERT_TRUE(WriteBytes(outside, "outside"));
        ASSERT_TRUE(PlantIntruder(c.kind, inside, outside));

        const kx::TBPasta folder = kx::TBPasta::Abre(root.path(), QStringLiteral("12"));
        QByteArray data;
        const QString readError = ErrorOf([&] { folder.Le(QStringLiteral("57d.txt"), 1000, data); });
        EXPECT_TRUE(readError.contains(QString::fromUtf8(c.message)) || readError.contains("link"))
            << readError.toStdString();

        const QString writeError =
            ErrorOf([&] { folder.GravaAtomico(QStringLiteral("57d.txt"), "new", kx::kModoArquivo); });
        EXPECT_FALSE(writeError.isEmpty());
        EXPECT_TRUE(writeError.contains(inside)) << writeError.toStdString();
        if (c.kind == Intruder::LinkOutside)
            EXPECT_EQ(ReadBytes(outside), QByteArray("outside")) << "the file outside was replaced";
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".absent"))) << "a dangling link was followed";
        EXPECT_EQ(AllEntries(root.filePath("12")), QStringList{"57d.txt"}) << "a temporary file was left";
    }
}

TEST(SafeFile, ALinkedFolderBelowTheRootIsRefusedButTheRootItselfMayBeALink)
{
    QTemporaryDir base;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(base.isValid() && elsewhere.isValid());
    const QString root = base.filePath("Exames");
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(elsewhere.path(), root + QStringLiteral("/12")));

    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "creating" : "opening");
        const QString error = ErrorOf([&] { kx::TBPasta::Abre(root, QStringLiteral("12"), create); });
        EXPECT_TRUE(error.contains("link simbólico")) << error.toStdString();
    }
    EXPECT_TRUE(ErrorOf([&] { kx::TBPasta::Abre(root, QStringLiteral("../x"), true); }).contains(".."));
    EXPECT_TRUE(AllEntries(elsewhere.path()).isEmpty());

    const QString linkedRoot = base.filePath("linked");
    ASSERT_TRUE(QFile::link(elsewhere.path(), linkedRoot));
    const kx::TBPasta folder = kx::TBPasta::Abre(linkedRoot, QStringLiteral("3/4"), true);
    folder.GravaAtomico(QStringLiteral("x.txt"), "data", kx::kModoArquivo);
    EXPECT_EQ(ReadBytes(elsewhere.filePath("3/4/x.txt")), QByteArray("data"));
}

TEST(SafeFile, ModesAreExactWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(0), mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        kx::CriaPasta(base.filePath("a/b"));
        EXPECT_EQ(ModeOf(base.filePath("a")), 0755u);
        EXPECT_EQ(ModeOf(base.filePath("a/b")), 0755u);
        const kx::TBPasta folder = kx::TBPasta::Abre(base.filePath("a"), QStringLiteral("b/c"), true);
        EXPECT_EQ(ModeOf(base.filePath("a/b/c")), 0755u);
        folder.GravaAtomico(QStringLiteral("doc.txt"), "x", kx::kModoArquivo);
        folder.GravaAtomico(QStringLiteral("secret.ini"), "x", kx::kModoArquivoPrivado);
        EXPECT_EQ(ModeOf(base.filePath("a/b/c/doc.txt")), 0644u);
        EXPECT_EQ(ModeOf(base.filePath("a/b/c/secret.ini")), 0600u);
    }
}

TEST(SafeFile, AFailedReplaceLeavesTheOldFileAndNoTemporary)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    OpenUp(root);
    ASSERT_TRUE(WriteBytes(root.filePath("f.txt"), "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath("f.txt")).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0555), 0);
    const QString path = root.path();
    const int result = RunInChild(
        [&] {
            const kx::TBPasta folder = kx::TBPasta::Abre(path);
            const QString error =
                ErrorOf([&] { folder.GravaAtomico(QStringLiteral("f.txt"), "new", kx::kModoArquivo); });
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return error.contains(path + QStringLiteral("/f.txt")) ? 0 : 1;
        },
        {.unprivileged = true});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadBytes(root.filePath("f.txt")), QByteArray("old"));
    EXPECT_EQ(AllEntries(root.path()), QStringList{"f.txt"});
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
}

TEST(SafeFile, AnExclusiveLockWaitsForTheSharedOnesAndAReadOnlyFolderStillReads)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const kx::TBPasta folder = kx::TBPasta::Abre(root.path());
    auto reader = std::make_unique<kx::TBTrava>(folder, QStringLiteral(".x.lock"), kx::TBTrava::Modo::Compartilhada);
    LockWaiter writer(root.path(), QStringLiteral(".x.lock"));
    ASSERT_TRUE(writer.Started());
    ::usleep(200 * 1000);
    EXPECT_FALSE(writer.HasLockNow()) << "the writer got the lock while a reader held it";
    reader.reset();
    EXPECT_TRUE(writer.GetsLockAndEnds());
    EXPECT_EQ(ModeOf(root.filePath(".x.lock")), 0644u);

    QTemporaryDir readOnly;
    OpenUp(readOnly);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly.path()).constData(), 0555), 0);
    const QString path = readOnly.path();
    EXPECT_EQ(RunInChild(
                  [&] {
                      const kx::TBPasta ro = kx::TBPasta::Abre(path);
                      if (!ErrorOf([&] { kx::TBTrava(ro, QStringLiteral(".y.lock"), kx::TBTrava::Modo::Compartilhada); })
                               .isEmpty())
                          return 1;
                      const QString error =
                          ErrorOf([&] { kx::TBTrava(ro, QStringLiteral(".y.lock"), kx::TBTrava::Modo::Exclusiva); });
                      return error.contains(path + QStringLiteral("/.y.lock")) ? 0 : 2;
                  },
                  {.unprivileged = true}),
              0);
    ::chmod(QFile::encodeName(readOnly.path()).constData(), 0755);
}

TEST(SafeFile, AWaiterOnARemovedLockFileLocksTheCurrentOneInstead)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const kx::TBPasta folder = kx::TBPasta::Abre(root.path());
    auto first = std::make_unique<kx::TBTrava>(folder, QStringLiteral(".x.lock"), kx::TBTrava::Modo::Exclusiva);
    LockWaiter waiter(root.path(), QStringLiteral(".x.lock"));
    ASSERT_TRUE(waiter.Started());
    ::usleep(100 * 1000);
    // The holder removes the lock file and a newcomer locks a new one; then
    // the first lock goes. The waiter wakes up on the removed file and must
    // go on waiting for the newcomer.
    folder.Remove(QStringLiteral(".x.lock"));
    auto second = std::make_unique<kx::TBTrava>(folder, QStringLiteral(".x.lock"), kx::TBTrava::Modo::Exclusiva);
    first.reset();
    ::usleep(200 * 1000);
    EXPECT_FALSE(waiter.HasLockNow()) << "two processes held the exclusive lock at once";
    second.reset();
    EXPECT_TRUE(waiter.GetsLockAndEnds());
}
