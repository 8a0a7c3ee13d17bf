// The simulated cameras against the simulator's own truth: the corneal reflex
// moves against the head by the picture scale, defocus follows the focus
// axis, the lateral live view matches a full render, and a slow consumer
// drops frames instead of queueing them.
#include "SimCameras.h"
#include "SimLateral.h"
#include "SimScene.h"
#include "TestFrames.h"
#include "UBConfigCameras.h"
#include "UBAlertService.h"
#include "UBErrors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kx::cam::test {
namespace {

using sim::EyeModel;
using sim::SimCameraDevice;
using sim::SimCameraKind;
using sim::THead;

// Shared eye for every test: EyeModel::Sphere(7.8) with noise switched off and a small decentring.
// Each test builds its stage from this function, so renders at one head position can be compared
// pixel for pixel across devices and stages.
EyeModel Eye()
{
    EyeModel e = EyeModel::Sphere(7.8);
    // The exact comparisons below depend on zero noise: LiveCentralFrames expects a MaxDifference
    // of 0 against a separately rendered frame, and the brightness test compares every byte with
    // one frame taken earlier.
    e.noise = 0.0;
    e.decenterXMm = 0.15; // not quite centred with the head at its origin
    e.decenterYMm = -0.1;
    return e;
}

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Centre of the saturated pixels: the reflex of the central LED.
std::optional<Point> SaturatedCentroid(const QImage& f)
{
    // A pixel counts only when all three channels are at least 250, so a bright but coloured area
    // is left out. The result is the plain mean of the counted coordinates: pixels at (10, 5) and
    // (12, 5) give (11, 5). Frames are read as three bytes per pixel.
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int y = 0; y < f.height(); ++y) {
        const uchar* p = f.constScanLine(y);
        for (int x = 0; x < f.width(); ++x) {
            if (std::min({p[3 * x], p[3 * x + 1], p[3 * x + 2]}) >= 250) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    // With no saturated pixel this returns nullopt instead of dividing by zero. Every caller
    // asserts on it, so a reflex that leaves the picture fails the test there.
    if (n == 0)
        return std::nullopt;
    return Point{sx / n, sy / n};
}

// Takes the truth from the simulator's scene rather than from a camera: the reflex of the eye as
// the instrument sees it from head h, in millimetres, converted to pixels with the instrument's
// mmPerPixel.
Point TrueReflex(const sim::SimEyeStage& stage, const THead& head)
{
    const sim::Scene scene(stage.GetInstrument(), stage.EyeSeenFrom(head));
    const auto r = scene.Reflex();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    EXPECT_TRUE(r.has_value());
    const sim::PictureScale s{stage.GetInstrument().mmPerPixel};
    return {s.ToPixelX(r->x), s.ToPixelY(r->y)};
}

double Grey(const QImage& f, int x, int y)
{
    // Luma with the BT.601 weights on an RGB888 pixel; x and y are not checked against the
    // picture's bounds.
    const uchar* p = f.constScanLine(y) + 3 * x;
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Same reading for the simulator's own image type, so RimEdge can be instantiated for the live
// QImage and for the full render alike.
double Grey(const sim::RgbImage& f, int x, int y)
{
    return f.Grey(x, y);
}

// Where the bright corneal rim meets the dark background along row y,
// coming from the instrument's side: +1 from the right, -1 from the left.
template <typename Picture>
double RimEdge(const Picture& f, int width, int y, int fromSide)
{
    // Grey 100 is the threshold between the dark background and the bright rim.
    const double level = 100.0;
    // c walks inward from the chosen side and next is one column further in. The bound k + 1 <
    // width keeps next inside the row; coming from the right, the last pair is columns 1 and 0.
    // The first dark-to-bright step is interpolated linearly: from the right with width 640, grey
    // 80 at 639 and 120 at 638 gives 639 - 20 / 40 = 638.5.
    for (int k = 0; k + 1 < width; ++k) {
        const int c = fromSide > 0 ? width - 1 - k : k;
        const int next = c - fromSide;
        const double a = Grey(f, c, y), b = Grey(f, next, y);
        if (a < level && b >= level)
            return c + (next - c) * (level - a) / (b - a);
    }
    // Returns NaN when the row never crosses the level; the lateral test asserts on this before
    // comparing.
    return std::nan("");
}

// Mean squared difference between horizontal neighbours in the ring area.
double Sharpness(const QImage& f)
{
    double sum = 0.0;
    int n = 0;
    // Fixed window of 200 rows by 240 columns, which is 48000 differences. x + 1 reaches column
    // 440, so the frame must be wider than that. Blur flattens neighbour differences, so a lower
    // value means a softer picture.
    for (int y = 140; y < 340; ++y) {
        for (int x = 200; x < 440; ++x) {
            const double d = Grey(f, x + 1, y) - Grey(f, x, y);
            sum += d * d;
            ++n;
        }
    }
    return sum / n;
}

TEST(SimCameras, TheReflexMovesAgainstTheHeadByThePictureScale)
{
    // The stage reads the head through this object, so moving it changes what later RenderFrame
    // calls show without rebuilding the camera.
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    SimCameraDevice central(stage, SimCameraKind::Central);
    const double f = stage.GetInstrument().mmPerPixel;

    // Reference position with the head at its origin; the shifts below are measured from it.
    const auto atOrigin = SaturatedCentroid(central.RenderFrame());
    ASSERT_TRUE(atOrigin.has_value());
    const std::vector<THead> moves = {{0.4, 0.0, 0.0}, {-0.3, 0.25, 0.0}, {0.0, -0.5, 0.0}, {0.2, 0.2, 0.4}};
    for (const THead& h : moves) {
        SCOPED_TRACE(testing::Message() << "head " << h.x << ", " << h.y << ", " << h.z);
        head.Move(h);
        const auto seen = SaturatedCentroid(central.RenderFrame());
        ASSERT_TRUE(seen.has_value());
        const Point truth = TrueReflex(stage, h);
        // Within 0.35 px of the scene's own reflex for every move, including the one with a focus
        // offset.
        EXPECT_NEAR(seen->x, truth.x, 0.35);
        EXPECT_NEAR(seen->y, truth.y, 0.35);
        // The camera rides on the head: the eye goes the other way, rows
        // counted downwards.
        const double dx = seen->x - atOrigin->x;
        const double dy = seen->y - atOrigin->y;
        // An unmoved axis is skipped, because its sign test would read 0 < 0 and its tolerance
        // would be zero. For the magnitude: were f 0.02 mm per pixel, a 0.4 mm move would need a
        // shift of 20 px, within 2 px.
        if (h.x != 0.0) {
            EXPECT_LT(dx * h.x, 0.0);
            EXPECT_NEAR(std::fabs(dx), std::fabs(h.x) / f, 0.1 * std::fabs(h.x) / f);
        }
        if (h.y != 0.0) {
            EXPECT_GT(dy * h.y, 0.0);
            EXPECT_NEAR(std::fabs(dy), std::fabs(h.y) / f, 0.1 * std::fabs(h.y) / f);
        }
    }
}

TEST(SimCameras, DefocusGrowsWithTheFocusOffset)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    SimCameraDevice central(stage, SimCameraKind::Central);
    // Starts far above any sharpness, so the first, in-focus position always passes. Each further
    // step away must then be strictly softer than the one before.
    double previous = 1e300;
    for (const double z : {0.0, 0.5, 1.0, 2.0}) {
        SCOPED_TRACE(z);
        head.Move({0.0, 0.0, z});
        const double s = Sharpness(central.RenderFrame());
        EXPECT_LT(s, previous);
        previous = s;
    }
    // Either way along the axis.
    head.Move({0.0, 0.0, -1.0});
    const double nearer = Sharpness(central.RenderFrame());
    head.Move({0.0, 0.0, 0.0});
    EXPECT_LT(nearer, Sharpness(central.RenderFrame()));
}

TEST(SimCameras, LiveCentralFramesShiftOnlyBetweenExactOnesWhileTheHeadMoves)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    SimCameraDevice live(stage, SimCameraKind::Central);
    // Renders on a separate stage with its own still head and the same instrument and eye, so the
    // live device's last frame and its counter are untouched.
    const auto exactAt = [&](const THead& h) {
        sim::TFixedHead still(h);
        const sim::SimEyeStage other(stage.GetInstrument(), Eye(), still);
        return SimCameraDevice(other, SimCameraKind::Central).RenderFrame();
    };
    struct Step {
        THead head;
        bool shifted;
    };
    const std::vector<Step> steps = {
        {{0.0, 0.0, 0.0}, false},   // the first frame
        {{0.0, 0.0, 0.0}, false},   // at rest
        {{0.2, -0.1, 0.0}, true},   // moved: the last exact frame shifted
        {{0.2, -0.1, 0.0}, false},  // never two shifted frames in a row
        {{0.3, -0.1, 0.02}, true},  // a small focus move is shifted too
        {{0.3, -0.1, 0.3}, false},  // a larger one changes the blur
        {{1.0, -0.1, 0.3}, false},  // too far for a shift
        {{1.1, 0.0, 0.3}, true},
    };
    // Running total that the device's ShiftedFrames must match after every step.
    uint64_t shifted = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "head " << s.head.x << ", " << s.head.y << ", " << s.head.z);
        head.Move(s.head);
        const QImage frame = live.RenderLiveFrame();
        shifted += s.shifted ? 1 : 0;
        EXPECT_EQ(live.ShiftedFrames(), shifted);
        const auto seen = SaturatedCentroid(frame);
        ASSERT_TRUE(seen.has_value());
        const Point truth = TrueReflex(stage, s.head);
        if (s.shifted) {
            EXPECT_NEAR(seen->x, truth.x, 1.5);
            EXPECT_NEAR(seen->y, truth.y, 1.5);
        } else {
            EXPECT_EQ(MaxDifference(frame, exactAt(s.head)), 0);
        }
    }
}

