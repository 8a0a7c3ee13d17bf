#include "UBSafeFile.h"

#include "UBErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

[[noreturn]] void FailRead(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2").arg(path, reason));
}

[[noreturn]] void FailWrite(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(path, reason));
}

[[noreturn]] void FailFolder(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("Não foi possível abrir a pasta \"%1\": %2").arg(path, reason));
}

QString Errno(int error)
{
    return qt_error_string(error);
}

QByteArray Native(const QString& name)
{
    return QFile::encodeName(name);
}

void CheckName(const QString& name, const QString& shown)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        throw Error(QStringLiteral("\"%1\" não é um nome de arquivo válido.").arg(shown));
}

void WriteAll(int fd, const QByteArray& data, const QString& shown)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWrite(shown, Errno(errno));
        }
        p += n;
        left -= n;
    }
}

} // namespace

QString DescreveTipoArquivo(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("é um link simbólico");
    if (S_ISDIR(mode))
        return QStringLiteral("é uma pasta");
    if (S_ISFIFO(mode))
        return QStringLiteral("é um pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("é um dispositivo");
    if (S_ISSOCK(mode))
        return QStringLiteral("é um socket");
    return QStringLiteral("não é um arquivo comum");
}

TBFd& TBFd::operator=(TBFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TBFd::~TBFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int TBFd::Close()
{
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
}

QByteArray ReadRegularFd(int fd, qint64 maxBytes, const QString& shown)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        FailRead(shown, Errno(errno));
    if (!S_ISREG(st.st_mode))
        FailRead(shown, DescreveTipoArquivo(st.st_mode) + QStringLiteral(", não um arquivo comum."));
    if (st.st_size > maxBytes)
        FailRead(shown, QStringLiteral("tem %1 bytes, mais que os %2 aceitos.").arg(st.st_size).arg(maxBytes));
    // The descriptor was opened non-blocking so a FIFO could not hang the
    // open; a regular file reads the same either way.
    QByteArray data;
    data.resize(qsizetype(st.st_size));
    qint64 got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file may have grown since fstat: read on, up to the limit.
            if (got > maxBytes)
                FailRead(shown, QStringLiteral("tem mais que os %1 bytes aceitos.").arg(maxBytes));
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, got + 65536)));
            if (got == data.size())
                FailRead(shown, QStringLiteral("tem mais que os %1 bytes aceitos.").arg(maxBytes));
        }
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailRead(shown, Errno(errno));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        FailRead(shown, QStringLiteral("tem mais que os %1 bytes aceitos.").arg(maxBytes));
    data.resize(qsizetype(got));
    return data;
}

bool TryReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& data)
{
    if (path.isEmpty())
        FailRead(path, QStringLiteral("nenhum nome de arquivo foi dado."));
    const TBFd fd(::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        FailRead(path, Errno(error));
    }
    data = ReadRegularFd(fd.Get(), maxBytes, path);
    return true;
}

QByteArray ReadRegularFile(const QString& path, qint64 maxBytes)
{
    QByteArray data;
    if (!TryReadRegularFile(path, maxBytes, data))
        FailRead(path, QStringLiteral("o arquivo não existe."));
    return data;
}

