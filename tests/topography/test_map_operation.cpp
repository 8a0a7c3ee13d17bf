#include "ArquivosExameTestSupport.h"

#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBMapOperation.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <functional>

using namespace kxtest;

namespace {

class CarregaExameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefixo_ = dir_.filePath("12/57");
        kx::GravaArquivoD(prefixo_, dados_->Curvatura);
        kx::GravaArquivoM(prefixo_, dados_->Raio);
        kx::GravaArquivoA(prefixo_, dados_->QtdPorMeridiano, dados_->Valor1, dados_->Valor2, dados_->Pupila);
    }

    QString Arquivo(const char* sufixo) const { return prefixo_ + sufixo; }
    QList<QByteArray> Linhas(const char* sufixo) const { return LinhasCrLf(ReadBytes(Arquivo(sufixo))); }
    void Grava(const char* sufixo, const QByteArray& bytes) { ASSERT_TRUE(WriteBytes(Arquivo(sufixo), bytes)); }
    void Edita(const char* sufixo, const std::function<void(QList<QByteArray>&)>& edicao)
    {
        auto linhas = Linhas(sufixo);
        edicao(linhas);
        Grava(sufixo, JuntaCrLf(linhas));
    }
    // Every value zero: what a failed load leaves.
    static bool TudoZero(const kx::TBMapOperation& l)
    {
        for (size_t i = 0; i < 360; ++i) {
            for (size_t j = 0; j < 33; ++j) {
                if (l.MatrizDioptrias()[i][j] != 0.0 || l.MatrizRaios()[i][j] != 0.0)
                    return false;
            }
            if (l.ContagemAneis()[i] != 0)
                return false;
        }
        return l.Pupila() == kx::TMatPup{} && l.Valor1() == 0.0 && l.Valor2() == 0.0;
    }

    QTemporaryDir dir_;
    AlertCapture alerts_;
    std::unique_ptr<kx::TDadosAnel> dados_ = ExameSintetico();
    QString prefixo_;
    kx::TBMapOperation leitor_;
};

TEST_F(CarregaExameTest, StoresTheThreeFileNames)
{
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_TRUE(leitor_.Carregado());
    EXPECT_EQ(leitor_.ArquivoD(), Arquivo("d.txt"));
    EXPECT_EQ(leitor_.ArquivoM(), Arquivo("m.txt"));
    EXPECT_EQ(leitor_.ArquivoA(), Arquivo("a.txt"));
}

TEST_F(CarregaExameTest, MissingFileStopsTheLoadWithItsMessage)
{
    // Each missing file in turn; the files after it hold garbage, which would
    // raise a conversion error if the load went on to read them.
    const struct {
        const char* ausente;
        QList<const char*> depois;
        const char* mensagem;
    } casos[] = {
        {"m.txt", {"d.txt", "a.txt"}, "\r\rArquivo m.txt não encontrado!"},
        {"d.txt", {"a.txt"}, "\r\rArquivo d.txt não encontrado!"},
        {"a.txt", {}, "\r\rArquivo a.txt não encontrado!"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ausente);
        SetUp();
        ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
        alerts_.Clear();
        ASSERT_TRUE(QFile::remove(Arquivo(c.ausente)));
        for (const char* s : c.depois)
            Grava(s, "lixo\r\n");

        EXPECT_FALSE(leitor_.CarregaExame(prefixo_));
        EXPECT_FALSE(leitor_.Carregado());
        EXPECT_EQ(alerts_.Texts(), QStringList{QString::fromUtf8(c.mensagem)});
        EXPECT_EQ(alerts_.Kinds(), QStringList{"S"});
        EXPECT_TRUE(TudoZero(leitor_)) << "a failed load must not keep the previous exam";
        EXPECT_EQ(leitor_.ArquivoA(), Arquivo("a.txt"));
    }
}

