// Cone data module binding, elevation reconstruction, elevation and
// refractive maps, checked on spheres and conicoids seen through the fixture
// cone and the installed one.
#include "MapasTestSupport.h"

#include "SimOptics.h"
#include "UBFuncoesMapas.h"

#include "UBErrors.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

using kx::TBFuncoesMapas;
using kxtest::AlertCapture;
using kxtest::CaminhoConeFixture;
using kxtest::ExameEsferaNoCone;
using kxtest::kFatorMapas;
using kxtest::ParametrosTeste;

const QString kErroCone = QStringLiteral("\r\rErro ao carregar os dados do cone.\r");

kx::TDadosCone ConeValido() { return kx::CarregaDadosConeModulo(CaminhoConeFixture("valido"), QStringLiteral("1"), 60.0); }

double Sagita(double r, double h) { return r - std::sqrt(r * r - h * h); }

// ------------------------------------------------------------ the binding

TEST(DadosCone, FixtureModuleGivesThirtyTwoSourcesForAPlausibleCone)
{
    const auto cone = ConeValido();
    ASSERT_EQ(cone.PosAxial.size(), 32u);
    ASSERT_EQ(cone.PosRadial.size(), 32u);
    EXPECT_DOUBLE_EQ(cone.PosAxial[0], -60.0);
    EXPECT_NEAR(cone.PosAxial[31], -(60.0 - 0.9 * 31), 1e-12);
    for (size_t k = 1; k < 32; ++k)
        EXPECT_GT(cone.PosRadial[k], cone.PosRadial[k - 1]);
    // A 7.8 mm cornea: innermost reflection near the apex, all 32 inside the
    // 480-pixel height of the picture.
    const double h1 = kx::sim::SphereReflectionHeight(7.8, 60.0, cone.PosRadial[0]);
    const double h32 = kx::sim::SphereReflectionHeight(7.8, std::fabs(cone.PosAxial[31]), cone.PosRadial[31]);
    EXPECT_NEAR(h1, 0.30, 1e-9);
    EXPECT_NEAR(h32, 4.20, 1e-9);
    EXPECT_LT(h32 / kFatorMapas, 240.0);

    // The source closure asks the same module.
    const auto porFonte = kx::FonteDadosConeModulo(CaminhoConeFixture("valido"))(QStringLiteral("1"), 60.0);
    EXPECT_EQ(porFonte.PosRadial, cone.PosRadial);
}

TEST(DadosCone, RefusalsNameTheirCause)
{
    const struct {
        const char* nome;
        QString caminho;
        QString tipo;
        double z0;
        QString motivo;
    } casos[] = {
        {"missing file", QStringLiteral("/nao/existe/InfoCone.so"), QStringLiteral("1"), 60.0,
         QStringLiteral("Módulo de dados do cone não encontrado: /nao/existe/InfoCone.so")},
        {"no path", QString(), QStringLiteral("1"), 60.0, QStringLiteral("Módulo de dados do cone não encontrado")},
        {"a folder", QStringLiteral(KX_TOPO_CONE_FIXTURES) + QStringLiteral("/valido"), QStringLiteral("1"), 60.0,
         QStringLiteral("não é um arquivo de módulo")},
        {"not a library", CaminhoConeFixture("lixo"), QStringLiteral("1"), 60.0, QStringLiteral("não carregou")},
        {"no entry", CaminhoConeFixture("semfuncao"), QStringLiteral("1"), 60.0,
         QStringLiteral("O módulo InfoCone.so não tem a função CarregaDadosCone.")},
        {"other ABI", CaminhoConeFixture("outraabi"), QStringLiteral("1"), 60.0,
         QStringLiteral("O módulo InfoCone.so usa a versão 2 da interface; o programa usa a versão 1.")},
        {"unknown cone type", CaminhoConeFixture("valido"), QStringLiteral("9"), 60.0,
         QStringLiteral("não forneceu os dados do cone \"9\" com Z0 = 60 (resposta 0)")},
        {"working distance refused", CaminhoConeFixture("valido"), QStringLiteral("1"), 10.0,
         QStringLiteral("com Z0 = 10")},
    };
    for (const auto& c : casos) {
        try {
            kx::CarregaDadosConeModulo(c.caminho, c.tipo, c.z0);
            ADD_FAILURE() << c.nome << ": no error";
        } catch (const kx::Error& e) {
            EXPECT_TRUE(e.Message().contains(c.motivo)) << c.nome << ": " << e.Message().toStdString();
        }
    }
}

