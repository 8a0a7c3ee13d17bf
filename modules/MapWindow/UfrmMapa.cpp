/*
 * Shows one exam's map in a fixed-size modal window, with side panels for patient data, simulated
 * keratometry, keratoconus indices, display controls and a cursor readout. The constructor first
 * computes Sim K and the indices from an axial map, then builds the header, the two columns and
 * the central TBVisaoMapa. The unit, reference, scale and step controls feed RecalculaMapa, which
 * builds a new TBMapaImagem, and AtualizaEscala, which builds its colour bands; both then hand the
 * map and scale to the view. The view caches the colour picture, draws overlays in millimetres
 * through one pixels-per-mm factor and centre, and reports the cursor in mm back to
 * AtualizaLeitura. Printing and PDF redraw an offscreen copy of the view at four times resolution
 * beside the text boxes, while PNG grabs the whole window.
 */
#include "UfrmMapa.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBSafeFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace kx {

namespace {

// Multiplying by this turns degrees into radians; dividing turns radians into degrees.
constexpr double kGrau = std::numbers::pi / 180.0;
// Second argument given to ShowAlert for the failure messages below; the success message in
// SalvaPdf passes a different one.
const QString kAviso = QStringLiteral("A");

// Drops any fields of TCorRGB other than R, G and B; the QColor is fully opaque.
QColor Cor(const TCorRGB& c) { return QColor(c.R, c.G, c.B); }

// Names from the configuration are matched by prefix after trimming and lower-casing, so both
// singular and plural forms give the same fixed shade. Any other text is handed to
// QColor::fromString, for example "#ff8800", and text Qt cannot parse draws in black.
QColor CorDoNome(const QString& nome)
{
    const QString n = nome.trimmed().toLower();
    if (n.startsWith(QStringLiteral("branc")))
        return Qt::white;
    if (n.startsWith(QStringLiteral("vermelh")))
        return QColor(180, 0, 0);
    if (n.startsWith(QStringLiteral("azul")))
        return QColor(0, 40, 160);
    if (n.startsWith(QStringLiteral("verde")))
        return QColor(0, 110, 40);
    if (n.startsWith(QStringLiteral("amarel")))
        return QColor(230, 200, 0);
    const QColor c = QColor::fromString(nome.trimmed());
    return c.isValid() ? c : QColor(Qt::black);
}

// Fixed decimals; a value that rounds to zero prints without a sign.
QString Num(double v, int casas)
{
    // Example: v = -0.001, casas = 2 gives "-0.00"; it has 3 zeros, and 5 characters minus the
    // sign and the point is also 3, so "0.00" is returned. "-0.50" has only 2 zeros, so its sign
    // stays.
    const QString t = QString::number(v, 'f', casas);
    return t.startsWith(QLatin1Char('-')) && t.count(QLatin1Char('0')) == t.size() - (casas > 0 ? 2 : 1) ? t.mid(1) : t;
}

// Format of a map value in its unit.
QString FormataValor(double v, TUnidadeMapa unidade)
{
    // Curvature in dioptres and millimetres keeps two decimals; micrometres keep one.
    switch (unidade) {
    case TUnidadeMapa::Dioptrias: return Num(v, 2) + QStringLiteral(" D");
    case TUnidadeMapa::Milimetros: return Num(v, 2) + QStringLiteral(" mm");
    case TUnidadeMapa::Micrometros: return Num(v, 1) + QStringLiteral(" µm");
    }
    // Reached only for an enum value outside the three cases.
    return Num(v, 2);
}

// Unit label printed at the top of the colour legend.
QString Sufixo(TUnidadeMapa unidade)
{
    switch (unidade) {
    case TUnidadeMapa::Dioptrias: return QStringLiteral("D");
    case TUnidadeMapa::Milimetros: return QStringLiteral("mm");
    case TUnidadeMapa::Micrometros: return QStringLiteral("µm");
    }
    return {};
}

// Clinical angle of a point, 0..360 (TABO: 0 at the examiner's right, counter-clockwise).
double AnguloClinico(double x, double y)
{
    // atan2 takes y first, so (0, 1) gives 90 and (0, -1) gives -90, which the next line turns
    // into 270.
    double a = std::atan2(y, x) / kGrau;
    return a < 0.0 ? a + 360.0 : a;
}

// Builds the rich-text table for one optical zone, or a one-line notice when no keratometry was
// computed for that zone.
QString TextoCeratometria(const std::optional<TDadosCeratometria>& k, double zonaMm)
{
    if (!k)
        return QStringLiteral("Zona de %1 mm: sem dados suficientes").arg(Num(zonaMm, 0));
    // Mean K is the average of the two principal powers; dividing the keratometric constant by it
    // gives the radius in mm shown in the last row.
    const double media = (k->KMaisCurvo + k->KMaisPlano) / 2.0;
    // The cylinder row reuses %5, so the cylinder is reported at the steep axis. Its magnitude is
    // K2 minus K1 and is therefore never negative when K2 is the steeper power.
    return QStringLiteral("<table cellspacing=0 cellpadding=1>"
                          "<tr><td colspan=3><b>Zona de %1 mm</b></td></tr>"
                          "<tr><td>K1 (plano)</td><td align=right>&nbsp;%2 D</td><td>&nbsp;@ %3°</td></tr>"
                          "<tr><td>K2 (curvo)</td><td align=right>&nbsp;%4 D</td><td>&nbsp;@ %5°</td></tr>"
                          "<tr><td>Cilindro</td><td align=right>&nbsp;%6 D</td><td>&nbsp;@ %5°</td></tr>"
                          "<tr><td>K médio</td><td align=right>&nbsp;%7 D</td><td>&nbsp;(%8 mm)</td></tr>"
                          "</table>")
        .arg(Num(zonaMm, 0), Num(k->KMaisPlano, 2), QString::number(k->EixoMaisPlano), Num(k->KMaisCurvo, 2),
             QString::number(k->EixoMaisCurvo), Num(k->KMaisCurvo - k->KMaisPlano, 2), Num(media, 2),
             Num(kConstanteCeratometrica / media, 2));
}

// Screening thresholds of the indices (Rabinowitz YS, Rasheed K. J Cataract
// Refract Surg 1999;25:1327-1335; Rabinowitz & McDonnell 1989): central K
// above 47.2 D, I-S above 1.4 D, KISA% above 60 suspect, above 100 keratoconus.
struct TAvaliacaoCone {
    // Also read by the stylesheet through the "nivel" property of lblAlertaCone_ to pick the
    // green, amber or red box.
    int Nivel = 0; // 0 within limits, 1 suspect, 2 keratoconus pattern
    QString Texto;
};

// Each index that is present and past its threshold adds a phrase. Only KISA above 100 raises the
// level to 2; any one phrase alone gives level 1. Example: KISA 80 with normal K and I-S gives
// level 1 with a single KISA phrase, while KISA 120 gives level 2.
TAvaliacaoCone AvaliaIndices(const TIndicesCeratocone& ind)
{
    TAvaliacaoCone a;
    QStringList acima;
    // An absent optional index is skipped rather than counted as normal or abnormal.
    if (ind.KCentral && *ind.KCentral > 47.2)
        acima << QStringLiteral("K central %1 D (> 47,2)").arg(Num(*ind.KCentral, 2));
    // I-S is compared by magnitude, so a strongly negative asymmetry also counts.
    if (ind.IS && std::abs(*ind.IS) > 1.4)
        acima << QStringLiteral("I-S %1 D (> 1,4)").arg(Num(*ind.IS, 2));
    if (ind.KISA && *ind.KISA > 60.0)
        acima << QStringLiteral("KISA% %1 (> 60)").arg(Num(*ind.KISA, 0));
    // A KISA above 100 has already been listed above, since it also passes the 60 test.
    if (ind.KISA && *ind.KISA > 100.0) {
        a.Nivel = 2;
        a.Texto = QStringLiteral("Padrão topográfico compatível com ceratocone: ") + acima.join(QStringLiteral("; ")) +
                  QStringLiteral(". Correlacionar com a clínica e a paquimetria.");
    } else if (!acima.isEmpty()) {
        a.Nivel = 1;
        a.Texto = QStringLiteral("Suspeita de ceratocone: ") + acima.join(QStringLiteral("; ")) +
                  QStringLiteral(". Recomenda-se acompanhamento.");
    } else if (!ind.KCentral && !ind.IS && !ind.KISA) {
        a.Texto = QStringLiteral("Índices não calculáveis: área medida pequena demais.");
    } else {
        a.Texto = QStringLiteral("Índices de ceratocone dentro dos limites de normalidade.");
    }
    return a;
}

// Formats one row of the indices table; a missing value prints as a dash, and the unit column may
// be empty.
QString TextoIndice(const char* nome, const std::optional<double>& v, int casas, const char* unidade)
{
    return QStringLiteral("<tr><td>%1</td><td align=right>&nbsp;%2</td><td>&nbsp;%3</td></tr>")
        .arg(QString::fromUtf8(nome), v ? Num(*v, casas) : QStringLiteral("—"), QString::fromUtf8(unidade));
}

// The object name ties the label to the #lblTituloCaixa rule in the window stylesheet.
QLabel* Titulo(const QString& texto)
{
    auto* l = new QLabel(texto);
    l->setObjectName(QStringLiteral("lblTituloCaixa"));
    return l;
}

// Returns a white rounded frame for a side panel and, through the reference, the layout the caller
// should fill. Each call overwrites the caller's pointer, so widgets must be added before the next
// box is made.
QFrame* Caixa(QVBoxLayout*& corpo)
{
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("caixa"));
    corpo = new QVBoxLayout(f);
    corpo->setContentsMargins(12, 10, 12, 10);
    corpo->setSpacing(6);
    return f;
}

} // namespace