TEST_F(CarregaExameTest, CommaAndPointFilesLoadAlike)
{
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    const auto comPonto = std::make_unique<kx::TDadosAnel>(leitor_.Dados());
    for (const char* s : {"d.txt", "m.txt", "a.txt"})
        Grava(s, ReadBytes(Arquivo(s)).replace('.', ','));
    ASSERT_TRUE(ReadBytes(Arquivo("d.txt")).contains("42,00 "));

    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_EQ(leitor_.MatrizDioptrias(), comPonto->Curvatura);
    EXPECT_EQ(leitor_.MatrizRaios(), comPonto->Raio);
    EXPECT_EQ(leitor_.ContagemAneis(), comPonto->QtdPorMeridiano);
}

TEST_F(CarregaExameTest, ValuesWithSignWideIntegerPartAndNoTrailingSpace)
{
    Edita("d.txt", [](auto& l) {
        l[0] = "+41.20 099.46 47.50";      // no trailing space after the last value
        l[1] = QByteArray("0");              // a single character, alone on its line
        l[2] = QByteArray(32 * 6, ' ').replace("      ", "43.25 ") + "0"; // 33rd value is one character
    });
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    const auto& d = leitor_.MatrizDioptrias();
    EXPECT_EQ(d[0][0], 41.2);
    EXPECT_EQ(d[0][1], 99.46);
    EXPECT_EQ(d[0][2], 47.5);
    EXPECT_EQ(d[1][0], 0.0);
    EXPECT_EQ(d[2][31], 43.25);
    EXPECT_EQ(d[2][32], 0.0);
}

TEST_F(CarregaExameTest, OlderAuxiliaryLayoutWithoutMarker)
{
    // The layout before the pupil record: values, then n_1..n_360 from line 3.
    Edita("a.txt", [](auto& l) { l.remove(2, 5); });
    ASSERT_EQ(Linhas("a.txt").size(), 362);
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_EQ(leitor_.Pupila(), (kx::TMatPup{0, 0, 0, 0}));
    EXPECT_EQ(leitor_.ContagemAneis(), dados_->QtdPorMeridiano);
    EXPECT_EQ(leitor_.Valor1(), 88.0);
}

TEST_F(CarregaExameTest, MarkerLayoutKeepsPupilInFileOrder)
{
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    kx::TMatPup copia{};
    leitor_.Pupila(copia);
    EXPECT_EQ(copia, (kx::TMatPup{101, -2, 33, 4}));
}