TEST(DadosCone, WhatIsNoModuleFileInItsPlaceIsRefusedWithoutHanging)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fora = dir.filePath("fora.txt");
    QFile texto(fora);
    ASSERT_TRUE(texto.open(QIODevice::WriteOnly));
    texto.write("nao e um modulo\n");
    texto.close();
    const QString fifo = dir.filePath("fifo.so");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dispositivo = dir.filePath("zero.so");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dispositivo));
    const QString pendente = dir.filePath("pendente.so");
    ASSERT_TRUE(QFile::link(dir.filePath("ausente.so"), pendente));
    const QString paraFora = dir.filePath("fora.so");
    ASSERT_TRUE(QFile::link(fora, paraFora));
    const struct {
        const char* nome;
        QString caminho;
        QString motivo;
    } casos[] = {
        {"fifo", fifo, QStringLiteral("não é um arquivo de módulo")},
        {"link to /dev/zero", dispositivo, QStringLiteral("não é um arquivo de módulo")},
        {"dangling link", pendente, QStringLiteral("não encontrado")},
        {"link to a text file", paraFora, QStringLiteral("não carregou")},
    };
    for (const auto& c : casos) {
        // A blocking open ends the test run here instead of hanging it.
        ::alarm(20);
        try {
            kx::CarregaDadosConeModulo(c.caminho, QStringLiteral("1"), 60.0);
            ADD_FAILURE() << c.nome << ": no error";
        } catch (const kx::Error& e) {
            EXPECT_TRUE(e.Message().contains(c.caminho)) << c.nome << ": " << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.motivo)) << c.nome << ": " << e.Message().toStdString();
        }
        ::alarm(0);
    }
    QFile lido(fora);
    ASSERT_TRUE(lido.open(QIODevice::ReadOnly));
    EXPECT_EQ(lido.readAll(), QByteArray("nao e um modulo\n"));
}

// ---------------------------------------------- elevation reconstruction

// Conicoid seen through a cone: ring k at the height where the surface
// reflects source k exactly (the simulator's forward model), the curvature
// file its axial power there.
std::unique_ptr<kx::TDadosAnel> ExameConicoNoCone(double r, double q, const kx::TDadosCone& cone)
{
    const kx::sim::ConicProfile perfil(r, q);
    auto exame = std::make_unique<kx::TDadosAnel>();
    std::array<double, kx::kColunasAnel> alturas{};
    for (size_t k = 1; k <= 32; ++k) {
        const auto h = kx::sim::ReflectionHeight(perfil, std::fabs(cone.PosAxial[k - 1]), cone.PosRadial[k - 1], 0.9 * r);
        if (!h) {
            ADD_FAILURE() << "no reflection of source " << k;
            return exame;
        }
        alturas[k] = *h;
    }
    for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
        exame->QtdPorMeridiano[m] = 32;
        for (size_t k = 0; k <= 32; ++k) {
            exame->Raio[m][k] = alturas[k] / kFatorMapas;
            exame->Curvatura[m][k] = kxtest::PotenciaConica(r, q, alturas[k]);
        }
    }
    return exame;
}

