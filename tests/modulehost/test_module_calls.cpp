// Calls through the bindings: each fixture entry records its arguments in
// order, so a swapped, dropped or mistyped argument shows in the record.
#include "UBAberrometriaDLL.h"
#include "UBInfoDLL.h"
#include "UBLCDLL.h"
#include "UBMapaDLL.h"
#include "UBMapasDLL.h"
#include "UBProcDLL.h"
#include "test_support.h"

#include <cmath>

using kxtest::FakeWindow;
using kxtest::Fixture;
using kxtest::LastCall;
using kxtest::MakeEye;

namespace {

// Distinctive settings shared by each test, so tipo=7, cone=CONE-X, factor=0.0125 or
// pdf=/pdf/exames in a record shows which field reached the module.
struct Settings {
    kx_infos_qx infos{};
    kx_paths_qx paths{};
    kx_paths_pdf_qx pdf{};
    Settings()
    {
        infos.Tipo = 7;
        infos.TipoCone = "CONE-X";
        infos.QtdAneis = 32;
        infos.FatorCorrecao = 0.0125;
        infos.Z0 = 61.5;
        infos.NOME = "Clinica";
        infos.ENDERECO = "Rua 1";
        infos.CidadeEst = "Cidade/UF";
        infos.TELEFONE = "5555";
        paths.EXAMES = "/dados/exames";
        paths.Calibracao = "/dados/cal";
        pdf.PDFEXAMES = "/pdf/exames";
    }
};

// The eye of MakeEye(seed) as the fixtures record it.
QString EyeRecord(int seed)
{
    // Samples MakeEye's values at radius[1][2], counts[359] and curvature[359][32]; %g keeps six
    // significant digits, so seed 4 gives radius=4001.02 counts=4359 curvature=4.35932.
    return QStringLiteral("radius=%1 counts=%2 curvature=%3 pupil=%4,%5,%6,%7")
        .arg(QString::asprintf("%g", seed * 1000 + 1 + 0.02))
        .arg(seed * 1000 + 359)
        .arg(QString::asprintf("%g", seed + 0.359 + 0.00032))
        .arg(seed)
        .arg(seed * 2)
        .arg(seed * 3)
        .arg(seed * 4);
}

// In each record v1 and v2 are the eye's examValue1 and examValue2, 1.5 and 1.25 for seed 1, and a
// byte block is written as its length, a colon and its bytes.
TEST(ModuleCalls, MapEntriesReceiveTheirArgumentsInOrder)
{
    const Settings s;
    const auto eye = MakeEye(1);
    const QString path = Fixture("bindings", "MapaCompleto.so");
    kx::TBMapaDLL map;
    ASSERT_TRUE(map.Load(path));
    const QByteArray patient = kx::MakeTextList({"Ana", "12"});

    // The patient list Ana\r\n12\r\n is 3+2+2+2 = 9 bytes, hence patient=9:.
    map.ProcessaMapa(FakeWindow(), "CENTRAL", "LATERAL", *eye, patient,
                     std::array<double, 3>{0.5, 1.5, 2.5}, s.infos, s.pdf);
    EXPECT_EQ(LastCall(path),
              "ProcessaMapa window=0x5150 central=7:CENTRAL lateral=7:LATERAL v1=1.5 v2=1.25 "
              "patient=9:Ana\r\n12\r\n " + EyeRecord(1) + " ortho=0.5,1.5,2.5 tipo=7 pdf=/pdf/exames");

    // A null QByteArray, unlike an empty one, and std::nullopt for the triple both reach the
    // module as null pointers.
    map.ProcessaMapa(FakeWindow(), "CENTRAL", QByteArray(), *eye, patient, std::nullopt, s.infos, s.pdf);
    EXPECT_TRUE(LastCall(path).contains(" lateral=null ")) << "an absent picture arrives as null";
    EXPECT_TRUE(LastCall(path).contains(" ortho=null ")) << "no triple arrives as a null pointer";

    map.ProcessaMapaOrto(FakeWindow(), "C", "L", *eye, patient, {4.0, 5.0, 6.0}, s.infos);
    EXPECT_EQ(LastCall(path), "ProcessaMapaOrto window=0x5150 central=1:C lateral=1:L v1=1.5 v2=1.25 "
                              "patient=9:Ana\r\n12\r\n " + EyeRecord(1) + " ortho=4,5,6 tipo=7");

    // The preview's width and height follow the first two ring counts, 64 and 48; EyeRecord(1)
    // still matches since it samples counts[359].
    eye->ringCounts[0] = 64;
    eye->ringCounts[1] = 48;
    const auto preview = map.Visualizar(FakeWindow(), *eye, s.infos);
    // reserved, zero, options and one are not passed by the test, so the binding supplies them.
    EXPECT_EQ(LastCall(path), "Visualizar window=0x5150 reserved=null zero=0 v1=1.5 v2=1.25 " + EyeRecord(1)
                                  + " options=zero one=1 tipo=7");
    EXPECT_EQ(preview.bitmap, QByteArray("BM64x48"));
    EXPECT_EQ(preview.preview.width, 64);
    EXPECT_EQ(preview.preview.height, 48);

    EXPECT_EQ(map.InfoMapa(), (QStringList{"Modulo de teste", "1", "1"}));
}

TEST(ModuleCalls, MultiMapEntriesReceiveTheirArgumentsInOrder)
{
    const Settings s;
    const QString path = Fixture("bindings", "Multi.so");
    kx::TBMapasDLL maps;
    ASSERT_TRUE(maps.Load(path));

    // The 12-byte candidate list gives result 1, the first candidate as selection and the module's
    // own wizard text.
    const auto wizard = maps.Wizard(FakeWindow(), kx::MakeTextList({"OD 1", "OS 2"}), s.infos);
    EXPECT_EQ(LastCall(path), "Wizard window=0x5150 candidates=12:OD 1\r\nOS 2\r\n tipo=7");
    EXPECT_EQ(wizard.result, 1);
    EXPECT_EQ(wizard.selection, QByteArray("OD 1\r\n"));
    EXPECT_EQ(wizard.wizard, QByteArray("Vista 7\r\n"));
    EXPECT_EQ(maps.Wizard(FakeWindow(), QByteArray(""), s.infos).result, 0);

    // Three exams: each one's blocks must land at its own index.
    const auto first = MakeEye(1);
    const auto second = MakeEye(2);
    const auto third = MakeEye(3);
    // Each eye record is prefixed by its index and carries its own seed, so a block at the wrong
    // index shows another seed's values.
    maps.ProcessaMapas(FakeWindow(), {"P1", "P2", "P3"}, {first.get(), second.get(), third.get()},
                       kx::MakeTextList({"Axial", "Rel"}), s.infos, s.pdf);
    EXPECT_EQ(LastCall(path), "ProcessaMapas window=0x5150 patients=3 p=2:P1 p=2:P2 p=2:P3 count=3"
                              " [0] " + EyeRecord(1) + " [1] " + EyeRecord(2) + " [2] " + EyeRecord(3)
                                  + " wizard=12:Axial\r\nRel\r\n tipo=7 pdf=/pdf/exames");

    const QString diferencial = Fixture("bindings", "Diferencial.so");
    kx::TBMapasDLL differential;
    ASSERT_TRUE(differential.Load(diferencial));
    // WizardDiferencial's entry records itself as Wizard, with an extra one=1 after the 6-byte
    // candidate OD 9\r\n.
    const auto second_form = differential.WizardDiferencial(FakeWindow(), "OD 9\r\n", s.infos);
    EXPECT_EQ(LastCall(diferencial), "Wizard window=0x5150 candidates=6:OD 9\r\n one=1 tipo=7");
    EXPECT_EQ(second_form.selection, QByteArray("OD 9\r\n"));
}

TEST(ModuleCalls, LensAndAberrometryEntriesReceiveTheirArgumentsInOrder)
{
    const Settings s;
    const auto eye = MakeEye(4);

    const QString lensPath = Fixture("bindings", "Lente.so");
    kx::TBLCDLL lens;
    ASSERT_TRUE(lens.Load(lensPath));
    // No pupil here, and the exams path comes from paths, not the pdf settings.
    lens.ProcessaLente(FakeWindow(), "CENT", "PAC", *eye, s.infos, s.paths);
    EXPECT_EQ(LastCall(lensPath), "ProcessaLente window=0x5150 central=4:CENT patient=3:PAC v1=4.5 v2=4.25 "
                                  "radius=4001.02 counts=4359 curvature=4.35932 tipo=7 exames=/dados/exames");

    const QString aberrometryPath = Fixture("bindings", "Aberrometria.so");
    kx::TBAberrometriaDLL aberrometry;
    ASSERT_TRUE(aberrometry.Load(aberrometryPath));
    // The eye comes before the patient here, and the clinic block is NOME, ENDERECO, CidadeEst and
    // TELEFONE as CRLF lines, 7+2+5+2+9+2+4+2 = 33 bytes.
    aberrometry.ProcessaAberrometria(FakeWindow(), *eye, "PAC", s.infos);
    EXPECT_EQ(LastCall(aberrometryPath),
              "ProcessaAberrometria window=0x5150 radius=4001.02 curvature=4.35932 counts=4359"
              " cone=CONE-X rings=32 tipo=7 three=3 factor=0.0125 z0=61.5 size=350x350 one=1"
              " patient=3:PAC clinic=33:Clinica\r\nRua 1\r\nCidade/UF\r\n5555\r\n");
    // The fixture writes into what it is given, as the module may.
    EXPECT_EQ(eye->ringRadius[0][0], 4000.0);
    EXPECT_EQ(eye->curvature[0][0], 4.0);
    EXPECT_EQ(eye->ringCounts[0], 4000);
}

// A bitmap file image: 54-byte header, then pixels.
QByteArray MakeBitmap(int32_t width, int32_t height, const QByteArray& pixels)
{
    // BMP layout: file size at 2, pixel offset at 10, info header size 40 at 14, width at 18,
    // height at 22, one plane at 26, 24 bits per pixel at 28.
    QByteArray bmp(54, '\0');
    // Little-endian; the uint32_t cast keeps -480 as its two's complement bytes.
    auto put32 = [&](int offset, int32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[offset + i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + int32_t(pixels.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp + pixels;
}

TEST(ModuleCalls, ProcessingResultsFollowThePictureAndSettings)
{
    const Settings s;
    const QString path = Fixture("bindings", "Processamento.so");
    kx::TBProcDLL processing;
    ASSERT_TRUE(processing.Load(path));

    QByteArray pixels;
    for (int i = 0; i < 300; ++i)
        pixels += char((i * 37) % 256);
    // A negative height marks a top-down BMP; the results use its magnitude, 480.
    const QByteArray picture = MakeBitmap(640, -480, pixels);

    struct Case {
        bool automatic;
        double value2;
    };
    // Among the results, only examValue2 is expected to differ between the manual and automatic
    // runs: 480 against 480.5.
    for (const Case c : {Case{false, 480.0}, Case{true, 480.5}}) {
        SCOPED_TRACE(c.automatic);
        auto eye = std::make_unique<kx::TModuleEyeData>();
        const auto result = processing.ProcessaImagem(FakeWindow(), picture, *eye, s.infos, s.paths, c.automatic);
        EXPECT_EQ(result.result, 1);

        double sum = 0;
        for (char b : pixels)
            sum += uint8_t(b);
        // Mean byte turned into a percentage, rounded half up by adding 0.5 before floor: a mean
        // of 127.5 gives floor(50.5) = 50.
        const double reliability = std::floor(sum / pixels.size() * 100.0 / 255.0 + 0.5);
        EXPECT_EQ(result.reliability, reliability);
        EXPECT_EQ(processing.Confiabilidade(), int(reliability));
        // Width times FatorCorrecao: 640 * 0.0125 = 8.
        EXPECT_EQ(eye->examValue1, 640 * 0.0125);
        EXPECT_EQ(eye->examValue2, c.value2);
        // Meridians 300 and 359 lie past the 300 pixel bytes, so their counts wrap to bytes 0 and
        // 59; m=359, r=32 expects radius 330 + 359/360.
        for (int m : {0, 1, 299, 300, 359}) {
            EXPECT_EQ(eye->ringCounts[m], uint8_t(pixels[m % pixels.size()]) % 33) << m;
            for (int r : {0, 32}) {
                EXPECT_DOUBLE_EQ(eye->ringRadius[m][r], (r + 1) * 10.0 + m / 360.0);
                EXPECT_DOUBLE_EQ(eye->curvature[m][r], 337.5 / eye->ringRadius[m][r]);
            }
        }
        EXPECT_EQ((std::array<int32_t, 4>{eye->pupil[0], eye->pupil[1], eye->pupil[2], eye->pupil[3]}),
                  (std::array<int32_t, 4>{320, 240, 80, 32}));
        EXPECT_EQ(LastCall(path), QStringLiteral("ProcessaImagem window=0x5150 automatic=%1 calibracao=/dados/cal")
                                      .arg(c.automatic ? 1 : 0));
    }

    // Not a picture: no rings, outputs untouched, reliability 0.
    auto eye = MakeEye(1);
    // Not a bitmap, no window: result 0, Confiabilidade back to 0 after the earlier runs, and
    // counts[359] still MakeEye(1)'s 1359.
    const auto none = processing.ProcessaImagem(nullptr, "not a bitmap at all", *eye, s.infos, s.paths, false);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(processing.Confiabilidade(), 0);
    EXPECT_EQ(eye->ringCounts[359], 1359);

    // Bytes are summed unsigned, 1 + 2 + 255 = 258, and the radius text passes through as given.
    const auto sphere = processing.ProcessaEsfera(FakeWindow(), QByteArray("\x01\x02\xFF", 3), "7.73", s.infos);
    EXPECT_EQ(sphere.result, 1);
    EXPECT_EQ(sphere.output, QByteArray("Raio=7.73\r\nBytes=3\r\nSoma=258\r\nTipo=7\r\n"));
    EXPECT_EQ(LastCall(path), "ProcessaEsfera window=0x5150 radius=7.73");
    const auto noRadius = processing.ProcessaEsfera(FakeWindow(), QByteArray("\x01", 1), "", s.infos);
    EXPECT_EQ(noRadius.result, 0);
    EXPECT_TRUE(noRadius.output.isEmpty());
}

TEST(ModuleCalls, InformationEntriesOfBothKinds)
{
    kx::TBInfoDLL processing;
    ASSERT_TRUE(processing.Load(Fixture("bindings", "Processamento.so"), 3));
    EXPECT_EQ(processing.Info(), (QStringList{"Processamento de teste", "1", "0"}));

    kx::TBInfoDLL map;
    ASSERT_TRUE(map.Load(Fixture("abc", "C.so"), 1));
    // The map text's fourth line is returned too; the list is not cut at three.
    EXPECT_EQ(map.InfoMapa(), (QStringList{QString::fromUtf8("Mapa Cé"), "1", "12", "sobra"}));
}

} // namespace
