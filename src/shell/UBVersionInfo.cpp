#include "UBVersionInfo.h"

#include "kestrax_module.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <optional>

namespace kx {

namespace {

// Loads the file only for as long as it takes to ask its version. A handle of
// its own (not QLibrary, whose unload() would also unmap the file for any
// binding holding it) leaves other holders of the same module untouched.
std::optional<std::array<uint16_t, 4>> QueryModuleVersion(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return std::nullopt;
    struct Handle {
        void* handle;
        ~Handle()
        {
            if (handle)
                dlclose(handle);
        }
    } library{dlopen(QFile::encodeName(file.absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL)};
    if (!library.handle)
        return std::nullopt;

    const auto version = reinterpret_cast<kx_ModuleVersion_fn>(dlsym(library.handle, "ModuleVersion"));
    if (!version)
        return std::nullopt;
    uint16_t numbers[4] = {0, 0, 0, 0};
    try {
        version(numbers);
    } catch (...) {
        // Foreign code failing to answer is "no version", not our error.
        return std::nullopt;
    }
    return std::array<uint16_t, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

QString VersionText(const std::array<uint16_t, 4>& n)
{
    return QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
}

} // namespace

bool TBVersionInfo::ReadVersion(const QString& path)
{
    displayName_ = QFileInfo(path).fileName();
    fileVersion_.clear();
    numbers_ = {};
    const auto numbers = QueryModuleVersion(path);
    if (!numbers)
        return false;
    numbers_ = *numbers;
    fileVersion_ = VersionText(numbers_);
    return true;
}

QString TBVersionInfo::FileVersionText(const QString& path) const
{
    const auto numbers = QueryModuleVersion(path);
    return numbers ? VersionText(*numbers) : QString();
}

} // namespace kx
