// The map window opened by ProcessaMapa / ProcessaMapaOrto on synthetic
// exams: title, Sim K and keratoconus boxes, the readout under the cursor,
// the PDF into the exam PDF folder, and a picture of each window.
#include "MapWindowTestSupport.h"
#include "UBAlertService.h"
#include "UBInstallation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace kxtest;

namespace {

// The -1 axes in the cases below mark a sphere, whose axes are not checked; powers are in dioptres
// and axes in degrees, as the label prints them.
struct SimK {
    double k1, k2;
    int eixo1, eixo2;
};

// Returns nullopt unless the label has exactly this form, so a reworded label fails the ASSERT
// with the text printed. Capture 1 is K1's power, 2 its axis, 3 K2's power and 4 its axis, which
// is why the struct is filled in the order 1, 3, 2, 4.
std::optional<SimK> LeSimK(const QString& texto)
{
    // Static, so the pattern is compiled once for all cases. The degree sign and the flat-first
    // order must match the label literally.
    static const QRegularExpression re(QStringLiteral(
        "K1 \\(plano\\) ([0-9.]+) D @ (\\d+)° K2 \\(curvo\\) ([0-9.]+) D @ (\\d+)°"));
    const auto m = re.match(texto);
    if (!m.hasMatch())
        return std::nullopt;
    return SimK{m.captured(1).toDouble(), m.captured(3).toDouble(), m.captured(2).toInt(), m.captured(4).toInt()};
}

// Axes repeat every 180 degrees, so the gap is taken the short way round. For 179 and 1: |178| %
// 180 = 178, and min(178, 2) = 2. For 30 and 210: 180 % 180 = 0.
int DiferencaEixo(int a, int b)
{
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

// Moves the mouse over the map at a point in mm from the ring centre.
void MoveCursor(QWidget* janela, double xMm, double yMm)
{
    QWidget* visao = janela->findChild<QWidget*>(QStringLiteral("visaoMapa"));
    // An ASSERT in a void helper returns from MoveCursor only. The caller then goes on and reads
    // labels that did not change.
    ASSERT_NE(visao, nullptr);
    // The map area is the view less the legend strip; the ring centre its middle.
    const double largura = visao->width() - 92;
    const QPointF centro(largura / 2.0, visao->height() / 2.0);
    // ppmm is a dynamic property that the view publishes. If it is absent, the invalid QVariant
    // gives 0 and every move lands on the centre.
    const double ppmm = visao->property("ppmm").toDouble();
    // Screen y grows downward while map y grows upward, hence the minus. With ppmm 20, (4.6, 0)
    // lands 92 px right of the centre.
    const QPointF pos(centro.x() + xMm * ppmm, centro.y() - yMm * ppmm);
    // A move with no button pressed, sent synchronously, so the readout label can be read on the
    // very next line.
    QMouseEvent ev(QEvent::MouseMove, pos, visao->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(visao, &ev);
}

struct CasoJanela {
    const char* nome;
    // The exam is built by a factory, so each module and case gets a fresh exam.
    std::function<std::unique_ptr<kx::TDadosAnel>()> exame;
    SimK esperado; // 3 mm zone
    int nivelCone; // 0 within limits, 1 suspect
};

// For a 7.8 mm sphere both powers are kK/7.8 and there is no axis. For the toric case, the flat K
// comes from the 8.0 mm radius at 120° and the steep K from 7.6 mm at 30°. The steeper 6.9 mm
// sphere is expected at cone level 1.
std::vector<CasoJanela> CasosJanela()
{
    return {
        {"esfera 7.8", [] { return ExameUniforme(kK / 7.8); }, {kK / 7.8, kK / 7.8, -1, -1}, 0},
        {"torica 7.6/8.0 a 30",
         [] { return ExameDeSuperficie([](double h, double a) { return PotenciaTorica(7.6, 8.0, 30.0, h, a); }); },
         {kK / 8.0, kK / 7.6, 120, 30},
         0},
        {"esfera curva 6.9", [] { return ExameUniforme(kK / 6.9); }, {kK / 6.9, kK / 6.9, -1, -1}, 1},
    };
}

// File names as CaminhoModulo joins them with KX_MODULES_DIR and ".so", so the case must match the
// files.
const char* const kArquivos[] = {"Axial", "Tangencial", "Refrativo", "elevacao"};

TEST(JanelaMapa, AbreComSimKIndicesELeituraEFecha)
{
    // Receives the PDFs and is deleted with its contents at the end of the test.
    QTemporaryDir pdfs;
    ASSERT_TRUE(pdfs.isValid());
    // Kept alive for the whole loop, because caminhos.PDFEXAMES points into this buffer.
    const QByteArray pastaPdf = pdfs.path().toUtf8();
    for (const char* arquivo : kArquivos) {
        kx::TBMapaDLL dll;
        ASSERT_TRUE(dll.Load(CaminhoModulo(QString::fromLatin1(arquivo))));
        // The first InfoMapa entry is the text the window must show as its title.
        const QString titulo = dll.InfoMapa().value(0);
        for (const auto& c : CasosJanela()) {
            SCOPED_TRACE(std::string(arquivo) + ": " + c.nome);
            const auto exame = c.exame();
            const auto olho = OlhoDe(*exame);
            TInfos infos;
            const QByteArray central = PicturaCentralBmp(*olho);
            const QByteArray paciente = kx::MakeTextList({"Maria Teste da Silva", "0042", "12.345.678-9",
                                                          "Olho Direito", "13/12/2026", "10:20:30", "Dra. Ana Costa",
                                                          "0007", "98", "01/02/1970"});
            // Only the exam PDF folder is set; every other path stays zeroed.
            kx_paths_pdf_qx caminhos{};
            caminhos.PDFEXAMES = pastaPdf.constData();
            // Collects the alerts raised during the call. They explain a window that never opened,
            // and the last one carries the PDF path.
            kx::ScopedAlertCapture alertas;
            QString simK3, leituraCentro, leituraFora, alertaCone, tituloJanela;
            // Starts at -1, so a missing cone label fails against both expected levels, 0 and 1.
            int nivel = -1;
            QString pdf;
            // Runs from the timer while ProcessaMapa's modal window is up. Everything it captures
            // by reference is checked only after ProcessaMapa returns.
            TJanelaModal janela([&](QWidget* w) {
                tituloJanela = TextoDe(w, "lblTituloMapa");
                simK3 = TextoDe(w, "lblSimK3");
                auto* cone = w->findChild<QLabel*>(QStringLiteral("lblAlertaCone"));
                if (cone) {
                    alertaCone = cone->text();
                    nivel = cone->property("nivel").toInt();
                }
                // 0.5 mm right of the centre lies inside the measured area; 4.6 mm lies outside
                // it.
                MoveCursor(w, 0.5, 0.0);
                leituraCentro = TextoDe(w, "lblLeitura");
                MoveCursor(w, 4.6, 0.0);
                leituraFora = TextoDe(w, "lblLeitura");
                // Set before the grab and the PDF click, so both reflect these choices; a window
                // without the box skips the step.
                if (auto* ck = w->findChild<QCheckBox*>(QStringLiteral("ckCentral")))
                    ck->setChecked(std::string(arquivo) == "Axial" && std::string(c.nome) == "esfera 7.8");
                if (auto* ck = w->findChild<QCheckBox*>(QStringLiteral("ckValores")))
                    ck->setChecked(std::string(arquivo) == "Refrativo");
                // KX_MAPWINDOW_SCREENSHOTS=DIR keeps a picture of every window (docs/screens).
                if (const QString pasta = qEnvironmentVariable("KX_MAPWINDOW_SCREENSHOTS"); !pasta.isEmpty())
                    w->grab().save(QDir(pasta).filePath(QStringLiteral("kestrax_%1_%2.png")
                                                            .arg(QString::fromLatin1(arquivo))
                                                            .arg(QString::fromLatin1(c.nome).replace(QRegularExpression("[^a-z0-9]+"), "_"))));
                // Clicked last, so the PDF is made after the readouts and the options above. Its
                // path comes back through an information alert.
                if (auto* b = w->findChild<QPushButton*>(QStringLiteral("btnPdf")))
                    b->click();
            });
            // Blocks until the modal window is closed, which the timer does after running the
            // action.
            dll.ProcessaMapa(nullptr, central, {}, *olho, paciente, std::nullopt, infos.infos, caminhos);
            // If no window opened, the captured alerts are printed; they hold any refusal message
            // from the module.
            ASSERT_TRUE(janela.Vista()) << qPrintable(alertas.Texts().join('|'));
            EXPECT_EQ(tituloJanela, titulo);

            const auto k = LeSimK(simK3);
            ASSERT_TRUE(k) << qPrintable(simK3);
            EXPECT_NEAR(k->k1, c.esperado.k1, 0.05);
            EXPECT_NEAR(k->k2, c.esperado.k2, 0.05);
            // A negative eixo2 marks a sphere, so the axis checks run only for the toric case.
            if (c.esperado.eixo2 >= 0) {
                EXPECT_LE(DiferencaEixo(k->eixo2, c.esperado.eixo2), 1);
                EXPECT_LE(DiferencaEixo(k->eixo1, c.esperado.eixo1), 1);
            }
            EXPECT_EQ(nivel, c.nivelCone) << qPrintable(alertaCone);

            // Position is shown with two decimals, and the angle is 0° for a point on the +x axis.
            EXPECT_TRUE(leituraCentro.contains(QStringLiteral("0.50, 0.00 mm"))) << qPrintable(leituraCentro);
            EXPECT_TRUE(leituraCentro.contains(QStringLiteral("Ângulo 0°"))) << qPrintable(leituraCentro);
            // The power and radius checks are made only for these two modules.
            if (std::string(arquivo) == "Axial" || std::string(arquivo) == "Tangencial") {
                // A sphere reads its power and radius anywhere on the map.
                if (c.esperado.eixo2 < 0) {
                    // k1 is printed with two decimals. kK divided by k1 gives back the sphere's
                    // radius, e.g. 7.80 mm for the first case.
                    EXPECT_TRUE(leituraCentro.contains(QStringLiteral("Valor %1 D").arg(c.esperado.k1, 0, 'f', 2)))
                        << qPrintable(leituraCentro);
                    EXPECT_TRUE(leituraCentro.contains(QStringLiteral("Raio %1 mm").arg(kK / c.esperado.k1, 0, 'f', 2)))
                        << qPrintable(leituraCentro);
                }
            }
            EXPECT_TRUE(leituraFora.contains(QStringLiteral("fora da área medida"))) << qPrintable(leituraFora);

            // The PDF went into the exam PDF folder, and the examiner was told where.
            ASSERT_FALSE(alertas.Texts().isEmpty());
            // The last alert must be an information alert. Its text after the final carriage
            // return is the saved file's path.
            EXPECT_EQ(alertas.Kinds().last(), "I");
            const QString caminho = alertas.Texts().last().section('\r', -1);
            EXPECT_TRUE(caminho.startsWith(pdfs.path())) << qPrintable(caminho);
            QFile f(caminho);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Checks that the file starts with the PDF signature bytes.
            EXPECT_TRUE(f.read(5) == "%PDF-");
        }
    }
}

// ProcessaMapaOrto takes no PDF paths, so the PDF folder must come from the installation that
// KESTRAX_DATA points to.
TEST(JanelaMapa, OrtoMostraOTriploEGravaOPdfNaPastaDasConfiguracoes)
{
    QTemporaryDir dados;
    ASSERT_TRUE(dados.isValid());
    kx::TInstallationOptions o;
    o.modulesDir = QStringLiteral(KX_MODULES_DIR);
    ASSERT_EQ(kx::CreateInstallation(dados.path(), o), kx::TInstallResult::Created);
    // Set for the whole process, so the modules find the installation created just above.
    qputenv("KESTRAX_DATA", dados.path().toUtf8());
    for (const char* arquivo : {"Axial", "Tangencial"}) {
        SCOPED_TRACE(arquivo);
        kx::TBMapaDLL dll;
        ASSERT_TRUE(dll.Load(CaminhoModulo(QString::fromLatin1(arquivo))));
        const auto exame = ExameUniforme(43.5);
        const auto olho = OlhoDe(*exame);
        TInfos infos;
        kx::ScopedAlertCapture alertas;
        QString orto;
        TJanelaModal janela([&](QWidget* w) {
            orto = TextoDe(w, "lblOrto");
            if (auto* b = w->findChild<QPushButton*>(QStringLiteral("btnPdf")))
                b->click();
        });
        // The three numbers are expected back in lblOrto: 0.512 with three decimals, 10.6 as
        // 10.60, and 8.05.
        dll.ProcessaMapaOrto(nullptr, {}, {}, *olho, kx::MakeTextList({"Joao Orto"}), {0.512, 10.6, 8.05}, infos.infos);
        ASSERT_TRUE(janela.Vista());
        EXPECT_EQ(orto, QStringLiteral("Sagitta 0.512 Diâmetro 10.60 Raio 8.05"));
        ASSERT_FALSE(alertas.Texts().isEmpty());
        EXPECT_EQ(alertas.Kinds().last(), "I") << qPrintable(alertas.Texts().join('|'));
        const QString caminho = alertas.Texts().last().section('\r', -1);
        // The PDF lands under PDF/Exames inside the data folder.
        EXPECT_TRUE(caminho.startsWith(dados.path() + QStringLiteral("/PDF/Exames/"))) << qPrintable(caminho);
        EXPECT_TRUE(QFileInfo::exists(caminho));
    }
    qunsetenv("KESTRAX_DATA");
}

} // namespace

namespace {

// The examiner's choices re-draw the map: unit, reference sphere, scale and step.
TEST(JanelaMapa, UnidadeReferenciaEEscalaMudamOMapaEALeitura)
{
    struct Caso {
        const char* arquivo;
        const char* combo;
        int indice;
        const char* rotulo;   // label to read after the change
        const char* esperado; // text it must hold
        bool mudaTexto;       // whether that label reads differently after the change
    };
    // Index 1 of cmbUnidade turns the readout of the 7.8 mm sphere from dioptres to millimetres.
    // Index 1 of cmbReferencia shows a 7.80 mm sphere, i.e. kK/7.8 = 43.27 D. Index 3 of cmbEscala
    // redraws the map but leaves the readout value as it was.
    const Caso casos[] = {
        {"Axial", "cmbUnidade", 1, "lblLeitura", "Valor 7.80 mm", true},
        {"Tangencial", "cmbUnidade", 1, "lblLeitura", "Valor 7.80 mm", true},
        {"elevacao", "cmbReferencia", 1, "lblEsfera", "Raio da esfera: 7.80 mm (43.27 D)", true},
        {"Axial", "cmbEscala", 3, "lblLeitura", "Valor 43.27 D", false},
    };
    // Built once and shared by all cases, because no case changes it.
    const auto exame = ExameUniforme(kK / 7.8);
    const auto olho = OlhoDe(*exame);
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.arquivo) + " " + c.combo);
        kx::TBMapaDLL dll;
        ASSERT_TRUE(dll.Load(CaminhoModulo(QString::fromLatin1(c.arquivo))));
        TInfos infos;
        kx::ScopedAlertCapture alertas;
        QString antes, depois;
        bool passoAtivo = false;
        TJanelaModal janela([&](QWidget* w) {
            auto* combo = w->findChild<QComboBox*>(QString::fromLatin1(c.combo));
            // Returns from the lambda only. The window still closes, and the empty texts then fail
            // the later checks.
            ASSERT_NE(combo, nullptr);
            QWidget* visao = w->findChild<QWidget*>(QStringLiteral("visaoMapa"));
            // The readout is taken at the same point before and after the change, so any
            // difference comes from the combo alone.
            MoveCursor(w, 1.0, 1.0);
            antes = TextoDe(w, c.rotulo);
            const QImage imagemAntes = visao->grab().toImage();
            combo->setCurrentIndex(c.indice);
            MoveCursor(w, 1.0, 1.0);
            depois = TextoDe(w, c.rotulo);
            passoAtivo = w->findChild<QDoubleSpinBox*>(QStringLiteral("spnPasso"))->isEnabled();
            // Every case expects the drawn view's pixels to differ after the change.
            EXPECT_NE(visao->grab().toImage(), imagemAntes);
        });
        // No central picture and no paths; the alerts must stay empty for the call to count as
        // clean.
        dll.ProcessaMapa(nullptr, {}, {}, *olho, kx::MakeTextList({"Paciente"}), std::nullopt, infos.infos,
                         kx_paths_pdf_qx{});
        ASSERT_TRUE(janela.Vista()) << qPrintable(alertas.Texts().join('|'));
        EXPECT_TRUE(alertas.Texts().isEmpty()) << qPrintable(alertas.Texts().join('|'));
        EXPECT_EQ(antes != depois, c.mudaTexto) << qPrintable(antes);
        EXPECT_TRUE(depois.contains(QString::fromUtf8(c.esperado))) << qPrintable(depois);
        // The relative scale takes a step; the standard one has none.
        EXPECT_EQ(passoAtivo, std::string(c.combo) == "cmbEscala" || std::string(c.arquivo) == "elevacao");
    }
}

} // namespace
