// TBCamera on a scripted device: the one-frame mailbox, the captured frame,
// the end of a stream, the panel's rule for property values; the device
// selection by connector and the values a settings section puts on a camera.
#include "TestFrames.h"
#include "UBAlertService.h"
#include "UBCamera.h"
#include "UBConfigCameras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kx::cam::test {
namespace {

// Tests drive TBCamera through a ScriptedDevice whose frames are pushed synchronously on the test
// thread, and through a Harness that records every FrameReady, FrameCaptured and StreamEnded
// signal. Those records fill only when Drain runs the event loop, so a test can push several
// frames first and then see which one the camera passed on. The mailbox, capture and stream tests
// compare counters and frame numbers against these records. The property test compares the exact
// Ajusta calls and the alerts a ScopedAlertCapture collects, and the device tests call the free
// functions that map names and connectors to device indices and apply a stored section. Call is
// one recorded Ajusta, compared field by field.
struct Call {
    TPropriedade p;
    int32_t value;
    bool automatic;
    bool operator==(const Call&) const = default;
};

// A device whose frames the test pushes itself, on the test's thread.
class ScriptedDevice final : public ICameraDevice {
public:
    // The ranges the camera reads through Faixa; the constructor fills the ten properties these
    // tests use, and a test may overwrite an entry before handing the device to a camera.
    std::array<TFaixa, kPropriedades> ranges{};
    // Every Ajusta call in order; Valor and Automatico answer 0 and false whatever was sent, so
    // this list is the only record of what the camera set.
    std::vector<Call> calls;
    // Set by Inicia; Push and the stream-end test call it directly, so they must run only after
    // the camera has started the device.
    TReceptorQuadros receptor;
    // starts and stops count Inicia and Para calls; the tests expect one Para per stop, including
    // the one after a stream ends by itself.
    int starts = 0;
    int stops = 0;
    // Outlives the device, for a test whose camera has dropped it.
    std::shared_ptr<int> stopsSeen = std::make_shared<int>(0);

    ScriptedDevice()
    {
        ranges[size_t(TPropriedade::Brilho)] = {true, -64, 64, 1, 0, false};
        ranges[size_t(TPropriedade::Contraste)] = {true, 0, 95, 1, 32, false};
        ranges[size_t(TPropriedade::Matiz)] = {true, -2000, 2000, 1, 0, false};
        ranges[size_t(TPropriedade::Saturacao)] = {true, 0, 100, 1, 64, false};
        // The only entry whose first field is false, and the property test expects neither an
        // Ajusta call nor an alert for sharpness.
        ranges[size_t(TPropriedade::Nitidez)] = {false, 0, 0, 1, 0, false};
        ranges[size_t(TPropriedade::Gama)] = {true, 100, 300, 1, 100, false};
        ranges[size_t(TPropriedade::BalancoBranco)] = {true, 2800, 6500, 10, 4600, true};
        ranges[size_t(TPropriedade::CompensacaoLuzFundo)] = {true, 5, 6, 1, 5, false};
        ranges[size_t(TPropriedade::Ganho)] = {true, 0, 5, 1, 0, false};
        ranges[size_t(TPropriedade::Exposicao)] = {true, 1, 5000, 1, 156, true};
    }
    QString Nome() const override { return QStringLiteral("Scripted {test}"); }
    TFaixa Faixa(TPropriedade p) const override { return ranges[size_t(p)]; }
    void Ajusta(TPropriedade p, int32_t v, bool a) override { calls.push_back({p, v, a}); }
    int32_t Valor(TPropriedade) const override { return 0; }
    bool Automatico(TPropriedade) const override { return false; }
    void Inicia(TReceptorQuadros r) override
    {
        receptor = std::move(r);
        ++starts;
    }
    void Para() override
    {
        ++stops;
        ++*stopsSeen;
    }
    uint64_t QuadrosCorrompidos() const override { return 0; }

    // Builds a 640 x 480 RGB888 frame of one grey level and hands it straight to the receiver; the
    // Harness reads that level back from the first byte, so grey values double as frame
    // identities.
    void Push(int grey)
    {
        QImage f(640, 480, QImage::Format_RGB888);
        f.fill(QColor(grey, grey, grey));
        receptor.quadro(std::move(f));
    }
};

struct Harness {
    // Borrowed: the camera owns the device after construction, so this is valid only until
    // SwitchDevice replaces it.
    ScriptedDevice* device = nullptr;
    std::unique_ptr<TBCamera> camera;
    // The first byte of each delivered frame, which is its grey level, paired with the number the
    // camera attached.
    std::vector<std::pair<int, quint64>> seen; // grey level, frame number
    int captured = 0;
    QStringList ended;

