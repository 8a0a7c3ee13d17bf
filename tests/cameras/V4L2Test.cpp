// The V4L2 cameras against a scripted device below the system calls:
// discovery and names, format negotiation, controls, frame decoding, and a
// device that disappears or misbehaves while streaming.
#include "FakeV4L2.h"
#include "TestFrames.h"
#include "UBErrors.h"
#include "UBQuadros.h"
#include "UBV4L2Camera.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <optional>
#include <random>

namespace kx::cam::test {
namespace {

// Fake capture node offering MJPEG and YUYV in both its general list and its 640 x 480 list; tests
// change the fields they exercise.
FakeDevice Camera(const QString& path, const std::string& card, const std::string& bus)
{
    FakeDevice d;
    d.path = path;
    d.card = card;
    d.busInfo = bus;
    d.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
    d.formats640 = d.formats;
    return d;
}

// What a streaming device hands to its receiver, gathered from its thread.
struct Collector {
    std::mutex m;
    std::vector<QImage> frames;
    std::optional<QString> ended;

    TReceptorQuadros Receptor()
    {
        TReceptorQuadros r;
        // Frames are moved in, so the collector holds the delivered image without a further copy.
        r.quadro = [this](QImage&& f) {
            const std::lock_guard lock(m);
            frames.push_back(std::move(f));
        };
        r.terminou = [this](const QString& why) {
            const std::lock_guard lock(m);
            ended = why;
        };
        return r;
    }
    bool WaitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 4000; ++i) {
            {
                const std::lock_guard lock(m);
                if (done())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST(V4L2Discovery, NamesAreCardAndBusInfoOfCaptureNodes)
{
    // hd and meta share card and bus. Only the node reporting video capture with streaming is
    // listed, so the name stays unique.
    FakeDevice hd = Camera("/dev/video0", "HD USB Camera", "usb-0000:00:14.0-1");
    FakeDevice meta = Camera("/dev/video1", "HD USB Camera", "usb-0000:00:14.0-1");
    meta.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    FakeDevice broken = Camera("/dev/video2", "Broken", "usb-2");
    // A node that fails to open is left out of the scan rather than ending it.
    broken.openFails = true;
    FakeDevice old = Camera("/dev/video3", "Old Driver", "pci-0000:03:00.0");
    // With device caps unused, the node's own capability flags decide, and it is still listed.
    old.useDeviceCaps = false;
    FakeDevice noStream = Camera("/dev/video4", "Read Only Cam", "usb-3");
    // Capture without streaming is listed but marked as not streaming.
    noStream.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    // A card name that fills its 32 bytes has no terminating zero.
    FakeDevice longName = Camera("/dev/video5", std::string(32, 'N'), "usb-4");
    FakeV4L2 fake({hd, meta, broken, old, noStream, longName});
    TV4L2Facility facility(fake);

    const std::vector<TNoV4L2> nodes = facility.Varre();
    struct Expected {
        const char* path;
        QString name;
        bool streaming;
    };
    // Each name is the card followed by the bus info in braces; the 32-byte card keeps all 32
    // characters.
    const std::vector<Expected> expected = {
        {"/dev/video0", QStringLiteral("HD USB Camera {usb-0000:00:14.0-1}"), true},
        {"/dev/video3", QStringLiteral("Old Driver {pci-0000:03:00.0}"), true},
        {"/dev/video4", QStringLiteral("Read Only Cam {usb-3}"), false},
        {"/dev/video5", QString(32, QLatin1Char('N')) + QStringLiteral(" {usb-4}"), true},
    };
    ASSERT_EQ(nodes.size(), expected.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(nodes[i].caminho, QString::fromLatin1(expected[i].path));
        EXPECT_EQ(nodes[i].nome, expected[i].name);
        EXPECT_EQ(nodes[i].streaming, expected[i].streaming);
    }
    // The listing includes the non-streaming node, which makes four names.
    EXPECT_EQ(facility.NomesDispositivos().size(), 4);
    // Every descriptor opened while scanning is closed again.
    EXPECT_EQ(fake.OpenDescriptors(), 0);
}

TEST(V4L2Discovery, OpeningRefusesMissingAndNonStreamingDevicesClearly)
{
    FakeDevice noStream = Camera("/dev/video0", "Read Only Cam", "usb-3");
    noStream.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    FakeV4L2 fake({noStream});
    TV4L2Facility facility(fake);
    // For a node without streaming, the error names the device and mentions streaming. For an
    // unknown name the message is exact. Neither leaves a descriptor open.
    try {
        facility.Abre(QStringLiteral("Read Only Cam {usb-3}"));
        FAIL() << "a device without streaming was opened";
    } catch (const Error& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("streaming"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Read Only Cam {usb-3}")));
    }
    try {
        facility.Abre(QStringLiteral("Nowhere {usb-9}"));
        FAIL() << "a missing device was opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("A câmera \"Nowhere {usb-9}\" não foi encontrada."));
    }
    EXPECT_EQ(fake.OpenDescriptors(), 0);
}

TEST(V4L2Format, MjpegPreferredYuyvFallbackOnlyAt640x480)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> offered;
        std::vector<uint32_t> at640;
        uint32_t chosen; // 0: refused
    };
    // MJPEG wins even when it is listed after YUYV. Only the 640 x 480 list decides: MJPEG offered
    // in general but not at that size falls back to YUYV, and a device with neither format at that
    // size is refused.
    const std::vector<Case> cases = {
        {"both", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_MJPEG},
        {"both, YUYV listed first", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}, {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         V4L2_PIX_FMT_MJPEG},
        {"YUYV only", {V4L2_PIX_FMT_YUYV}, {V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_YUYV},
        {"MJPEG too small", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, {V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_YUYV},
        {"H.264 only", {V4L2_PIX_FMT_H264}, {V4L2_PIX_FMT_H264}, 0},
        {"nothing at 640 x 480", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, {}, 0},
        {"no formats", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
        d.formats = c.offered;
        d.formats640 = c.at640;
        FakeV4L2 fake({d});
        TV4L2Facility facility(fake);
        if (c.chosen != 0) {
            auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
            EXPECT_EQ(static_cast<TV4L2Camera&>(*device).Formato(), c.chosen);
        } else {
            try {
                facility.Abre(QStringLiteral("Cam {usb-1}"));
                ADD_FAILURE() << "opened without a usable format";
            } catch (const Error& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("A câmera \"Cam {usb-1}\" não oferece imagens de 640 x 480 em "
                                                      "MJPEG nem em YUYV."));
            }
        }
        // The opened device, scoped to the if branch, is already destroyed here, and no descriptor
        // may remain open although the facility still exists.
        EXPECT_EQ(fake.OpenDescriptors(), 0);
    }
}

// Controls as a UVC camera reports them; RangesAreTheDevicesOwn expects each numeric range here,
// and the caller supplies the exposure menu. The exposure menu sits at index 10, which
// ExposureWithoutAManualItem erases by position, so reordering this list breaks that test.
std::vector<FakeControl> UvcControls(std::vector<uint32_t> exposureMenu)
{
    return {
        {V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, 0, {}, false},
        {V4L2_CID_CONTRAST, 0, 95, 1, 32, 32, {}, false},
        {V4L2_CID_HUE, -2000, 2000, 1, 0, 0, {}, false},
        {V4L2_CID_SATURATION, 0, 100, 1, 64, 64, {}, false},
        {V4L2_CID_SHARPNESS, 0, 7, 1, 3, 3, {}, false},
        {V4L2_CID_GAMMA, 100, 300, 1, 100, 100, {}, false},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1, 1, {}, false},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600, 4600, {}, false},
        {V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1, 1, {}, false},
        {V4L2_CID_GAIN, 0, 100, 1, 0, 0, {}, true}, // present but disabled: not available
        {V4L2_CID_EXPOSURE_AUTO, 0, 3, 1, 3, 3, std::move(exposureMenu), false},
        {V4L2_CID_EXPOSURE_ABSOLUTE, 1, 5000, 1, 156, 156, {}, false},
    };
}

// Each range comes straight from the device's control. The last flag is true only for white
// balance, which has its automatic switch, and for exposure, whose menu has a manual item. White
// balance takes its range from the temperature control. The disabled gain reads as unavailable
// with range 0, 0 and step 1.
TEST(V4L2Controls, RangesAreTheDevicesOwn)
{
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    d.controls = UvcControls({V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY});
    FakeV4L2 fake({d});
    TV4L2Facility facility(fake);
    auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
    struct Row {
        TPropriedade p;
        TFaixa range;
    };
    const std::vector<Row> rows = {
        {TPropriedade::Brilho, {true, -64, 64, 1, 0, false}},
        {TPropriedade::Contraste, {true, 0, 95, 1, 32, false}},
        {TPropriedade::Matiz, {true, -2000, 2000, 1, 0, false}},
        {TPropriedade::Saturacao, {true, 0, 100, 1, 64, false}},
        {TPropriedade::Nitidez, {true, 0, 7, 1, 3, false}},
        {TPropriedade::Gama, {true, 100, 300, 1, 100, false}},
        {TPropriedade::BalancoBranco, {true, 2800, 6500, 10, 4600, true}},
        {TPropriedade::CompensacaoLuzFundo, {true, 0, 2, 1, 1, false}},
        {TPropriedade::Ganho, {false, 0, 0, 1, 0, false}},
        {TPropriedade::Exposicao, {true, 1, 5000, 1, 156, true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(NomePropriedade(r.p).toStdString());
        EXPECT_EQ(device->Faixa(r.p), r.range);
    }
}

TEST(V4L2Controls, AutomaticSwitchesAreSetInTheOrderTheDriverNeeds)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> exposureMenu;
        TPropriedade p;
        int32_t value;
        bool automatic;
        std::vector<std::pair<uint32_t, int32_t>> writes;
    };
    // Menu {1, 3} holds V4L2_EXPOSURE_MANUAL and V4L2_EXPOSURE_APERTURE_PRIORITY; {0, 1} holds
    // V4L2_EXPOSURE_AUTO and manual.
    const std::vector<Case> cases = {
        {"plain value", {1, 3}, TPropriedade::Brilho, -10, false, {{V4L2_CID_BRIGHTNESS, -10}}},
        {"white balance manual", {1, 3}, TPropriedade::BalancoBranco, 5000, false,
         {{V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000}}},
        {"white balance automatic", {1, 3}, TPropriedade::BalancoBranco, 5000, true, {{V4L2_CID_AUTO_WHITE_BALANCE, 1}}},
        {"exposure manual", {1, 3}, TPropriedade::Exposicao, 300, false,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 300}}},
        {"exposure automatic, aperture priority", {1, 3}, TPropriedade::Exposicao, 300, true,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}},
        {"exposure automatic, full auto", {0, 1}, TPropriedade::Exposicao, 300, true,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO}}},
        {"disabled control", {1, 3}, TPropriedade::Ganho, 10, false, {}},
    };
    // A manual setting writes the switch off before the value. An automatic one writes only the
    // switch, choosing aperture priority when the menu offers it and full auto otherwise. A
    // disabled control is written nothing and raises no error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
        d.controls = UvcControls(c.exposureMenu);
        FakeV4L2 fake({d});
        TV4L2Facility facility(fake);
        auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
        device->Ajusta(c.p, c.value, c.automatic);
        // Writes(0) is the exact sequence of control writes on device 0, so order counts.
        EXPECT_EQ(fake.Writes(0), c.writes);
        // State is read back only when something was written; manual settings also report their
        // value.
        if (!c.writes.empty()) {
            EXPECT_EQ(device->Automatico(c.p), c.automatic);
            if (!c.automatic)
                EXPECT_EQ(device->Valor(c.p), c.value);
        }
    }
}