// ---------------------------------------------------------------- map view

class TBVisaoMapa : public QWidget {
public:
    // Overlay switches read by Renderiza; changed as a whole through DefineCamadas so a repaint
    // follows.
    struct TCamadas {
        bool Grade = true;
        bool Taboo = true;
        bool Pupila = true;
        bool Meridianos = true;
        bool Valores = false;
        // When set and a central picture exists, the ring photograph replaces the colour map and
        // the value labels are suppressed.
        bool Central = false;
    };

    // Keeps a reference to the dialog's data, which must outlive the view; the window owns both,
    // and the print copy lives only inside DesenhaPagina.
    TBVisaoMapa(const TDadosJanelaMapa& dados, QWidget* parent)
        : QWidget(parent), dados_(dados)
    {
        // Tracking is needed so move events arrive without a button held, which drives the live
        // cursor readout.
        setMouseTracking(true);
        setMinimumSize(520, 520);
        setCursor(Qt::CrossCursor);
    }

    // Called with the cursor position in mm (x right, y up from the map centre), or nullopt when
    // the cursor leaves the map area.
    std::function<void(std::optional<QPointF>)> AoMoverCursor;

    // The map is not owned; the caller must reset it before destroying the map it points to.
    // Dropping the cached image forces a fresh colour picture for the new map or scale at the next
    // paint.
    void DefineMapa(const TBMapaImagem* mapa, TEscalaMapa escala)
    {
        mapa_ = mapa;
        escala_ = std::move(escala);
        imagem_ = QImage();
        if (mapa_)
            AtualizaGeometria();
        update();
    }
    void DefineCamadas(const TCamadas& c)
    {
        camadas_ = c;
        update();
    }
    const TCamadas& Camadas() const { return camadas_; }
    const TEscalaMapa& Escala() const { return escala_; }
    const TBMapaImagem* Mapa() const { return mapa_; }
    const std::optional<TDadosCeratometria>& Meridianos() const { return k_; }
    // Stores the Sim K meridians drawn by DesenhaMeridianos; nullopt hides them.
    void DefineMeridianos(std::optional<TDadosCeratometria> k) { k_ = k; update(); }

    static constexpr int kLarguraLegenda = 92;

    // The legend takes a fixed strip on the right, so all map geometry uses this narrower
    // rectangle.
    QRect AreaMapa() const { return QRect(0, 0, width() - kLarguraLegenda, height()); }

    // Pixels per mm and centre of the map area (the ring centre).
    double Ppmm() const { return ppmm_; }
    QPointF Centro() const { return centro_; }

    // Draws the whole view (map, overlays, legend) into a painter at the
    // current size; also what the print-out places on its page.
    void Renderiza(QPainter& p)
    {
        // Order matters: the colour picture or central photograph first, then overlays clipped to
        // the map area, and the legend last outside the clip.
        PreparaImagem();
        p.fillRect(rect(), Qt::white);
        if (camadas_.Central && !dados_.Central.isNull())
            DesenhaCentral(p);
        else
            DesenhaImagemMapa(p);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(AreaMapa());
        if (camadas_.Grade)
            DesenhaGrade(p);
        if (camadas_.Pupila)
            DesenhaPupila(p);
        if (camadas_.Meridianos)
            DesenhaMeridianos(p);
        // Values are skipped over the photograph because they describe the colour map, not the
        // picture.
        if (camadas_.Valores && !(camadas_.Central && !dados_.Central.isNull()))
            DesenhaValores(p);
        if (camadas_.Taboo)
            DesenhaTabo(p);
        p.setClipping(false);
        DesenhaLegenda(p);
    }

protected:
    // Screen painting and the offscreen print copy share Renderiza, so both show the same content.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        Renderiza(p);
    }
    void resizeEvent(QResizeEvent*) override
    {
        // The cached picture was made for the old size, so it is dropped; the geometry is updated
        // at once so the cursor readout stays correct before any repaint.
        imagem_ = QImage();
        if (mapa_)
            AtualizaGeometria();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!AoMoverCursor)
            return;
        const QPointF pos = e->position();
        // A zero scale means no map geometry yet, and dividing by it would give no usable
        // position.
        if (!AreaMapa().contains(pos.toPoint()) || ppmm_ <= 0.0) {
            AoMoverCursor(std::nullopt);
            return;
        }
        // Inverse of Px: with centre (200, 200) and 20 px/mm, a cursor at (240, 180) reports (2,
        // 1) mm, the screen y being flipped so up is positive.
        AoMoverCursor(QPointF((pos.x() - centro_.x()) / ppmm_, (centro_.y() - pos.y()) / ppmm_));
    }
    void leaveEvent(QEvent*) override
    {
        if (AoMoverCursor)
            AoMoverCursor(std::nullopt);
    }

