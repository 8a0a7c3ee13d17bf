// kxtool map end to end: exam files written here, the picture read back and
// sampled at points in millimetres through the legend JSON.
#include "MapaImagemTestSupport.h"

#include "UBArquivosExame.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace kxtest;

namespace {

// Runs the kxtool executable as a child process and checks its map command end to end. The fixture
// writes a uniform 43.27 D sphere exam (337.5 / 7.8) under a temporary folder. Each test calls
// Kxtool with arguments from Args and parses the JSON on standard output. For pictures, it
// rebuilds the scale with EscalaDoJson and the geometry from the centre and pixelsPerMm fields, so
// that CorNoPonto can sample points in millimetres. Bad arguments must exit with 2 and data or
// output failures with 1. Two tests make a fresh installation with init and run its example exams
// through the four map kinds.
struct Resultado {
    // Stays -1 when the process does not finish within 60 s and is killed; -2 marks an abnormal
    // exit.
    int codigo = -1;
    QByteArray saida;
    QString erro;
};

Resultado Kxtool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(KX_KXTOOL), args);
    Resultado r;
    // On timeout the process is killed and waited for, and the output and error text are left
    // empty.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.saida = p.readAllStandardOutput();
    r.erro = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class KxtoolMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Exames/1/10 holds 337.5 / 7.8 = 43.27 D in every column; Exames/1/99 is only a path and
        // is never written, for the missing-exam case.
        esfera_ = dir_.filePath(QStringLiteral("Exames/1/10"));
        Grava(esfera_, *ExameUniforme(kK / 7.8));
        semDados_ = dir_.filePath(QStringLiteral("Exames/1/99"));
    }

    // Writes the three exam files under the prefix: curvatures, radii, and the per-meridian counts
    // with Valor1, Valor2 and Pupila.
    static void Grava(const QString& prefixo, const kx::TDadosAnel& e)
    {
        kx::GravaArquivoD(prefixo, e.Curvatura);
        kx::GravaArquivoM(prefixo, e.Raio);
        kx::GravaArquivoA(prefixo, e.QtdPorMeridiano, e.Valor1, e.Valor2, e.Pupila);
    }

    // Common options: no installation in the data folder, the factor given.
    QStringList Args(const QString& prefixo, QStringList resto) const
    {
        // The data folder nada is never created, so the tool finds no installation and uses the
        // given factor 0.0185, the same as kFator.
        return QStringList{QStringLiteral("--data"), dir_.filePath(QStringLiteral("nada")), QStringLiteral("map"),
                           prefixo, QStringLiteral("--fator"), QStringLiteral("0.0185")} +
               resto;
    }

    QTemporaryDir dir_;
    QString esfera_;
    QString semDados_;
};

// Rebuilds the scale from the bands array, taking from, to, level and an rgb triple per band; a
// missing number reads as 0.
kx::TEscalaMapa EscalaDoJson(const QJsonObject& raiz)
{
    kx::TEscalaMapa e;
    for (const auto& v : raiz.value("bands").toArray()) {
        const QJsonObject b = v.toObject();
        const QJsonArray rgb = b.value("rgb").toArray();
        kx::TFaixaEscala f;
        f.De = b.value("from").toDouble();
        f.Ate = b.value("to").toDouble();
        f.Nivel = b.value("level").toDouble();
        f.Cor = {uint8_t(rgb.at(0).toInt()), uint8_t(rgb.at(1).toInt()), uint8_t(rgb.at(2).toInt())};
        e.Faixas.push_back(f);
    }
    return e;
}