TEST_F(CarregaExameTest, DefectsWithASafeReadingAreReadAroundAndReported)
{
    const struct {
        const char* nome;
        const char* arquivo;
        std::function<void(QList<QByteArray>&)> edicao;
        std::function<void(const kx::TBMapOperation&)> verifica;
        const char* aviso;
    } casos[] = {
        {"short line", "d.txt", [](auto& l) { l[9] = "41.00 41.50"; },
         [](const auto& r) {
             EXPECT_EQ(r.MatrizDioptrias()[9][1], 41.5);
             EXPECT_EQ(r.MatrizDioptrias()[9][2], 0.0);
             EXPECT_EQ(r.MatrizDioptrias()[9][32], 0.0);
         },
         "57d.txt: 1 linha(s) com menos de 33 valores (a primeira é a linha 10)"},
        {"empty line", "m.txt", [](auto& l) { l[4].clear(); },
         [](const auto& r) { EXPECT_EQ(r.MatrizRaios()[4][1], 0.0); },
         "57m.txt: 1 linha(s) com menos de 33 valores (a primeira é a linha 5)"},
        {"truncated file", "d.txt", [](auto& l) { l.resize(200); },
         [](const auto& r) {
             EXPECT_NE(r.MatrizDioptrias()[199][0], 0.0);
             EXPECT_EQ(r.MatrizDioptrias()[200][0], 0.0);
             EXPECT_EQ(r.MatrizDioptrias()[359][5], 0.0);
         },
         "57d.txt: o arquivo tem 200 linhas; os meridianos 201 a 360 ficam em 0."},
        {"more than 33 values", "d.txt", [](auto& l) { l[3] += "99.00 oops "; },
         [](const auto& r) { EXPECT_NE(r.MatrizDioptrias()[3][32], 99.0); },
         "57d.txt: 1 linha(s) com mais de 33 valores (a primeira é a linha 4)"},
        {"lines after the last meridian", "m.txt", [](auto& l) { l << "1.0 2.0"; },
         [](const auto& r) { EXPECT_NE(r.MatrizRaios()[359][1], 0.0); },
         "57m.txt: as linhas após a 360ª foram ignoradas."},
        {"ring counts outside 0..32", "a.txt",
         [](auto& l) {
             l[7 + 6] = "40";
             l[7 + 8] = "-3";
         },
         [](const auto& r) {
             EXPECT_EQ(r.ContagemAneis()[6], 32);
             EXPECT_EQ(r.ContagemAneis()[8], 0);
             EXPECT_EQ(r.ContagemAneis()[7], 27);
         },
         "57a.txt: 2 contagem(ns) de anéis fora de 0 a 32 (a primeira no meridiano 7, valor 40)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SetUp();
        Edita(c.arquivo, c.edicao);
        ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
        c.verifica(leitor_);
        ASSERT_EQ(leitor_.Avisos().size(), 1) << leitor_.Avisos().join('\n').toStdString();
        EXPECT_TRUE(leitor_.Avisos()[0].startsWith(QString::fromUtf8(c.aviso))) << leitor_.Avisos()[0].toStdString();
    }
}

TEST_F(CarregaExameTest, GarbledValuesRaiseAConversionErrorNamingFileAndLine)
{
    const struct {
        const char* nome;
        const char* arquivo;
        std::function<void(QList<QByteArray>&)> edicao;
        const char* mensagem;
    } casos[] = {
        {"letters in a curvature", "d.txt", [](auto& l) { l[11].replace("42.", "4x."); },
         "'4x.01' não é um número válido (arquivo 57d.txt, linha 12)."},
        {"both separators", "m.txt", [](auto& l) { l[0] = "1.000,5 "; },
         "'1.000,5' não é um número válido (arquivo 57m.txt, linha 1)."},
        {"exam value", "a.txt", [](auto& l) { l[1] = "abc"; },
         "'abc' não é um número válido (arquivo 57a.txt, linha 2)."},
        {"decimal ring count", "a.txt", [](auto& l) { l[100] = "20.5"; },
         "'20.5' não é um valor inteiro válido (arquivo 57a.txt, linha 101)."},
        {"pupil field", "a.txt", [](auto& l) { l[4] = ""; },
         "'' não é um valor inteiro válido (arquivo 57a.txt, linha 5)."},
        {"neither marker nor count on line 3", "a.txt", [](auto& l) { l[2] = "#"; },
         "'#' não é um valor inteiro válido (arquivo 57a.txt, linha 3)."},
        {"truncated auxiliary file", "a.txt", [](auto& l) { l.resize(300); },
         "Arquivo 57a.txt incompleto: falta a linha 301."},
        {"auxiliary file of two lines", "a.txt", [](auto& l) { l.resize(2); },
         "Arquivo 57a.txt incompleto: falta a linha 3."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SetUp();
        ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
        Edita(c.arquivo, c.edicao);
        try {
            leitor_.CarregaExame(prefixo_);
            ADD_FAILURE() << "no conversion error";
        } catch (const kx::ConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.mensagem));
        }
        EXPECT_FALSE(leitor_.Carregado());
        EXPECT_TRUE(TudoZero(leitor_));
        EXPECT_TRUE(alerts_.Texts().isEmpty());
    }
}