    Harness()
    {
        auto d = std::make_unique<ScriptedDevice>();
        device = d.get();
        camera = std::make_unique<TBCamera>(std::move(d));
        QObject::connect(camera.get(), &TBCamera::FrameReady, [this](const QImage& f, quint64 n) {
            seen.emplace_back(f.constScanLine(0)[0], n);
        });
        QObject::connect(camera.get(), &TBCamera::FrameCaptured, [this] { ++captured; });
        QObject::connect(camera.get(), &TBCamera::StreamEnded, [this](const QString& m) { ended << m; });
    }
};

// Signals reach the recording lambdas only through the event loop, as the empty record before the
// first Drain shows; five rounds of processEvents run before each check.
void Drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(CameraMailbox, ASlowConsumerGetsTheNewestFrameOnly)
{
    Harness h;
    h.camera->StartPreview();
    // Ten frames arrive before any event processing: the mailbox keeps one, so 9 count as
    // discarded and only grey 10, numbered 10, is delivered. Pushing 11 and 12 then discards 11,
    // bringing discards to 10 and deliveries to 2.
    for (int g = 1; g <= 10; ++g)
        h.device->Push(g);
    EXPECT_TRUE(h.seen.empty()); // nothing is delivered behind the consumer's back
    EXPECT_EQ(h.camera->QuadrosDescartados(), 9u);
    Drain();
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0], std::make_pair(10, quint64(10)));
    h.device->Push(11);
    h.device->Push(12);
    Drain();
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[1], std::make_pair(12, quint64(12)));
    EXPECT_EQ(h.camera->QuadrosEntregues(), 2u);
    EXPECT_EQ(h.camera->QuadrosDescartados(), 10u);
}

TEST(CameraMailbox, NothingArrivesAfterStopAndARestartCountsAgain)
{
    Harness h;
    h.camera->StartPreview();
    h.device->Push(7);
    // Frame 7 is still in the mailbox when StopPreview runs and must never be delivered; after the
    // restart the frame number begins again at 1.
    h.camera->StopPreview();
    Drain();
    EXPECT_TRUE(h.seen.empty());
    EXPECT_EQ(h.device->stops, 1);
    h.camera->StartPreview();
    h.device->Push(8);
    Drain();
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0], std::make_pair(8, quint64(1)));
}

TEST(CameraMailbox, SwitchingDevicesStopsTheOldOneAndTakesTheNewRanges)
{
    Harness h;
    h.camera->StartPreview();
    h.device->Push(3);
    Drain();
    // The old device is destroyed inside SwitchDevice, so its stop count is read through the
    // shared counter copied here.
    const std::shared_ptr<int> oldStops = h.device->stopsSeen;
    auto replacement = std::make_unique<ScriptedDevice>();
    replacement->ranges[size_t(TPropriedade::Brilho)] = {true, 0, 255, 1, 128, false};
    ScriptedDevice* next = replacement.get();
    h.camera->SwitchDevice(std::move(replacement));
    EXPECT_EQ(*oldStops, 1); // stopped, then released by the camera
    EXPECT_EQ(next->starts, 1);
    EXPECT_TRUE(h.camera->Streaming());
    EXPECT_EQ(h.camera->Faixa(TPropriedade::Brilho).maximo, 255);
    // Right after the switch no frame from the new device exists, so the request waits and the
    // next pushed frame, numbered 1, fulfils it.
    h.camera->CaptureFrame(); // the old device's frame is not the new one's
    EXPECT_EQ(h.captured, 0);
    next->Push(9);
    Drain();
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[1], std::make_pair(9, quint64(1)));
    EXPECT_EQ(h.captured, 1);
    // A stopped camera stays stopped on a switch.
    h.camera->StopPreview();
    h.camera->SwitchDevice(std::make_unique<ScriptedDevice>());
    EXPECT_FALSE(h.camera->Streaming());
}

TEST(CameraCapture, TheCapturedFrameIsTheNewestOrTheNextOne)
{
    Harness h;
    h.camera->StartPreview();
    h.camera->CaptureFrame(); // nothing received yet: the next frame
    EXPECT_TRUE(h.camera->CapturedFrame().isNull());
    h.device->Push(40);
    Drain();
    ASSERT_EQ(h.captured, 1);
    EXPECT_EQ(h.camera->CapturedFrame().constScanLine(0)[0], 40);
    h.device->Push(50);
    Drain();
    EXPECT_EQ(h.camera->CapturedFrame().constScanLine(0)[0], 40); // kept until the next capture
    // With a frame already received, a new capture takes the newest one, grey 50, at once.
    h.camera->CaptureFrame();
    EXPECT_EQ(h.captured, 2);
    EXPECT_EQ(h.camera->CapturedFrame().constScanLine(0)[0], 50);
    // After release no captured frame is held and CapturedFrame is null again.
    h.camera->ReleaseCapturedFrame();
    EXPECT_TRUE(h.camera->CapturedFrame().isNull());
}