private:
    // Converts map millimetres to widget pixels around centro_, flipping y because screen y grows
    // downward.
    QPointF Px(double xMm, double yMm) const { return {centro_.x() + xMm * ppmm_, centro_.y() - yMm * ppmm_}; }

    // Room round the map for the TABO labels.
    static constexpr int kMargem = 34;

    // Leaves kMargem pixels on each side for the TABO labels, with at least 16 px of usable room.
    // Example: a 428 x 520 area fits the map into 360 x 452. Without a map, 20 px/mm is used.
    TOpcoesDesenho OpcoesDesenho() const
    {
        const QSize tamanho = AreaMapa().size();
        TOpcoesDesenho o;
        o.Legenda = false;
        const QSize util(std::max(16, tamanho.width() - 2 * kMargem), std::max(16, tamanho.height() - 2 * kMargem));
        o.PixelsPorMm = mapa_ ? mapa_->PixelsPorMmParaCaber(util, false) : 20.0;
        // White background, so the region outside the measured area merges with the page.
        o.Fundo = {255, 255, 255};
        return o;
    }

    // Scale and centre follow the size, so the cursor readout needs no paint first.
    void AtualizaGeometria()
    {
        // The same options feed the drawing in PreparaImagem, so the cursor conversion and the
        // drawn picture agree.
        const TGeometriaMapa g = TBMapaImagem::Geometria(AreaMapa().size(), OpcoesDesenho());
        ppmm_ = g.PixelsPorMm;
        centro_ = g.Centro;
        // Exposes the current scale as a dynamic property on the widget.
        setProperty("ppmm", ppmm_);
    }

    // Redraws the colour picture only when there is none or the map area changed size.
    void PreparaImagem()
    {
        const QSize tamanho = AreaMapa().size();
        if (!mapa_ || (!imagem_.isNull() && imagem_.size() == tamanho))
            return;
        AtualizaGeometria();
        imagem_ = mapa_->Desenha(tamanho, escala_, OpcoesDesenho());
    }

    // On a device of higher pixel ratio (a print-out) the colours are drawn
    // at its resolution, not enlarged from the screen's pixels.
    void DesenhaImagemMapa(QPainter& p)
    {
        // A painter with no device is treated as a plain screen.
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        if (dpr <= 1.0 || !mapa_) {
            p.drawImage(AreaMapa().topLeft(), imagem_);
            return;
        }
        TOpcoesDesenho o = OpcoesDesenho();
        // The scale is raised by the ratio so the finer picture covers the same millimetres; its
        // device pixel ratio makes it land at the area's logical size.
        o.PixelsPorMm *= dpr;
        QImage fina = mapa_->Desenha(AreaMapa().size() * dpr, escala_, o);
        fina.setDevicePixelRatio(dpr);
        p.drawImage(AreaMapa().topLeft(), fina);
    }

    // Outer radius in mm of the measured area; 4 mm is used only when no map is set.
    double RaioExterno() const { return mapa_ ? mapa_->RaioMedido() : 4.0; }

    // Draws the ring photograph under the same mm-to-pixel mapping as the colour map, then marks
    // each detected ring point in red on top.
    void DesenhaCentral(QPainter& p)
    {
        // Picture pixel (u, v) lies at x = (u - V1) F, y = (V2 - v) F mm.
        const double f = dados_.Parametros.FatorCorrecao;
        const double v1 = dados_.Exame->Valor1, v2 = dados_.Exame->Valor2;
        p.save();
        p.fillRect(AreaMapa(), Qt::black);
        p.setClipRect(AreaMapa());
        p.translate(centro_);
        // Scaling by ppmm times F makes one picture pixel cover F millimetres on screen.
        p.scale(ppmm_ * f, ppmm_ * f);
        // Shifting by V1 and V2 puts picture pixel (V1, V2) at the map centre; the extra half
        // pixel lines up pixel centres rather than corners.
        p.translate(-v1 - 0.5, -v2 - 0.5);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn under the transform only; the y flip of the formula above is not applied to the
        // picture, since picture rows already run downward like the screen.
        p.drawImage(QPointF(0, 0), dados_.Central);
        p.restore();
        // Detected ring points: meridian m at the clinical angle 179 - m.
        QVector<QPointF> pontos;
        for (int m = 0; m < kMeridianos; ++m) {
            // Clamping keeps the ring loop inside the radius table even when the stored count is
            // negative or too large.
            const int n = std::clamp(dados_.Exame->QtdPorMeridiano[size_t(m)], 0, kQtdAneis);
            const double a = (179.0 - m) * kGrau;
            // Rings are read from index 1 up to the count, so index 0 of each meridian is not
            // drawn.
            for (int j = 1; j <= n; ++j) {
                const double r = dados_.Exame->Raio[size_t(m)][size_t(j)] * f;
                pontos << Px(r * std::cos(a), r * std::sin(a));
            }
        }
        p.save();
        p.setClipRect(AreaMapa());
        p.setPen(QPen(QColor(255, 60, 60), 1.6));
        p.drawPoints(pontos.constData(), int(pontos.size()));
        p.restore();
    }

    // Grid and rings inside the measured area only: lines past the map would
    // read as measured millimetres.
    void DesenhaGrade(QPainter& p)
    {
        // Rings and lines switch to translucent white over the dark photograph and translucent
        // black over the colour map.
        const double rMax = RaioExterno();
        const bool escuro = camadas_.Central && !dados_.Central.isNull();
        p.save();
        QPainterPath circulo;
        circulo.addEllipse(centro_, rMax * ppmm_, rMax * ppmm_);
        // The circular clip keeps the millimetre lines inside the measured radius while keeping
        // the outer map-area clip.
        p.setClipPath(circulo, Qt::IntersectClip);
        p.setPen(QPen(escuro ? QColor(255, 255, 255, 90) : QColor(0, 0, 0, 55), 1.0));
        // int() truncates, so with rMax = 4.5 the lines run at -4 to 4 mm, each spanning the full
        // diameter before clipping.
        for (int i = -int(rMax); i <= int(rMax); ++i) {
            p.drawLine(Px(i, -rMax), Px(i, rMax));
            p.drawLine(Px(-rMax, i), Px(rMax, i));
        }
        p.restore();
        QFont fonte = font();
        fonte.setPointSizeF(7.5);
        p.setFont(fonte);
        p.setBrush(Qt::NoBrush);
        // With rMax = 4.5 the rings are at 1 to 4 mm; labels appear at radii 2, 3 and 4 as
        // diameters Ø4, Ø6 and Ø8, placed along the 45° direction.
        for (int r = 1; r <= int(std::floor(rMax)); ++r) {
            p.setPen(QPen(escuro ? QColor(255, 255, 255, 170) : QColor(0, 0, 0, 120), r % 2 == 0 ? 1.3 : 0.8));
            p.drawEllipse(centro_, r * ppmm_, r * ppmm_);
            if (r % 2 == 0 || r == 3) {
                const QPointF at = Px(r * std::cos(45 * kGrau), r * std::sin(45 * kGrau));
                p.drawText(at + QPointF(3, -3), QStringLiteral("Ø%1").arg(2 * r));
            }
        }
        // Small cross at the map centre, drawn after the clip was restored so it is never clipped
        // by the ring circle.
        p.setPen(QPen(escuro ? Qt::white : Qt::black, 1.2));
        p.drawLine(centro_ + QPointF(-6, 0), centro_ + QPointF(6, 0));
        p.drawLine(centro_ + QPointF(0, -6), centro_ + QPointF(0, 6));
    }

    void DesenhaTabo(QPainter& p)
    {
        // Labels sit 16 px beyond the measured edge; kMargem keeps room for them inside the map
        // area.
        const double r = RaioExterno() * ppmm_ + 16.0;
        QFont fonte = font();
        fonte.setPointSizeF(8.5);
        p.setFont(fonte);
        // Twelve labels at 30° steps, counter-clockwise from the right, matching the angle
        // convention of AnguloClinico.
        for (int a = 0; a < 360; a += 30) {
            const QPointF c(centro_.x() + r * std::cos(a * kGrau), centro_.y() - r * std::sin(a * kGrau));
            const QRectF caixa(c.x() - 20, c.y() - 9, 40, 18);
            p.setPen(camadas_.Central && !dados_.Central.isNull() ? QColor(235, 238, 242) : QColor(60, 66, 74));
            p.drawText(caixa, Qt::AlignCenter, QStringLiteral("%1°").arg(a));
            // Each label also gets a 5 px tick starting 2 px outside the measured edge.
            const double r0 = RaioExterno() * ppmm_ + 2, r1 = r0 + 5;
            p.drawLine(QPointF(centro_.x() + r0 * std::cos(a * kGrau), centro_.y() - r0 * std::sin(a * kGrau)),
                       QPointF(centro_.x() + r1 * std::cos(a * kGrau), centro_.y() - r1 * std::sin(a * kGrau)));
        }
    }

    void DesenhaPupila(QPainter& p)
    {
        // The four values are two opposite corners of the pupil box in picture pixels; all four
        // zero means no pupil was found.
        const auto& pu = dados_.Exame->Pupila;
        if (pu[0] == 0 && pu[1] == 0 && pu[2] == 0 && pu[3] == 0)
            return;
        const double f = dados_.Parametros.FatorCorrecao;
        const double v1 = dados_.Exame->Valor1, v2 = dados_.Exame->Valor2;
        // Same picture-to-mm conversion as the ring points, x = (u - V1) F and y = (V2 - v) F.
        const QPointF a = Px((pu[0] - v1) * f, (v2 - pu[1]) * f);
        const QPointF b = Px((pu[2] - v1) * f, (v2 - pu[3]) * f);
        p.setPen(QPen(QColor(20, 20, 20), 2.0, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // Normalising makes the ellipse correct whichever corner is stored first.
        p.drawEllipse(QRectF(a, b).normalized());
        const QPointF c = QRectF(a, b).normalized().center();
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    }

    void DesenhaMeridianos(QPainter& p)
    {
        // Nothing is drawn when no keratometry was found for the 3 mm zone.
        if (!k_)
            return;
        const double r = RaioExterno();
        // Each axis is drawn as a full dashed diameter across the measured radius, with its label
        // boxed at 70 % of the radius on the side of the stated angle.
        const auto linha = [&](int eixo, const QColor& cor, const QString& rotulo) {
            const double a = eixo * kGrau;
            p.setPen(QPen(cor, 2.2, Qt::DashLine));
            p.drawLine(Px(-r * std::cos(a), -r * std::sin(a)), Px(r * std::cos(a), r * std::sin(a)));
            QFont fonte = font();
            fonte.setBold(true);
            fonte.setPointSizeF(8.5);
            p.setFont(fonte);
            const QPointF fim = Px(0.7 * r * std::cos(a), 0.7 * r * std::sin(a));
            const QRectF caixa(fim.x() - 56, fim.y() - 10, 112, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 215));
            p.drawRoundedRect(caixa, 4, 4);
            p.setPen(cor);
            p.drawText(caixa, Qt::AlignCenter, rotulo);
            p.setBrush(Qt::NoBrush);
        };
        linha(k_->EixoMaisPlano, QColor(20, 70, 170),
              QStringLiteral("K1 %1 D @ %2°").arg(Num(k_->KMaisPlano, 2)).arg(k_->EixoMaisPlano));
        linha(k_->EixoMaisCurvo, QColor(180, 20, 20),
              QStringLiteral("K2 %1 D @ %2°").arg(Num(k_->KMaisCurvo, 2)).arg(k_->EixoMaisCurvo));
    }

    void DesenhaValores(QPainter& p)
    {
        if (!mapa_)
            return;
        QFont fonte = font();
        fonte.setPointSizeF(7.0);
        p.setFont(fonte);
        const QColor cor = CorDoNome(dados_.Config.CorValores);
        // A thin halo of the opposite lightness keeps the figures legible on every band.
        const QColor halo = cor.lightness() < 128 ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 200);
        // Fewer decimals than the cursor readout keep the figures short enough for the 44 px
        // boxes: one in dioptres, two in mm, none in micrometres.
        const int casas = mapa_->Opcoes().Unidade == TUnidadeMapa::Dioptrias    ? 1
                          : mapa_->Opcoes().Unidade == TUnidadeMapa::Milimetros ? 2
                                                                                : 0;
        static const QPointF kDeslocamentos[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        // Each entry carries x and y in mm and the value at that point.
        for (const auto& v : mapa_->ValoresGrade(1.0)) {
            const QPointF c = Px(v[0], v[1]);
            const QRectF caixa(c.x() - 22, c.y() - 8, 44, 16);
            const QString texto = Num(v[2], casas);
            p.setPen(halo);
            // Drawing the text four times, shifted by one pixel each way, in the halo colour
            // outlines the figure before the real colour goes on top.
            for (const QPointF& d : kDeslocamentos)
                p.drawText(caixa.translated(d), Qt::AlignCenter, texto);
            p.setPen(cor);
            p.drawText(caixa, Qt::AlignCenter, texto);
        }
    }

    void DesenhaLegenda(QPainter& p)
    {
        // The strip is painted even without a map so the right edge stays blank rather than
        // showing stale content.
        const QRect area(width() - kLarguraLegenda, 0, kLarguraLegenda, height());
        p.fillRect(area, QColor(248, 249, 251));
        if (!mapa_ || escala_.Faixas.empty())
            return;
        const auto& faixas = escala_.Faixas;
        const int n = int(faixas.size());
        const double topo = 34, base = height() - 12;
        // Bands share the height between a 34 px header and a 12 px bottom gap. Example: height
        // 600 with 15 bands gives about 36.9 px per band.
        const double alt = (base - topo) / n;
        QFont fonte = font();
        fonte.setPointSizeF(8.0);
        fonte.setBold(true);
        p.setFont(fonte);
        p.setPen(QColor(30, 35, 41));
        p.drawText(QRectF(area.x(), 6, area.width(), 22), Qt::AlignCenter, Sufixo(mapa_->Opcoes().Unidade));
        fonte.setBold(false);
        p.setFont(fonte);
        const int casas = mapa_->Opcoes().Unidade == TUnidadeMapa::Milimetros ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            // Reversed order puts the last band, which holds the highest level when bands ascend,
            // at the top.
            const auto& f = faixas[size_t(n - 1 - i)];
            const QRectF cx(area.x() + 8, topo + i * alt, 26, alt);
            p.fillRect(cx, Cor(f.Cor));
            p.setPen(QColor(30, 35, 41));
            p.drawText(QRectF(cx.right() + 6, cx.y(), area.width() - 40, alt), Qt::AlignVCenter | Qt::AlignLeft,
                       Num(f.Nivel, casas));
        }
        p.setPen(QColor(120, 126, 134));
        // One frame around the whole colour column, not around each band.
        p.drawRect(QRectF(area.x() + 8, topo, 26, alt * n));
    }

    // Reference to the owner's data; see the constructor.
    const TDadosJanelaMapa& dados_;
    const TBMapaImagem* mapa_ = nullptr;
    TEscalaMapa escala_;
    TCamadas camadas_;
    std::optional<TDadosCeratometria> k_;
    // Cached colour picture for the current map area size; a null image means it must be redrawn.
    QImage imagem_;
    // Zero until the first geometry update; mouseMoveEvent checks it before dividing.
    double ppmm_ = 0.0;
    QPointF centro_;
};