TEST(V4L2Controls, ExposureWithoutAManualItemHasNoAutomaticSwitch)
{
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    d.controls = UvcControls({V4L2_EXPOSURE_APERTURE_PRIORITY});
    // Index 10 is V4L2_CID_EXPOSURE_AUTO in UvcControls.
    d.controls.erase(d.controls.begin() + 10); // the exposure menu goes; absolute stays
    FakeV4L2 fake({d});
    TV4L2Facility facility(fake);
    auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
    EXPECT_FALSE(device->Faixa(TPropriedade::Exposicao).temAutomatico);
    // With no switch, asking for automatic still writes the absolute value.
    device->Ajusta(TPropriedade::Exposicao, 40, true);
    EXPECT_EQ(fake.Control(0, V4L2_CID_EXPOSURE_ABSOLUTE), 40);
}

TEST(V4L2Controls, ARefusedValueIsAReadableError)
{
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    d.controls = UvcControls({1, 3});
    FakeV4L2 fake({d});
    TV4L2Facility facility(fake);
    auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
    try {
        // 500 lies outside the contrast range 0..95. The message begins with the name, the node
        // path, the value and the property's Portuguese name.
        device->Ajusta(TPropriedade::Contraste, 500, false);
        FAIL() << "the device accepted a value out of its range";
    } catch (const Error& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A câmera \"Cam {usb-1}\" (/dev/video0) recusou o valor 500 de contraste")))
            << e.Message().toStdString();
    }
}

