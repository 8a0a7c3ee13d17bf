#include "ArquivosExameTestSupport.h"

#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBMapOperation.h"

#include <QFileInfo>

#include <cmath>

using namespace kxtest;

namespace {

class GravaExameTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    AlertCapture alerts_;
};

TEST_F(GravaExameTest, MatrixFileHas360CrLfLinesOf33ValuesWithTrailingSpace)
{
    const auto dados = ExameSintetico();
    dados->Curvatura[0][0] = 7.5;
    dados->Curvatura[0][1] = 43.125;
    dados->Curvatura[0][2] = -1.2;
    dados->Curvatura[0][3] = 123.456;
    const QByteArray texto = kx::TextoArquivoMatriz(dados->Curvatura);

    EXPECT_EQ(texto.count("\r\n"), 360);
    EXPECT_EQ(texto.count('\n'), 360);
    EXPECT_TRUE(texto.endsWith(" \r\n"));
    const auto linhas = LinhasCrLf(texto);
    ASSERT_EQ(linhas.size(), 360);
    EXPECT_TRUE(linhas[0].startsWith("07.50 43.13 -01.20 123.46 42.05 "));
    for (const auto& linha : linhas) {
        ASSERT_TRUE(linha.endsWith(' '));
        EXPECT_EQ(linha.count(' '), 33);
    }
    // Columns above the count are written too, as the matrix holds them.
    EXPECT_TRUE(linhas[0].endsWith(" 00.00 "));
    // Line i is meridian i: row 359 carries its own 0.0011 * 359.
    EXPECT_TRUE(linhas[359].startsWith("42.39 42.41 "));
}

TEST_F(GravaExameTest, AuxiliaryFileHasValuesMarkerPupilAndCounts)
{
    const auto dados = ExameSintetico();
    const QByteArray texto = kx::TextoArquivoA(dados->QtdPorMeridiano, 12.5, -3.5, dados->Pupila);
    const auto linhas = LinhasCrLf(texto);
    ASSERT_EQ(linhas.size(), 367);
    EXPECT_EQ(texto.count("\r\n"), 367);
    EXPECT_EQ(linhas[0], "13");
    EXPECT_EQ(linhas[1], "-4");
    EXPECT_EQ(linhas[2], "@");
    EXPECT_EQ(linhas.mid(3, 4), (QList<QByteArray>{"101", "-2", "33", "4"}));
    EXPECT_EQ(linhas[7], "20");
    EXPECT_EQ(linhas[366], QByteArray::number(20 + 359 % 13));
}

TEST_F(GravaExameTest, FilesGoUnderPatientAndExamCodes)
{
    EXPECT_EQ(kx::PrefixoExame("/dados/Exames", 12, 57), "/dados/Exames/12/57");
    EXPECT_EQ(kx::PrefixoExame("/dados/Exames/", 12, 57), "/dados/Exames/12/57");

    const QString antes = kx::Paths.EXAMES;
    kx::Paths.EXAMES = dir_.filePath("raiz/Exames"); // parents are created too
    const auto dados = ExameSintetico();
    kx::GravaArquivoD(12, 57, dados->Curvatura);
    kx::GravaArquivoM(12, 57, dados->Raio);
    kx::GravaArquivoA(12, 57, dados->QtdPorMeridiano, dados->Valor1, dados->Valor2, dados->Pupila);
    kx::Paths.EXAMES = antes;

    const QString pasta = dir_.filePath("raiz/Exames/12");
    EXPECT_EQ(AllEntries(pasta), (QStringList{".57.trava", "57a.txt", "57d.txt", "57m.txt"}));
    EXPECT_EQ(ReadBytes(pasta + "/57d.txt"), kx::TextoArquivoMatriz(dados->Curvatura));
    EXPECT_EQ(ReadBytes(pasta + "/57m.txt"), kx::TextoArquivoMatriz(dados->Raio));
}

TEST_F(GravaExameTest, RewriteReplacesTheFileAndLeavesNoTemporary)
{
    const QString prefixo = dir_.filePath("3/9");
    const auto dados = ExameSintetico();
    kx::GravaArquivoD(prefixo, dados->Curvatura);
    dados->Curvatura[5][5] = 50.0;
    kx::GravaArquivoD(prefixo, dados->Curvatura);
    EXPECT_EQ(ReadBytes(prefixo + "d.txt"), kx::TextoArquivoMatriz(dados->Curvatura));
    EXPECT_EQ(AllEntries(dir_.filePath("3")), (QStringList{".9.trava", "9d.txt"}));
}

TEST_F(GravaExameTest, UnwritablePlaceRaisesAnErrorNamingIt)
{
    // The patient "folder" is a file: neither the folder nor the file can be made.
    ASSERT_TRUE(WriteBytes(dir_.filePath("12"), "x"));
    const auto dados = ExameSintetico();
    try {
        kx::GravaArquivoD(dir_.filePath("12/57"), dados->Curvatura);
        FAIL() << "no error";
    } catch (const kx::Error& e) {
        EXPECT_TRUE(e.Message().contains(dir_.filePath("12"))) << e.Message().toStdString();
    }
    EXPECT_EQ(ReadBytes(dir_.filePath("12")), "x");
}

TEST_F(GravaExameTest, WrittenExamLoadsBackRounded)
{
    const auto dados = ExameSintetico();
    const QString prefixo = dir_.filePath("12/57");
    kx::GravaArquivoD(prefixo, dados->Curvatura);
    kx::GravaArquivoM(prefixo, dados->Raio);
    kx::GravaArquivoA(prefixo, dados->QtdPorMeridiano, dados->Valor1, dados->Valor2, dados->Pupila);

    kx::TBMapOperation leitor;
    ASSERT_TRUE(leitor.CarregaExame(prefixo));
    EXPECT_TRUE(alerts_.Texts().isEmpty());
    EXPECT_TRUE(leitor.Avisos().isEmpty()) << leitor.Avisos().join('\n').toStdString();
    const auto arredonda = [](double v) { return std::round(v * 100.0) / 100.0; };
    for (size_t i = 0; i < 360; ++i) {
        for (size_t j = 0; j < 33; ++j) {
            ASSERT_NEAR(leitor.MatrizDioptrias()[i][j], arredonda(dados->Curvatura[i][j]), 1e-9) << i << "," << j;
            ASSERT_NEAR(leitor.MatrizRaios()[i][j], arredonda(dados->Raio[i][j]), 1e-9) << i << "," << j;
        }
    }
    EXPECT_EQ(leitor.ContagemAneis(), dados->QtdPorMeridiano);
    EXPECT_EQ(leitor.Pupila(), dados->Pupila);
    EXPECT_EQ(leitor.Valor1(), 88.0);
    EXPECT_EQ(leitor.Valor2(), -4.0);
}

} // namespace