TEST(ElevacaoReconstrucao, ExactRingHeightsGiveTheSurfacesSagAtEveryRingPoint)
{
    // The installed cone (sources 100 to 61 mm in front, PosAxial counted
    // positive) and the fixture cone (60 to 32 mm, counted negative, rings
    // out to 5 mm on the flattest surfaces).
    const struct {
        const char* nome;
        QString modulo;
    } cones[] = {
        {"installed cone", QStringLiteral(KX_TOPO_INFOCONE)},
        {"fixture cone", CaminhoConeFixture("valido")},
    };
    const struct {
        double r;
        double q;
        double tolerancia; // micrometres
    } superficies[] = {
        {6.5, 0.0, 0.2},  {7.0, 0.0, 0.2},  {7.8, 0.0, 0.2},   {8.5, 0.0, 0.2},  {9.5, 0.0, 0.2},
        {6.5, -0.5, 0.5}, {7.8, -0.5, 0.5}, {7.8, -0.3, 0.5},  {7.8, -0.1, 0.5}, {9.5, -0.5, 0.5},
        {9.5, -0.25, 0.5},
    };
    for (const auto& c : cones) {
        const auto cone = kx::CarregaDadosConeModulo(c.modulo, QStringLiteral("1"), 60.0);
        for (const auto& s : superficies) {
            SCOPED_TRACE(testing::Message() << c.nome << ", R " << s.r << " Q " << s.q);
            AlertCapture alerts;
            auto exame = ExameConicoNoCone(s.r, s.q, cone);
            TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(c.modulo));
            ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
            EXPECT_TRUE(alerts.Texts().isEmpty());
            const kx::sim::ConicProfile perfil(s.r, s.q);
            double maiorErro = 0.0;
            for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
                ASSERT_EQ(exame->QtdPorMeridiano[m], 32) << m;
                for (size_t k = 0; k <= 32; ++k) {
                    double sagita = 0.0;
                    double inclinacao = 0.0;
                    ASSERT_TRUE(perfil.Eval(mapa.AlturaAnel()[m][k], sagita, inclinacao));
                    maiorErro = std::max(maiorErro, std::fabs(mapa.ElevacaoCornea()[m][k] - 1000.0 * sagita));
                }
            }
            EXPECT_LT(maiorErro, s.tolerancia);
        }
    }
}

// ---------------------------------------------------------- elevation map

TEST(ElevacaoMapa, SphereIsReconstructedAndMatchesItsBestFitSphere)
{
    const auto cone = ConeValido();
    for (double r : {7.2, 7.8, 8.4}) {
        SCOPED_TRACE(r);
        AlertCapture alerts;
        auto exame = ExameEsferaNoCone(r, cone);
        const auto raios = exame->Raio;
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
        EXPECT_TRUE(alerts.Texts().isEmpty());
        EXPECT_EQ(mapa.NomeMapa(), QStringLiteral("Elevação"));

        double maiorErro = 0.0;
        for (int m = 0; m < kx::kMeridianos; m += 45) {
            const auto mm = size_t(m);
            for (size_t j = 0; j <= 32; ++j) {
                const double h = kFatorMapas * raios[mm][j];
                ASSERT_NEAR(mapa.AlturaAnel()[mm][j], h, 1e-12);
                // micrometres: the sphere of the mean curvature is this sphere
                ASSERT_NEAR(mapa.ElevacaoEsfera()[mm][j], 1000.0 * Sagita(r, h), 1e-6);
                maiorErro = std::max(maiorErro, std::fabs(mapa.ElevacaoCornea()[mm][j] - 1000.0 * Sagita(r, h)));
                ASSERT_GE(mapa.ElevacaoDiferenca()[mm][j], 0.0);
            }
        }
        // The reconstruction steps ring by ring; on a sphere it stays within
        // 0.2 um of the true elevation out to 4.4 mm (about 0.04 um here).
        EXPECT_LT(maiorErro, 0.2);

        // Grid: the spline through the ring values, in micrometres.
        for (int s : {0, 40, 100, 150, 200}) {
            const double h = s * kFatorMapas;
            if (h > 0.9 * kFatorMapas * raios[0][32])
                continue;
            EXPECT_NEAR(mapa.CelulaElevacao(0, s).Esfera, 1000.0 * Sagita(r, h), 0.02) << s;
            EXPECT_NEAR(mapa.CelulaElevacao(0, s).Cornea, 1000.0 * Sagita(r, h), 1.0) << s;
            EXPECT_NEAR(mapa.CelulaElevacao(0, s).Diferenca, mapa.CelulaElevacao(90, s).Diferenca, 1.0) << s;
        }
        // The curvature grid is the axial curvature, unchanged.
        EXPECT_NEAR(mapa.Celula(30, 100).Valor, std::round(33750.0 / r) / 100.0, 1e-9);
    }
}

