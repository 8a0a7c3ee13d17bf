// Command vocabulary, step encodings, the geometric moves and HID reports.
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBIniSettings.h"
#include "UBMotoresProtocolo.h"
#include "UBPosicionador.h"

#include <gtest/gtest.h>

using namespace kx;

// Checks the positioner's pure functions with no device attached. These cover step-count padding,
// the text of relative and focus moves on the serial and HID links, the steps to centre on a
// pixel, and command and link names. They also cover HID output reports, the report length read
// from a descriptor, and how steps-per-pixel and pause settings are converted. Each test walks a
// table of inputs against expected texts or values, so a new case is one more row. The last test
// checks that the no-positioner object answers every call without sending.
TEST(Encoding, Pad4AndLast4)
{
    struct Case {
        int64_t value;
        const char* pad4;
        const char* last4;
    };
    // Pad4 keeps the sign and pads the magnitude to four digits without ever cutting it, so 12345
    // stays 12345. Last4 drops the sign and keeps the last four digits, so -98765 gives 8765.
    const Case cases[] = {
        {0, "0000", "0000"},       {7, "0007", "0007"},       {12, "0012", "0012"},
        {4500, "4500", "4500"},    {9999, "9999", "9999"},    {10000, "10000", "0000"},
        {12345, "12345", "2345"},  {-5, "-0005", "0005"},     {-12, "-0012", "0012"},
        {-98765, "-98765", "8765"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pad4(c.value), QString::fromLatin1(c.pad4)) << c.value;
        EXPECT_EQ(Last4(c.value), QString::fromLatin1(c.last4)) << c.value;
    }
}

TEST(Encoding, RelativeMovesOnBothLinks)
{
    struct Case {
        int64_t x, y;
        const char* serial;
        const char* hid;
    };
    // The letter carries the direction. M and N are sideways-only toward +x and -x, Q and R
    // vertical-only toward +y and -y, and V, T, U and S the diagonals (+,+), (+,-), (-,+) and
    // (-,-). Sideways-only counts are capped at 4500, so 5000 and 4501 both give 4500. A zero move
    // gives no text. HID pads a single-axis move with 0000.
    const Case cases[] = {
        {5000, 0, "M4500", "M45000000"},     {-5000, 0, "N4500", "N45000000"},
        {4500, 0, "M4500", "M45000000"},     {4499, 0, "M4499", "M44990000"},
        {4501, 0, "M4500", "M45000000"},     {1, 0, "M0001", "M00010000"},
        {-7, 0, "N0007", "N00070000"},       {0, -12, "R0012", "R00120000"},
        {0, 37, "Q0037", "Q00370000"},       {12, -3, "T00120003", "T00120003"},
        {-20, -7, "S00200007", "S00200007"}, {3, 4, "V00030004", "V00030004"},
        {-3, 4, "U00030004", "U00030004"},   {0, 0, "", ""},
        // Only sideways-only moves are limited; wider fields are written
        // whole on the serial line and cut to four digits in a HID report.
        {12000, 5, "V120000005", "V20000005"}, {0, 20000, "Q20000", "Q00000000"},
        {-12345, 6789, "U123456789", "U23456789"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextoMoveXY(c.x, c.y), QString::fromLatin1(c.serial)) << c.x << ", " << c.y;
        EXPECT_EQ(TextoMoveXYHid(c.x, c.y), QString::fromLatin1(c.hid)) << c.x << ", " << c.y;
        // An empty expected text means no command. Every other HID text must have the fixed HID
        // length.
        if (*c.hid)
            EXPECT_EQ(TextoMoveXYHid(c.x, c.y).size(), kCaracteresHid);
    }
}

TEST(Encoding, StepsToCentreOnAPixel)
{
    struct Case {
        int x, y;
        double passoX, passoY;
        int64_t stepsX, stepsY;
    };
    // The expected counts are (x - 320) × passoX and (240 - y) × passoY, rounded toward +infinity,
    // and a zero coordinate means no move on that axis. So 300 260 gives -74 on both axes, and 400
    // 200 with -1.5 and 0.25 gives 80 × -1.5 = -120 and 40 × 0.25 = 10.
    const Case cases[] = {
        {320, 240, 3.7, 3.7, 0, 0},
        {0, 100, 3.7, 3.7, 0, 518},      // x = 0: no sideways move, not a move to the edge
        {330, 0, 3.7, 3.7, 37, 0},       // y = 0: no vertical move
        {321, 239, 3.7, 3.7, 4, 4},      // rounded up: 3.7 -> 4
        {319, 241, 3.7, 3.7, -3, -3},    // towards +infinity: -3.7 -> -3
        {-3500, 0, 3.7, 3.7, -14134, 0}, // "AP", right eye
        {300, 260, 3.7, 3.7, -74, -74},
        {400, 200, 1.0, 2.0, 80, 80},
        {400, 200, -1.5, 0.25, -120, 10},
    };
    for (const Case& c : cases) {
        const TPassos p = PassosParaPixel(c.x, c.y, {c.passoX, c.passoY});
        EXPECT_EQ(p.x, c.stepsX) << c.x << ", " << c.y;
        EXPECT_EQ(p.y, c.stepsY) << c.x << ", " << c.y;
    }
}