// Hostile inputs of each file: every one is refused naming file and line, or
// read with a note, never taken as a plausible number. The synthetic exam's
// d.txt lines are 33 values "42.xx " and CR LF (200 bytes); its m.txt column
// j holds 7.3 j pixels.
TEST_F(CarregaExameTest, HostileInputsAreRefusedOrNoted)
{
    const auto linha = [](int n, const QByteArray& primeiro) {
        return [n, primeiro](QByteArray& b) {
            QList<QByteArray> l = LinhasCrLf(b);
            const qsizetype espaco = l[n].indexOf(' ');
            l[n] = espaco < 0 ? primeiro : primeiro + l[n].mid(espaco);
            b = JuntaCrLf(l);
        };
    };
    const struct {
        const char* nome;
        const char* arquivo;
        std::function<void(QByteArray&)> edicao;
        const char* recusa; // the start of the refusal, or nullptr
        const char* aviso;  // the start of the one note, or nullptr
        std::function<void(const kx::TBMapOperation&)> verifica;
    } casos[] = {
        {"d.txt with CR-only line ends", "d.txt", [](QByteArray& b) { b.replace("\r\n", "\r"); },
         "O arquivo 57d.txt tem uma linha terminada só por CR (linha 1)", nullptr, nullptr},
        {"m.txt with CR-only line ends", "m.txt", [](QByteArray& b) { b.replace("\r\n", "\r"); },
         "O arquivo 57m.txt tem uma linha terminada só por CR (linha 1)", nullptr, nullptr},
        {"a.txt with CR-only line ends", "a.txt", [](QByteArray& b) { b.replace("\r\n", "\r"); },
         "O arquivo 57a.txt tem uma linha terminada só por CR (linha 1)", nullptr, nullptr},
        {"one CR-only line end in the middle", "d.txt",
         [](QByteArray& b) { b.replace(200 * 41 - 2, 2, "\r"); },
         "O arquivo 57d.txt tem uma linha terminada só por CR (linha 41)", nullptr, nullptr},
        {"CR CR LF still ends a line", "d.txt", [](QByteArray& b) { b.replace("\r\n", "\r\r\n"); }, nullptr,
         nullptr, [](const auto& r) { EXPECT_NE(r.MatrizDioptrias()[359][0], 0.0); }},
        {"d.txt cut on a value's first digit", "d.txt", [](QByteArray& b) { b.truncate(200 * 180 + 6 * 16 + 1); },
         "'4' não é uma curvatura plausível: deve estar entre 20 e 100 dioptrias, ou 0 (sem valor) "
         "(arquivo 57d.txt, linha 181, coluna 16).",
         nullptr, nullptr},
        {"d.txt cut after a line", "d.txt", [](QByteArray& b) { b.truncate(200 * 180); }, nullptr,
         "57d.txt: o arquivo tem 180 linhas; os meridianos 181 a 360 ficam em 0.",
         [](const auto& r) { EXPECT_EQ(r.MatrizDioptrias()[180][1], 0.0); }},
        {"m.txt cut inside a line", "m.txt", [](QByteArray& b) { b.truncate(b.indexOf("\n", 1000) + 30); },
         nullptr, "57m.txt: o arquivo tem 6 linhas", nullptr},
        {"curvature without its decimal point", "d.txt", linha(11, "4344"),
         "'4344' não é uma curvatura plausível: deve estar entre 20 e 100 dioptrias, ou 0 (sem valor) "
         "(arquivo 57d.txt, linha 12, coluna 0).",
         nullptr, nullptr},
        {"curvature of a tenth", "d.txt", linha(0, "4.34"), "'4.34' não é uma curvatura plausível", nullptr,
         nullptr},
        {"ring radius without its decimal point", "m.txt",
         [](QByteArray& b) { b.replace(b.indexOf("116.80"), 6, "11680"); },
         "'11680' não é um raio de anel plausível: deve estar entre 0 e 875 pixels (arquivo 57m.txt, linha 1, "
         "coluna 16).",
         nullptr, nullptr},
        {"curvature 1e300", "d.txt", linha(4, "1e300"), "'1e300' não é uma curvatura plausível", nullptr, nullptr},
        {"ring radius 1e300", "m.txt", linha(4, "1e300"), "'1e300' não é um raio de anel plausível", nullptr,
         nullptr},
        {"exam value 1e300", "a.txt", linha(0, "1e300"),
         "'1e300' não é uma posição plausível na imagem central: deve estar entre -8192 e 8192 pixels "
         "(arquivo 57a.txt, linha 1).",
         nullptr, nullptr},
        {"curvature nan", "d.txt", linha(2, "nan"), "'nan' não é um número válido (arquivo 57d.txt, linha 3).",
         nullptr, nullptr},
        {"ring radius inf", "m.txt", linha(2, "inf"), "'inf' não é um número válido (arquivo 57m.txt, linha 3).",
         nullptr, nullptr},
        {"exam value -inf", "a.txt", linha(1, "-inf"), "'-inf' não é um número válido (arquivo 57a.txt, linha 2).",
         nullptr, nullptr},
        {"negative curvature", "d.txt", linha(7, "-43.00"), "'-43.00' não é uma curvatura plausível", nullptr,
         nullptr},
        {"negative ring radius", "m.txt", linha(7, "-0.01"), "'-0.01' não é um raio de anel plausível", nullptr,
         nullptr},
        {"pupil far off the picture", "a.txt", linha(3, "-9000"),
         "'-9000' não é uma posição plausível na imagem central: deve estar entre -8192 e 8192 pixels "
         "(arquivo 57a.txt, linha 4).",
         nullptr, nullptr},
        {"-0 curvature is an empty column", "d.txt", linha(7, "-0"), nullptr, nullptr,
         [](const auto& r) {
             EXPECT_EQ(r.MatrizDioptrias()[7][0], 0.0);
             EXPECT_FALSE(std::signbit(r.MatrizDioptrias()[7][0]));
         }},
        {"-0.00 ring radius is an empty column", "m.txt", linha(7, "-0.00"), nullptr, nullptr,
         [](const auto& r) { EXPECT_FALSE(std::signbit(r.MatrizRaios()[7][0])); }},
        {"ring count 2^31 - 1", "a.txt", linha(7 + 9, "2147483647"), nullptr,
         "57a.txt: 1 contagem(ns) de anéis fora de 0 a 32 (a primeira no meridiano 10, valor 2147483647); lidas como "
         "0 ou 32.",
         [](const auto& r) { EXPECT_EQ(r.ContagemAneis()[9], 32); }},
        {"ring count -2^31", "a.txt", linha(7 + 9, "-2147483648"), nullptr,
         "57a.txt: 1 contagem(ns) de anéis fora de 0 a 32 (a primeira no meridiano 10, valor -2147483648)",
         [](const auto& r) { EXPECT_EQ(r.ContagemAneis()[9], 0); }},
        {"ring count past 32 bits", "a.txt", linha(7 + 9, "99999999999"),
         "'99999999999' não é um valor inteiro válido (arquivo 57a.txt, linha 17).", nullptr, nullptr},
        {"pupil past 32 bits", "a.txt", linha(5, "-4294967296"),
         "'-4294967296' não é um valor inteiro válido (arquivo 57a.txt, linha 6).", nullptr, nullptr},
        {"empty d.txt", "d.txt", [](QByteArray& b) { b.clear(); }, nullptr,
         "57d.txt: o arquivo tem 0 linhas; os meridianos 1 a 360 ficam em 0.", nullptr},
        {"empty a.txt", "a.txt", [](QByteArray& b) { b.clear(); }, "Arquivo 57a.txt incompleto: falta a linha 1.",
         nullptr, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SetUp();
        QByteArray bytes = ReadBytes(Arquivo(c.arquivo));
        c.edicao(bytes);
        Grava(c.arquivo, bytes);
        if (c.recusa) {
            try {
                leitor_.CarregaExame(prefixo_);
                ADD_FAILURE() << "no refusal";
            } catch (const kx::ConvertError& e) {
                EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.recusa))) << e.Message().toStdString();
            }
            EXPECT_FALSE(leitor_.Carregado());
            EXPECT_TRUE(TudoZero(leitor_));
            continue;
        }
        ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
        if (c.aviso) {
            ASSERT_GE(leitor_.Avisos().size(), 1);
            EXPECT_TRUE(leitor_.Avisos()[0].startsWith(QString::fromUtf8(c.aviso))) << leitor_.Avisos().join('\n').toStdString();
        } else {
            EXPECT_TRUE(leitor_.Avisos().isEmpty()) << leitor_.Avisos().join('\n').toStdString();
        }
        if (c.verifica)
            c.verifica(leitor_);
    }
}

