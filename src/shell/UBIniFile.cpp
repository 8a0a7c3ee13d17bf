#include "UBIniFile.h"

#include "UBErrors.h"
#include "UBSafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

[[noreturn]] void FailWrite(const QString& path, int error)
{
    throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                    .arg(path, qt_error_string(error)));
}

// Legacy files from Windows workstations are ANSI; a line that is not valid
// UTF-8 is taken as Latin-1 so its accents survive instead of turning into
// replacement characters.
QString DecodeLine(const QByteArray& raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(raw);
    if (decoder.hasError())
        return QString::fromLatin1(raw);
    return text;
}

bool HasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

void WriteFileAtomically(const QString& path, const QByteArray& data, unsigned creationMode)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("Não foi possível gravar o arquivo: nenhum nome de arquivo foi dado."));

    // The folder is opened once and the file handled relative to it without
    // following links: a link, FIFO or folder planted under the file's name is
    // refused and left as it is, together with whatever it points at.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QString name;
    const TBPasta folder = TBPasta::AbreDe(absolute, false, &name);
    // Group and others never get write access to what the program stores.
    mode_t mode = mode_t(creationMode & 07755);
    struct stat existing {};
    if (::fstatat(folder.Fd(), QFile::encodeName(name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode))
            throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": é um link simbólico; "
                                       "o programa não grava através de links.")
                            .arg(path));
        if (!S_ISREG(existing.st_mode))
            throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": não é um arquivo comum.").arg(path));
        mode = existing.st_mode & 07777; // an existing file keeps its bits
    } else if (errno != ENOENT) {
        FailWrite(path, errno);
    }
    // The temporary file is created with the final mode set by fchmod, so the
    // umask neither widens nor narrows it.
    folder.GravaAtomico(name, data, mode);
}

QString SettingsLockFile(const QString& folder)
{
    return folder + QStringLiteral("/.kestrax.lock");
}

TBSettingsLock::TBSettingsLock(const QString& settingsFile)
{
    const QString lockPath = SettingsLockFile(QFileInfo(settingsFile).absolutePath());
    const QByteArray native = QFile::encodeName(lockPath);
    // 0644: another user of the installation can still open it to lock.
    fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kModoArquivo);
    if (fd_ >= 0) {
        // Set again: the umask applies to open. Only the owner may change the
        // mode of a lock another user created; that one is left as it is.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kModoArquivo)
            ::fchmod(fd_, kModoArquivo);
    }
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // flock needs no write access
    if (fd_ < 0) {
        const int error = errno;
        throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": a trava \"%2\" não pôde ser criada: %3")
                        .arg(settingsFile, lockPath, qt_error_string(error)));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd_);
        throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": a trava \"%2\" falhou: %3")
                        .arg(settingsFile, lockPath, qt_error_string(error)));
    }
}

TBSettingsLock::~TBSettingsLock()
{
    ::close(fd_); // closing the only descriptor releases the lock
}

TBIniFile::TBIniFile(QString fileName, unsigned creationMode)
    : fileName_(std::move(fileName)), creationMode_(creationMode)
{
    Load();
}

void TBIniFile::Load()
{
    lines_.clear();
    bom_ = false;
    crlf_ = false;
    unreadable_ = false;
    readError_.clear();
    if (fileName_.isEmpty())
        return;
    // A FIFO would block the read and a device would read without end: only
    // a regular file of sensible size is read; anything else counts as
    // unreadable, so it is reported and never replaced.
    QByteArray data;
    try {
        if (!TryReadRegularFile(fileName_, kMaxConfiguracaoBytes, data))
            return;
    } catch (const Error& e) {
        unreadable_ = true;
        readError_ = e.Message();
        return;
    }
    if (data.startsWith(kBom)) {
        bom_ = true;
        data.remove(0, kBom.size());
    }
    QList<QByteArray> raws = data.split('\n');
    if (!raws.isEmpty() && raws.last().isEmpty())
        raws.removeLast(); // the final line break ends the last line, it does not start one
    lines_.reserve(size_t(raws.size()));
    for (QByteArray& raw : raws)
        lines_.push_back(Parse(std::move(raw)));
    if (!lines_.empty())
        crlf_ = lines_.front().raw.endsWith('\r');
}