TEST(V4L2Frames, MjpegFramesDecodeAndDamagedOnesAreDroppedAndCounted)
{
    const QImage ramp = RampPicture();
    const QByteArray good = EncodeJpeg(ramp);
    ASSERT_FALSE(good.isEmpty());
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    // Of the eight frames only the first and the table-less one decode. The other six are counted
    // as corrupt, among them the 320 x 240 frame, which does not match 640 x 480, and the intact
    // frame flagged with V4L2_BUF_FLAG_ERROR.
    d.frames = {
        {good, 0},
        {good.left(good.size() / 2), 0},                       // cut short
        {QByteArray(5000, char(0x3c)), 0},                     // not JPEG at all
        {EncodeJpeg(RampPicture(320, 240)), 0},                // another size
        {good, V4L2_BUF_FLAG_ERROR},                           // the driver says it is bad
        {QByteArray(), 0},                                     // empty
        {WithoutHuffmanTables(good), 0},                       // Motion-JPEG without tables
        {good.left(600) + QByteArray(good.size() - 600, char(0)), 0}, // data lost in transfer
    };
    FakeV4L2 fake({d});
    {
        TV4L2Facility facility(fake);
        auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
        Collector got;
        device->Inicia(got.Receptor());
        // Waits until the fake has delivered all eight frames and each has been either passed on
        // or counted, so the counts below are final.
        ASSERT_TRUE(got.WaitUntil([&] { return fake.Delivered(0) == 8 && got.frames.size() + device->QuadrosCorrompidos() == 8; }));
        // Four buffers are mapped while streaming, and Para unmaps them all.
        EXPECT_EQ(fake.MappedBuffers(), 4);
        device->Para();
        EXPECT_EQ(fake.MappedBuffers(), 0);
        ASSERT_EQ(got.frames.size(), 2u);
        EXPECT_EQ(device->QuadrosCorrompidos(), 6u);
        EXPECT_FALSE(got.ended.has_value());
        for (const QImage& f : got.frames) {
            ASSERT_EQ(f.format(), QImage::Format_RGB888);
            ASSERT_EQ(f.size(), QSize(640, 480));
            // JPEG at quality 95 keeps the ramp within 12 grey levels.
            EXPECT_LE(MaxDifference(f, ramp), 12);
        }
        // The frame without Huffman tables decodes to exactly the same picture as the complete
        // one.
        EXPECT_EQ(MaxDifference(got.frames[0], got.frames[1]), 0);
    }
    EXPECT_EQ(fake.MappedBuffers(), 0);
    EXPECT_EQ(fake.OpenDescriptors(), 0);
}