TEST_F(CarregaExameTest, LongGarbageIsQuotedShort)
{
    Edita("d.txt", [](auto& l) { l[0] = QByteArray(5000, 'z'); });
    try {
        leitor_.CarregaExame(prefixo_);
        FAIL() << "no conversion error";
    } catch (const kx::ConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + QString(40, 'z') + "...' não é um número válido (arquivo 57d.txt, linha 1).");
    }
}

TEST_F(CarregaExameTest, LineFeedOnlyFilesLoad)
{
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    const auto esperado = std::make_unique<kx::TDadosAnel>(leitor_.Dados());
    for (const char* s : {"d.txt", "m.txt", "a.txt"})
        Grava(s, ReadBytes(Arquivo(s)).replace("\r\n", "\n"));
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_TRUE(leitor_.Avisos().isEmpty());
    EXPECT_EQ(leitor_.MatrizDioptrias(), esperado->Curvatura);
    EXPECT_EQ(leitor_.ContagemAneis(), esperado->QtdPorMeridiano);
}

TEST_F(CarregaExameTest, EmptyMatrixFileReadsAsZerosWithANote)
{
    Grava("m.txt", "");
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_EQ(leitor_.MatrizRaios()[0][1], 0.0);
    EXPECT_NE(leitor_.MatrizDioptrias()[0][1], 0.0);
    EXPECT_EQ(leitor_.Avisos(), QStringList{"57m.txt: o arquivo tem 0 linhas; os meridianos 1 a 360 ficam em 0."});
}