// ---------------------------------------------------------------- window

TfrmMapa::TfrmMapa(QWidget* parent, TDadosJanelaMapa dados, std::unique_ptr<TBMapaImagem> mapa)
    : QDialog(parent), dados_(std::move(dados)), mapa_(std::move(mapa))
{
    // The object name is matched by the #frmMapa rule of the stylesheet set in MontaTela.
    setObjectName(QStringLiteral("frmMapa"));
    setWindowTitle(NomeExibicaoMapa(dados_.Tipo));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(1280, 800);
    // Order matters: the left column reads k3_, k5_ and indices_; AtualizaEscala needs the combo,
    // the spin box and the view built by MontaTela; AtualizaLeitura needs lblLeitura_.
    PreencheCeratometria();
    MontaTela();
    AtualizaEscala();
    AtualizaLeitura(std::nullopt);
    // Centres the fixed-size window on the screen of its parent.
    if (parent != nullptr && parent->screen() != nullptr)
        move(parent->screen()->geometry().center() - rect().center());
}

TfrmMapa::~TfrmMapa() = default;

void TfrmMapa::PreencheCeratometria()
{
    // Sim K and the indices always come from the axial map, whatever map is shown.
    TDadosAnel copia = *dados_.Exame;
    // Kept alive for the whole calculation; it is released when the function returns.
    ScopedAlertCapture silencio;
    try {
        TBFuncoesMapas calculo(copia, dados_.Parametros, dados_.Cone);
        // Nothing is filled when the axial map cannot be computed, leaving the optionals empty so
        // the panels show their no-data texts.
        if (calculo.CalculaMapa(tmAxial)) {
            // Radii of 1.5 and 2.5 mm give the 3 mm and 5 mm zones labelled in the left column.
            k3_ = calculo.CalculaCeratometria(1.5, 0);
            k5_ = calculo.CalculaCeratometria(2.5, 0);
            indices_ = CalculaIndicesCeratocone(calculo);
        }
    } catch (const std::exception&) {
        // On an exception both zones are cleared so the panels and the meridian overlay show no
        // partial result.
        k3_.reset();
        k5_.reset();
    }
}