TEST(CameraStream, AStreamEndingByItselfIsReportedOnce)
{
    Harness h;
    h.camera->StartPreview();
    // The end is reported through the receiver without any StopPreview; only the first report
    // reaches StreamEnded, streaming stops and Para runs once.
    h.device->receptor.terminou(QStringLiteral("A câmera \"Scripted {test}\" foi desconectada (No such device)."));
    h.device->receptor.terminou(QStringLiteral("second report"));
    Drain();
    EXPECT_EQ(h.ended, QStringList{QStringLiteral("A câmera \"Scripted {test}\" foi desconectada (No such device).")});
    EXPECT_FALSE(h.camera->Streaming());
    EXPECT_EQ(h.device->stops, 1);
}

TEST(CameraProperties, ValuesOutsideTheDevicesRangeShowTheMessageAndSetTheSubstitute)
{
    // The Ganho row with NaN expects the same substitute and alert as the out-of-range 7.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TPropriedade p;
        double v;
        bool automatic;
        std::optional<Call> call;
        QString alert; // empty: none
    };
    // Each row gives the property, the requested value, the automatic flag, the single expected
    // Ajusta or none, and the alert text. In-range values pass unchanged, 12.5 becomes 13, and
    // each out-of-range value is replaced by the listed substitute; every substitute in the table
    // goes out with automatic false, as the white-balance row for 99999 shows.
    const std::vector<Case> cases = {
        {TPropriedade::Brilho, 10, false, Call{TPropriedade::Brilho, 10, false}, {}},
        {TPropriedade::Brilho, -64, false, Call{TPropriedade::Brilho, -64, false}, {}},
        {TPropriedade::Brilho, 100, false, Call{TPropriedade::Brilho, 32, false}, QStringLiteral("\r\rO valor do brilho inválido!")},
        {TPropriedade::Contraste, 12.5, false, Call{TPropriedade::Contraste, 13, false}, {}},
        {TPropriedade::Contraste, -1, false, Call{TPropriedade::Contraste, 48, false}, QStringLiteral("\r\rO valor do contraste inválido!")},
        {TPropriedade::Matiz, 2001, false, Call{TPropriedade::Matiz, 1000, false}, QStringLiteral("\r\rValor Matiz  inválido!")},
        {TPropriedade::Saturacao, 150, false, Call{TPropriedade::Saturacao, 0, false}, QStringLiteral("\r\rO valor da saturação inválido!")},
        {TPropriedade::Gama, 50, false, Call{TPropriedade::Gama, 150, false}, QStringLiteral("\r\rValor do Gama inválido !")},
        {TPropriedade::BalancoBranco, 5000, true, Call{TPropriedade::BalancoBranco, 5000, true}, {}},
        {TPropriedade::BalancoBranco, 99999, true, Call{TPropriedade::BalancoBranco, 3250, false},
         QStringLiteral("\r\rValor do Prop Branco inválido !")},
        {TPropriedade::CompensacaoLuzFundo, 9, false, Call{TPropriedade::CompensacaoLuzFundo, 5, false},
         QStringLiteral("\r\rValor do Comp. Luz de fundo inválido !")},
        {TPropriedade::Ganho, 7, false, Call{TPropriedade::Ganho, 3, false}, QStringLiteral("\r\rValor do Ganho inválido !")},
        {TPropriedade::Ganho, nan, false, Call{TPropriedade::Ganho, 3, false}, QStringLiteral("\r\rValor do Ganho inválido !")},
        {TPropriedade::Exposicao, -6, false, Call{TPropriedade::Exposicao, 2500, false},
         QStringLiteral("\r\rValor da Exposição inválido !")},
        {TPropriedade::Exposicao, 300, true, Call{TPropriedade::Exposicao, 300, true}, {}},
        {TPropriedade::Nitidez, 3, false, std::nullopt, {}}, // the device has no sharpness
    };
    // A fresh Harness and alert capture per row, so each row sees one SetProperty and only its own
    // alerts.
    for (const Case& c : cases) {
        SCOPED_TRACE(NomePropriedade(c.p).toStdString() + " " + std::to_string(c.v));
        ScopedAlertCapture alerts;
        Harness h;
        h.camera->SetProperty(c.p, c.v, c.automatic);
        if (c.call)
            EXPECT_EQ(h.device->calls, std::vector<Call>{*c.call});
        else
            EXPECT_TRUE(h.device->calls.empty());
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.Texts().isEmpty());
        } else {
            EXPECT_EQ(alerts.Texts(), QStringList{c.alert});
            // Every alert in this table is expected with kind "S".
            EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("S")});
        }
    }
}