TEST(SimCameras, TheLateralLiveViewMatchesAFullRender)
{
    // The instrument is kept so that RenderLateral can draw the same eye directly.
    const sim::Instrument inst = sim::Instrument::NewInstallation();
    sim::TFixedHead head;
    const sim::SimEyeStage stage(inst, Eye(), head);
    struct Case {
        SimCameraKind kind;
        THead head;
    };
    const std::vector<Case> cases = {
        {SimCameraKind::LateralD, {0.0, 0.0, 0.0}},  {SimCameraKind::LateralD, {0.0, 0.0, 0.8}},
        {SimCameraKind::LateralD, {0.3, 0.4, -0.6}}, {SimCameraKind::LateralS, {0.0, 0.0, 0.8}},
        {SimCameraKind::LateralS, {0.0, -0.3, 1.3}},
    };
    // Edge of the rim for the D camera with the head at its origin. The first case fills it, and
    // the later D cases measure focus moves from it, so that case must stay first. Zero stands for
    // not yet measured.
    double edgeAtFocusD = 0.0;
    for (const Case& c : cases) {
        const bool right = c.kind == SimCameraKind::LateralD;
        SCOPED_TRACE(testing::Message() << (right ? "D" : "S") << " head " << c.head.x << ", " << c.head.y << ", "
                                        << c.head.z);
        head.Move(c.head);
        // A new device for each case, so nothing from the previous head position is carried over.
        SimCameraDevice lateral(stage, c.kind);
        const QImage live = lateral.RenderFrame();
        // The eye as placed from this head, with its side set from the camera kind, is what
        // RenderLateral draws independently of the device.
        EyeModel placed = stage.EyeSeenFrom(c.head);
        placed.eye = right ? sim::EyeSide::Right : sim::EyeSide::Left;
        const sim::RgbImage full = sim::RenderLateral(inst, placed);
        const int side = right ? 1 : -1;
        // The apex row of the eye, where the rim is sharpest.
        const int apexRow = int(std::lround(239.5 - placed.decenterYMm / sim::LateralScaleOf(inst, placed.eye).mmPerPixelY));
        // The edge must agree within 0.3 px at the apex and 60 rows above and below it.
        for (const int row : {apexRow, apexRow - 60, apexRow + 60}) {
            const double a = RimEdge(live, live.width(), row, side);
            const double b = RimEdge(full, full.width, row, side);
            ASSERT_FALSE(std::isnan(a) || std::isnan(b)) << row;
            EXPECT_NEAR(a, b, 0.3) << row;
        }
        const double edge = RimEdge(live, live.width(), apexRow, side);
        const double fx = sim::LateralScaleOf(inst, placed.eye).mmPerPixelX;
        if (right && c.head == THead{})
            edgeAtFocusD = edge;
        // Moving the head by z along the focus axis moves the right rim by z over the horizontal
        // scale, towards smaller columns for a positive z.
        if (right && c.head.z != 0.0 && edgeAtFocusD != 0.0)
            EXPECT_NEAR(edge - edgeAtFocusD, -c.head.z / fx, 0.3); // away from the instrument at the right
    }
}