QWidget* TfrmMapa::MontaCabecalho()
{
    auto* topo = new QFrame;
    topo->setObjectName(QStringLiteral("pnlTopo"));
    topo->setFixedHeight(60);
    auto* h = new QHBoxLayout(topo);
    h->setContentsMargins(20, 6, 12, 6);
    auto* titulo = new QLabel(NomeExibicaoMapa(dados_.Tipo));
    titulo->setObjectName(QStringLiteral("lblTituloMapa"));
    h->addWidget(titulo);
    h->addSpacing(24);
    // value() returns an empty string for an index past the end, so a short patient list is
    // accepted.
    const QString nome = dados_.Paciente.value(0);
    const QString olho = dados_.Paciente.value(3);
    const QString data = dados_.Paciente.value(4).trimmed();
    // The regex keeps only entries with a non-space character, so blank name, eye or date leave no
    // empty separators.
    auto* sub = new QLabel(QStringList{nome, olho, data}.filter(QRegularExpression(QStringLiteral("\\S"))).join(QStringLiteral("   ·   ")));
    sub->setObjectName(QStringLiteral("lblSubtitulo"));
    h->addWidget(sub, 1);
    const auto botao = [&](const QString& texto, const char* nomeObj) {
        auto* b = new QPushButton(texto);
        b->setObjectName(QString::fromLatin1(nomeObj));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumSize(104, 40);
        h->addWidget(b);
        return b;
    };
    connect(botao(QStringLiteral("Imprimir"), "btnImprimir"), &QPushButton::clicked, this, &TfrmMapa::Imprime);
    // Wrapped in a lambda because SalvaPdf returns the written path, which the button does not
    // use.
    connect(botao(QStringLiteral("Salvar PDF"), "btnPdf"), &QPushButton::clicked, this, [this] { SalvaPdf(); });
    connect(botao(QStringLiteral("Salvar PNG"), "btnPng"), &QPushButton::clicked, this, &TfrmMapa::SalvaPng);
    auto* sair = botao(QStringLiteral("Fechar"), "btnFechar");
    // Closing accepts the dialog.
    connect(sair, &QPushButton::clicked, this, &QDialog::accept);
    return topo;
}

QWidget* TfrmMapa::MontaColunaEsquerda()
{
    auto* col = new QWidget;
    col->setFixedWidth(300);
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    QVBoxLayout* corpo = nullptr;
    auto* pac = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Paciente")));
    static const char* kRotulos[] = {"Nome", "Código", "Prontuário", "Olho", "Data", "Hora", "Médico", "Exame",
                                     "Confiabilidade", "Nascimento"};
    QString linhas = QStringLiteral("<table cellspacing=0 cellpadding=1>");
    // At most ten rows, one label per index; blank values are skipped without shifting the labels.
    for (int i = 0; i < dados_.Paciente.size() && i < 10; ++i) {
        const QString valor = dados_.Paciente[i].trimmed();
        if (valor.isEmpty())
            continue;
        // Escaped so patient text cannot be read as markup inside the rich-text table.
        QString texto = valor.toHtmlEscaped();
        // Index 8 is given a percent sign, only when the list has at least ten entries.
        if (i == 8 && dados_.Paciente.size() >= 10)
            texto += QStringLiteral(" %");
        linhas += QStringLiteral("<tr><td style='color:#5d646d'>%1</td><td>&nbsp;%2</td></tr>")
                      .arg(QString::fromUtf8(kRotulos[i]), texto);
    }
    linhas += QStringLiteral("</table>");
    // An empty patient list shows a notice instead of an empty table.
    auto* lblPac = new QLabel(dados_.Paciente.isEmpty() ? QStringLiteral("Sem dados do paciente") : linhas);
    lblPac->setObjectName(QStringLiteral("lblPaciente"));
    lblPac->setWordWrap(true);
    corpo->addWidget(lblPac);
    v->addWidget(pac);

    auto* ker = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Ceratometria simulada")));
    // These label texts are reused by DesenhaPagina for the printed page.
    lblSimK3_ = new QLabel(TextoCeratometria(k3_, 3.0));
    lblSimK3_->setObjectName(QStringLiteral("lblSimK3"));
    lblSimK5_ = new QLabel(TextoCeratometria(k5_, 5.0));
    lblSimK5_->setObjectName(QStringLiteral("lblSimK5"));
    corpo->addWidget(lblSimK3_);
    corpo->addWidget(lblSimK5_);
    v->addWidget(ker);

    auto* cone = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Índices de ceratocone")));
    QString tabela = QStringLiteral("<table cellspacing=0 cellpadding=1>");
    tabela += TextoIndice("K central", indices_.KCentral, 2, "D");
    tabela += TextoIndice("I-S", indices_.IS, 2, "D");
    tabela += TextoIndice("AST", indices_.AST, 2, "D");
    tabela += TextoIndice("SRAX", indices_.SRAX, 0, "°");
    tabela += TextoIndice("KISA%", indices_.KISA, 1, "%");
    tabela += TextoIndice("Q (8 mm)", indices_.Q, 2, "");
    tabela += QStringLiteral("</table>");
    lblIndices_ = new QLabel(tabela);
    lblIndices_->setObjectName(QStringLiteral("lblIndices"));
    corpo->addWidget(lblIndices_);
    // The property is set before the label is shown so the stylesheet picks the matching colour
    // rule.
    const TAvaliacaoCone av = AvaliaIndices(indices_);
    lblAlertaCone_ = new QLabel(av.Texto);
    lblAlertaCone_->setObjectName(QStringLiteral("lblAlertaCone"));
    lblAlertaCone_->setWordWrap(true);
    lblAlertaCone_->setProperty("nivel", av.Nivel);
    corpo->addWidget(lblAlertaCone_);
    v->addWidget(cone);
    v->addStretch(1);
    return col;
}