TEST(V4L2Frames, DamagedJpegGivesAWholePictureOrAReasonNeverACrash)
{
    const QByteArray good = EncodeJpeg(RampPicture());
    // The fixed seed makes the 400 damaged inputs the same on every run.
    std::mt19937 random(20261213);
    TDecodificadorJpeg decoder;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        QByteArray bad = good;
        // Four kinds of damage in turn, 100 of each.
        switch (i % 4) {
        case 0: // bytes flipped anywhere, headers included
            for (int k = 0, n = 1 + int(random() % 12); k < n; ++k)
                bad[qsizetype(random() % bad.size())] = char(random() % 256);
            break;
        case 1: // cut anywhere
            bad.truncate(qsizetype(random() % bad.size()));
            break;
        case 2: // stray markers in the data
            for (int k = 0; k < 4; ++k)
                bad.insert(qsizetype(2 + random() % (bad.size() - 2)), QByteArray("\xff\xd9", 2));
            break;
        default: // a header that claims another size or nonsense lengths
            // Damage is limited to the first 200 bytes, where the headers lie; the encoded frame
            // is longer than that.
            bad[qsizetype(random() % 200)] = char(0xff);
            bad[qsizetype(random() % 200)] = char(random() % 256);
            break;
        }
        QImage out;
        QString why;
        const bool ok = decoder.Decodifica(reinterpret_cast<const uint8_t*>(bad.constData()), size_t(bad.size()), 640,
                                           480, out, &why);
        // Each input gives either a whole 640 x 480 RGB888 picture or false with a reason; more
        // than 100 of the 400 must be refused.
        if (ok) {
            EXPECT_EQ(out.size(), QSize(640, 480));
            EXPECT_EQ(out.format(), QImage::Format_RGB888);
        } else {
            EXPECT_FALSE(why.isEmpty());
            ++refused;
        }
    }
    EXPECT_GT(refused, 100);
    // The decoder is still good for a clean frame afterwards.
    QImage out;
    // A null reason pointer is accepted.
    EXPECT_TRUE(decoder.Decodifica(reinterpret_cast<const uint8_t*>(good.constData()), size_t(good.size()), 640, 480,
                                   out, nullptr));
}