TEST(ElevacaoMapa, DifferenceIsMeasuredDownFromItsLargestValue)
{
    // Ring positions of a 7.8 mm sphere, curvature file 2 % flatter or
    // steeper: the cornea lies above or below the sphere of the mean
    // curvature, the difference is taken the way that makes it positive and
    // turned upside down from its maximum (the full gap at the apex).
    const auto cone = ConeValido();
    for (const double fator : {1.02, 0.98}) {
        SCOPED_TRACE(fator);
        auto exame = ExameEsferaNoCone(7.8, cone);
        for (auto& linha : exame->Curvatura)
            linha.fill(337.5 / (7.8 * fator));
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
        const auto& ec = mapa.ElevacaoCornea()[0];
        const auto& eb = mapa.ElevacaoEsfera()[0];
        const double sinal = fator > 1.0 ? 1.0 : -1.0; // cornea above the sphere when the file is flatter
        double maior = 0.0;
        for (size_t j = 0; j <= 32; ++j) {
            ASSERT_GE(sinal * (ec[j] - eb[j]), 0.0) << j;
            maior = std::max(maior, sinal * (ec[j] - eb[j]));
        }
        for (size_t j = 0; j <= 32; ++j)
            EXPECT_NEAR(mapa.ElevacaoDiferenca()[0][j], maior - sinal * (ec[j] - eb[j]), 1e-9) << j;
        EXPECT_NEAR(mapa.ElevacaoDiferenca()[0][0], maior, 1e-9);
        EXPECT_GT(maior, 10.0); // micrometres
    }
}

TEST(ElevacaoMapa, ElevationPassesAreNamedByDestination)
{
    AlertCapture alerts;
    const auto cone = ConeValido();
    auto exame = ExameEsferaNoCone(7.8, cone);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
    const double antes = mapa.CelulaElevacao(0, 100).Cornea;
    for (const char* nome : {"elevDiff", "elevBFS", "elevCornea"})
        EXPECT_TRUE(mapa.InterpolaElevacao(QLatin1String(nome))) << nome;
    EXPECT_TRUE(alerts.Texts().isEmpty());
    for (const char* nome : {"elevacao", "ElevDiff", ""}) {
        alerts.Clear();
        EXPECT_FALSE(mapa.InterpolaElevacao(QLatin1String(nome))) << nome;
        EXPECT_EQ(alerts.Texts(), QStringList{QStringLiteral("\r\rParametro destMatrix incorreto")});
        EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("S")});
    }
    EXPECT_DOUBLE_EQ(mapa.CelulaElevacao(0, 100).Cornea, antes);
}

TEST(ElevacaoMapa, UnusableRingsEndTheirMeridianAndZeroCurvatureIsReported)
{
    AlertCapture alerts;
    const auto cone = ConeValido();
    auto exame = ExameEsferaNoCone(7.8, cone);
    exame->Raio[5][1] = 0.0; // no height for ring 1: no slope to start from
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
    EXPECT_EQ(exame->QtdPorMeridiano[5], 0);
    EXPECT_EQ(exame->QtdPorMeridiano[6], 32);
    EXPECT_DOUBLE_EQ(mapa.CelulaElevacao(5, 50).Cornea, 0.0);
    EXPECT_GT(mapa.CelulaElevacao(6, 50).Cornea, 0.0);
    EXPECT_TRUE(alerts.Texts().isEmpty());

    auto plano = ExameEsferaNoCone(7.8, cone);
    for (auto& linha : plano->Curvatura)
        linha.fill(0.0);
    TBFuncoesMapas semCurvatura(*plano, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
    EXPECT_FALSE(semCurvatura.CalculaMapa(kx::tmElevacao));
    EXPECT_EQ(alerts.Texts(),
              QStringList{QStringLiteral("\r\rMapa de elevação impossível: o exame não tem curvaturas positivas.")});
}

// --------------------------------------------------------- refractive map

// Power of the ray parallel to the axis refracted into a cornea of index
// 1.38 at height h of a sphere: 1000 / (distance from the vertex plane to
// where it crosses the axis).
double PotenciaRefrativaEsfera(double r, double h)
{
    const double incidencia = std::asin(h / r);
    const double refracao = std::asin(std::sin(incidencia) / 1.38);
    return 1000.0 / (Sagita(r, h) + h / std::tan(incidencia - refracao));
}

TEST(RefrativoMapa, SphereGivesThePowerOfTheRefractedRay)
{
    const auto cone = ConeValido();
    const struct {
        int tipo;
        int contagem;
        QString nome;
    } casos[] = {
        {kx::tmRefrativo, 32, QStringLiteral("Refrativo")},
        {kx::tmOrtoRefrativo, 20, QStringLiteral("Ortoceratologia (Refrativo)")}, // counts brought back to 32
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const double r = 7.8;
        auto exame = ExameEsferaNoCone(r, cone);
        exame->QtdPorMeridiano.fill(c.contagem);
        const auto raios = exame->Raio;
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("valido")));
        ASSERT_TRUE(mapa.CalculaMapa(c.tipo));
        EXPECT_EQ(mapa.NomeMapa(), c.nome);
        for (int m : {0, 123, 359}) {
            const auto mm = size_t(m);
            ASSERT_EQ(exame->QtdPorMeridiano[mm], 32);
            for (size_t k = 1; k <= 32; ++k) {
                const double h = kFatorMapas * raios[mm][k];
                ASSERT_NEAR(exame->Curvatura[mm][k], PotenciaRefrativaEsfera(r, h), 0.01) << m << "/" << k;
            }
            EXPECT_NEAR(exame->Curvatura[mm][0], exame->Curvatura[0][1], 1e-9);
        }
        // The centre is the mean of the first rings, 1.38 / 0.38 focal
        // lengths away: about 35 D for a 7.8 mm sphere.
        EXPECT_NEAR(mapa.ValorCentral(), 1000.0 * 0.38 / (1.38 * r), 0.05);
    }
}

