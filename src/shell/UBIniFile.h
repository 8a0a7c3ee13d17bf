#pragma once
// Initialisation files with the Windows rules: [section] headers, key=value
// lines, names matched without regard to case, first occurrence wins, an absent
// file reads as an empty one. Lines the reader does not understand (comments,
// blanks, garbage) are kept byte for byte when a key is written, so files that
// people edit by hand survive the program's writes.
#include "UBLimitesLeitura.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace kx {

// Writes data to path through a temporary file in the same folder, fsync and
// rename, so a crash leaves either the old or the new file, never a mix.
// An existing file keeps its permission bits; a new one gets creationMode
// exactly, whatever the umask, except that group and others never get write
// access. A symbolic link, FIFO, folder or device in place of the file is
// refused and left untouched, and so is what a link points at. Throws
// kx::Error naming the file.
void WriteFileAtomically(const QString& path, const QByteArray& data, unsigned creationMode);

// Name of the lock file that serialises the settings writes of every process
// of an installation: one per folder, beside the settings files.
QString SettingsLockFile(const QString& folder);

// Exclusive advisory lock (flock) on the settings lock file of the folder that
// holds settingsFile, held until destruction. Throws kx::Error naming
// settingsFile when the lock file can be neither created nor opened, which is
// what a read-only installation gives a write.
class TBSettingsLock {
public:
    explicit TBSettingsLock(const QString& settingsFile);
    ~TBSettingsLock();
    TBSettingsLock(const TBSettingsLock&) = delete;
    TBSettingsLock& operator=(const TBSettingsLock&) = delete;

private:
    int fd_ = -1;
};

class TBIniFile {
public:
    // Reads the file; an absent file is an empty one. A file that exists but
    // cannot be read (a FIFO, a device, more than kMaxConfiguracaoBytes) also
    // reads as empty, and then refuses to be written so its contents are
    // never replaced by a blank copy.
    explicit TBIniFile(QString fileName, unsigned creationMode = 0600);

    const QString& FileName() const { return fileName_; }
    // The file exists but could not be read (not a regular file, too big, no
    // permission); ReadError() says why.
    bool Unreadable() const { return unreadable_; }
    const QString& ReadError() const { return readError_; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Section names in file order (first occurrence of each).
    QStringList ReadSections() const;
    // Key names of a section in file order.
    QStringList ReadSection(const QString& section) const;

    // The value trimmed of surrounding blanks; defaultValue when the key is absent
    // (a key present with an empty value reads as empty).
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "0x"; defaultValue when absent or no integer.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const;
    // An integer other than 0 is true; defaultValue when absent or no integer.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Each of these changes one key and writes the file at once (through
    // Update); on failure the object is left as it was and kx::Error is thrown.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" / "0"
    void DeleteKey(const QString& section, const QString& key);

    // Read-modify-write under the installation's settings lock: reads the file
    // again, applies change to this object and replaces the file only when its
    // bytes differ, so keys another process wrote meanwhile are kept and a
    // value already stored leaves the file (and its mtime) untouched.
    void Update(const std::function<void(TBIniFile&)>& change);

    // Batch editing: change in memory, then UpdateFile() once (a whole-file
    // replace under the lock, for files this process alone creates).
    void SetString(const QString& section, const QString& key, const QString& value);
    void RemoveKey(const QString& section, const QString& key);
    void Clear();
    void UpdateFile();

    // The file image UpdateFile() would write.
    QByteArray Contents() const;

private:
    enum class Kind { Blank, Comment, Section, Key, Garbage };
    struct Line {
        QByteArray raw; // exact bytes, without the '\n' (a '\r' stays)
        Kind kind = Kind::Blank;
        QString name;   // section or key name, trimmed
        QString value;  // key value, trimmed
    };

    void Load();
    static Line Parse(QByteArray raw);
    QByteArray NewLineEnding() const;
    // Index of the first header of section, or -1.
    int FindSection(const QString& section) const;
    // One past the last line belonging to the section starting at header.
    int SectionEnd(int header) const;
    int FindKey(const QString& section, const QString& key) const;

    QString fileName_;
    unsigned creationMode_;
    std::vector<Line> lines_;
    bool bom_ = false;
    bool crlf_ = false;
    bool unreadable_ = false;
    QString readError_;
};

} // namespace kx