QWidget* TfrmMapa::MontaColunaDireita()
{
    auto* col = new QWidget;
    col->setFixedWidth(280);
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    QVBoxLayout* corpo = nullptr;
    auto* exib = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Exibição")));
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(8);
    int linha = 0;
    // The unit choice is offered only for axial and tangential maps; for other map types
    // cmbUnidade_ stays null and RecalculaMapa leaves the unit as it was.
    const bool curvatura = dados_.Tipo == TTipoMapaImagem::Axial || dados_.Tipo == TTipoMapaImagem::Tangencial;
    if (curvatura) {
        cmbUnidade_ = new QComboBox;
        cmbUnidade_->setObjectName(QStringLiteral("cmbUnidade"));
        cmbUnidade_->addItem(QStringLiteral("Dioptrias (D)"));
        cmbUnidade_->addItem(QStringLiteral("Raio (mm)"));
        g->addWidget(new QLabel(QStringLiteral("Unidade")), linha, 0);
        g->addWidget(cmbUnidade_, linha++, 1);
        connect(cmbUnidade_, &QComboBox::currentIndexChanged, this, &TfrmMapa::RecalculaMapa);
    }
    // The reference choice and sphere label exist only for elevation maps; elsewhere the pointers
    // stay null and the code that uses them checks first.
    if (dados_.Tipo == TTipoMapaImagem::Elevacao) {
        cmbReferencia_ = new QComboBox;
        cmbReferencia_->setObjectName(QStringLiteral("cmbReferencia"));
        cmbReferencia_->addItem(QStringLiteral("Melhor ajuste (8 mm)"));
        cmbReferencia_->addItem(QStringLiteral("K médio"));
        g->addWidget(new QLabel(QStringLiteral("Referência")), linha, 0);
        g->addWidget(cmbReferencia_, linha++, 1);
        lblEsfera_ = new QLabel;
        lblEsfera_->setObjectName(QStringLiteral("lblEsfera"));
        g->addWidget(lblEsfera_, linha++, 0, 1, 2);
        connect(cmbReferencia_, &QComboBox::currentIndexChanged, this, &TfrmMapa::RecalculaMapa);
    }
    cmbEscala_ = new QComboBox;
    cmbEscala_->setObjectName(QStringLiteral("cmbEscala"));
    // Elevation maps get no standard absolute scale.
    if (dados_.Tipo != TTipoMapaImagem::Elevacao)
        cmbEscala_->addItem(QStringLiteral("Absoluta padrão"), int(TTipoEscala::AbsolutaPadrao));
    cmbEscala_->addItem(QStringLiteral("Absoluta configurável"), int(TTipoEscala::AbsolutaConfiguravel));
    cmbEscala_->addItem(QStringLiteral("Relativa 15 níveis"), int(TTipoEscala::Relativa15));
    cmbEscala_->addItem(QStringLiteral("Relativa 26 níveis"), int(TTipoEscala::Relativa26));
    const TOpcoesEscala inicial = EscalaInicial(dados_.Config);
    // An elevation map whose configured scale is the standard absolute one starts on the 26-level
    // relative scale; findData returns -1 for any type not listed, and the next line then falls
    // back to the first entry.
    const int idx = cmbEscala_->findData(int(dados_.Tipo == TTipoMapaImagem::Elevacao &&
                                                     inicial.Tipo == TTipoEscala::AbsolutaPadrao
                                                 ? TTipoEscala::Relativa26
                                                 : inicial.Tipo));
    cmbEscala_->setCurrentIndex(std::max(0, idx));
    g->addWidget(new QLabel(QStringLiteral("Escala")), linha, 0);
    g->addWidget(cmbEscala_, linha++, 1);
    spnPasso_ = new QDoubleSpinBox;
    spnPasso_->setObjectName(QStringLiteral("spnPasso"));
    spnPasso_->setRange(0.0, 50.0);
    spnPasso_->setSingleStep(0.25);
    spnPasso_->setDecimals(2);
    // A step of 0 shows this text and means automatic; AtualizaEscala passes a step only when the
    // value is above zero.
    spnPasso_->setSpecialValueText(QStringLiteral("Automático"));
    spnPasso_->setValue(dados_.Config.PassoAuto.value_or(0.0));
    g->addWidget(new QLabel(QStringLiteral("Passo")), linha, 0);
    g->addWidget(spnPasso_, linha++, 1);
    corpo->addLayout(g);
    // Connected after the initial index is set, so building the panel does not trigger a refresh
    // before the view has a map.
    connect(cmbEscala_, &QComboBox::currentIndexChanged, this, [this] {
        const auto tipo = TTipoEscala(cmbEscala_->currentData().toInt());
        // The configurable scale needs a step; if it was automatic, the configured one or 0.5 is
        // filled in. setValue itself fires valueChanged and one refresh, then AtualizaEscala runs
        // again.
        if (tipo == TTipoEscala::AbsolutaConfiguravel && spnPasso_->value() == 0.0)
            spnPasso_->setValue(dados_.Config.PassoAbs.value_or(0.5));
        AtualizaEscala();
    });
    connect(spnPasso_, &QDoubleSpinBox::valueChanged, this, &TfrmMapa::AtualizaEscala);
    v->addWidget(exib);

    auto* cam = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Sobreposições")));
    TBVisaoMapa::TCamadas c;
    c.Grade = dados_.Config.ExibeGrade;
    c.Valores = dados_.Config.ExibeValores;
    // Each checkbox edits one field of the view's layers through the pointer to member. A box
    // whose layer cannot be shown is disabled and unchecked.
    const auto opcao = [&](const QString& texto, const char* nomeObj, bool marcado, bool ativo, bool TBVisaoMapa::TCamadas::*campo) {
        auto* ck = new QCheckBox(texto);
        ck->setObjectName(QString::fromLatin1(nomeObj));
        ck->setChecked(marcado && ativo);
        ck->setEnabled(ativo);
        corpo->addWidget(ck);
        // Connected after setChecked, so the initial state sends no signal; the layers are instead
        // set once below.
        connect(ck, &QCheckBox::toggled, this, [this, campo](bool on) {
            auto camadas = visao_->Camadas();
            camadas.*campo = on;
            visao_->DefineCamadas(camadas);
        });
    };
    // Same test as DesenhaPupila: a pupil counts as present when any corner value is non-zero.
    const bool temPupila = std::any_of(dados_.Exame->Pupila.begin(), dados_.Exame->Pupila.end(), [](int v) { return v != 0; });
    opcao(QStringLiteral("Grade milimetrada e anéis"), "ckGrade", c.Grade, true, &TBVisaoMapa::TCamadas::Grade);
    opcao(QStringLiteral("Eixos TABO"), "ckTabo", c.Taboo, true, &TBVisaoMapa::TCamadas::Taboo);
    opcao(QStringLiteral("Contorno da pupila"), "ckPupila", c.Pupila, temPupila, &TBVisaoMapa::TCamadas::Pupila);
    opcao(QStringLiteral("Meridianos Sim K (3 mm)"), "ckMeridianos", c.Meridianos, bool(k3_),
          &TBVisaoMapa::TCamadas::Meridianos);
    opcao(QStringLiteral("Valores sobre o mapa"), "ckValores", c.Valores, true, &TBVisaoMapa::TCamadas::Valores);
    // The central photograph always starts off, whatever the configuration says.
    opcao(QStringLiteral("Imagem central com anéis"), "ckCentral", false, !dados_.Central.isNull(),
          &TBVisaoMapa::TCamadas::Central);
    // The view's layers are brought in line with the disabled boxes, so no overlay is drawn for
    // missing data.
    c.Pupila = c.Pupila && temPupila;
    c.Meridianos = c.Meridianos && bool(k3_);
    visao_->DefineCamadas(c);
    v->addWidget(cam);

    auto* lei = Caixa(corpo);
    corpo->addWidget(Titulo(QStringLiteral("Leitura no cursor")));
    lblLeitura_ = new QLabel;
    lblLeitura_->setObjectName(QStringLiteral("lblLeitura"));
    // Room for the tallest readout, so the column does not jump as rows appear and disappear.
    lblLeitura_->setMinimumHeight(118);
    lblLeitura_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    corpo->addWidget(lblLeitura_);
    v->addWidget(lei);

    if (dados_.Orto) {
        auto* orto = Caixa(corpo);
        corpo->addWidget(Titulo(QStringLiteral("Ortoceratologia")));
        auto* l = new QLabel(QStringLiteral("<table cellspacing=0 cellpadding=1>"
                                            "<tr><td>Sagitta</td><td align=right>&nbsp;%1</td></tr>"
                                            "<tr><td>Diâmetro</td><td align=right>&nbsp;%2</td></tr>"
                                            "<tr><td>Raio</td><td align=right>&nbsp;%3</td></tr></table>")
                                 .arg(Num((*dados_.Orto)[0], 3), Num((*dados_.Orto)[1], 2), Num((*dados_.Orto)[2], 2)));
        l->setObjectName(QStringLiteral("lblOrto"));
        corpo->addWidget(l);
        v->addWidget(orto);
    }
    v->addStretch(1);
    return col;
}