// The facility lists its names in the order of SimCameraKind, so index i is kind i. Opening takes
// a name; the connector string on its own throws Error.
TEST(SimCameras, ThreeNamedDevicesWhoseConnectorsSelectThem)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    sim::SimCameraFacility facility(stage);
    const QStringList names = facility.NomesDispositivos();
    ASSERT_EQ(names.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto kind = SimCameraKind(i);
        EXPECT_EQ(names[i], sim::SimCameraName(kind));
        EXPECT_EQ(ConectorDoNome(names[i]), sim::SimCameraConnector(kind));
        // A settings value keeps no blank at its ends.
        EXPECT_EQ(sim::SimCameraConnector(kind), sim::SimCameraConnector(kind).trimmed());
        // Opening by name returns the device of that name.
        EXPECT_EQ(facility.Abre(names[i])->Nome(), names[i]);
    }
    EXPECT_THROW(facility.Abre(sim::SimCameraConnector(SimCameraKind::Central)), Error);
}

// The simulated facility with its last devices hidden.
class FewerDevices final : public ICameraFacility {
public:
    FewerDevices(ICameraFacility& all, int count) : all_(all), count_(count) {}
    // mid(0, count) keeps the first count names in facility order, while Abre still forwards any
    // name, so only the listing narrows. With count 2 the LateralS name is the one hidden.
    QStringList NomesDispositivos() override { return all_.NomesDispositivos().mid(0, count_); }
    std::unique_ptr<ICameraDevice> Abre(const QString& nome) override { return all_.Abre(nome); }

private:
    ICameraFacility& all_;
    int count_;
};