TEST_F(CarregaExameTest, SomethingElseThanAnExamFileIsAnError)
{
    ASSERT_TRUE(QFile::remove(Arquivo("d.txt")));
    ASSERT_TRUE(QDir().mkdir(Arquivo("d.txt")));
    EXPECT_THROW(leitor_.CarregaExame(prefixo_), kx::Error);
    EXPECT_TRUE(alerts_.Texts().isEmpty());
    ASSERT_TRUE(QDir().rmdir(Arquivo("d.txt")));

    QFile grande(Arquivo("d.txt"));
    ASSERT_TRUE(grande.open(QIODevice::WriteOnly));
    ASSERT_TRUE(grande.resize(kx::kTamanhoMaximoArquivoExame + 1));
    grande.close();
    EXPECT_THROW(leitor_.CarregaExame(prefixo_), kx::ConvertError);
    EXPECT_TRUE(TudoZero(leitor_));
}

TEST_F(CarregaExameTest, ReferencesFollowEveryLoad)
{
    // The map calculations keep references to the loaded values.
    double& valor1 = leitor_.Valor1();
    kx::TMatrizAngAnel& curvatura = leitor_.MatrizDioptrias();
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_EQ(valor1, 88.0);
    kx::GravaArquivoA(prefixo_, dados_->QtdPorMeridiano, 7.0, 0.0, dados_->Pupila);
    Edita("d.txt", [](auto& l) { l[0] = "44.44"; });
    ASSERT_TRUE(leitor_.CarregaExame(prefixo_));
    EXPECT_EQ(valor1, 7.0);
    EXPECT_EQ(curvatura[0][0], 44.44);

    kx::TMatrizAngAnel copia{};
    leitor_.MatrizDioptrias(copia);
    curvatura[0][0] = 1.0; // works in place, as the map calculations do
    EXPECT_EQ(copia[0][0], 44.44);
}

TEST(MapOperation, OneReaderForTheProgram)
{
    EXPECT_EQ(&kx::MapOperation(), &kx::MapOperation());
}

} // namespace