void TfrmMapa::MontaTela()
{
    // Property selectors on "nivel" colour the keratoconus alert box according to AvaliaIndices'
    // level.
    setStyleSheet(QStringLiteral(
        "#frmMapa { background-color: #c8ccd2; }"
        "#pnlTopo { background-color: #23272e; }"
        "#lblTituloMapa { color: #ffffff; font-size: 20pt; font-weight: 600; }"
        "#lblSubtitulo { color: #c9d1db; font-size: 11pt; }"
        "#pnlTopo QPushButton { color: #eef0f3; background-color: #3a414b; border: 1px solid #4d5662;"
        "  border-radius: 5px; font-size: 10.5pt; padding: 4px 14px; }"
        "#pnlTopo QPushButton:hover { background-color: #4a5360; }"
        "#pnlTopo QPushButton#btnFechar { background-color: #8a2d2d; border-color: #a53a3a; }"
        "#caixa { background-color: #ffffff; border: 1px solid #a9afb7; border-radius: 8px; }"
        "#caixa QLabel { color: #1e2329; font-size: 9.5pt; background: transparent; border: none; }"
        "#caixa QCheckBox { color: #1e2329; font-size: 9.5pt; }"
        "#lblTituloCaixa { color: #2b5d9c; font-size: 10.5pt; font-weight: 600;"
        "  border-bottom: 1px solid #dde1e6; padding-bottom: 3px; }"
        "#lblAlertaCone { border-radius: 5px; padding: 6px; font-weight: 600; }"
        "#lblAlertaCone[nivel=\"0\"] { background-color: #e3f3e6; color: #1d5e2c; }"
        "#lblAlertaCone[nivel=\"1\"] { background-color: #fff1d6; color: #8a5a00; }"
        "#lblAlertaCone[nivel=\"2\"] { background-color: #fbe0e0; color: #9b1c1c; }"
        "#pnlMapa { background-color: #ffffff; border: 1px solid #a9afb7; border-radius: 8px; }"));

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);
    raiz->addWidget(MontaCabecalho());

    auto* corpo = new QHBoxLayout;
    corpo->setContentsMargins(12, 12, 12, 12);
    corpo->setSpacing(12);
    auto* painelMapa = new QFrame;
    painelMapa->setObjectName(QStringLiteral("pnlMapa"));
    auto* vm = new QVBoxLayout(painelMapa);
    vm->setContentsMargins(8, 8, 8, 8);
    // The view is created before both columns are built, because the right column sets its layers.
    visao_ = new TBVisaoMapa(dados_, painelMapa);
    visao_->setObjectName(QStringLiteral("visaoMapa"));
    // Cursor moves in the view update the readout panel of this window.
    visao_->AoMoverCursor = [this](std::optional<QPointF> p) { AtualizaLeitura(p); };
    vm->addWidget(visao_);
    // Meridian lines always use the 3 mm zone.
    visao_->DefineMeridianos(k3_);

    corpo->addWidget(MontaColunaEsquerda());
    corpo->addWidget(painelMapa, 1);
    corpo->addWidget(MontaColunaDireita());
    raiz->addLayout(corpo, 1);
}

void TfrmMapa::RecalculaMapa()
{
    // Starts from the current map's options so settings without a control here carry over.
    TOpcoesMapaImagem opcoes = mapa_->Opcoes();
    if (cmbUnidade_)
        opcoes.Unidade = cmbUnidade_->currentIndex() == 1 ? TUnidadeMapa::Milimetros : TUnidadeMapa::Dioptrias;
    if (cmbReferencia_)
        opcoes.Referencia = cmbReferencia_->currentIndex() == 1 ? TReferenciaElevacao::EsferaKMedio
                                                                : TReferenciaElevacao::EsferaAjustada;
    auto novo = CalculaMapaComAviso(*dados_.Exame, dados_.Parametros, opcoes, dados_.Cone);
    // On failure the current map and scale stay on screen.
    if (!novo)
        return;
    // The view holds a raw pointer to the old map, which the next assignment destroys, so it is
    // detached first.
    visao_->DefineMapa(nullptr, {});
    mapa_ = std::move(novo);
    AtualizaEscala();
}

void TfrmMapa::AtualizaEscala()
{
    TOpcoesEscala e;
    // The scale type comes from the item data, not the row, because elevation maps list fewer
    // entries.
    e.Tipo = TTipoEscala(cmbEscala_->currentData().toInt());
    if (spnPasso_->value() > 0.0)
        e.Passo = spnPasso_->value();
    if (e.Tipo == TTipoEscala::AbsolutaConfiguravel) {
        if (!e.Passo)
            e.Passo = dados_.Config.PassoAbs.value_or(0.5);
        // The centre of the configured scale is a power; in mm and µm the exam's own middle is used.
        if (mapa_->Opcoes().Unidade == TUnidadeMapa::Dioptrias && dados_.Tipo != TTipoMapaImagem::Elevacao)
            e.Centro = dados_.Config.CentroAbs.value_or(44.0);
        else
            e.Centro = std::round((mapa_->Minimo() + mapa_->Maximo()) / 2.0 / *e.Passo) * *e.Passo;
    }
    spnPasso_->setEnabled(e.Tipo != TTipoEscala::AbsolutaPadrao);
    TEscalaMapa escala = mapa_->Escala(e);
    // If the chosen scale yields no bands, the map's default scale options are used so the legend
    // and colours are never empty.
    if (escala.Faixas.empty())
        escala = mapa_->Escala(TOpcoesEscala{});
    visao_->DefineMapa(mapa_.get(), std::move(escala));
    if (lblEsfera_)
        lblEsfera_->setText(QStringLiteral("Raio da esfera: <b>%1 mm</b> (%2 D)")
                                .arg(Num(mapa_->RaioEsfera(), 2), Num(kConstanteCeratometrica / mapa_->RaioEsfera(), 2)));
}

void TfrmMapa::AtualizaLeitura(std::optional<QPointF> ponto)
{
    if (!ponto) {
        lblLeitura_->setText(QStringLiteral("<span style='color:#6b727b'>Passe o cursor sobre o mapa.</span>"));
        return;
    }
    const double x = ponto->x(), y = ponto->y();
    // Example: cursor at (1, 1) mm shows a distance of 1.41 mm and an angle of 45°.
    const double d = std::hypot(x, y);
    // An empty value means the point lies outside the measured area.
    const auto valor = mapa_->Valor(x, y);
    const TUnidadeMapa u = mapa_->Opcoes().Unidade;
    QString texto = QStringLiteral("<table cellspacing=0 cellpadding=1>"
                                   "<tr><td>x, y</td><td>&nbsp;%1, %2 mm</td></tr>"
                                   "<tr><td>Distância</td><td>&nbsp;%3 mm</td></tr>"
                                   "<tr><td>Ângulo</td><td>&nbsp;%4°</td></tr>")
                        .arg(Num(x, 2), Num(y, 2), Num(d, 2), Num(AnguloClinico(x, y), 0));
    if (valor) {
        texto += QStringLiteral("<tr><td>Valor</td><td>&nbsp;<b>%1</b></td></tr>").arg(FormataValor(*valor, u));
        double raio = 0.0;
        // A radius is derived only from a positive dioptric value; in mm the value is already the
        // radius.
        if (u == TUnidadeMapa::Dioptrias && *valor > 0.0)
            raio = kConstanteCeratometrica / *valor;
        else if (u == TUnidadeMapa::Milimetros)
            raio = *valor;
        // Refractive maps show no radius. In mm the branch above sets a radius from any positive
        // value, so the power row is reached only for a value of zero or below.
        if (raio > 0.0 && dados_.Tipo != TTipoMapaImagem::Refrativo)
            texto += QStringLiteral("<tr><td>Raio</td><td>&nbsp;%1 mm</td></tr>").arg(Num(raio, 2));
        else if (u == TUnidadeMapa::Milimetros)
            texto += QStringLiteral("<tr><td>Poder</td><td>&nbsp;%1 D</td></tr>").arg(Num(kConstanteCeratometrica / *valor, 2));
    } else {
        texto += QStringLiteral("<tr><td>Valor</td><td>&nbsp;fora da área medida</td></tr>");
    }
    texto += QStringLiteral("</table>");
    lblLeitura_->setText(texto);
}