// The role selects the lateral camera and the configuration section whose settings it gets. The
// central camera opens every time, is not streaming, and takes Brilho from the config but keeps
// Gama at 100.
TEST(SimCameras, TheCaptureScreenOpensItsCamerasByConnectorAndRole)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    sim::SimCameraFacility facility(stage);
    TInfosQX infos;
    infos.CONECTORCENTRAL = sim::SimCameraConnector(SimCameraKind::Central);
    infos.CONECTORLATERALD = sim::SimCameraConnector(SimCameraKind::LateralD);
    infos.CONECTORLATERALS = sim::SimCameraConnector(SimCameraKind::LateralS);
    TConfigCameras config;
    // Brightness and gamma differ by c, so the test can tell which section's settings reached
    // which camera.
    for (int c = 0; c < kCameraCount; ++c) {
        TCameraProps& v = config[TCamera(c)];
        v.BRILHO = 100 + c;
        v.CONTRASTE = 30;
        v.SATURACAO = 60;
        v.NITIDEZ = 2;
        v.GAMA = 150 + c;
        v.PROPBRANCO = 5000;
        // Only section 1 asks for automatic white balance, so the Automatico check below holds
        // true for that section and false for the others.
        v.CKPROLUZFUNDO = c == 1 ? 1 : 0;
        v.COMLUZFUNDO = 2;
        v.GANHO = 10;
        v.EXPOLUZ = 300;
        v.CKEXPLUUZ = 0;
    }
    struct Case {
        int role;
        std::optional<SimCameraKind> lateral;
        TCamera section;
    };
    // Role 1 takes LateralD with section Lateral, roles 0 and 2 take LateralS with section
    // Lateral1, and role 3 opens no lateral camera.
    const std::vector<Case> cases = {
        {1, SimCameraKind::LateralD, TCamera::Lateral},
        {0, SimCameraKind::LateralS, TCamera::Lateral1},
        {2, SimCameraKind::LateralS, TCamera::Lateral1},
        {3, std::nullopt, TCamera::Lateral},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        ScopedAlertCapture alerts;
        const TCamerasCaptura cams = AbreCamerasCaptura(facility, infos, config, c.role);
        // The same device indices are expected in every role.
        EXPECT_EQ(cams.dispositivos, (TDispositivosCameras{0, 2, 1}));
        ASSERT_TRUE(cams.central);
        EXPECT_EQ(cams.central->Nome(), sim::SimCameraName(SimCameraKind::Central));
        EXPECT_EQ(cams.central->Dispositivo().Valor(TPropriedade::Brilho), 100);
        EXPECT_EQ(cams.central->Dispositivo().Valor(TPropriedade::Gama), 100); // not set: the device's default
        EXPECT_FALSE(cams.central->Streaming());
        ASSERT_EQ(bool(cams.lateral), c.lateral.has_value());
        if (c.lateral) {
            const TCameraProps& v = config[c.section];
            EXPECT_EQ(cams.lateral->Nome(), sim::SimCameraName(*c.lateral));
            EXPECT_EQ(cams.secaoLateral, c.section);
            EXPECT_EQ(cams.lateral->Dispositivo().Valor(TPropriedade::Brilho), v.BRILHO);
            // Gamma reaches the lateral camera only from section Lateral1; with section Lateral it
            // stays at 100.
            EXPECT_EQ(cams.lateral->Dispositivo().Valor(TPropriedade::Gama), c.section == TCamera::Lateral1 ? v.GAMA : 100);
            EXPECT_EQ(cams.lateral->Dispositivo().Automatico(TPropriedade::BalancoBranco), v.CKPROLUZFUNDO == 1);
            EXPECT_EQ(cams.lateral->Dispositivo().Valor(TPropriedade::CompensacaoLuzFundo), 1); // never set on opening
        }
        // No role may raise an alert, so every setting in config must be accepted.
        EXPECT_TRUE(alerts.Texts().isEmpty());
    }
    // With the third name hidden, neither camera opens, even for role 1, whose central and
    // LateralD names are both still listed.
    FewerDevices two(facility, 2);
    const TCamerasCaptura none = AbreCamerasCaptura(two, infos, config, 1);
    EXPECT_FALSE(none.central);
    EXPECT_FALSE(none.lateral);
}

