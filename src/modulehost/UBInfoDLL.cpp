/*
 * Loads a module for one information query and reads its text back: Load resolves the entry that
 * matches kind, InfoMapa or Info has that entry write into an in-memory stream, and the stream's
 * bytes are split into lines.
 */
#include "UBInfoDLL.h"

#include "UBAlertService.h"
#include "UBModuleStreams.h"

namespace kx {

bool TBInfoDLL::Load(const QString& path, int kind)
{
    // Releasing first means that no library or entry from an earlier Load survives this call, even
    // when it returns false.
    Unload();
    if (kind < 1 || kind > 3)
        return false;
    const auto status = library_.Load(path);
    if (status == TBModuleLibrary::TLoadStatus::Refused) {
        ShowAlert(QStringLiteral("\r\rErro ao Abrir Dll!") + QString::number(library_.ErrorNumber()),
                  QStringLiteral("S"));
        return false;
    }
    if (status != TBModuleLibrary::TLoadStatus::Loaded)
        return false;

    if (kind == 1)
        infoMapa_ = library_.Entry<kx_InfoMapa_fn>("InfoMapa");
    else
        info_ = library_.Entry<kx_Info_fn>("Info");
    // Only the entry for this kind was looked up, so this checks just that one.
    if (infoMapa_ || info_)
        return true;
    Unload();
    return false;
}

void TBInfoDLL::Unload()
{
    infoMapa_ = nullptr;
    info_ = nullptr;
    library_.Unload();
}

QStringList TBInfoDLL::InfoMapa() const
{
    const auto fn = RequireEntry(infoMapa_, library_, "InfoMapa");
    TBMemoryStream text;
    fn(text.Stream());
    return ReadTextLines(text.Data());
}

QStringList TBInfoDLL::Info() const
{
    const auto fn = RequireEntry(info_, library_, "Info");
    TBMemoryStream text;
    fn(text.Stream());
    return ReadTextLines(text.Data());
}

} // namespace kx
