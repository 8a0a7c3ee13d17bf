#pragma once
// The cameras of the capture screen and their picture settings: which device
// is central, lateral S and lateral D by the connector settings, the values of
// a section of "ConfigCameras.ini" put on a camera, and a section saved.
#include "UBCamera.h"

#include "UBConstantes.h"

#include <QStringList>

#include <memory>

namespace kx {
class TBIniSettings;
}

namespace kx::cam {

// At least three video devices are needed to open any camera.
inline constexpr int kCamerasNecessarias = 3;
bool CamerasPresentes(const QStringList& nomesDispositivos);

// Device indices by connector: a device matches when the text before the
// first "{" of its name equals the connector setting exactly (a trailing
// blank included); no match gives device 0.
struct TDispositivosCameras {
    int central = 0;
    int lateralS = 0;
    int lateralD = 0;
    bool operator==(const TDispositivosCameras&) const = default;
};
TDispositivosCameras ResolveDispositivos(const QStringList& nomesDispositivos, const QString& conectorCentral,
                                         const QString& conectorLateralS, const QString& conectorLateralD);

// The section a lateral camera's settings belong to: CAMERALATERAL while it
// runs on lateral device D, else CAMERALATERAL1.
TCamera SecaoDaLateral(int dispositivo, const TDispositivosCameras& d);

// What the camera panel's "Padrão" puts on the track bars: brightness 0,
// contrast 36, hue 0, saturation 64, sharpness 3, gamma 100, white balance
// 4600 automatic, back-light 1, gain 0, exposure -6 manual.
TCameraProps ValoresPadraoPainel();

// The values of a section put on a camera as the capture screen opens it:
// brightness, contrast, hue, saturation, sharpness, gamma (only with
// comGama: the second lateral camera), white balance (automatic when
// CKPROLUZFUNDO is 1), gain, exposure (automatic when CKEXPLUUZ is 1).
// Back-light compensation is left as the device has it.
void AplicaConfiguracao(TBCamera& camera, const TCameraProps& valores, bool comGama);

// The cameras of the capture screen, opened as it opens them for a screen
// role (1 right eye, 0 left eye, 2 calibration): with fewer than three
// devices none; otherwise the central camera with CAMERACENTRAL, and for
// role 1 the lateral camera on device D with CAMERALATERAL, for roles 0 and
// 2 on device S with CAMERALATERAL1 (gamma too), for other roles none. The
// cameras are not started: the screen connects its frame handlers first.
// Throws kx::Error when a device cannot be opened.
struct TCamerasCaptura {
    TDispositivosCameras dispositivos;
    std::unique_ptr<TBCamera> central;
    std::unique_ptr<TBCamera> lateral;
    int dispositivoLateral = -1;
    TCamera secaoLateral = TCamera::Lateral;
};
TCamerasCaptura AbreCamerasCaptura(ICameraFacility& facility, const TInfosQX& infos, const TConfigCameras& config,
                                   int papel);

// One section as loaded: LoadCameras(5) on the store, then its twelve keys.
// Throws kx::ConvertError naming the key that is absent or no integer.
TCameraProps LeConfiguracaoCamera(TBIniSettings& settings, TCamera camera);

// The panel's save: makes the camera file current (LoadConeType(5)), writes
// the twelve keys of the section as decimal texts, the flags as "1" or "0",
// in one replace of the file under the installation's settings lock (other
// keys, sections, comments and the file's line ending stay), then loads the
// camera keys again and, when snapshot is given, refreshes it (a section
// with a key that does not convert keeps its previous snapshot values).
// Throws kx::Error naming the file when it cannot be written.
void GravaConfiguracaoCamera(TBIniSettings& settings, TCamera camera, const TCameraProps& valores,
                             TConfigCameras* snapshot);

} // namespace kx::cam