TEST(RefrativoMapa, ConeDataProblemsStopTheMapWithAMessage)
{
    const struct {
        const char* nome;
        kx::TFonteDadosCone fonte;
        QString tipoCone;
        int tipoMapa;
        QString motivo;
    } casos[] = {
        {"missing module", kx::FonteDadosConeModulo(QStringLiteral("/nao/existe/InfoCone.so")), QStringLiteral("1"),
         kx::tmElevacao, QStringLiteral("Módulo de dados do cone não encontrado: /nao/existe/InfoCone.so")},
        {"cone of 20 rings", kx::FonteDadosConeModulo(CaminhoConeFixture("poucos")), QStringLiteral("1"),
         kx::tmRefrativo, QStringLiteral("O cone \"1\" tem 20 anéis; o exame usa 32.")},
        {"unknown cone type", kx::FonteDadosConeModulo(CaminhoConeFixture("valido")), QStringLiteral("2"),
         kx::tmOrtoRefrativo, QStringLiteral("não forneceu os dados do cone \"2\"")},
        {"no source", kx::TFonteDadosCone{}, QStringLiteral("1"), kx::tmElevacao,
         QStringLiteral("Nenhuma fonte de dados do cone")},
    };
    const auto cone = ConeValido();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        AlertCapture alerts;
        auto exame = ExameEsferaNoCone(7.8, cone);
        const auto curvatura = exame->Curvatura;
        auto parametros = ParametrosTeste();
        parametros.TipoCone = c.tipoCone;
        TBFuncoesMapas mapa(*exame, parametros, c.fonte);
        EXPECT_FALSE(mapa.CalculaMapa(c.tipoMapa));
        ASSERT_EQ(alerts.Texts().size(), 1);
        EXPECT_TRUE(alerts.Texts()[0].startsWith(kErroCone)) << alerts.Texts()[0].toStdString();
        EXPECT_TRUE(alerts.Texts()[0].contains(c.motivo)) << alerts.Texts()[0].toStdString();
        EXPECT_EQ(alerts.Kinds()[0], QStringLiteral("A"));
        EXPECT_EQ(exame->Curvatura, curvatura);
        EXPECT_DOUBLE_EQ(mapa.ValorMaximo(), 0.0);
    }
}

TEST(RefrativoMapa, ACone20RingsLongServesAnExamOf20Rings)
{
    const auto cone = ConeValido();
    auto exame = ExameEsferaNoCone(7.8, cone, kFatorMapas, 20);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), kx::FonteDadosConeModulo(CaminhoConeFixture("poucos")));
    EXPECT_TRUE(mapa.CalculaMapa(kx::tmRefrativo));
}

TEST(RefrativoMapa, ConeDataAreOnlyAskedForByTheMapsThatNeedThem)
{
    const auto cone = ConeValido();
    const std::pair<int, int> casos[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {7, 0}, {8, 0}};
    for (const auto& [tipo, pedidos] : casos) {
        int chamadas = 0;
        auto exame = ExameEsferaNoCone(7.8, cone);
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), [&](const QString& tipoCone, double z0) {
            ++chamadas;
            EXPECT_EQ(tipoCone, QStringLiteral("1"));
            EXPECT_DOUBLE_EQ(z0, 60.0);
            return cone;
        });
        EXPECT_TRUE(mapa.CalculaMapa(tipo)) << tipo;
        EXPECT_EQ(chamadas, pedidos) << tipo;
    }
}

} // namespace