TEST(V4L2Frames, YuyvFramesConvertWithTheirLinePadding)
{
    struct Colour {
        uchar y, u, v;
        int r, g, b;
    };
    // Limited-range BT.601 values: Y runs from 16 to 235 with chroma centred on 128, and the last
    // three are pure red, green and blue, each expected within 3 levels.
    const std::vector<Colour> colours = {
        {235, 128, 128, 255, 255, 255},
        {16, 128, 128, 0, 0, 0},
        {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 0},
        {41, 240, 110, 0, 0, 255},
    };
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    d.formats = {V4L2_PIX_FMT_YUYV};
    d.formats640 = d.formats;
    // 1344 bytes per line against the 1280 used by 640 YUYV pixels leaves 64 bytes of 0x55 padding
    // per line, which the conversion must skip.
    d.yuyvBytesPerLine = 1344;
    for (const Colour& c : colours)
        d.frames.push_back({YuyvFrame(640, 480, 1344, c.y, c.u, c.v), 0});
    // A 479-row frame is too short for 640 x 480 and is counted as corrupt, not delivered.
    d.frames.push_back({YuyvFrame(640, 479, 1344, 235, 128, 128), 0}); // a row short
    FakeV4L2 fake({d});
    TV4L2Facility facility(fake);
    auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
    Collector got;
    device->Inicia(got.Receptor());
    ASSERT_TRUE(got.WaitUntil([&] { return got.frames.size() + device->QuadrosCorrompidos() == colours.size() + 1; }));
    device->Para();
    ASSERT_EQ(got.frames.size(), colours.size());
    EXPECT_EQ(device->QuadrosCorrompidos(), 1u);
    for (size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage& f = got.frames[i];
        // Both corners and the centre, so padding that shifted later rows would show.
        for (const QPoint at : {QPoint(0, 0), QPoint(639, 479), QPoint(320, 240)}) {
            const uchar* p = f.constScanLine(at.y()) + 3 * at.x();
            EXPECT_NEAR(p[0], colours[i].r, 3);
            EXPECT_NEAR(p[1], colours[i].g, 3);
            EXPECT_NEAR(p[2], colours[i].b, 3);
        }
    }
}

TEST(V4L2Stream, ADeviceThatVanishesEndsTheStreamWithAMessage)
{
    const QByteArray good = EncodeJpeg(RampPicture());
    FakeDevice d = Camera("/dev/video0", "HD USB Camera", "usb-0000:00:14.0-1");
    d.frames = {{good, 0}, {good, 0}, {good, 0}, {good, 0}, {good, 0}};
    // The fake disappears after delivering three of its five frames.
    d.vanishAfter = 3;
    d.controls = UvcControls({1, 3});
    FakeV4L2 fake({d});
    {
        TV4L2Facility facility(fake);
        auto device = facility.Abre(QStringLiteral("HD USB Camera {usb-0000:00:14.0-1}"));
        Collector got;
        device->Inicia(got.Receptor());
        // The stream ends through terminou, with a message that starts with the device's name and
        // "foi desconectada".
        ASSERT_TRUE(got.WaitUntil([&] { return got.ended.has_value(); }));
        EXPECT_EQ(got.frames.size(), 3u);
        EXPECT_TRUE(got.ended->startsWith(QStringLiteral("A câmera \"HD USB Camera {usb-0000:00:14.0-1}\" foi desconectada")))
            << got.ended->toStdString();
        // Properties of a vanished device fail with the same kind of message.
        try {
            device->Ajusta(TPropriedade::Brilho, 1, false);
            ADD_FAILURE() << "a vanished device took a value";
        } catch (const Error& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("desconectada"))) << e.Message().toStdString();
        }
        // Para must still work after the disconnect, and it leaves nothing mapped or open.
        device->Para();
    }
    EXPECT_EQ(fake.MappedBuffers(), 0);
    EXPECT_EQ(fake.OpenDescriptors(), 0);
}

