#include "SimCameras.h"

#include "SimLateral.h"
#include "UBErrors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kx::sim {

namespace {

using cam::TFaixa;
using cam::TPropriedade;

// The ranges of a common USB camera; the new installation's camera settings
// lie inside them.
constexpr std::array<TFaixa, cam::kPropriedades> kFaixas = {{
    {true, 0, 255, 1, 128, false},      // brightness
    {true, 0, 95, 1, 32, false},        // contrast
    {true, -2000, 2000, 1, 0, false},   // hue
    {true, 0, 100, 1, 64, false},       // saturation
    {true, 0, 7, 1, 3, false},          // sharpness
    {true, 100, 300, 1, 100, false},    // gamma
    {true, 2800, 6500, 10, 4600, true}, // white balance temperature
    {true, 0, 2, 1, 1, false},          // backlight compensation
    {true, 0, 100, 1, 0, false},        // gain
    {true, 1, 10000, 1, 156, true},     // exposure
}};

struct Names {
    const char* name;
    const char* connector;
};
// No blank before the "{": the settings files trim their values, so a
// connector ending in a blank could not be stored.
constexpr std::array<Names, 3> kNames = {{
    {"Câmera Central KESTRAX{sim:central}", "Câmera Central KESTRAX"},
    {"Câmera Lateral KESTRAX{sim:lateral-d}", "Câmera Lateral KESTRAX"},
    {"Câmera Lateral 2 KESTRAX{sim:lateral-s}", "Câmera Lateral 2 KESTRAX"},
}};

size_t KindIndex(SimCameraKind kind)
{
    const int i = int(kind);
    if (i < 0 || i >= int(kNames.size()))
        throw Error(QStringLiteral("Câmera simulada inválida (%1).").arg(i));
    return size_t(i);
}

// Placement only: what the lateral reference does not depend on.
EyeModel WithoutPlacement(EyeModel e)
{
    e.decenterXMm = 0.0;
    e.decenterYMm = 0.0;
    e.defocusMm = 0.0;
    return e;
}

// How far the eye may have moved since the last exact central frame for a
// live frame to be that frame shifted.
constexpr double kShiftLimitMm = 0.5;
constexpr double kShiftDefocusLimitMm = 0.05;
constexpr int kMaxShiftsInRow = 3;

} // namespace

THead TFixedHead::Posicao() const
{
    const std::lock_guard lock(m_);
    return p_;
}

void TFixedHead::Move(THead p)
{
    const std::lock_guard lock(m_);
    p_ = p;
}

QString SimCameraName(SimCameraKind kind)
{
    return QString::fromUtf8(kNames[KindIndex(kind)].name);
}

QString SimCameraConnector(SimCameraKind kind)
{
    return QString::fromUtf8(kNames[KindIndex(kind)].connector);
}

// ---- the eye in front of the instrument ----

SimEyeStage::SimEyeStage(Instrument instrument, EyeModel eye, const IHeadPosition& head)
    : inst_(std::move(instrument)), eye_(eye), head_(head)
{
}

void SimEyeStage::SetEye(const EyeModel& eye)
{
    const std::lock_guard lock(m_);
    eye_ = eye;
}

EyeModel SimEyeStage::Eye() const
{
    const std::lock_guard lock(m_);
    return eye_;
}

EyeModel SimEyeStage::EyeSeenFrom(const THead& h) const
{
    EyeModel e = Eye();
    e.decenterXMm -= h.x;
    e.decenterYMm -= h.y;
    e.defocusMm += h.z;
    return e;
}

// ---- lateral live view ----

LateralLiveView::LateralLiveView(const Instrument& instrument) : inst_(instrument) {}

const RgbImage& LateralLiveView::Render(const EyeModel& eye, EyeSide side)
{
    EyeModel key = WithoutPlacement(eye);
    key.eye = side;
    if (!referenceOf_ || *referenceOf_ != key) {
        reference_ = RenderLateral(inst_, key, 2);
        referenceOf_ = key;
    }
    const LateralScale scale = LateralScaleOf(inst_, side);
    // Defocus moves the apex away from the instrument, a vertical
    // decentration moves the profile up; a sideways one is along the line of
    // sight and does not show.
    const double dx = -scale.towardsInstrument * eye.defocusMm / scale.mmPerPixelX;
    const double dy = -eye.decenterYMm / scale.mmPerPixelY;
    ShiftPicture(reference_, dx, dy, out_);
    return out_;
}

