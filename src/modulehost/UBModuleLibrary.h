#pragma once
// One loaded module library (a shared object with the C entry points of
// kestrax_module.h). Owns one dlopen handle; the handle is closed when the
// object goes, unless it has been told to stay until the process ends.
//
// Module host logic so that every library that opens a module (bindings,
// cone data) shares one loader and one ABI check.
//
// Why not QLibrary: Qt 6.4 shares one load state per file name between all
// QLibrary objects, and one unload() unmaps the file for every holder. A
// module kept loaded by one binding would vanish when the module scan or the
// version reader loaded and released the same file. The loader counts each
// dlopen handle, so any number of holders of one file compose.
#include <QFunctionPointer>
#include <QString>

#include <array>
#include <cstdint>

namespace kx {

class TBModuleLibrary {
public:
    enum class TLoadStatus {
        Loaded,
        NotLoaded, // the system loader refused the file (missing, not a library, unresolved symbols)
        Refused,   // loaded, but its ABI exports are missing or name another ABI version
    };

    TBModuleLibrary();
    ~TBModuleLibrary();
    TBModuleLibrary(const TBModuleLibrary&) = delete;
    TBModuleLibrary& operator=(const TBModuleLibrary&) = delete;
    TBModuleLibrary(TBModuleLibrary&&) noexcept;
    TBModuleLibrary& operator=(TBModuleLibrary&&) noexcept;

    // Releases any library held, then loads path and checks KxModuleAbiVersion
    // and ModuleVersion. Never throws; on failure nothing stays loaded.
    TLoadStatus Load(const QString& path);
    // Closes the handle, or after KeepUntilExit() only forgets it.
    void Unload();
    // For bindings whose library is never released: from now on neither
    // Unload() nor the destructor closes the handle, so the library stays
    // loaded until the process ends. A later object loading the same file
    // gets the same, already initialised, library.
    void KeepUntilExit() { keepUntilExit_ = true; }

    bool IsLoaded() const { return handle_ != nullptr; }
    // Null when the library is not loaded or has no such export.
    QFunctionPointer Resolve(const char* name) const;
    template <typename Fn>
    Fn Entry(const char* name) const
    {
        return reinterpret_cast<Fn>(Resolve(name));
    }

    const QString& Path() const { return path_; }
    // The loader's or the check's explanation of the last failed Load.
    const QString& ErrorText() const { return errorText_; }
    // errno as the failed step left it (0 when that step set none).
    int ErrorNumber() const { return errorNumber_; }
    // The module's ModuleVersion: major, minor, release, build.
    const std::array<uint16_t, 4>& Version() const { return version_; }

private:
    void* handle_ = nullptr;
    bool keepUntilExit_ = false;
    QString path_;
    QString errorText_;
    int errorNumber_ = 0;
    std::array<uint16_t, 4> version_{};
};

// A call through an entry the module does not export (or with no module
// loaded) must not jump to null: it throws kx::Error naming module and entry.
[[noreturn]] void ThrowMissingEntry(const TBModuleLibrary& library, const char* entry);

template <typename Fn>
Fn RequireEntry(Fn fn, const TBModuleLibrary& library, const char* entry)
{
    if (!fn)
        ThrowMissingEntry(library, entry);
    return fn;
}

} // namespace kx
