#include "UBModuleLibrary.h"

#include "UBErrors.h"
#include "kestrax_module.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dlfcn.h>
#include <utility>

namespace kx {

TBModuleLibrary::TBModuleLibrary() = default;

TBModuleLibrary::~TBModuleLibrary() { Unload(); }

TBModuleLibrary::TBModuleLibrary(TBModuleLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      keepUntilExit_(std::exchange(other.keepUntilExit_, false)),
      path_(std::move(other.path_)),
      errorText_(std::move(other.errorText_)),
      errorNumber_(other.errorNumber_),
      version_(other.version_)
{
}

TBModuleLibrary& TBModuleLibrary::operator=(TBModuleLibrary&& other) noexcept
{
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        keepUntilExit_ = std::exchange(other.keepUntilExit_, false);
        path_ = std::move(other.path_);
        errorText_ = std::move(other.errorText_);
        errorNumber_ = other.errorNumber_;
        version_ = other.version_;
    }
    return *this;
}

TBModuleLibrary::TLoadStatus TBModuleLibrary::Load(const QString& path)
{
    Unload();
    path_ = path;
    errorText_.clear();
    errorNumber_ = 0;
    version_ = {};

    const QFileInfo file(path);
    const QString name = file.fileName();
    // Opening a fifo or a device would block or worse; only files are modules.
    if (!file.isFile()) {
        errorNumber_ = ENOENT;
        errorText_ = QStringLiteral("%1: não é um arquivo de módulo.").arg(path);
        return TLoadStatus::NotLoaded;
    }
    errno = 0;
    // RTLD_NOW: a module with unresolved symbols fails here, not in the middle
    // of a call. The absolute path keeps dlopen from searching the system
    // library folders for a bare file name.
    void* handle = dlopen(QFile::encodeName(file.absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        errorNumber_ = errno;
        const char* reason = dlerror();
        errorText_ = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1: não carregou.").arg(path);
        return TLoadStatus::NotLoaded;
    }

    // From here on the library is loaded: every refusal closes it again.
    auto refuse = [&](const QString& why) {
        errorNumber_ = errno;
        errorText_ = why;
        dlclose(handle);
        return TLoadStatus::Refused;
    };

    const auto abiVersion = reinterpret_cast<kx_KxModuleAbiVersion_fn>(dlsym(handle, "KxModuleAbiVersion"));
    const auto moduleVersion = reinterpret_cast<kx_ModuleVersion_fn>(dlsym(handle, "ModuleVersion"));
    errno = 0;
    if (!abiVersion)
        return refuse(QStringLiteral("O módulo %1 não informa a versão da interface (KxModuleAbiVersion).").arg(name));
    if (!moduleVersion)
        return refuse(QStringLiteral("O módulo %1 não informa a sua versão (ModuleVersion).").arg(name));

    // A module is foreign code: an exception thrown through its C entry points
    // counts as a failure of the load, never as ours.
    try {
        const uint32_t abi = abiVersion();
        if (abi != KX_MODULE_ABI_VERSION)
            return refuse(QStringLiteral("O módulo %1 usa a versão %2 da interface; o programa usa a versão %3.")
                              .arg(name)
                              .arg(abi)
                              .arg(KX_MODULE_ABI_VERSION));
        uint16_t numbers[4] = {0, 0, 0, 0};
        moduleVersion(numbers);
        version_ = {numbers[0], numbers[1], numbers[2], numbers[3]};
    } catch (...) {
        return refuse(QStringLiteral("O módulo %1 falhou ao informar a sua versão.").arg(name));
    }

    handle_ = handle;
    return TLoadStatus::Loaded;
}

void TBModuleLibrary::Unload()
{
    if (handle_ && !keepUntilExit_)
        dlclose(handle_);
    handle_ = nullptr;
    keepUntilExit_ = false;
}

QFunctionPointer TBModuleLibrary::Resolve(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return reinterpret_cast<QFunctionPointer>(dlsym(handle_, name));
}

void ThrowMissingEntry(const TBModuleLibrary& library, const char* entry)
{
    const QString name = QString::fromLatin1(entry);
    if (!library.IsLoaded())
        throw Error(QStringLiteral("Nenhum módulo carregado para executar %1.").arg(name));
    throw Error(QStringLiteral("O módulo %1 não tem a função %2.")
                    .arg(QFileInfo(library.Path()).fileName(), name));
}

} // namespace kx
