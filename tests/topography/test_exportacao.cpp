#include "ArquivosExameTestSupport.h"

#include "UBErrors.h"
#include "UBExportacao.h"

#include <cmath>

using namespace kxtest;

namespace {

const QByteArray kCabecalho =
    "-;Anel 1;Anel 2;Anel 3;Anel 4;Anel 5;Anel 6;Anel 7;Anel 8;Anel 9;Anel 10;Anel 11;Anel 12;Anel 13;Anel 14;"
    "Anel 15;Anel 16;Anel 17;Anel 18;Anel 19;Anel 20;Anel 21;Anel 22;Anel 23;Anel 24;Anel 25;Anel 26;Anel 27;"
    "Anel 28;Anel 29;Anel 30;Anel 31;Anel 32";

// Fields of the data line of meridian i (1..360): label, then 32 values, then
// the empty text after the final ";".
QList<QByteArray> Campos(const QByteArray& arquivo, int meridiano)
{
    const auto linhas = LinhasCrLf(arquivo);
    return linhas[1 + 360 - meridiano].split(';');
}

class ExportacaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Meridian 7 carries the documented values: 250 px and 45 D on ring 1,
        // a count of 10, and stored zeros above it.
        dados_->QtdPorMeridiano[6] = 10;
        for (size_t j = 0; j <= 32; ++j) {
            dados_->Raio[6][j] = j <= 10 ? 250.0 : 0.0;
            dados_->Curvatura[6][j] = j <= 10 ? 45.0 : 0.0;
        }
        tangencial_ = std::make_unique<kx::TMatrizAngAnel>();
        kx::MConvertAxialToTangencial(dados_->Curvatura, dados_->Raio, dados_->QtdPorMeridiano, *tangencial_);
    }
    QByteArray Texto(kx::TArquivoAneis arquivo) const
    {
        return kx::TextoArquivoAneis(arquivo, dados_->Curvatura, dados_->Raio, *tangencial_);
    }

    std::unique_ptr<kx::TDadosAnel> dados_ = ExameSintetico();
    std::unique_ptr<kx::TMatrizAngAnel> tangencial_;
};

