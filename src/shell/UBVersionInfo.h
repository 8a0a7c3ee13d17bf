#pragma once
// Version of a module file. Modules carry their version as the ModuleVersion
// export (four numbers: major, minor, release, build) instead of a resource
// block, so that is all there is to read: no string table, no flags.
#include <QString>

#include <array>
#include <cstdint>

namespace kx {

class TBVersionInfo {
public:
    // Reads the version of path into this object. False, with the numbers and
    // the version text cleared, when the file is not a loadable library or has
    // no ModuleVersion export.
    bool ReadVersion(const QString& path);

    // "%d.%d.%d.%d" of the module's version, e.g. "2.1.0.15". Never throws:
    // a file without a version (or that is not a library) gives an empty text,
    // which is what the module list shows for it.
    QString FileVersionText(const QString& path) const;

    // Of the last ReadVersion.
    const QString& DisplayName() const { return displayName_; } // the file name
    const QString& FileVersion() const { return fileVersion_; } // as FileVersionText
    const std::array<uint16_t, 4>& Numbers() const { return numbers_; }
    uint16_t Major() const { return numbers_[0]; }
    uint16_t Minor() const { return numbers_[1]; }
    uint16_t Release() const { return numbers_[2]; }
    uint16_t Build() const { return numbers_[3]; }

private:
    QString displayName_;
    QString fileVersion_;
    std::array<uint16_t, 4> numbers_{};
};

} // namespace kx