TEST_F(KxtoolMap, PictureSampledThroughItsLegendShowsTheSphereEverywhereMeasured)
{
    struct Caso {
        const char* tipo;
        const char* unidade;
        int tamanho;
        double esperado;
    };
    // Axial and tangential both expect 43.27 D, or 337.5 / 43.27 = 7.8 mm in the mm unit, because
    // a sphere's two maps agree.
    for (const Caso c : {Caso{"axial", "D", 600, 43.27}, Caso{"tangencial", "D", 300, 43.27},
                         Caso{"axial", "mm", 450, kK / 43.27}, Caso{"tangencial", "mm", 200, kK / 43.27}}) {
        SCOPED_TRACE(testing::Message() << c.tipo << " " << c.unidade << " " << c.tamanho);
        const QString png = dir_.filePath(QStringLiteral("mapa_%1_%2.png").arg(c.tipo).arg(c.tamanho));
        const Resultado r = Kxtool(Args(esfera_, {"--type", c.tipo, "--unit", c.unidade, "--png", png, "--size",
                                                  QString::number(c.tamanho), "--legend"}));
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
        QJsonParseError erro{};
        const QJsonObject raiz = QJsonDocument::fromJson(r.saida, &erro).object();
        ASSERT_EQ(erro.error, QJsonParseError::NoError) << r.saida.toStdString();
        EXPECT_EQ(raiz.value("unit").toString(), QString::fromLatin1(c.unidade));
        const kx::TEscalaMapa escala = EscalaDoJson(raiz);
        // There must be 26 bands, each ending where the next begins, within 1e-9.
        ASSERT_EQ(escala.Faixas.size(), 26u);
        for (size_t k = 0; k + 1 < escala.Faixas.size(); ++k)
            EXPECT_NEAR(escala.Faixas[k].Ate, escala.Faixas[k + 1].De, 1e-9);
        const QJsonArray centro = raiz.value("centre").toArray();
        ASSERT_EQ(centro.size(), 2);
        const double ppmm = raiz.value("pixelsPerMm").toDouble();
        ASSERT_GT(ppmm, 0.0);
        const QJsonArray fundo = raiz.value("background").toArray();

        const QImage imagem(png);
        ASSERT_FALSE(imagem.isNull());
        ASSERT_EQ(imagem.size(), QSize(c.tamanho, c.tamanho));
        kx::TGeometriaMapa g;
        g.Centro = QPointF(centro.at(0).toDouble(), centro.at(1).toDouble());
        g.PixelsPorMm = ppmm;
        // The farthest points are at about 3.82 mm (-2.7, 2.7) and 3.88 mm (3.8, -0.8), inside the
        // measured radius; the alpha byte is masked off before comparing.
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.5, 0.0}, {0.0, -2.0}, {-2.7, 2.7}, {3.8, -0.8}})
            EXPECT_EQ(CorNoPonto(imagem, g, x, y) & 0xFFFFFF, CorDaFaixa(escala, c.esperado) & 0xFFFFFF)
                << x << "," << y;
        // 4.4 mm lies beyond the measured radius of about 4.14 mm, so that pixel must be the
        // background colour the legend reports.
        const QRgb fora = CorNoPonto(imagem, g, 0.0, 4.4);
        EXPECT_EQ(QColor(fora), QColor(fundo.at(0).toInt(), fundo.at(1).toInt(), fundo.at(2).toInt()));
    }
}

TEST_F(KxtoolMap, ValuesAreTheMapOnACartesianGrid)
{
    // --values 0.5 prints the map sampled on a 0.5 mm grid instead of drawing a picture.
    const Resultado r = Kxtool(Args(esfera_, {"--type", "axial", "--unit", "mm", "--values", "0.5"}));
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    const QJsonObject raiz = QJsonDocument::fromJson(r.saida).object();
    EXPECT_EQ(raiz.value("unit").toString(), QStringLiteral("mm"));
    const QJsonArray pontos = raiz.value("points").toArray();
    // Lattice points of 0.5 mm within the 4.13 mm measured radius.
    int esperados = 0;
    // Counts lattice points (i * 0.5, j * 0.5) for i and j in -8..8 that lie under 4.1 mm, a lower
    // bound on the number of points printed.
    for (int j = -8; j <= 8; ++j)
        for (int i = -8; i <= 8; ++i)
            esperados += std::hypot(i * 0.5, j * 0.5) < 4.1;
    EXPECT_GE(pontos.size(), esperados);
    for (const auto& v : pontos) {
        const QJsonArray p = v.toArray();
        ASSERT_EQ(p.size(), 3);
        // Each point is x, y and a value; the coordinates must be multiples of 0.5, and the value
        // must be 7.8 mm within 0.002.
        EXPECT_NEAR(std::remainder(p.at(0).toDouble(), 0.5), 0.0, 1e-12);
        EXPECT_NEAR(std::remainder(p.at(1).toDouble(), 0.5), 0.0, 1e-12);
        EXPECT_NEAR(p.at(2).toDouble(), 7.8, 0.002);
    }
}