void ShiftPicture(const RgbImage& src, double dx, double dy, RgbImage& out)
{
    const int w = src.width;
    const int h = src.height;
    if (out.width != w || out.height != h)
        out = RgbImage(w, h);
    if (w == 0 || h == 0)
        return;
    const double fx = std::floor(std::clamp(dx, -4.0 * w, 4.0 * w));
    const double fy = std::floor(std::clamp(dy, -4.0 * h, 4.0 * h));
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    // Weights in 1/256 so the inner loop stays in integers; wx1 and wy1 are
    // the weights of the source pixel to the left and above.
    const int wx1 = std::clamp(static_cast<int>(std::lround((dx - fx) * 256.0)), 0, 256);
    const int wy1 = std::clamp(static_cast<int>(std::lround((dy - fy) * 256.0)), 0, 256);
    const int wx0 = 256 - wx1;
    const int wy0 = 256 - wy1;
    std::vector<int> col0(static_cast<size_t>(w)), col1(static_cast<size_t>(w));
    for (int c = 0; c < w; ++c) {
        col0[static_cast<size_t>(c)] = std::clamp(c - ix, 0, w - 1) * 3;
        col1[static_cast<size_t>(c)] = std::clamp(c - ix - 1, 0, w - 1) * 3;
    }
    for (int r = 0; r < h; ++r) {
        const uint8_t* s0 = src.Pixel(0, std::clamp(r - iy, 0, h - 1));
        const uint8_t* s1 = src.Pixel(0, std::clamp(r - iy - 1, 0, h - 1));
        uint8_t* d = out.Pixel(0, r);
        for (int c = 0; c < w; ++c) {
            const int a = col0[static_cast<size_t>(c)];
            const int b = col1[static_cast<size_t>(c)];
            for (int k = 0; k < 3; ++k) {
                const int top = wx0 * s0[a + k] + wx1 * s0[b + k];
                const int bottom = wx0 * s1[a + k] + wx1 * s1[b + k];
                d[3 * c + k] = static_cast<uint8_t>((wy0 * top + wy1 * bottom + 32768) >> 16);
            }
        }
    }
}

// ---- one simulated camera ----

SimCameraDevice::SimCameraDevice(const SimEyeStage& stage, SimCameraKind kind, SimCameraOptions options)
    : stage_(stage), kind_(kind), options_(options), central_(stage.GetInstrument()), lateral_(stage.GetInstrument())
{
    KindIndex(kind);
    if (!(options_.framesPerSecond > 0.0 && options_.framesPerSecond <= 1000.0))
        throw Error(QStringLiteral("Taxa de quadros inválida para a câmera simulada: %1.").arg(options_.framesPerSecond));
    for (int i = 0; i < cam::kPropriedades; ++i) {
        valores_[size_t(i)] = kFaixas[size_t(i)].padrao;
        auto_[size_t(i)] = kFaixas[size_t(i)].temAutomatico;
    }
}

SimCameraDevice::~SimCameraDevice()
{
    Para();
}

cam::TFaixa SimCameraDevice::Faixa(TPropriedade p) const
{
    return kFaixas.at(size_t(int(p)));
}

void SimCameraDevice::Ajusta(TPropriedade p, int32_t valor, bool automatico)
{
    const TFaixa& f = kFaixas.at(size_t(int(p)));
    const std::lock_guard lock(m_);
    auto_[size_t(int(p))] = automatico && f.temAutomatico;
    if (!auto_[size_t(int(p))])
        valores_[size_t(int(p))] = std::clamp(valor, f.minimo, f.maximo);
}

int32_t SimCameraDevice::Valor(TPropriedade p) const
{
    const std::lock_guard lock(m_);
    return valores_.at(size_t(int(p)));
}

bool SimCameraDevice::Automatico(TPropriedade p) const
{
    const std::lock_guard lock(m_);
    return auto_.at(size_t(int(p)));
}

QImage SimCameraDevice::RenderFrame()
{
    return ToFrame(Render(stage_.EyeSeenFrom(stage_.Head().Posicao()), 0));
}

QImage SimCameraDevice::RenderLiveFrame(int maxShiftsInRow)
{
    return ToFrame(Render(stage_.EyeSeenFrom(stage_.Head().Posicao()), maxShiftsInRow));
}