QString TfrmMapa::NomeArquivoBase() const
{
    // Runs of non-word characters become one underscore, so "x y.z" becomes "x_y_z"; a blank name
    // falls back to "exame".
    QString nome = dados_.Paciente.value(0).trimmed();
    nome.replace(QRegularExpression(QStringLiteral("[^\\w]+")), QStringLiteral("_"));
    if (nome.isEmpty())
        nome = QStringLiteral("exame");
    // Only an eye text containing "Esquerdo" gives OS; anything else, including no text, gives OD.
    const QString olho = dados_.Paciente.value(3).contains(QStringLiteral("Esquerdo")) ? QStringLiteral("OS")
                                                                                        : QStringLiteral("OD");
    // The last word of the map's display name identifies the map type in the file name.
    QString tipo = NomeExibicaoMapa(dados_.Tipo).section(QLatin1Char(' '), -1);
    // The timestamp down to the second keeps repeated saves from reusing one name.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(nome, olho, tipo, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

void TfrmMapa::DesenhaPagina(QPainter& p, const QRectF& pg) const
{
    p.save();
    QFont f = font();
    f.setPointSizeF(16);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    // One text line is one sixtieth of the page height; the title takes three, the patient line
    // two, and the map starts six lines down.
    const double linha = pg.height() / 60.0;
    p.drawText(QRectF(pg.left(), pg.top(), pg.width(), 3 * linha), Qt::AlignLeft | Qt::AlignVCenter,
               NomeExibicaoMapa(dados_.Tipo));
    f.setPointSizeF(10);
    f.setBold(false);
    p.setFont(f);
    QStringList partes;
    // Fields 0, 3, 4, 5 and 6 of the patient list, blank ones left out.
    for (int i : {0, 3, 4, 5, 6})
        if (!dados_.Paciente.value(i).trimmed().isEmpty())
            partes << dados_.Paciente.value(i).trimmed();
    const QString cab = partes.join(QStringLiteral("   ·   "));
    p.drawText(QRectF(pg.left(), pg.top() + 3 * linha, pg.width(), 2 * linha), Qt::AlignLeft | Qt::AlignVCenter, cab);

    // The map as the examiner set it up (scale, step, overlays), drawn again
    // at print resolution in the proportions of the screen.
    const QSize logico = visao_->size();
    constexpr double kDpr = 4.0;
    QImage mapa(logico * kDpr, QImage::Format_RGB32);
    mapa.setDevicePixelRatio(kDpr);
    {
        // A parentless copy of the view, sized like the on-screen one, gets the same map, scale,
        // layers and meridians and paints into the 4x image; DesenhaImagemMapa sees the ratio of 4
        // and draws its colours at that resolution.
        TBVisaoMapa copia(dados_, nullptr);
        copia.resize(logico);
        copia.DefineMapa(visao_->Mapa(), visao_->Escala());
        copia.DefineCamadas(visao_->Camadas());
        copia.DefineMeridianos(visao_->Meridianos());
        QPainter pm(&mapa);
        copia.Renderiza(pm);
    }
    const double lado = pg.width();
    // The map spans the page width and keeps the on-screen aspect ratio.
    const QRectF alvo(pg.left(), pg.top() + 6 * linha, lado, lado * logico.height() / double(logico.width()));
    p.drawImage(alvo, mapa);

    double y = alvo.bottom() + linha;
    // Text boxes laid out at a fixed logical width and scaled to the page, so
    // they keep their size on paper whatever the printer's resolution.
    const auto bloco = [&](const QString& html, double x, double w) {
        QLabel l;
        l.setTextFormat(Qt::RichText);
        l.setText(html);
        l.setWordWrap(true);
        l.setStyleSheet(QStringLiteral("background: white; color: black; font-size: 9pt;"));
        constexpr int kLargura = 250;
        // A fixed 250 px layout width makes word wrapping the same on every printer; the height
        // follows the wrapped text, at least 40 px.
        l.resize(kLargura, std::max(40, l.heightForWidth(kLargura)));
        QImage im(l.size() * kDpr, QImage::Format_RGB32);
        im.setDevicePixelRatio(kDpr);
        im.fill(Qt::white);
        l.render(&im);
        // The block is scaled so its 250 px width becomes w on the page, keeping its aspect ratio.
        p.drawImage(QRectF(x, y, w, w * l.height() / double(kLargura)), im);
    };
    // Three columns of one third of the page each, less one line unit as the gap.
    const double w3 = pg.width() / 3.0 - linha;
    bloco(lblSimK3_->text(), pg.left(), w3);
    bloco(lblSimK5_->text(), pg.left() + pg.width() / 3.0, w3);
    // The alert is stored as plain text, so it is escaped before joining the indices HTML.
    bloco(lblIndices_->text() + QStringLiteral("<p>") + lblAlertaCone_->text().toHtmlEscaped() + QStringLiteral("</p>"),
          pg.left() + 2 * pg.width() / 3.0, w3);
    p.restore();
}

// Returns the written path, or an empty string after showing an alert when no folder is set, the
// folder cannot be made, the painter cannot start or the file is missing afterwards.
QString TfrmMapa::SalvaPdf()
{
    if (dados_.PastaPdf.trimmed().isEmpty()) {
        ShowAlert(QStringLiteral("\r\rPasta de PDF dos exames não configurada.\rDefina-a em Configuração."), kAviso);
        return {};
    }
    QDir pasta(dados_.PastaPdf);
    try {
        // CriaPasta reports failure by throwing Error, whose message is shown to the user.
        CriaPasta(pasta.absolutePath());
    } catch (const Error& e) {
        ShowAlert(QStringLiteral("\r\rNão foi possível criar a pasta de PDF:\r%1\r%2").arg(pasta.absolutePath(), e.Message()),
                  kAviso);
        return {};
    }
    const QString caminho = pasta.absoluteFilePath(NomeArquivoBase() + QStringLiteral(".pdf"));
    {
        QPdfWriter pdf(caminho);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        // At 300 dpi the writer's width and height are in device pixels, and DesenhaPagina scales
        // all its parts from that page rectangle.
        pdf.setResolution(300);
        pdf.setTitle(NomeExibicaoMapa(dados_.Tipo));
        pdf.setCreator(QStringLiteral("KESTRAX"));
        QPainter p;
        if (!p.begin(&pdf)) {
            ShowAlert(QStringLiteral("\r\rNão foi possível gravar o PDF:\r%1").arg(caminho), kAviso);
            return {};
        }
        // The page rectangle starts at the writer's origin, which is already inside the 12 mm
        // margins.
        DesenhaPagina(p, QRectF(0, 0, pdf.width(), pdf.height()));
        p.end();
    }
    // The writer is destroyed at the end of the inner scope, so the file is checked only after
    // writing has finished.
    if (!QFileInfo::exists(caminho)) {
        ShowAlert(QStringLiteral("\r\rNão foi possível gravar o PDF:\r%1").arg(caminho), kAviso);
        return {};
    }
    ShowAlert(QStringLiteral("\r\rPDF gravado em:\r%1").arg(caminho), QStringLiteral("I"));
    return caminho;
}

void TfrmMapa::Imprime()
{
    QPrinter impressora(QPrinter::HighResolution);
    impressora.setPageSize(QPageSize(QPageSize::A4));
    impressora.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    QPrintPreviewDialog previa(&impressora, this);
    previa.setWindowTitle(QStringLiteral("Visualizar impressão"));
    previa.resize(1000, 760);
    // The preview asks for the page again each time it needs it, so the drawing is done in this
    // slot rather than once.
    connect(&previa, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* pr) {
        QPainter p(pr);
        // Painter coordinates start at the printable area's corner, so the paint rectangle is
        // moved to the origin while keeping its size.
        DesenhaPagina(p, pr->pageLayout().paintRectPixels(pr->resolution()).translated(
                             -pr->pageLayout().paintRectPixels(pr->resolution()).topLeft()));
    });
    previa.exec();
}

void TfrmMapa::SalvaPng()
{
    // The suggested file goes in the PDF folder, or in the home folder when none is set.
    const QString inicio = QDir(dados_.PastaPdf.isEmpty() ? QDir::homePath() : dados_.PastaPdf)
                               .absoluteFilePath(NomeArquivoBase() + QStringLiteral(".png"));
    const QString caminho = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar imagem do mapa"), inicio,
                                                         QStringLiteral("Imagem PNG (*.png)"), nullptr,
                                                         QFileDialog::DontUseNativeDialog);
    if (caminho.isEmpty())
        return;
    // grab() captures the whole dialog as on screen, including side panels and header, not only
    // the map.
    if (!grab().save(caminho, "PNG"))
        ShowAlert(QStringLiteral("\r\rNão foi possível gravar a imagem:\r%1").arg(caminho), kAviso);
}

} // namespace kx