TEST_F(KxtoolMap, RefusesBadArgumentsAndBadExamsWithAMessage)
{
    // The bad exam is written normally, and then its d file is overwritten with one line whose
    // first number cannot be parsed.
    QDir().mkpath(dir_.filePath(QStringLiteral("Exames/2")));
    const QString ruim = dir_.filePath(QStringLiteral("Exames/2/20"));
    Grava(ruim, *ExameUniforme(43.0));
    {
        QFile d(ruim + QStringLiteral("d.txt"));
        ASSERT_TRUE(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
        d.write("4x.01 43.00\r\n");
    }
    const QString png = dir_.filePath(QStringLiteral("x.png"));
    struct Caso {
        const char* nome;
        QStringList args;
        int codigo;
    };
    // Code 2 covers argument errors, including an implausible factor; code 1 covers a missing
    // factor or exam, unreadable values, a missing output folder and missing cone settings.
    const std::vector<Caso> casos = {
        {"no type", Args(esfera_, {"--png", png}), 2},
        {"unknown type", Args(esfera_, {"--type", "sagital", "--png", png}), 2},
        {"refractive in mm", Args(esfera_, {"--type", "refrativo", "--unit", "mm", "--png", png}), 2},
        {"elevation with a unit", Args(esfera_, {"--type", "elevacao", "--unit", "D", "--png", png}), 2},
        {"legend and values", Args(esfera_, {"--type", "axial", "--legend", "--values", "1"}), 2},
        {"nothing to do", Args(esfera_, {"--type", "axial"}), 2},
        {"size too small", Args(esfera_, {"--type", "axial", "--png", png, "--size", "5"}), 2},
        {"values step not a number", Args(esfera_, {"--type", "axial", "--values", "um"}), 2},
        {"configurable scale without step", Args(esfera_, {"--type", "axial", "--png", png, "--scale", "configuravel"}), 2},
        {"implausible factor", {"--data", dir_.filePath("nada"), "map", esfera_, "--fator", "0.5", "--type", "axial", "--png", png}, 2},
        {"no installation, no factor", {"--data", dir_.filePath("nada"), "map", esfera_, "--type", "axial", "--png", png}, 1},
        {"missing exam", Args(semDados_, {"--type", "axial", "--png", png}), 1},
        {"unreadable value", Args(ruim, {"--type", "tangencial", "--legend"}), 1},
        {"picture into a missing folder", Args(esfera_, {"--type", "axial", "--png", dir_.filePath("nao/ha/x.png")}), 1},
        {"elevation without cone settings", Args(esfera_, {"--type", "elevacao", "--legend"}), 1},
    };
    // Every refusal must print a message on standard error and nothing on standard output.
    for (const Caso& c : casos) {
        const Resultado r = Kxtool(c.args);
        EXPECT_EQ(r.codigo, c.codigo) << c.nome << ": " << r.erro.toStdString();
        EXPECT_FALSE(r.erro.trimmed().isEmpty()) << c.nome;
        EXPECT_TRUE(r.saida.isEmpty()) << c.nome << ": " << r.saida.toStdString();
    }
    // No case may leave the shared x.png behind.
    EXPECT_FALSE(QFile::exists(png));
}

TEST_F(KxtoolMap, PictureWithoutLegendPrintsItsPathAndFillsTheWholeWidth)
{
    const QString png = dir_.filePath(QStringLiteral("sem_legenda.png"));
    const Resultado r = Kxtool(Args(esfera_, {"--type", "axial", "--png", png, "--size", "240"}));
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    // Without --legend, standard output holds only the absolute path of the picture.
    EXPECT_EQ(QString::fromUtf8(r.saida).trimmed(), QFileInfo(png).absoluteFilePath());
    const QImage imagem(png);
    ASSERT_EQ(imagem.size(), QSize(240, 240));
    // Centred on the picture: the middle pixel is the sphere's colour, the
    // right edge background like the left one.
    EXPECT_EQ(imagem.pixel(120, 120), imagem.pixel(100, 140));
    EXPECT_NE(imagem.pixel(120, 120), imagem.pixel(0, 120));
    EXPECT_EQ(imagem.pixel(239, 120), imagem.pixel(0, 120));
}

} // namespace

