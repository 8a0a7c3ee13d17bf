#pragma once
// Binding that asks a module for its information text: "InfoMapa" of a map
// module (kind 1) or "Info" of the processing module (kinds 2 and 3).
// Loaded for one use: the library is released by Unload() or the destructor.
#include "UBModuleLibrary.h"
#include "kestrax_module.h"

#include <QString>
#include <QStringList>

namespace kx {

class TBInfoDLL {
public:
    // Kind 1 needs "InfoMapa", kinds 2 and 3 need "Info"; any other kind is
    // false without loading anything. A module refused by the ABI check shows
    // "\r\rErro ao Abrir Dll!" followed by the errno the refusal left, in
    // decimal (normally 0: the check itself sets none), kind "S". A file the
    // system cannot load, or a missing entry, gives false without a message.
    bool Load(const QString& path, int kind);
    void Unload();
    bool IsLoaded() const { return library_.IsLoaded(); }
    kx_InfoMapa_fn InfoMapaEntry() const { return infoMapa_; }
    kx_Info_fn InfoEntry() const { return info_; }
    const TBModuleLibrary& Library() const { return library_; }

    // The information text as lines: 1 display name, 2 "1" simple or "2"
    // wizard module, 3 number of maps. Throw kx::Error when the entry is absent.
    QStringList InfoMapa() const;
    QStringList Info() const;

private:
    TBModuleLibrary library_;
    kx_InfoMapa_fn infoMapa_ = nullptr;
    kx_Info_fn info_ = nullptr;
};

} // namespace kx
