// The four map modules through the program's binding: ABI and version, the
// information text, the module scan of a new installation, the axial preview
// bitmap against the map picture's bands, and bad input refused with a message.
#include "MapWindowTestSupport.h"
#include "UBAlertService.h"
#include "UBConstantes.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBModuleScanner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kxtest;

namespace {

// orto and previa say whether the module exports ProcessaMapaOrto and Visualizar respectively.
struct CasoModulo {
    const char* arquivo;
    const char* nome;
    bool orto;
    bool previa;
};

// Only Axial has both extra entries. Tangencial has the ortho entry only, and the other two have
// neither.
const CasoModulo kModulos[] = {
    {"Axial", "Mapa Axial", true, true},
    {"Tangencial", "Mapa Tangencial", true, false},
    {"Refrativo", "Mapa Refrativo", false, false},
    {"elevacao", "Mapa de Elevação", false, false},
};

TEST(ModulosMapa, CarregamPeloBindingComTextoDeInformacaoEEntradas)
{
    for (const auto& c : kModulos) {
        SCOPED_TRACE(c.arquivo);
        kx::ScopedAlertCapture alertas;
        kx::TBMapaDLL dll;
        // A load failure prints the library's error text.
        ASSERT_TRUE(dll.Load(CaminhoModulo(QString::fromLatin1(c.arquivo)))) << qPrintable(dll.Library().ErrorText());
        // The display name comes first, followed by two "1" fields.
        EXPECT_EQ(dll.InfoMapa(), (QStringList{QString::fromUtf8(c.nome), "1", "1"}));
        EXPECT_NE(dll.Entries().ProcessaMapa, nullptr);
        EXPECT_EQ(dll.Entries().ProcessaMapaOrto != nullptr, c.orto);
        EXPECT_EQ(dll.Entries().Visualizar != nullptr, c.previa);
        // A clean load raises no alert.
        EXPECT_TRUE(alertas.Texts().isEmpty()) << qPrintable(alertas.Texts().join('|'));
    }
}

TEST(ModulosMapa, NovaInstalacaoListaOsQuatroModulosEmDirmapas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kx::TInstallationOptions o;
    o.modulesDir = QStringLiteral(KX_MODULES_DIR);
    ASSERT_EQ(kx::CreateInstallation(dir.path(), o), kx::TInstallResult::Created);
    // Reads back the settings that the new installation wrote, so DIRMAPAS is the folder the
    // installation filled.
    kx::TBIniSettings store(dir.path());
    store.LoadAll(0);
    kx::ScopedAlertCapture alertas;
    const QStringList lista = kx::ScanModules(store.GetDIRMAPAS());
    // Four lines per module, names in descending order: name, kind, maps, version.
    EXPECT_EQ(lista, (QStringList{"Mapa Tangencial", "Simples", "1", "1.0.0.1", "Mapa Refrativo", "Simples", "1",
                                  "1.0.0.1", "Mapa de Elevação", "Simples", "1", "1.0.0.1", "Mapa Axial", "Simples",
                                  "1", "1.0.0.1"}));
}

// escalaIso and autoInc go into ESCALAISO and AUTOINCMAP. escala is the scale the test builds
// itself to work out the expected band colours.
struct CasoPrevia {
    const char* nome;
    std::function<std::unique_ptr<kx::TDadosAnel>()> exame;
    uint8_t escalaIso;
    uint8_t autoInc;
    kx::TOpcoesEscala escala; // what those settings select
};

// Default options give the standard scale. relativaPasso adds a 0.5 step, the same value TInfos
// puts in INCMAP, which AUTOINCMAP 1 selects.
std::vector<CasoPrevia> CasosPrevia()
{
    kx::TOpcoesEscala padrao;
    kx::TOpcoesEscala relativa;
    relativa.Tipo = kx::TTipoEscala::Relativa26;
    kx::TOpcoesEscala relativaPasso = relativa;
    relativaPasso.Passo = 0.5;
    const auto torica = [] {
        return ExameDeSuperficie([](double h, double a) { return PotenciaTorica(7.6, 8.0, 30.0, h, a); });
    };
    const auto conica = [] { return ExameDeSuperficie([](double h, double) { return PotenciaConica(7.7, -0.3, h); }); };
    return {
        {"torica, escala ISO", torica, 1, 0, padrao},
        {"torica, relativa automatica", torica, 0, 0, relativa},
        {"conica, relativa com INCMAP", conica, 0, 1, relativaPasso},
    };
}

TEST(ModulosMapa, PreviaAxialTemOTamanhoEAsCoresDasFaixasDoMapa)
{
    kx::TBMapaDLL dll;
    ASSERT_TRUE(dll.Load(CaminhoModulo("Axial")));
    for (const auto& c : CasosPrevia()) {
        SCOPED_TRACE(c.nome);
        const auto exame = c.exame();
        const auto olho = OlhoDe(*exame);
        TInfos infos;
        infos.infos.ESCALAISO = c.escalaIso;
        infos.infos.AUTOINCMAP = c.autoInc;
        kx::ScopedAlertCapture alertas;
        // Returns the preview size and the BMP bytes that the module wrote.
        const auto previa = dll.Visualizar(nullptr, *olho, infos.infos);
        EXPECT_TRUE(alertas.Texts().isEmpty()) << qPrintable(alertas.Texts().join('|'));
        EXPECT_EQ(previa.preview.width, 273);
        EXPECT_EQ(previa.preview.height, 209);
        // "BM" is the BMP file signature; any other bytes are not a BMP image.
        ASSERT_TRUE(previa.bitmap.startsWith("BM"));
        const QImage img = QImage::fromData(previa.bitmap, "BMP");
        ASSERT_EQ(img.size(), QSize(273, 209));

        QString erro;
        // The map is computed here from the exam read back out of the eye data. This gives the
        // value at each point that the preview should have coloured.
        const auto mapa = kx::TBMapaImagem::Calcula(*ExameDoOlho(*olho), Parametros(), kx::TOpcoesMapaImagem{},
                                                    ConeProibido(), &erro);
        ASSERT_TRUE(mapa) << qPrintable(erro);
        const auto escala = mapa->Escala(c.escala);
        ASSERT_FALSE(escala.Faixas.empty());
        kx::TOpcoesDesenho d;
        d.Legenda = true;
        // Fits pixels per mm to the preview size with the legend on, so the geometry places points
        // where the preview drew them.
        d.PixelsPorMm = mapa->PixelsPorMmParaCaber(img.size(), true);
        const auto g = kx::TBMapaImagem::Geometria(img.size(), d);
        int comparados = 0;
        // Walks a 0.6 mm grid over the central area, comparing colours wherever the map has a
        // value.
        for (double x = -3.6; x <= 3.6; x += 0.6) {
            for (double y = -3.6; y <= 3.6; y += 0.6) {
                const auto v = mapa->Valor(x, y);
                // The centre of a toric map holds every meridian's power at once.
                if (!v || std::hypot(x, y) > 3.9 || std::hypot(x, y) < 0.3)
                    continue;
                ++comparados;
                // The pixel colour at (x, y) must be a band colour near the value, with 0.03
                // passed as the tolerance.
                EXPECT_TRUE(CorDeFaixaPerto(escala, *v, 0.03, CorNoPonto(img, g, x, y)))
                    << "at " << x << "," << y << " value " << *v;
            }
        }
        // Ensures the skips did not leave too few points for the check to mean anything.
        EXPECT_GT(comparados, 100);
    }
}

// A bad block: what to break in the exam or the settings, and the message.
struct CasoRuim {
    const char* nome;
    // estraga damages the eye data or settings; semCurvatura and semInfos pass null pointers for
    // them instead. trecho is a substring the alert must contain.
    std::function<void(kx::TModuleEyeData&, kx_infos_qx&)> estraga;
    bool semCurvatura;
    bool semInfos;
    const char* trecho;
};

// Messages number meridians from 1: ringCounts[17] is reported as meridian 18, and curvature[5][3]
// as meridian 6, ring 3.
std::vector<CasoRuim> CasosRuins()
{
    const auto nada = [](kx::TModuleEyeData&, kx_infos_qx&) {};
    return {
        {"matriz nula", nada, true, false, "Dados do exame não recebidos"},
        {"configuracoes nulas", nada, false, true, "Configurações não recebidas"},
        {"33 aneis", [](kx::TModuleEyeData&, kx_infos_qx& i) { i.QtdAneis = 33; }, false, false,
         "Quantidade de anéis inválida: 33"},
        {"aneis negativos", [](kx::TModuleEyeData&, kx_infos_qx& i) { i.QtdAneis = -1; }, false, false,
         "Quantidade de anéis inválida: -1"},
        {"meridiano com 40 aneis", [](kx::TModuleEyeData& o, kx_infos_qx&) { o.ringCounts[17] = 40; }, false, false,
         "Número de anéis inválido no meridiano 18: 40"},
        {"valor nao numerico",
         [](kx::TModuleEyeData& o, kx_infos_qx&) { o.curvature[5][3] = std::numeric_limits<double>::quiet_NaN(); },
         false, false, "Valor inválido no meridiano 6, anel 3"},
        {"fator zero", [](kx::TModuleEyeData&, kx_infos_qx& i) { i.FatorCorrecao = 0.0; }, false, false,
         "Fator de correção inválido"},
        {"nenhum anel medido",
         [](kx::TModuleEyeData& o, kx_infos_qx&) {
             // With zero rings in every meridian, the expected alert is the general calculation
             // message rather than a specific one.
             for (auto& n : o.ringCounts)
                 n = 0;
         },
         false, false, "Não foi possível calcular o mapa"},
    };
}

TEST(ModulosMapa, EntradaRuimRecusadaComMensagemSemAbrirJanela)
{
    // The exam is built once; each case makes its own eye copy, because estraga modifies it.
    const auto exame = ExameUniforme(43.0);
    for (const auto& m : kModulos) {
        kx::TBMapaDLL dll;
        ASSERT_TRUE(dll.Load(CaminhoModulo(QString::fromLatin1(m.arquivo))));
        for (const auto& c : CasosRuins()) {
            SCOPED_TRACE(std::string(m.arquivo) + ": " + c.nome);
            auto olho = OlhoDe(*exame);
            TInfos infos;
            c.estraga(*olho, infos.infos);
            const kx_ring_matrix* curv = c.semCurvatura ? nullptr : &olho->curvature;
            const kx_infos_qx* inf = c.semInfos ? nullptr : &infos.infos;
            const kx_paths_pdf_qx pdf{};
            const QByteArray paciente = kx::MakeTextList({"Paciente Teste"});
            // Raw entries take the patient block as kx_bytes, so it is built here from the text
            // list.
            const kx_bytes bloco = kx::MakeBytes(paciente);

            kx::ScopedAlertCapture alertas;
            // With no action, any window that opens is simply closed by the timer, and Vista
            // reports that it appeared.
            TJanelaModal janela(nullptr);
            // Calls the raw entry directly, so the null curvature or settings pointers reach the
            // module unchanged.
            dll.Entries().ProcessaMapa(nullptr, nullptr, nullptr, olho->examValue1, olho->examValue2, &bloco,
                                       &olho->ringRadius, &olho->ringCounts, curv, &olho->pupil, nullptr, inf, &pdf);
            EXPECT_FALSE(janela.Vista());
            // Exactly one alert, of kind "A", must carry the refusal.
            ASSERT_EQ(alertas.Alerts().size(), 1u) << qPrintable(alertas.Texts().join('|'));
            EXPECT_TRUE(alertas.Texts()[0].contains(QString::fromUtf8(c.trecho))) << qPrintable(alertas.Texts()[0]);
            EXPECT_EQ(alertas.Kinds()[0], "A");

            // The preview entry must refuse the same input, writing no bytes and leaving width at
            // 0.
            if (m.previa) {
                alertas.Clear();
                kx::TBMemoryStream saida;
                kx_view_options opcoes{};
                kx_preview previa{};
                dll.Entries().Visualizar(nullptr, saida.Stream(), nullptr, 0, olho->examValue1, olho->examValue2,
                                         &olho->ringRadius, &olho->ringCounts, curv, &olho->pupil, &opcoes, 1, inf,
                                         &previa);
                EXPECT_TRUE(saida.Data().isEmpty());
                EXPECT_EQ(previa.width, 0);
                ASSERT_EQ(alertas.Alerts().size(), 1u) << qPrintable(alertas.Texts().join('|'));
                EXPECT_TRUE(alertas.Texts()[0].contains(QString::fromUtf8(c.trecho))) << qPrintable(alertas.Texts()[0]);
            }
            // The ortho entry must also refuse without opening a window.
            if (m.orto) {
                alertas.Clear();
                TJanelaModal janelaOrto(nullptr);
                dll.Entries().ProcessaMapaOrto(nullptr, nullptr, nullptr, olho->examValue1, olho->examValue2, &bloco,
                                               &olho->ringRadius, &olho->ringCounts, curv, &olho->pupil, nullptr, inf);
                EXPECT_FALSE(janelaOrto.Vista());
                ASSERT_EQ(alertas.Alerts().size(), 1u);
            }
        }
    }
}

} // namespace
