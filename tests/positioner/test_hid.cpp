// The HID link: the device list, the instrument's device found among others,
// the device set watched for changes, and what happens without a device.
#include "UBMotoresHid.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kx;

namespace {

TDispositivoHid Device(const char* path, unsigned short vendor, unsigned short product, const char* name)
{
    return {QString::fromLatin1(path), vendor, product, QString::fromUtf8(name)};
}

// No path under /nonexistent can open, so every selection reports a failure. kInstrument and
// kNamedInstrument share vendor and product, and kNearMiss differs only in product.
const TDispositivoHid kKeyboard = Device("/nonexistent/hidraw0", 0x046d, 0xc31c, "USB Keyboard");
const TDispositivoHid kInstrument = Device("/nonexistent/hidraw1", 0x1781, 0x07d1, "");
const TDispositivoHid kNamedInstrument = Device("/nonexistent/hidraw2", 0x1781, 0x07d1, "KX Positioner");
const TDispositivoHid kNearMiss = Device("/nonexistent/hidraw3", 0x1781, 0x07d0, "");

} // namespace

TEST(HidLink, DeviceListFoundFlagAndIndex)
{
    struct Case {
        const char* name;
        std::vector<TDispositivoHid> devices;
        QStringList entries;
        bool found;
        int foundIndex;
    };
    // An instrument with an empty name is listed as "Device VID=… PID=…". With several matches,
    // the last one is found. Without a match, the found index is 0.
    const Case cases[] = {
        {"no device", {}, {}, false, 0},
        {"keyboard only", {kKeyboard}, {"USB Keyboard"}, false, 0},
        {"instrument after a keyboard",
         {kKeyboard, kInstrument},
         {"USB Keyboard", "Device VID=1781 PID=07d1"},
         true,
         1},
        {"another product of the vendor", {kNearMiss, kKeyboard}, {"Device VID=1781 PID=07d0", "USB Keyboard"}, false, 0},
        {"two instruments: the last one", {kInstrument, kKeyboard, kNamedInstrument},
         {"Device VID=1781 PID=07d1", "USB Keyboard", "KX Positioner"}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto devices = c.devices;
        // The injected lambda returns a copy of the case's devices, and HidCtlDeviceChange
        // enumerates them.
        TBMotoresHid hid(TConfigMotores{}, nullptr, [devices] { return devices; });
        QSignalSpy failures(&hid, &TBPosicionador::Falha);
        hid.HidCtlDeviceChange();
        EXPECT_EQ(hid.Nomes(), c.entries);
        EXPECT_EQ(hid.Encontrado(), c.found);
        EXPECT_EQ(hid.IndiceEncontrado(), c.foundIndex);
        // The entry at the found index is selected; these paths do not open,
        // which is reported with the device named.
        EXPECT_EQ(hid.IndiceAtual(), -1);
        EXPECT_FALSE(hid.Pronto());
        if (!c.devices.empty()) {
            // Exactly one failure is reported whenever any device is listed, even without a match,
            // and it names the path at the found index.
            ASSERT_EQ(failures.size(), 1);
            const QString message = failures.front().front().toString();
            EXPECT_TRUE(message.contains(c.devices[size_t(c.foundIndex)].caminho)) << message.toStdString();
        } else {
            EXPECT_TRUE(failures.isEmpty());
        }
    }
}

TEST(HidLink, WithoutADeviceNothingIsSentAndTheReasonIsClear)
{
    // With no device, the report length stays at its default.
    TBMotoresHid hid(TConfigMotores{{3.7, 3.7}, -1}, nullptr, [] { return std::vector<TDispositivoHid>{}; });
    hid.HidCtlDeviceChange();
    EXPECT_EQ(hid.ComprimentoRelatorio(), kComprimentoRelatorioPadrao);
    struct Case {
        const char* name;
        TEnvio sent;
        TResultadoEnvio result;
        const char* text;
        const char* reason;
    };
    // The sends run in order while the array is built. Commands are still formatted, so `texto`
    // shows what would have gone out: a move to 300, 260 is 20 pixels on each axis × 3.7 = 74
    // steps. A move of zero steps is Vazio, with no text and no error. The chin rest has no HID
    // command.
    const Case cases[] = {
        {"start", hid.Comando(TComandoMotor::Inicio), TResultadoEnvio::Falhou, "A00000000", "não foi encontrado"},
        {"stop", hid.Comando(TComandoMotor::Para), TResultadoEnvio::Falhou, "s00000000", "não foi encontrado"},
        {"move", hid.MoveXY(0, 37), TResultadoEnvio::Falhou, "Q00370000", "não foi encontrado"},
        {"pixel", hid.MoveToPixel(300, 260), TResultadoEnvio::Falhou, "S00740074", "não foi encontrado"},
        {"focus", hid.FocusToPixel(640, 400, 1), TResultadoEnvio::Falhou, "P01760000", "não foi encontrado"},
        {"chin rest", hid.Comando(TComandoMotor::Queixeira), TResultadoEnvio::SemLigacao, "", "queixeira"},
        {"no steps", hid.MoveToPixel(320, 240), TResultadoEnvio::Vazio, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sent.resultado, c.result);
        EXPECT_EQ(c.sent.texto, QString::fromLatin1(c.text));
        if (c.reason)
            EXPECT_TRUE(c.sent.erro.contains(QString::fromUtf8(c.reason))) << c.sent.erro.toStdString();
        else
            EXPECT_TRUE(c.sent.erro.isEmpty());
    }
    // With an empty list, no index can be chosen, not even 0.
    EXPECT_FALSE(hid.DevListBoxClick(0));
    EXPECT_FALSE(hid.DevListBoxClick(-1));
}

TEST(HidLink, TheDeviceSetIsWatchedAndEnumeratedAgainWhenItChanges)
{
    // The shared vector lets the test change what the enumerator returns, which stands for
    // plugging in or removing a device.
    auto present = std::make_shared<std::vector<TDispositivoHid>>(std::vector<TDispositivoHid>{kKeyboard});
    TBMotoresHid hid(TConfigMotores{}, nullptr, [present] { return *present; });
    hid.HidCtlDeviceChange();
    EXPECT_FALSE(hid.Encontrado());

    QSignalSpy changes(&hid, &TBMotoresHid::ListaMudou);
    // Watching starts after the first enumeration, so ListaMudou fires only when the set differs
    // from the keyboard-only list.
    hid.MonitoraDispositivos(50);
    *present = {kKeyboard, kNamedInstrument};
    ASSERT_TRUE(changes.wait(3000)) << "the new device went unnoticed";
    EXPECT_TRUE(hid.Encontrado());
    EXPECT_EQ(hid.IndiceEncontrado(), 1);
    EXPECT_EQ(hid.Nomes(), QStringList({"USB Keyboard", "KX Positioner"}));

    *present = {kKeyboard};
    ASSERT_TRUE(changes.wait(3000)) << "the removed device went unnoticed";
    EXPECT_FALSE(hid.Encontrado());
    // After the instrument is removed, the found index goes back to 0.
    EXPECT_EQ(hid.IndiceEncontrado(), 0);
    EXPECT_EQ(hid.Nomes(), QStringList({"USB Keyboard"}));
}

TEST(HidLink, ReportLengthOfADeviceWithoutADescriptorIsUnknown)
{
    EXPECT_EQ(ComprimentoRelatorioDoDispositivo("/nonexistent/hidraw9"), 0);
    // /dev/null exists but has no HID descriptor, and it gives 0 just like a missing path.
    EXPECT_EQ(ComprimentoRelatorioDoDispositivo("/dev/null"), 0);
}