TEST_F(ExportacaoTest, DocumentedValuesOfEachFile)
{
    const struct {
        kx::TArquivoAneis arquivo;
        const char* anel1;
        const char* acimaDaContagem;
    } casos[] = {
        {kx::TArquivoAneis::Raios, "6.00000", "0"},
        {kx::TArquivoAneis::CurvaturaAxial, "45.00000", "0"},
        {kx::TArquivoAneis::RaioAxial, "7.500000000", "0"},
        {kx::TArquivoAneis::RaioTangencial, "7.6844262295", "0.0000000000"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(kx::NomeArquivoAneis(c.arquivo).toStdString());
        const auto campos = Campos(Texto(c.arquivo), 7);
        ASSERT_EQ(campos.size(), 34);
        EXPECT_EQ(campos[0], "Ang 6");
        EXPECT_EQ(campos[1], c.anel1);
        EXPECT_EQ(campos[10], c.anel1);
        EXPECT_EQ(campos[11], c.acimaDaContagem);
        EXPECT_EQ(campos[32], c.acimaDaContagem);
        EXPECT_EQ(campos[33], "");
    }
}

TEST_F(ExportacaoTest, LayoutHeaderThen360LinesFromMeridian360Down)
{
    for (const auto arquivo : kx::kArquivosAneis) {
        SCOPED_TRACE(kx::NomeArquivoAneis(arquivo).toStdString());
        const QByteArray texto = Texto(arquivo);
        EXPECT_EQ(texto.count("\r\n"), 361);
        EXPECT_EQ(texto.count('\n'), 361);
        const auto linhas = LinhasCrLf(texto);
        ASSERT_EQ(linhas.size(), 361);
        EXPECT_EQ(linhas[0], kCabecalho);
        EXPECT_TRUE(linhas[1].startsWith("Ang 359;"));
        EXPECT_TRUE(linhas[360].startsWith("Ang 0;"));
        for (int i = 1; i <= 360; ++i) {
            ASSERT_TRUE(linhas[i].endsWith(';'));
            ASSERT_EQ(linhas[i].count(';'), 33);
            ASSERT_EQ(linhas[i].left(linhas[i].indexOf(';')), "Ang " + QByteArray::number(360 - i));
        }
    }
}

TEST_F(ExportacaoTest, ColumnZeroIsNotExported)
{
    // Meridian 1 of the synthetic exam: column 1 is 42.0137 D, column 0 42.0.
    const auto campos = Campos(Texto(kx::TArquivoAneis::CurvaturaAxial), 1);
    EXPECT_EQ(campos[1], "42.01370");
    EXPECT_EQ(Campos(Texto(kx::TArquivoAneis::Raios), 1)[2], "0.35040");
}

TEST_F(ExportacaoTest, TangentialConversionWithTheExportFactor)
{
    kx::TMatrizAngAnel d{}, m{}, t{};
    kx::TVetorAng n{};
    for (size_t i = 0; i < 360; ++i) {
        n[i] = int32_t(i % 33);
        for (size_t j = 0; j < 33; ++j) {
            d[i][j] = 40.0;
            m[i][j] = 9.5 * double(j) + 3.0;
        }
    }
    n[5] = 77;  // taken as 32
    n[6] = -1;  // taken as 0
    m[9][4] = 0.0; // a zero radius on a valid column
    kx::MConvertAxialToTangencial(d, m, n, t);
    for (size_t i = 0; i < 360; ++i) {
        const size_t contagem = i == 5 ? 32 : i == 6 ? 0 : size_t(n[i]);
        for (size_t j = 0; j < 33; ++j) {
            if (j <= contagem)
                ASSERT_NEAR(t[i][j], 40.0 * 0.976, 1e-12) << i << "," << j;
            else
                ASSERT_EQ(t[i][j], 0.0) << i << "," << j;
        }
    }
    kx::MConvertAxialToTangencial(d, m, n, t, 0.02);
    EXPECT_NEAR(t[359][1], 40.0 * 0.98, 1e-12);
}

TEST_F(ExportacaoTest, FourFilesWithTheirExactNames)
{
    QTemporaryDir dir;
    const QString pasta = dir.filePath("PDF/Exames/Maria - Olho Direito");
    kx::ExportaAneis(pasta, dados_->Curvatura, dados_->Raio, dados_->QtdPorMeridiano);
    EXPECT_EQ(AllEntries(pasta), (QStringList{"0 - Raios (mm).csv", "1 - Curvatura axial sagital (D).csv",
                                              "2 -Curvatura axial sagital (mm) .csv",
                                              "3 - Curvatura axial tangencial (mm).csv"}));
    EXPECT_EQ(ReadBytes(pasta + "/3 - Curvatura axial tangencial (mm).csv"), Texto(kx::TArquivoAneis::RaioTangencial));
    EXPECT_EQ(ReadBytes(pasta + "/0 - Raios (mm).csv"), Texto(kx::TArquivoAneis::Raios));

    ASSERT_TRUE(WriteBytes(dir.filePath("ocupado"), "x"));
    EXPECT_THROW(kx::ExportaAneis(dir.filePath("ocupado/sub"), dados_->Curvatura, dados_->Raio,
                                  dados_->QtdPorMeridiano),
                 kx::Error);
}

TEST(PastaExportacao, PatientNameAndEyeUnderThePdfFolder)
{
    EXPECT_EQ(kx::PastaExportacao("/d/PDF/Exames", QString::fromUtf8("João"), true), QString::fromUtf8("/d/PDF/Exames/João - Olho Direito"));
    EXPECT_EQ(kx::PastaExportacao("/d/PDF/Exames/", "Ana", false), "/d/PDF/Exames/Ana - Olho Esquerdo");
    EXPECT_EQ(kx::PastaExportacao("/d", "A/B", false), "/d/A-B - Olho Esquerdo");
}

} // namespace