TBPasta TBPasta::Abre(const QString& root, const QString& relative, bool create)
{
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        FailFolder(root, QStringLiteral("é preciso um caminho absoluto."));
    if (create)
        CriaPasta(root);
    TBFd fd(::open(Native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        FailFolder(root, Errno(errno));
    TBPasta folder(std::move(fd), QDir::cleanPath(root));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            FailFolder(QDir(root).filePath(relative), QStringLiteral("\"..\" não é aceito abaixo de uma pasta configurada."));
        folder = folder.Sub(part, create);
    }
    return folder;
}

TBPasta TBPasta::AbreDe(const QString& filePath, bool create, QString* fileName)
{
    const QFileInfo info(filePath);
    if (!info.isAbsolute())
        FailWrite(filePath, QStringLiteral("é preciso um caminho absoluto."));
    *fileName = info.fileName();
    CheckName(*fileName, filePath);
    return Abre(info.absolutePath(), QString(), create);
}

TBPasta TBPasta::Sub(const QString& name, bool create) const
{
    const QString shown = CaminhoDe(name);
    CheckName(name, shown);
    const QByteArray native = Native(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TBFd fd(::openat(fd_.Get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd)
            return TBPasta(std::move(fd), shown);
        const int error = errno;
        if (error == ENOENT && create && attempt == 0) {
            if (::mkdirat(fd_.Get(), native.constData(), kModoPasta) == 0) {
                TBFd made(::openat(fd_.Get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!made)
                    FailFolder(shown, Errno(errno));
                if (::fchmod(made.Get(), kModoPasta) != 0)
                    FailFolder(shown, Errno(errno));
                return TBPasta(std::move(made), shown);
            }
            if (errno == EEXIST)
                continue; // made by another process meanwhile
            FailFolder(shown, Errno(errno));
        }
        if (error == ELOOP || error == ENOTDIR) {
            struct stat st {};
            if (::fstatat(fd_.Get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                FailFolder(shown, DescreveTipoArquivo(st.st_mode) + QStringLiteral(", não uma pasta."));
        }
        FailFolder(shown, Errno(error));
    }
    FailFolder(shown, Errno(EEXIST));
}

QString TBPasta::CaminhoDe(const QString& name) const
{
    return path_ + QLatin1Char('/') + name;
}

bool TBPasta::Ocupado(const QString& name) const
{
    struct stat st {};
    return ::fstatat(fd_.Get(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TBPasta::Existe(const QString& name) const
{
    CheckName(name, CaminhoDe(name));
    struct stat st {};
    if (::fstatat(fd_.Get(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        FailRead(CaminhoDe(name), Errno(errno));
    }
    if (!S_ISREG(st.st_mode))
        FailRead(CaminhoDe(name), DescreveTipoArquivo(st.st_mode) + QStringLiteral(", não um arquivo comum."));
    return true;
}

bool TBPasta::Le(const QString& name, qint64 maxBytes, QByteArray& data) const
{
    const QString shown = CaminhoDe(name);
    CheckName(name, shown);
    const TBFd fd(::openat(fd_.Get(), Native(name).constData(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        if (error == ELOOP)
            FailRead(shown, QStringLiteral("é um link simbólico, não um arquivo comum."));
        FailRead(shown, Errno(error));
    }
    data = ReadRegularFd(fd.Get(), maxBytes, shown);
    return true;
}

QString TBPasta::GravaTemporario(const QString& prefix, const QByteArray& data, mode_t mode) const
{
    const QString shown = CaminhoDe(prefix);
    int raw = -1;
    QString name;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        name = QStringLiteral(".") + prefix + QStringLiteral(".tmp")
               + QString::number(QRandomGenerator::system()->generate(), 16);
        raw = ::openat(fd_.Get(), Native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode & 07777);
        if (raw < 0 && errno != EEXIST)
            FailWrite(shown, Errno(errno));
    }
    if (raw < 0)
        FailWrite(shown, Errno(EEXIST));
    TBFd fd(raw);
    try {
        if (::fchmod(fd.Get(), mode & 07777) != 0)
            FailWrite(shown, Errno(errno));
        WriteAll(fd.Get(), data, shown);
        if (::fsync(fd.Get()) != 0)
            FailWrite(shown, Errno(errno));
        if (fd.Close() != 0)
            FailWrite(shown, Errno(errno));
    } catch (...) {
        ::unlinkat(fd_.Get(), Native(name).constData(), 0);
        throw;
    }
    return name;
}

void TBPasta::GravaAtomico(const QString& name, const QByteArray& data, mode_t mode) const
{
    const QString shown = CaminhoDe(name);
    CheckName(name, shown);
    struct stat st {};
    if (::fstatat(fd_.Get(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        FailWrite(shown, DescreveTipoArquivo(st.st_mode) + QStringLiteral(", não um arquivo comum."));
    const QString temp = GravaTemporario(name, data, mode);
    if (::renameat(fd_.Get(), Native(temp).constData(), fd_.Get(), Native(name).constData()) != 0) {
        const int error = errno;
        ::unlinkat(fd_.Get(), Native(temp).constData(), 0);
        FailWrite(shown, Errno(error));
    }
    Sincroniza();
}

void TBPasta::Renomeia(const QString& from, const QString& to) const
{
    CheckName(from, CaminhoDe(from));
    CheckName(to, CaminhoDe(to));
    if (::renameat(fd_.Get(), Native(from).constData(), fd_.Get(), Native(to).constData()) != 0)
        FailWrite(CaminhoDe(to), Errno(errno));
}

void TBPasta::Remove(const QString& name) const
{
    CheckName(name, CaminhoDe(name));
    if (::unlinkat(fd_.Get(), Native(name).constData(), 0) != 0 && errno != ENOENT)
        throw Error(QStringLiteral("Não foi possível apagar o arquivo \"%1\": %2").arg(CaminhoDe(name), Errno(errno)));
}

QStringList TBPasta::Lista() const
{
    QStringList names;
    const int dupFd = ::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dupFd < 0)
        FailFolder(path_, Errno(errno));
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        const int error = errno;
        ::close(dupFd);
        FailFolder(path_, Errno(error));
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

void TBPasta::Sincroniza() const
{
    // Best effort: a folder that cannot be synced still holds complete files.
    ::fsync(fd_.Get());
}

void CriaPasta(const QString& folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        FailFolder(folder, QStringLiteral("é preciso um caminho absoluto."));
    const QString clean = QDir::cleanPath(folder);
    QStringList missing;
    QString at = clean;
    while (!QFileInfo(at).isDir()) {
        if (QFileInfo(at).exists() || QFileInfo(at).isSymLink())
            FailFolder(at, QStringLiteral("já existe e não é uma pasta."));
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& path : missing) {
        const QByteArray native = Native(path);
        if (::mkdir(native.constData(), kModoPasta) != 0) {
            if (errno == EEXIST && QFileInfo(path).isDir())
                continue;
            FailFolder(path, Errno(errno));
        }
        // mkdir applies the umask; the mode is set again so it is exactly kModoPasta.
        if (::chmod(native.constData(), kModoPasta) != 0)
            FailFolder(path, Errno(errno));
    }
}

TBTrava::TBTrava(const TBPasta& folder, const QString& lockName, Modo mode)
{
    const QString shown = folder.CaminhoDe(lockName);
    CheckName(lockName, shown);
    const QByteArray native = Native(lockName);
    for (;;) {
        int raw = ::openat(folder.Fd(), native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (raw >= 0) {
            ::fchmod(raw, 0644); // another user of the installation must be able to open it
        } else if (errno == EACCES || errno == EROFS || errno == EPERM) {
            raw = ::openat(folder.Fd(), native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (raw < 0) {
            const int error = errno;
            if (mode == Modo::Compartilhada && (error == ENOENT || error == EACCES || error == EROFS))
                return; // a folder nobody can write: there is no writer to wait for
            throw Error(QStringLiteral("Não foi possível travar \"%1\": %2").arg(shown, Errno(error)));
        }
        fd_ = TBFd(raw);
        const int operation = mode == Modo::Exclusiva ? LOCK_EX : LOCK_SH;
        while (::flock(fd_.Get(), operation) != 0) {
            if (errno == EINTR)
                continue;
            throw Error(QStringLiteral("Não foi possível travar \"%1\": %2").arg(shown, Errno(errno)));
        }
        // A holder may remove the lock file (an exam deletion does): whoever
        // waited on the removed file holds a lock nobody else sees, so the
        // name must still lead to the locked file, or it starts again.
        struct stat held {}, named {};
        if (::fstat(fd_.Get(), &held) != 0)
            throw Error(QStringLiteral("Não foi possível travar \"%1\": %2").arg(shown, Errno(errno)));
        if (::fstatat(folder.Fd(), native.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return;
        fd_.Close();
    }
}

TBTrava::~TBTrava() = default; // closing the descriptor releases the lock

} // namespace kx