TEST(Encoding, FocusFromALateralPixel)
{
    struct Case {
        int width, x, side;
        const char* serial; // empty: side refused
        const char* hid;
    };
    // The count grows with the distance of x from half the width: 80 pixels give 176 and 220 give
    // 484. On side 0, a point right of centre is O and a point left of or on centre is P; side 1
    // swaps the two letters. A count wider than four digits is whole on serial and cut to its last
    // four in HID. Sides other than 0 and 1 give no value.
    const Case cases[] = {
        {640, 400, 0, "O0176", "O01760000"}, {640, 400, 1, "P0176", "P01760000"},
        {640, 320, 0, "P0000", "P00000000"}, {640, 321, 0, "O0002", "O00020000"},
        {640, 100, 0, "P0484", "P04840000"}, {640, 100, 1, "O0484", "O04840000"},
        {641, 320, 1, "O0000", "O00000000"}, // half of 641 is 320
        {640, 5000, 0, "O10296", "O02960000"},
        {640, 400, 2, "", ""},               {640, 400, -1, "", ""},
    };
    for (const Case& c : cases) {
        const auto f = FocoParaPixel(c.width, c.x, c.side);
        if (!*c.serial) {
            EXPECT_FALSE(f.has_value()) << c.side;
            continue;
        }
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(TextoFoco(*f), QString::fromLatin1(c.serial)) << c.width << " " << c.x << " " << c.side;
        EXPECT_EQ(TextoFocoHid(*f), QString::fromLatin1(c.hid)) << c.width << " " << c.x << " " << c.side;
    }
}

TEST(Encoding, VocabularyOnBothLinks)
{
    struct Case {
        const char* name;
        TComandoMotor command;
        const char* serial;
        const char* hid; // nullptr: not on the HID link
    };
    // Names are one letter, with lowercase b and k also accepted, or "stop". C, D and E have no
    // HID form. Stop is a carriage return on serial but an s report on HID.
    const Case cases[] = {
        {"A", TComandoMotor::Inicio, "A", "A00000000"},    {"b", TComandoMotor::Pausa, "B", "B00000000"},
        {"C", TComandoMotor::Queixeira, "C", nullptr},     {"D", TComandoMotor::QueixeiraVolta, "D", nullptr},
        {"E", TComandoMotor::QueixeiraPara, "E", nullptr}, {"F", TComandoMotor::Lado, "F", "F00000000"},
        {"G", TComandoMotor::LadoVolta, "G", "G00000000"}, {"H", TComandoMotor::Foco, "H", "H00000000"},
        {"I", TComandoMotor::FocoVolta, "I", "I00000000"}, {"J", TComandoMotor::Cima, "J", "J00000000"},
        {"k", TComandoMotor::Baixo, "K", "K00000000"},     {"stop", TComandoMotor::Para, "\r", "s00000000"},
    };
    for (const Case& c : cases) {
        const auto parsed = ComandoDoNome(QString::fromLatin1(c.name));
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(*parsed, c.command);
        const TComandoFixo& f = ComandoFixo(c.command);
        EXPECT_STREQ(f.serial, c.serial);
        if (c.hid)
            EXPECT_STREQ(f.hid, c.hid);
        else
            EXPECT_EQ(f.hid, nullptr);
    }
    // A lone "s" is refused even though it is the HID stop letter.
    for (const char* bad : {"L", "", "AA", "s", "M"})
        EXPECT_FALSE(ComandoDoNome(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(Encoding, LinkLetters)
{
    EXPECT_EQ(LigacaoDoTexto("S"), TLigacao::Serial);
    EXPECT_EQ(LigacaoDoTexto("N"), TLigacao::Hid);
    EXPECT_EQ(LigacaoDoTexto(" F "), TLigacao::Nenhuma);
    // Only the exact uppercase letters name a link, and spaces around them are ignored. Lowercase
    // letters, two letters and a longer text naming SERIAL_ATIVO are refused.
    for (const char* bad : {"", "s", "X", "SN", "Erro no parâmetro: SERIAL ->  SERIAL_ATIVO"})
        EXPECT_FALSE(LigacaoDoTexto(QString::fromUtf8(bad)).has_value()) << bad;
    // Each link's letter parses back to the same link.
    for (TLigacao l : {TLigacao::Serial, TLigacao::Hid, TLigacao::Nenhuma})
        EXPECT_EQ(LigacaoDoTexto(LetraDaLigacao(l)), l);
}

TEST(Encoding, HidReports)
{
    struct Case {
        const char* text;
        int length;
        const char* hex;
    };
    // A report is a zero id byte, then the text, then zero bytes up to the requested length. The
    // text is cut to nine characters and the length is never below ten, so "A" with 4 still gives
    // ten bytes.
    const Case cases[] = {
        {"A00000000", 10, "00 41 30 30 30 30 30 30 30 30"},
        {"s00000000", 10, "00 73 30 30 30 30 30 30 30 30"},
        {"Q00370000", 16, "00 51 30 30 33 37 30 30 30 30 00 00 00 00 00 00"},
        {"ABCDEFGHIJKL", 10, "00 41 42 43 44 45 46 47 48 49"}, // nine characters at most
        {"A", 4, "00 41 00 00 00 00 00 00 00 00"},               // never shorter than id + nine
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(RelatorioHid(QString::fromLatin1(c.text), c.length)), QString::fromLatin1(c.hex)) << c.text;
}

TEST(Encoding, OutputReportLengthFromTheDescriptor)
{
    struct Case {
        const char* name;
        QByteArray descriptor;
        int length;
    };
    const auto bytes = [](std::initializer_list<int> b) {
        QByteArray a;
        for (int v : b)
            a.append(char(v));
        return a;
    };
    // The expected length is one more than the output size each case names, so 64 gives 65 and 8
    // gives 9. With two report ids the larger one counts. No output item, a cut-off item, an
    // unmatched pop or an empty descriptor each give 0.
    const Case cases[] = {
        {"64-byte input and output",
         bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09,
                0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0}),
         65},
        {"8-byte output",
         bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02, 0xC0}), 9},
        {"two report ids, the larger counts",
         bytes({0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x91, 0x02, 0x85, 0x02, 0x95, 0x20, 0x91, 0x02}), 33},
        {"push and pop restore the size",
         bytes({0x75, 0x08, 0xA4, 0x75, 0x01, 0x95, 0x08, 0x91, 0x02, 0xB4, 0x95, 0x09, 0x91, 0x02}), 11},
        {"input only", bytes({0x75, 0x08, 0x95, 0x40, 0x81, 0x02}), 0},
        {"truncated item", bytes({0x75, 0x08, 0x95}), 0},
        {"pop without push", bytes({0xB4, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02}), 0},
        {"empty", QByteArray(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComprimentoRelatorioSaida(c.descriptor), c.length) << c.name;
}

TEST(Settings, StepsPerPixelAreCheckedAndNamed)
{
    // Steps per pixel may be fractional or negative.
    const TPassosMotor p = PassosDoMotor("3.7", "-2");
    EXPECT_DOUBLE_EQ(p.x, 3.7);
    EXPECT_DOUBLE_EQ(p.y, -2.0);
    struct Bad {
        const char* x;
        const char* y;
        const char* key;
    };
    // Each of these throws ConvertError naming the key whose value failed: a word, an error text,
    // an exponent form, a comma decimal and an empty string.
    const Bad bad[] = {
        {"abc", "1", "PASSOMOTORX"},
        {"1", "Erro no parâmetro: OPCOES ->  PASSOMOTORY", "PASSOMOTORY"},
        {"1e9", "1", "PASSOMOTORX"},
        {"1", "3,7", "PASSOMOTORY"},
        {"", "1", "PASSOMOTORX"},
    };
    for (const Bad& b : bad) {
        try {
            PassosDoMotor(QString::fromUtf8(b.x), QString::fromUtf8(b.y));
            // Reached only when no exception was thrown.
            ADD_FAILURE() << b.x << " / " << b.y << " was accepted";
        } catch (const ConvertError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(b.key))) << e.Message().toStdString();
        }
    }
}