namespace {

kx::TDadosCeratometria Zona(uint16_t eixoCurvo, uint16_t eixoPlano, double kCurvo, double kPlano)
{
    kx::TDadosCeratometria k;
    k.EixoMaisCurvo = eixoCurvo;
    k.EixoMaisPlano = eixoPlano;
    k.KMaisCurvo = kCurvo;
    k.KMaisPlano = kPlano;
    k.KDif = kCurvo - kPlano;
    k.RMaisCurvo = 337.5 / kCurvo;
    k.RMaisPlano = 337.5 / kPlano;
    k.RDif = k.RMaisCurvo - k.RMaisPlano;
    return k;
}

TEST(Ceratometrias, EightLinesOfTheKeratometryFile)
{
    kx::TCeratometriaExportacao dados;
    dados.Zona3mm = Zona(95, 5, 44.125, 43.0);
    dados.Zona5mm = Zona(180, 90, 43.5, 42.75);
    dados.ValorCentral = 43.21;
    dados.RaioCentral = 337.5 / 43.21;
    dados.ValorMaximo = 47.9;
    dados.RaioMinimo = 337.5 / 47.9;
    dados.Asf = -0.125;
    dados.DiametroCornea = 11.7;
    const QByteArray texto = kx::TextoCeratometrias(dados);
    EXPECT_EQ(texto.count("\r\n"), 8);
    EXPECT_EQ(texto.count('\n'), 8);
    const auto linhas = LinhasCrLf(texto);
    const QList<QByteArray> esperadas = {
        ";K1 (D);K1 (mm);K1 anglulo (graus);K2 (D);K2 (mm);K2 anglulo (graus);K m\xe9" "dio (D)",
        "Ceratometria 3mm;44.13;7.65;95;43.00;7.85;5;1.13",
        "Ceratometria 5mm;43.50;7.76;180;42.75;7.89;90;0.75",
        "DioptriaCentral;43.21;7.81;;;;;",
        "---;;;;;;;",
        "MaiorDioptria;47.90;7.05;;;;;",
        "Asfericidade;-0.13;;;;;;",
        "DiametroDaCornea;11.70;;;;;;",
    };
    EXPECT_EQ(linhas, esperadas);
    for (const auto& linha : linhas)
        EXPECT_EQ(linha.count(';'), 7) << linha.toStdString();
}

TEST(Ceratometrias, SphericalCorneaOf43Dioptres)
{
    AlertCapture alerts;
    auto exame = std::make_unique<kx::TDadosAnel>();
    for (size_t i = 0; i < 360; ++i) {
        exame->QtdPorMeridiano[i] = 32;
        for (size_t j = 0; j <= 32; ++j) {
            exame->Curvatura[i][j] = 43.0;
            exame->Raio[i][j] = 8.0 * double(j);
        }
    }
    const auto original = std::make_unique<kx::TDadosAnel>(*exame);
    kx::TParametrosMapa parametros;
    parametros.FatorCorrecao = 0.02;
    const auto dados = kx::CalculaCeratometriaExportacao(*exame, parametros,
                                                         [](const QString&, double) -> kx::TDadosCone {
                                                             throw kx::Error("the axial map needs no cone data");
                                                         });
    ASSERT_TRUE(dados.has_value()) << alerts.Texts().join('|').toStdString();
    EXPECT_TRUE(alerts.Texts().isEmpty());
    EXPECT_EQ(exame->Curvatura, original->Curvatura) << "the caller's exam is left as it was";

    const auto linhas = LinhasCrLf(kx::TextoCeratometrias(*dados));
    EXPECT_EQ(linhas[1], "Ceratometria 3mm;43.00;7.85;0;43.00;7.85;90;0.00");
    EXPECT_EQ(linhas[2], "Ceratometria 5mm;43.00;7.85;0;43.00;7.85;90;0.00");
    EXPECT_EQ(linhas[3], "DioptriaCentral;43.00;7.85;;;;;");
    EXPECT_EQ(linhas[5], "MaiorDioptria;43.00;7.85;;;;;");
    EXPECT_EQ(linhas[7], "DiametroDaCornea;0.00;;;;;;");
    EXPECT_DOUBLE_EQ(dados->Zona3mm.RaioZona, 1.5);
    EXPECT_DOUBLE_EQ(dados->Zona5mm.RaioZona, 2.5);
}

TEST(Ceratometrias, ExamWithoutCurvaturesHasNoKeratometry)
{
    AlertCapture alerts;
    const auto vazio = std::make_unique<kx::TDadosAnel>();
    kx::TParametrosMapa parametros;
    parametros.FatorCorrecao = 0.02;
    EXPECT_FALSE(kx::CalculaCeratometriaExportacao(*vazio, parametros).has_value());
    EXPECT_FALSE(alerts.Texts().isEmpty());

    parametros.FatorCorrecao = 0.0; // no scale: refused before any calculation
    alerts.Clear();
    auto esfera = ExameSintetico();
    EXPECT_FALSE(kx::CalculaCeratometriaExportacao(*esfera, parametros).has_value());
    EXPECT_FALSE(alerts.Texts().isEmpty());
}

TEST(Ceratometrias, WrittenUnderItsName)
{
    QTemporaryDir dir;
    kx::TCeratometriaExportacao dados;
    dados.Zona3mm = Zona(10, 100, 44.0, 43.0);
    kx::ExportaCeratometrias(dir.filePath("a/b"), dados);
    EXPECT_EQ(AllEntries(dir.filePath("a/b")), QStringList{"ceratometrias.csv"});
    EXPECT_EQ(ReadBytes(dir.filePath("a/b/ceratometrias.csv")), kx::TextoCeratometrias(dados));
}

} // namespace