TBIniFile::Line TBIniFile::Parse(QByteArray raw)
{
    Line line;
    const QString text = DecodeLine(raw).trimmed();
    line.raw = std::move(raw);
    if (text.isEmpty()) {
        line.kind = Kind::Blank;
    } else if (text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#'))) {
        line.kind = Kind::Comment;
    } else if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = text.mid(1, close - 1).trimmed();
        } else {
            line.kind = Kind::Garbage;
        }
    } else {
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq > 0) {
            line.kind = Kind::Key;
            line.name = text.left(eq).trimmed();
            line.value = text.mid(eq + 1).trimmed();
        } else {
            line.kind = Kind::Garbage;
        }
    }
    return line;
}

QByteArray TBIniFile::NewLineEnding() const
{
    return crlf_ ? QByteArray("\r") : QByteArray();
}

int TBIniFile::FindSection(const QString& section) const
{
    const QString wanted = section.trimmed();
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section
            && lines_[i].name.compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int TBIniFile::SectionEnd(int header) const
{
    for (size_t i = size_t(header) + 1; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section)
            return int(i);
    }
    return int(lines_.size());
}

int TBIniFile::FindKey(const QString& section, const QString& key) const
{
    const int header = FindSection(section);
    if (header < 0)
        return -1;
    const QString wanted = key.trimmed();
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line& line = lines_[size_t(i)];
        if (line.kind == Kind::Key && line.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TBIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) >= 0;
}

bool TBIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindKey(section, key) >= 0;
}

QStringList TBIniFile::ReadSections() const
{
    QStringList names;
    for (const Line& line : lines_) {
        if (line.kind == Kind::Section && !names.contains(line.name, Qt::CaseInsensitive))
            names << line.name;
    }
    return names;
}

QStringList TBIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    const int header = FindSection(section);
    if (header < 0)
        return keys;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line& line = lines_[size_t(i)];
        if (line.kind == Kind::Key && !keys.contains(line.name, Qt::CaseInsensitive))
            keys << line.name;
    }
    return keys;
}

QString TBIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const int i = FindKey(section, key);
    return i < 0 ? defaultValue : lines_[size_t(i)].value;
}

int32_t TBIniFile::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    if (text.size() > 2 && text[0] == QLatin1Char('0')
        && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        bool ok = false;
        const QStringView digits = QStringView(text).mid(2);
        // A sign after the prefix is no hexadecimal number.
        if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-'))
            return defaultValue;
        const uint value = digits.toUInt(&ok, 16);
        return ok ? int32_t(value) : defaultValue; // 0xFFFFFFFF is -1, as a 32-bit word
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? int32_t(value) : defaultValue;
}