namespace {

// A new installation (simulated instrument, its cone module, the example
// exams): the maps that need cone data run with its settings.
TEST(KxtoolMapInstalacao, RefractiveAndElevationMapsOfAnExampleExamWithTheInstallationSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dados = dir.filePath(QStringLiteral("inst"));
    // init builds a new installation whose Exemplos folder holds the example exams.
    ASSERT_EQ(Kxtool({"init", dados}).codigo, 0);
    const QString exame = dados + QStringLiteral("/Exemplos/Regular03");
    ASSERT_TRUE(QFile::exists(exame + QStringLiteral("d.txt")));

    // No --fator is given, so the factor and cone settings come from the installation in dados.
    const Resultado refr = Kxtool({"--data", dados, "map", exame, "--type", "refrativo", "--values", "1"});
    ASSERT_EQ(refr.codigo, 0) << refr.erro.toStdString();
    const QJsonObject valores = QJsonDocument::fromJson(refr.saida).object();
    EXPECT_EQ(valores.value("unit").toString(), QStringLiteral("D"));
    const QJsonArray pontos = valores.value("points").toArray();
    EXPECT_GT(pontos.size(), 20);
    for (const auto& v : pontos) {
        const double d = v.toArray().at(2).toDouble();
        // Every refractive value must lie between 20 and 80 D.
        EXPECT_GT(d, 20.0);
        EXPECT_LT(d, 80.0);
    }

    // Both elevation references must report values in micrometres and a reference sphere radius
    // between 6 and 10 mm.
    for (const char* referencia : {"ajustada", "kmedio"}) {
        SCOPED_TRACE(referencia);
        const QString png = dir.filePath(QStringLiteral("elev_%1.png").arg(QLatin1String(referencia)));
        const Resultado r = Kxtool({"--data", dados, "map", exame, "--type", "elevacao", "--reference", referencia,
                                    "--png", png, "--size", "320", "--legend"});
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
        const QJsonObject raiz = QJsonDocument::fromJson(r.saida).object();
        EXPECT_EQ(raiz.value("unit").toString(), QStringLiteral("um"));
        EXPECT_GT(raiz.value("sphereRadius").toDouble(), 6.0);
        EXPECT_LT(raiz.value("sphereRadius").toDouble(), 10.0);
        const kx::TEscalaMapa escala = EscalaDoJson(raiz);
        EXPECT_EQ(escala.Faixas.size(), 26u);
        const QImage imagem(png);
        ASSERT_EQ(imagem.size(), QSize(320, 320));
        // Every pixel of the map area is a band colour or the background.
        std::set<QRgb> permitidas{qRgb(255, 255, 255)};
        for (const auto& f : escala.Faixas)
            permitidas.insert(qRgb(f.Cor.R, f.Cor.G, f.Cor.B));
        // Only columns left of the first number in legendArea, the map part of the picture, are
        // checked.
        const QJsonArray legenda = raiz.value("legendArea").toArray();
        int coloridos = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < legenda.at(0).toInt(); ++x) {
                const QRgb c = imagem.pixel(x, y);
                ASSERT_TRUE(permitidas.count(c)) << x << "," << y;
                coloridos += c != qRgb(255, 255, 255);
            }
        // More than 10000 coloured pixels out of 320x320 shows that a map was drawn, not just
        // background.
        EXPECT_GT(coloridos, 10000);
    }
}

} // namespace

namespace {

// Every example exam of a new installation computes in the four map kinds,
// with values a cornea can have: the exam browser hands each of them to the
// four map modules, which draw with this code.
TEST(KxtoolMapInstalacao, EveryExampleExamComputesInTheFourMapKinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dados = dir.filePath(QStringLiteral("inst"));
    ASSERT_EQ(Kxtool({"init", dados}).codigo, 0);
    // The 30 examples are found by their d files; dropping the 5 characters of "d.txt" gives each
    // exam prefix.
    const QStringList exames = QDir(dados + QStringLiteral("/Exemplos")).entryList({QStringLiteral("*d.txt")});
    ASSERT_EQ(exames.size(), 30);
    const struct {
        const char* tipo;
        double minimo, maximo; // plausible values of a cornea in the map's unit
    } tipos[] = {{"axial", 30.0, 75.0}, {"tangencial", 25.0, 90.0}, {"refrativo", 25.0, 90.0}, {"elevacao", -80.0, 80.0}};
    for (const QString& arquivo : exames) {
        const QString exame = dados + QStringLiteral("/Exemplos/") + arquivo.left(arquivo.size() - 5);
        for (const auto& t : tipos) {
            SCOPED_TRACE(arquivo.toStdString() + " " + t.tipo);
            const Resultado r = Kxtool({"--data", dados, "map", exame, "--type", t.tipo, "--values", "0.5"});
            ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
            const QJsonArray pontos = QJsonDocument::fromJson(r.saida).object().value("points").toArray();
            // A 0.5 mm grid over the measured area, about 3.5 mm in radius.
            EXPECT_GT(pontos.size(), 100);
            // The smallest and largest values over all points must fall within the plausible range
            // for that map kind.
            double menor = 1e9, maior = -1e9;
            for (const auto& p : pontos) {
                const double v = p.toArray().at(2).toDouble();
                menor = std::min(menor, v);
                maior = std::max(maior, v);
            }
            EXPECT_GE(menor, t.minimo);
            EXPECT_LE(maior, t.maximo);
        }
    }
}

} // namespace
