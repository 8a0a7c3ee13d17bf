#pragma once
// The simulated instrument's cameras: the central and the two lateral
// cameras render the model eye where the instrument head has put it, live,
// through the same camera facility the V4L2 devices implement. Moving the
// head sideways or vertically moves the eye the other way in the pictures;
// moving it along the axis defocuses the central picture and shifts the
// profile in the lateral ones.
//
// Head axes are the virtual controller's: x to the picture's right, y up,
// z along the instrument axis away from the eye (positive: farther than
// focus), millimetres from the head's origin.
#include "SimCentral.h"
#include "SimEye.h"
#include "SimImage.h"
#include "SimInstrument.h"
#include "UBCamera.h"

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kx::sim {

struct THead {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const THead&) const = default;
};

// Where the instrument head is; read from the cameras' threads.
struct IHeadPosition {
    virtual ~IHeadPosition() = default;
    virtual THead Posicao() const = 0;
};

// A head that stays where it is put (tests, still pictures, an installation
// without the virtual controller).
class TFixedHead final : public IHeadPosition {
public:
    explicit TFixedHead(THead p = {}) : p_(p) {}
    THead Posicao() const override;
    void Move(THead p);

private:
    mutable std::mutex m_;
    THead p_;
};

enum class SimCameraKind { Central = 0, LateralD = 1, LateralS = 2 };

// Device names of the three simulated cameras, in device order (central,
// lateral of side D, lateral of side S), and the connector text of each (the
// name up to its "{"), which the camera settings CONECTORCENTRAL,
// CONECTORLATERALD and CONECTORLATERALS hold to select them (without a
// blank before the "{", so the connector survives the settings file).
QString SimCameraName(SimCameraKind kind);
QString SimCameraConnector(SimCameraKind kind);

// The eye in front of the instrument. Its decentration and defocus are its
// placement with the head at the origin; the head's position is taken from
// the provider at every frame.
class SimEyeStage {
public:
    SimEyeStage(Instrument instrument, EyeModel eye, const IHeadPosition& head);

    const Instrument& GetInstrument() const { return inst_; }
    void SetEye(const EyeModel& eye);
    EyeModel Eye() const;
    const IHeadPosition& Head() const { return head_; }

    // The eye as a camera sees it with the head at h: decentred by -h.x and
    // -h.y, defocused by +h.z.
    EyeModel EyeSeenFrom(const THead& h) const;

private:
    Instrument inst_;
    mutable std::mutex m_;
    EyeModel eye_;
    const IHeadPosition& head_;
};

struct SimCameraOptions {
    double framesPerSecond = 30.0;
    int renderThreads = 2; // threads of one central picture
};

// A lateral picture of an eye with no decentration and no defocus, moved by
// the placement: the profile is the same curve whatever the placement, so a
// live frame is the reference shifted (bilinear, edges extended) instead of
// a new render. Exact up to the interpolation and the camera noise, which
// moves with the picture.
class LateralLiveView {
public:
    explicit LateralLiveView(const Instrument& instrument);
    // The picture of eye (any placement) seen by the lateral camera of side.
    const RgbImage& Render(const EyeModel& eye, EyeSide side);

private:
    Instrument inst_;
    std::optional<EyeModel> referenceOf_;
    RgbImage reference_;
    RgbImage out_;
};

// out := src moved by (dx, dy) pixels (right and down), bilinear, the
// edges extended.
void ShiftPicture(const RgbImage& src, double dx, double dy, RgbImage& out);

// One simulated camera. Frames come at the set rate from its own thread; a
// frame that takes longer than the period delays the next one, never queues
// it.
class SimCameraDevice final : public cam::ICameraDevice {
public:
    SimCameraDevice(const SimEyeStage& stage, SimCameraKind kind, SimCameraOptions options = {});
    ~SimCameraDevice() override;

    QString Nome() const override { return SimCameraName(kind_); }
    cam::TFaixa Faixa(cam::TPropriedade p) const override;
    void Ajusta(cam::TPropriedade p, int32_t valor, bool automatico) override;
    int32_t Valor(cam::TPropriedade p) const override;
    bool Automatico(cam::TPropriedade p) const override;
    void Inicia(cam::TReceptorQuadros receptor) override;
    void Para() override;
    uint64_t QuadrosCorrompidos() const override { return 0; }

    // One frame of the eye where the head is now, exact, rendered on the
    // calling thread; not while the camera streams.
    QImage RenderFrame();
    // A frame as the stream gives it: while the head moves, up to
    // maxShiftsInRow central frames after an exact one are that frame
    // shifted by the eye's move (the stream sets the number from the cost of
    // an exact frame; see Render).
    QImage RenderLiveFrame(int maxShiftsInRow = 1);
    // Live central frames that were shifted instead of rendered.
    uint64_t ShiftedFrames() const { return shiftedFrames_; }

private:
    const RgbImage& Render(const EyeModel& eye, int maxShiftsInRow);
    QImage ToFrame(const RgbImage& picture);
    void Laco(cam::TReceptorQuadros receptor);

    const SimEyeStage& stage_;
    SimCameraKind kind_;
    SimCameraOptions options_;
    CentralRenderer central_;
    LateralLiveView lateral_;
    RgbImage picture_; // the last exact central picture
    std::optional<EyeModel> exactOf_;
    RgbImage shifted_;
    int shiftsInRow_ = 0;
    double exactMs_ = 0.0; // wall time of the last exact central frame
    std::atomic<uint64_t> shiftedFrames_{0};
    uint64_t frame_ = 0;

    mutable std::mutex m_;
    std::array<int32_t, cam::kPropriedades> valores_{};
    std::array<bool, cam::kPropriedades> auto_{};
    std::condition_variable acorda_;
    bool parar_ = false;
    std::thread laco_;
};

// The three simulated cameras as a camera facility.
class SimCameraFacility final : public cam::ICameraFacility {
public:
    SimCameraFacility(const SimEyeStage& stage, SimCameraOptions options = {});
    QStringList NomesDispositivos() override;
    std::unique_ptr<cam::ICameraDevice> Abre(const QString& nome) override;

private:
    const SimEyeStage& stage_;
    SimCameraOptions options_;
};

} // namespace kx::sim