bool TBIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TBIniFile::SetString(const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (sectionName.isEmpty() || sectionName.contains(QLatin1Char(']')) || HasLineBreak(sectionName))
        throw Error(QStringLiteral("Nome de seção inválido \"%1\" para o arquivo \"%2\".").arg(section, fileName_));
    if (keyName.isEmpty() || keyName.contains(QLatin1Char('=')) || HasLineBreak(keyName)
        || keyName.startsWith(QLatin1Char('[')) || keyName.startsWith(QLatin1Char(';'))
        || keyName.startsWith(QLatin1Char('#')))
        throw Error(QStringLiteral("Nome de chave inválido \"%1\" para o arquivo \"%2\".").arg(key, fileName_));
    // A line break would split the value into lines that the next read misparses.
    if (HasLineBreak(value))
        throw Error(QStringLiteral("O valor de %1/%2 para o arquivo \"%3\" contém uma quebra de linha.")
                        .arg(sectionName, keyName, fileName_));

    const int existing = FindKey(sectionName, keyName);
    if (existing >= 0) {
        Line& line = lines_[size_t(existing)];
        // Keep the key as spelled in the file and the blanks around "=".
        const qsizetype eq = line.raw.indexOf('=');
        qsizetype valueStart = eq + 1;
        while (valueStart < line.raw.size() && (line.raw[valueStart] == ' ' || line.raw[valueStart] == '\t'))
            ++valueStart;
        const bool cr = line.raw.endsWith('\r');
        line.raw = line.raw.left(valueStart) + value.toUtf8() + (cr ? QByteArray("\r") : QByteArray());
        line.value = value.trimmed();
        return;
    }

    const QByteArray eol = NewLineEnding();
    const int header = FindSection(sectionName);
    if (header >= 0) {
        // After the section's last entry: blank lines and comments that
        // follow it usually introduce the next section.
        int after = header;
        const int end = SectionEnd(header);
        for (int i = header + 1; i < end; ++i) {
            const Kind k = lines_[size_t(i)].kind;
            if (k != Kind::Blank && k != Kind::Comment)
                after = i;
        }
        lines_.insert(lines_.begin() + after + 1, Parse((keyName + QLatin1Char('=') + value).toUtf8() + eol));
        return;
    }

    if (!lines_.empty() && lines_.back().kind != Kind::Blank)
        lines_.push_back(Parse(eol));
    lines_.push_back(Parse((QLatin1Char('[') + sectionName + QLatin1Char(']')).toUtf8() + eol));
    lines_.push_back(Parse((keyName + QLatin1Char('=') + value).toUtf8() + eol));
}

void TBIniFile::RemoveKey(const QString& section, const QString& key)
{
    const int i = FindKey(section, key);
    if (i >= 0)
        lines_.erase(lines_.begin() + i);
}

void TBIniFile::Clear()
{
    lines_.clear();
}

QByteArray TBIniFile::Contents() const
{
    QByteArray out;
    if (bom_)
        out += kBom;
    for (const Line& line : lines_) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

void TBIniFile::UpdateFile()
{
    if (unreadable_)
        throw Error(QStringLiteral("O arquivo \"%1\" existe mas não pôde ser lido (%2); ele não será regravado.")
                        .arg(fileName_, readError_));
    const TBSettingsLock lock(fileName_);
    WriteFileAtomically(fileName_, Contents(), creationMode_);
}

void TBIniFile::Update(const std::function<void(TBIniFile&)>& change)
{
    std::vector<Line> before = lines_;
    const bool bom = bom_, crlf = crlf_, unreadable = unreadable_;
    const QString readError = readError_;
    try {
        if (fileName_.isEmpty())
            throw Error(QStringLiteral("Não foi possível gravar o arquivo: nenhum nome de arquivo foi dado."));
        const TBSettingsLock lock(fileName_);
        Load();
        const bool existed = QFileInfo::exists(fileName_);
        const QByteArray stored = Contents();
        change(*this);
        if (unreadable_)
            throw Error(QStringLiteral("O arquivo \"%1\" existe mas não pôde ser lido (%2); ele não será regravado.")
                            .arg(fileName_, readError_));
        const QByteArray wanted = Contents();
        if (existed ? wanted == stored : lines_.empty())
            return;
        WriteFileAtomically(fileName_, wanted, creationMode_);
    } catch (...) {
        lines_ = std::move(before);
        bom_ = bom;
        crlf_ = crlf;
        unreadable_ = unreadable;
        readError_ = readError;
        throw;
    }
}

void TBIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Update([&](TBIniFile& ini) { ini.SetString(section, key, value); });
}

void TBIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void TBIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TBIniFile::DeleteKey(const QString& section, const QString& key)
{
    Update([&](TBIniFile& ini) { ini.RemoveKey(section, key); });
}

} // namespace kx