TEST(CameraDevices, ConnectorIsTheNameBeforeTheBrace)
{
    // The connector is the text before the first brace, trailing blank included; a name with no
    // brace or starting with one has no connector, and a second brace changes nothing.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Cam A {0123}"), QStringLiteral("Cam A ")},
        {QStringLiteral("Cam A"), QString()},
        {QStringLiteral("{usb-1}"), QString()},
        {QStringLiteral("Cam A {b} {c}"), QStringLiteral("Cam A ")},
    };
    for (const auto& [name, connector] : cases)
        EXPECT_EQ(ConectorDoNome(name), connector) << name.toStdString();
}

TEST(CameraDevices, DevicesAreChosenByConnectorWithDeviceZeroForNoMatch)
{
    const QStringList names = {QStringLiteral("Cam A {0123}"), QStringLiteral("Cam B {1}"), QStringLiteral("Cam C {2}")};
    struct Case {
        QString central, lateralS, lateralD;
        TDispositivosCameras expected;
    };
    // Expected triples are indices in the order central, lateralS, lateralD; the first row shows
    // each connector picking its own name's index, and a connector that matches nothing gets 0.
    const std::vector<Case> cases = {
        {QStringLiteral("Cam B "), QStringLiteral("Cam C "), QStringLiteral("Cam A "), {1, 2, 0}},
        {QStringLiteral("Cam A "), QStringLiteral("Cam B "), QStringLiteral("Cam C "), {0, 1, 2}},
        // Without the trailing blank no name matches.
        {QStringLiteral("Cam C"), QStringLiteral("Cam B"), QStringLiteral(""), {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDispositivos(names, c.central, c.lateralS, c.lateralD), c.expected);
    // Two names are not enough for CamerasPresentes; the three listed are.
    EXPECT_FALSE(CamerasPresentes(names.mid(0, 2)));
    EXPECT_TRUE(CamerasPresentes(names));
    // With d = {0, 1, 2}, index 2, the third entry, maps to the Lateral section and index 1, the
    // second, maps to Lateral1.
    const TDispositivosCameras d{0, 1, 2};
    EXPECT_EQ(SecaoDaLateral(2, d), TCamera::Lateral);
    EXPECT_EQ(SecaoDaLateral(1, d), TCamera::Lateral1);
}

TEST(CameraDevices, ASectionPutsItsValuesOnTheCameraAsTheScreenOpensIt)
{
    // Every field is set, sharpness and the back-light pair included, so the expected list shows
    // which of them AplicaConfiguracao leaves out.
    TCameraProps v;
    v.BRILHO = 5;
    v.CONTRASTE = 30;
    v.MATIZ = -3;
    v.SATURACAO = 70;
    v.NITIDEZ = 2;
    v.GAMA = 120;
    v.PROPBRANCO = 5000;
    v.COMLUZFUNDO = 6;
    v.CKPROLUZFUNDO = 1;
    v.GANHO = 4;
    v.EXPOLUZ = 200;
    v.CKEXPLUUZ = 0;
    // withGamma decides only whether a Gama call appears between saturation and white balance; the
    // other calls keep a fixed order.
    for (const bool withGamma : {false, true}) {
        SCOPED_TRACE(withGamma);
        ScopedAlertCapture alerts;
        Harness h;
        AplicaConfiguracao(*h.camera, v, withGamma);
        std::vector<Call> expected = {
            {TPropriedade::Brilho, 5, false},
            {TPropriedade::Contraste, 30, false},
            {TPropriedade::Matiz, -3, false},
            {TPropriedade::Saturacao, 70, false},
        };
        if (withGamma)
            expected.push_back({TPropriedade::Gama, 120, false});
        // Automatic white balance whatever the back-light value holds; the
        // back-light itself is never set on opening.
        expected.push_back({TPropriedade::BalancoBranco, 5000, true});
        expected.push_back({TPropriedade::Ganho, 4, false});
        // Exposure is sent with automatic false, matching CKEXPLUUZ = 0, and no sharpness call is
        // expected.
        expected.push_back({TPropriedade::Exposicao, 200, false});
        EXPECT_EQ(h.device->calls, expected);
        EXPECT_TRUE(alerts.Texts().isEmpty());
    }
}

} // namespace
} // namespace kx::cam::test