TEST(SimCameras, BrightnessAndContrastChangeThePicture)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    SimCameraDevice central(stage, SimCameraKind::Central);
    // Taken at the device's default brightness and contrast. The last case, 128 and 32, maps every
    // byte to itself, which checks that those are the settings this reference was taken with.
    const QImage before = central.RenderFrame(); // no noise: every frame is the same
    struct Case {
        int32_t brightness;
        int32_t contrast;
        // A captureless lambda converts to this plain function pointer.
        int (*expected)(int);
    };
    // Brightness adds its offset from 128, and contrast scales the distance from 128 by contrast
    // over 32, clamped to 0..255. At contrast 64 a byte of 200 becomes 128 + 144 = 272, clamped to
    // 255; at brightness 100 a byte of 20 becomes 0.
    const std::vector<Case> cases = {
        {148, 32, [](int b) { return std::min(255, b + 20); }},
        {100, 32, [](int b) { return std::max(0, b - 28); }},
        {128, 64, [](int b) { return std::clamp(128 + 2 * (b - 128), 0, 255); }},
        {128, 32, [](int b) { return b; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.contrast);
        // Both controls are set in every case, so whatever earlier cases left on the device does
        // not matter.
        central.Ajusta(TPropriedade::Brilho, c.brightness, false);
        central.Ajusta(TPropriedade::Contraste, c.contrast, false);
        const QImage after = central.RenderFrame();
        int wrong = 0;
        for (int y = 0; y < before.height(); ++y) {
            const uchar* p = before.constScanLine(y);
            const uchar* q = after.constScanLine(y);
            // Counts every channel byte, not pixels.
            for (int x = 0; x < before.width() * 3; ++x)
                wrong += q[x] != c.expected(p[x]);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(SimCameras, ASlowConsumerDropsFramesInsteadOfQueueingThem)
{
    sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), Eye(), head);
    sim::SimCameraOptions fast;
    // At 120 frames per second a frame comes about every 8.3 ms, while the handler sleeps 60 ms,
    // so several frames are produced during each delivery.
    fast.framesPerSecond = 120.0;
    TBCamera camera(std::make_unique<SimCameraDevice>(stage, SimCameraKind::Central, fast));
    std::vector<quint64> numbers;
    // The handler runs when the event loop, pumped by WaitFor, dispatches the signal. n is the
    // frame number, so a skipped number shows a dropped frame.
    QObject::connect(&camera, &TBCamera::FrameReady, [&](const QImage& f, quint64 n) {
        EXPECT_EQ(f.size(), QSize(640, 480));
        numbers.push_back(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    camera.StartPreview();
    ASSERT_TRUE(WaitFor([&] { return numbers.size() >= 12; }));
    camera.StopPreview();
    const size_t delivered = numbers.size();
    // Never true: this pumps the event loop for the full 200 ms so that any frame still pending
    // would be delivered.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(numbers.size(), delivered); // nothing was waiting in the queue
    bool gap = false;
    // Numbers must rise strictly and skip at least once.
    for (size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_GT(numbers[i], numbers[i - 1]);
        gap = gap || numbers[i] > numbers[i - 1] + 1;
    }
    EXPECT_TRUE(gap);
    EXPECT_GT(camera.QuadrosDescartados(), 0u);
    // Delivered counts only frames handed to the handler.
    EXPECT_EQ(camera.QuadrosEntregues(), delivered);
}

} // namespace
} // namespace kx::cam::test