TEST(V4L2Stream, StreamsThatCannotGoOnEndWithTheirReason)
{
    struct Case {
        const char* what;
        std::vector<FakeFrame> frames;
        QString reason;
    };
    const QByteArray good = EncodeJpeg(RampPicture());
    const std::vector<Case> cases = {
        {"only damaged frames", std::vector<FakeFrame>(8, FakeFrame{good.left(100), 0}),
         QStringLiteral("A câmera \"Cam {usb-1}\" enviou 5 imagens seguidas que não puderam ser lidas.")},
        {"silent camera", {}, QStringLiteral("A câmera \"Cam {usb-1}\" não envia imagens há 0.2 s.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
        d.frames = c.frames;
        FakeV4L2 fake({d});
        // corrompidosSeguidos ends the stream after 5 unreadable frames in a row, and
        // prazoSemQuadrosMs ends it after 200 ms with none. The messages quote those numbers, with
        // 200 ms shown as 0.2 s.
        TOpcoesV4L2 options;
        options.corrompidosSeguidos = 5;
        options.prazoSemQuadrosMs = 200;
        TV4L2Facility facility(fake, options);
        auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
        Collector got;
        device->Inicia(got.Receptor());
        ASSERT_TRUE(got.WaitUntil([&] { return got.ended.has_value(); }));
        EXPECT_EQ(*got.ended, c.reason);
        EXPECT_TRUE(got.frames.empty());
    }
}

TEST(V4L2Stream, ADeviceWithoutMappableBuffersRefusesToStart)
{
    FakeDevice d = Camera("/dev/video0", "Cam", "usb-1");
    // The device grants no buffers to map, so Inicia throws and streaming is never switched on.
    d.buffersGranted = 0;
    FakeV4L2 fake({d});
    {
        TV4L2Facility facility(fake);
        auto device = facility.Abre(QStringLiteral("Cam {usb-1}"));
        Collector got;
        try {
            device->Inicia(got.Receptor());
            FAIL() << "streaming started without buffers";
        } catch (const Error& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("não ofereceu buffers de captura"))) << e.Message().toStdString();
        }
        EXPECT_FALSE(fake.Streaming(0));
    }
    EXPECT_EQ(fake.OpenDescriptors(), 0);
}

TEST(V4L2System, TheRealCallsReportFailuresAsTheSystemDoes)
{
    IV4L2Sistema& s = SistemaReal();
    // Every listed path lies under /dev/video.
    for (const QString& path : s.Dispositivos())
        EXPECT_TRUE(path.startsWith(QStringLiteral("/dev/video"))) << path.toStdString();
    // errno is cleared first so the check sees the value set by this open.
    errno = 0;
    EXPECT_EQ(s.Abre(QStringLiteral("/nonexistent/video0")), -1);
    EXPECT_EQ(errno, ENOENT);

    // A regular file is no video device: the V4L2 requests are refused,
    // mapping and waiting work as on any descriptor.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // 8192 bytes so that a 4096-byte mapping at offset 4096 lies within the file; flush writes the
    // bytes out before the separate descriptor reads them.
    ASSERT_EQ(file.write(QByteArray(8192, 'k')), 8192);
    file.flush();
    TDescritor fd(s, s.Abre(file.fileName()));
    ASSERT_TRUE(fd.Valido());
    v4l2_capability cap{};
    errno = 0;
    // An ioctl on a regular file fails with ENOTTY.
    EXPECT_EQ(s.Ioctl(fd.Get(), VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, ENOTTY);
    {
        // Maps 4096 bytes at 4096; the inner block ends m's lifetime before the descriptor is
        // polled and closed.
        void* p = s.Mapeia(4096, fd.Get(), 4096);
        ASSERT_NE(p, MAP_FAILED);
        TMapeamento m(s, p, 4096);
        EXPECT_EQ(m.Dados()[0], 'k');
        EXPECT_EQ(m.Dados()[4095], 'k');
    }
    pollfd p{fd.Get(), POLLIN, 0};
    // A regular file always polls as readable, so a zero timeout still returns one ready
    // descriptor.
    EXPECT_EQ(s.Espera(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    // After Fecha the descriptor no longer reports as valid.
    fd.Fecha();
    EXPECT_FALSE(fd.Valido());
}

} // namespace
} // namespace kx::cam::test
