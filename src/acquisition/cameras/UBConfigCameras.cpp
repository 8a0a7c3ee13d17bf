/*
 * Assigns device names to the central and lateral cameras by connector text, opens them through a
 * facility, and puts the values of a settings section on each camera through TBCamera's panel
 * rule. AbreCamerasCaptura joins the steps: CamerasPresentes gates it, ResolveDispositivos picks
 * the indices, and AplicaConfiguracao sets the properties. Reading and saving a section both go
 * through the settings store, and camera file 5 is loaded before any key is read or written.
 */
#include "UBConfigCameras.h"

#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"

namespace kx::cam {

namespace {

// The file number passed to LoadCameras and LoadConeType, shared by the reader and the saver.
constexpr int kArquivoCameras = 5;

} // namespace

bool CamerasPresentes(const QStringList& nomesDispositivos)
{
    return nomesDispositivos.size() >= kCamerasNecessarias;
}

TDispositivosCameras ResolveDispositivos(const QStringList& nomesDispositivos, const QString& conectorCentral,
                                         const QString& conectorLateralS, const QString& conectorLateralD)
{
    // The first name whose connector matches wins. With no match, index 0 is used, so roles can
    // share a device: connectors that match nothing give {0, 0, 0}.
    const auto indice = [&](const QString& conector) {
        for (int i = 0; i < nomesDispositivos.size(); ++i) {
            if (ConectorDoNome(nomesDispositivos[i]) == conector)
                return i;
        }
        return 0;
    };
    return {indice(conectorCentral), indice(conectorLateralS), indice(conectorLateralD)};
}

TCamera SecaoDaLateral(int dispositivo, const TDispositivosCameras& d)
{
    // Any index other than lateral D maps to Lateral1. When S and D resolve to the same index,
    // Lateral wins.
    return dispositivo == d.lateralD ? TCamera::Lateral : TCamera::Lateral1;
}

TCameraProps ValoresPadraoPainel()
{
    TCameraProps v;
    v.BRILHO = 0;
    v.CONTRASTE = 36;
    v.MATIZ = 0;
    v.SATURACAO = 64;
    v.NITIDEZ = 3;
    v.GAMA = 100;
    v.PROPBRANCO = 4600;
    v.CKPROLUZFUNDO = 1;
    v.COMLUZFUNDO = 1;
    v.GANHO = 0;
    v.EXPOLUZ = -6;
    v.CKEXPLUUZ = 0;
    return v;
}

void AplicaConfiguracao(TBCamera& camera, const TCameraProps& v, bool comGama)
{
    camera.SetBrightness(v.BRILHO);
    camera.SetContrast(v.CONTRASTE);
    camera.SetHue(v.MATIZ);
    camera.SetSaturation(v.SATURACAO);
    camera.SetSharpness(v.NITIDEZ);
    if (comGama)
        camera.SetGamma(v.GAMA);
    camera.SetWhiteBalance(v.CKPROLUZFUNDO == 1, v.PROPBRANCO);
    camera.SetGain(v.GANHO);
    camera.SetExposure(v.CKEXPLUUZ == 1, v.EXPOLUZ);
}

TCamerasCaptura AbreCamerasCaptura(ICameraFacility& facility, const TInfosQX& infos, const TConfigCameras& config,
                                   int papel)
{
    TCamerasCaptura c;
    const QStringList nomes = facility.NomesDispositivos();
    if (!CamerasPresentes(nomes))
        return c;
    c.dispositivos =
        ResolveDispositivos(nomes, infos.CONECTORCENTRAL, infos.CONECTORLATERALS, infos.CONECTORLATERALD);
    // The index is always valid: ResolveDispositivos returns only a name's index or 0, and at
    // least three names are present here.
    c.central = std::make_unique<TBCamera>(facility.Abre(nomes[c.dispositivos.central]));
    AplicaConfiguracao(*c.central, config.CAMERACENTRAL, false);
    // For a role other than 0, 1 or 2, the result keeps dispositivoLateral at -1 and lateral null.
    if (papel == 1) {
        c.dispositivoLateral = c.dispositivos.lateralD;
        c.secaoLateral = TCamera::Lateral;
    } else if (papel == 0 || papel == 2) {
        c.dispositivoLateral = c.dispositivos.lateralS;
        c.secaoLateral = TCamera::Lateral1;
    } else {
        return c;
    }
    c.lateral = std::make_unique<TBCamera>(facility.Abre(nomes[c.dispositivoLateral]));
    // Gamma is applied only for the Lateral1 section; the central camera never gets it.
    AplicaConfiguracao(*c.lateral, config[c.secaoLateral], c.secaoLateral == TCamera::Lateral1);
    return c;
}

TCameraProps LeConfiguracaoCamera(TBIniSettings& settings, TCamera camera)
{
    // The result of LoadCameras is not checked; a key that cannot be given surfaces through
    // GetCamera.
    settings.LoadCameras(kArquivoCameras);
    TCameraProps v;
    for (int k = 0; k < kCameraKeyCount; ++k)
        v[TCameraKey(k)] = settings.GetCamera(camera, TCameraKey(k));
    return v;
}

void GravaConfiguracaoCamera(TBIniSettings& settings, TCamera camera, const TCameraProps& valores,
                             TConfigCameras* snapshot)
{
    settings.LoadConeType(kArquivoCameras);
    const QString secao = CameraSectionName(camera);
    TBIniFile ini(settings.FileHoldingKey(secao, CameraKeyName(TCameraKey::BRILHO)));
    // One replace for the twelve keys: a section is never left half saved.
    ini.Update([&](TBIniFile& f) {
        for (int k = 0; k < kCameraKeyCount; ++k) {
            const TCameraKey chave = TCameraKey(k);
            // Only the two automatic flags are normalised, so any nonzero value is saved as "1".
            const bool flag = chave == TCameraKey::CKPROLUZFUNDO || chave == TCameraKey::CKEXPLUUZ;
            const QString texto = flag ? QString::fromLatin1(valores[chave] != 0 ? "1" : "0")
                                       : QString::number(valores[chave]);
            f.SetString(secao, CameraKeyName(chave), texto);
        }
    });
    // When the reload fails, the snapshot is left untouched even though the file is already
    // written.
    if (!settings.LoadCameras(kArquivoCameras) || !snapshot)
        return;
    // The saved section always converts; another section with a key missing
    // or damaged keeps its previous values instead of failing a save that
    // has already been made (the next start-up names that key).
    for (int c = 0; c < kCameraCount; ++c) {
        TCameraProps v;
        try {
            for (int k = 0; k < kCameraKeyCount; ++k)
                v[TCameraKey(k)] = settings.GetCamera(TCamera(c), TCameraKey(k));
        } catch (const ConvertError&) {
            // A section is taken whole or not at all: v is stored only after all twelve keys
            // convert.
            continue;
        }
        (*snapshot)[TCamera(c)] = v;
    }
}

} // namespace kx::cam