const RgbImage& SimCameraDevice::Render(const EyeModel& eye, int maxShiftsInRow)
{
    if (kind_ != SimCameraKind::Central)
        return lateral_.Render(eye, kind_ == SimCameraKind::LateralD ? EyeSide::Right : EyeSide::Left);
    // While the head moves, live frames after an exact one are that frame
    // shifted by the eye's move: a new placement costs a full trace of the
    // picture, the shift a fraction of that. The reflex of a shifted frame
    // is off by about 7 % of the move since the last exact frame (the LED is
    // at a finite distance), about 1.2 px per frame of shift at the
    // controller's top speed; a head at rest always gets exact frames.
    if (shiftsInRow_ < maxShiftsInRow && exactOf_ && eye != *exactOf_ &&
        WithoutPlacement(eye) == WithoutPlacement(*exactOf_) &&
        std::fabs(eye.decenterXMm - exactOf_->decenterXMm) <= kShiftLimitMm &&
        std::fabs(eye.decenterYMm - exactOf_->decenterYMm) <= kShiftLimitMm &&
        std::fabs(eye.defocusMm - exactOf_->defocusMm) <= kShiftDefocusLimitMm) {
        const double f = stage_.GetInstrument().mmPerPixel;
        ShiftPicture(picture_, (eye.decenterXMm - exactOf_->decenterXMm) / f,
                     -(eye.decenterYMm - exactOf_->decenterYMm) / f, shifted_);
        ++shiftsInRow_;
        ++shiftedFrames_;
        return shifted_;
    }
    const auto start = std::chrono::steady_clock::now();
    central_.Render(eye, ++frame_, picture_, options_.renderThreads);
    exactMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    exactOf_ = eye;
    shiftsInRow_ = 0;
    return picture_;
}

QImage SimCameraDevice::ToFrame(const RgbImage& picture)
{
    QImage frame(picture.width, picture.height, QImage::Format_RGB888);
    int32_t brilho = 0, contraste = 0;
    {
        const std::lock_guard lock(m_);
        brilho = valores_[size_t(TPropriedade::Brilho)] - kFaixas[size_t(TPropriedade::Brilho)].padrao;
        contraste = valores_[size_t(TPropriedade::Contraste)];
    }
    const int32_t contrastePadrao = kFaixas[size_t(TPropriedade::Contraste)].padrao;
    std::array<uint8_t, 256> lut{};
    for (int v = 0; v < 256; ++v)
        lut[size_t(v)] = static_cast<uint8_t>(std::clamp(
            static_cast<int>(std::lround((v - 128) * double(contraste) / contrastePadrao + 128 + brilho)), 0, 255));
    const bool identidade = brilho == 0 && contraste == contrastePadrao;
    const size_t linha = static_cast<size_t>(picture.width) * 3;
    for (int r = 0; r < picture.height; ++r) {
        const uint8_t* s = picture.Pixel(0, r);
        uint8_t* d = frame.scanLine(r);
        if (identidade) {
            std::memcpy(d, s, linha);
        } else {
            for (size_t i = 0; i < linha; ++i)
                d[i] = lut[s[i]];
        }
    }
    return frame;
}

void SimCameraDevice::Inicia(cam::TReceptorQuadros receptor)
{
    if (laco_.joinable())
        return;
    {
        const std::lock_guard lock(m_);
        parar_ = false;
    }
    laco_ = std::thread([this, r = std::move(receptor)]() mutable { Laco(std::move(r)); });
}

void SimCameraDevice::Para()
{
    {
        const std::lock_guard lock(m_);
        parar_ = true;
    }
    acorda_.notify_all();
    if (laco_.joinable())
        laco_.join();
}

void SimCameraDevice::Laco(cam::TReceptorQuadros receptor)
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options_.framesPerSecond));
    auto next = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_);
            if (acorda_.wait_until(lock, next, [this] { return parar_; }))
                return;
        }
        // An exact central frame that takes n frame periods is followed by
        // up to n shifted ones (at least 1, at most kMaxShiftsInRow), so
        // a moving head keeps the camera's rate on a busy processor.
        const double periodMs = 1000.0 / options_.framesPerSecond;
        const int shifts = std::clamp(static_cast<int>(std::ceil(exactMs_ / periodMs)), 1, kMaxShiftsInRow);
        QImage frame;
        try {
            frame = RenderLiveFrame(shifts);
        } catch (const std::exception& e) {
            if (receptor.terminou)
                receptor.terminou(QStringLiteral("A câmera simulada \"%1\" parou: %2").arg(Nome(), QString::fromUtf8(e.what())));
            return;
        }
        if (receptor.quadro)
            receptor.quadro(std::move(frame));
        // A late frame moves the schedule instead of bunching the next ones.
        next = std::max(next + period, Clock::now());
    }
}

// ---- facility ----

SimCameraFacility::SimCameraFacility(const SimEyeStage& stage, SimCameraOptions options)
    : stage_(stage), options_(options)
{
}

QStringList SimCameraFacility::NomesDispositivos()
{
    QStringList names;
    for (size_t i = 0; i < kNames.size(); ++i)
        names << SimCameraName(SimCameraKind(i));
    return names;
}

std::unique_ptr<cam::ICameraDevice> SimCameraFacility::Abre(const QString& nome)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (SimCameraName(SimCameraKind(i)) == nome)
            return std::make_unique<SimCameraDevice>(stage_, SimCameraKind(i), options_);
    }
    throw Error(QStringLiteral("A câmera \"%1\" não foi encontrada.").arg(nome));
}

} // namespace kx::sim
