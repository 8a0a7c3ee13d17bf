#pragma once
// File access that outside changes to the data folders cannot turn against
// the program:
// - reads open only regular files, without blocking on a FIFO, and check the
//   size on the open descriptor (a device reports 0 through stat);
// - writes below a configured folder walk every component with openat and
//   O_NOFOLLOW, so a symbolic link planted in the tree is refused instead of
//   followed out of it; the configured folder itself may be a link, that is
//   the administrator's choice;
// - folders and files get explicit modes, whatever the umask.
// Failures throw kx::Error with a message naming the file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kx {

// Modes of what the program creates in a data folder. Exams and pictures are
// documents shared by the workstation's users; settings hold passwords.
constexpr mode_t kModoPasta = 0755;
constexpr mode_t kModoArquivo = 0644;
constexpr mode_t kModoArquivoPrivado = 0600;

// What a file type is, for messages: "é um link simbólico", "é um pipe
// (FIFO)", "é um dispositivo"...
QString DescreveTipoArquivo(mode_t mode);

// Owns a file descriptor.
class TBFd {
public:
    TBFd() = default;
    explicit TBFd(int fd) : fd_(fd) {}
    TBFd(TBFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TBFd& operator=(TBFd&& other) noexcept;
    TBFd(const TBFd&) = delete;
    TBFd& operator=(const TBFd&) = delete;
    ~TBFd();

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and returns what close() said (a delayed write error shows here).
    int Close();

private:
    int fd_ = -1;
};

// Reads the whole of path. Links are followed (the caller named the path),
// but what is opened must be a regular file of at most maxBytes, checked on
// the descriptor. Throws kx::Error naming path otherwise.
QByteArray ReadRegularFile(const QString& path, qint64 maxBytes);
// The same, returning false (data untouched) when path does not exist.
bool TryReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& data);
// Reads from an open descriptor (regular-file and size checks included);
// shown is the name used in messages.
QByteArray ReadRegularFd(int fd, qint64 maxBytes, const QString& shown);

// A folder opened below a configured root. Every component under the root is
// opened with O_NOFOLLOW; missing ones are created with kModoPasta (chmod
// after mkdir, so the umask does not narrow or widen it).
class TBPasta {
public:
    // Opens root (which must exist) and then relative, a '/'-separated path
    // below it ("" or "." is the root itself). ".." components are refused.
    // With create, missing folders are made.
    static TBPasta Abre(const QString& root, const QString& relative = QString(), bool create = false);
    // Splits an absolute file path into its folder (opened as above, the
    // folder being its own root) and file name.
    static TBPasta AbreDe(const QString& filePath, bool create, QString* fileName);

    const QString& Caminho() const { return path_; }
    int Fd() const { return fd_.Get(); }
    QString CaminhoDe(const QString& name) const;

    // Regular file name exists (a link, FIFO or folder in its place throws).
    bool Existe(const QString& name) const;
    // Anything at all under that name (lstat), including a dangling link.
    bool Ocupado(const QString& name) const;
    // Reads name without following a link; false when absent.
    bool Le(const QString& name, qint64 maxBytes, QByteArray& data) const;
    // Replaces name with data: temporary file opened with O_EXCL and
    // O_NOFOLLOW in this folder, mode set explicitly, fsync, renameat, folder
    // fsync. Something other than a regular file under name is refused.
    void GravaAtomico(const QString& name, const QByteArray& data, mode_t mode) const;
    // Writes data to a new temporary file of this folder (hidden, named after
    // prefix) and returns its name; the caller renames or removes it.
    QString GravaTemporario(const QString& prefix, const QByteArray& data, mode_t mode) const;
    // renameat within this folder; throws naming 'to'.
    void Renomeia(const QString& from, const QString& to) const;
    // Removes name when present (no error when absent).
    void Remove(const QString& name) const;
    // Names in the folder (without "." and "..").
    QStringList Lista() const;
    // Makes renames and removals in this folder durable.
    void Sincroniza() const;
    // Opens a sub-folder without following links, creating it when asked.
    TBPasta Sub(const QString& name, bool create) const;

private:
    TBPasta(TBFd fd, QString path) : fd_(std::move(fd)), path_(std::move(path)) {}
    TBFd fd_;
    QString path_;
};

// Creates folder and its missing parents with kModoPasta whatever the umask
// (an existing folder is left as it is). Throws kx::Error naming it.
void CriaPasta(const QString& folder);

// Exclusive or shared advisory lock (flock) on a lock file in a folder,
// held until destruction. The lock file is created 0644 without following
// links; a folder where it cannot be created (read-only) gives a lock that
// holds nothing when shared is asked and throws when exclusive is asked.
// The holder of an exclusive lock may remove the lock file: a process that
// was waiting on it notices that the name no longer leads to the file it
// locked and locks the current one instead.
class TBTrava {
public:
    enum class Modo { Compartilhada, Exclusiva };
    TBTrava(const TBPasta& folder, const QString& lockName, Modo mode);
    ~TBTrava();
    TBTrava(const TBTrava&) = delete;
    TBTrava& operator=(const TBTrava&) = delete;
    bool Ativa() const { return fd_.Valid(); }

private:
    TBFd fd_;
};

} // namespace kx