TEST(Settings, PauseAfterReplyOnlyForAutomaticCaptureOfModels0And1)
{
    struct Case {
        uint8_t tipo;
        bool automatic;
        int expected;
    };
    // Only types 0 and 1 with automatic capture turn the 500 delay into a pause after each reply.
    // Every other case gives -1, and the y steps are read in all of them.
    const Case cases[] = {{0, true, 500}, {1, true, 500}, {2, true, -1}, {3, true, -1}, {0, false, -1}};
    for (const Case& c : cases) {
        TInfosQX infos;
        infos.Tipo = c.tipo;
        infos.AUTOPCAPTURA = c.automatic;
        infos.DELAYAUTOPCAPTURA = 500;
        infos.PASSOMOTORX = "3.7";
        infos.PASSOMOTORY = "2.5";
        const TConfigMotores config = ConfigDasConfiguracoes(infos);
        EXPECT_EQ(config.pausaAposResposta, c.expected) << int(c.tipo) << " " << c.automatic;
        EXPECT_DOUBLE_EQ(config.passos.y, 2.5);
    }
}

TEST(NoPositioner, SendsNothing)
{
    TBSemPosicionador none;
    EXPECT_EQ(none.Ligacao(), TLigacao::Nenhuma);
    // Every kind of call must give SemLigacao with no text and a non-empty error.
    for (const TEnvio& e : {none.Comando(TComandoMotor::Inicio), none.MoveXY(10, 10), none.MoveToPixel(1, 1),
                            none.FocusToPixel(640, 400, 0), none.MoveNegX(3, 3)}) {
        EXPECT_EQ(e.resultado, TResultadoEnvio::SemLigacao);
        EXPECT_TRUE(e.texto.isEmpty());
        EXPECT_FALSE(e.erro.isEmpty());
    }
}
