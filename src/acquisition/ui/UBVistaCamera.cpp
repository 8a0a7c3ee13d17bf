/*
 * Shows one camera picture and the marks over it. Live frames come in through MostraQuadro.
 * MostraParada replaces them with a still picture and its own marks until Descongela. paintEvent
 * fills black, draws the current image stretched to the widget and the caption in widget pixels.
 * It then scales the painter to frame pixels and calls the still or the live drawing function.
 * Clicks are mapped back through the same frame size, so marks and clicks share one coordinate
 * system.
 */
#include "UBVistaCamera.h"

#include "UBCamera.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kx {

TBVistaCamera::TBVistaCamera(const QString& semImagem, QWidget* parent)
    : QWidget(parent)
    , semImagem_(semImagem)
{
    // Safe to declare opaque because paintEvent always fills the whole rectangle black before
    // drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

void TBVistaCamera::MostraQuadro(const QImage& quadro)
{
    // While a still picture is shown, live frames are dropped and not counted in mostrados_.
    if (parada_)
        return;
    imagem_ = quadro;
    ++mostrados_;
    update();
}

void TBVistaCamera::MostraParada(const QImage& imagem, TDesenho marcas)
{
    parada_ = true;
    imagem_ = imagem;
    marcasParada_ = std::move(marcas);
    update();
}

void TBVistaCamera::Descongela()
{
    parada_ = false;
    marcasParada_ = {};
    // With the image cleared, the view shows the no-picture text until the next live frame
    // arrives.
    imagem_ = QImage();
    update();
}

void TBVistaCamera::DefineMarcas(TDesenho marcas)
{
    marcasVivo_ = std::move(marcas);
    update();
}

void TBVistaCamera::DefineLegenda(const QString& legenda)
{
    legenda_ = legenda;
    update();
}

void TBVistaCamera::DefineSemImagem(const QString& texto)
{
    semImagem_ = texto;
    update();
}

QSize TBVistaCamera::TamanhoQuadro() const
{
    // Before any picture arrives, the camera's nominal frame size is used, so clicks and marks
    // still map sensibly.
    return imagem_.isNull() ? QSize(cam::kLarguraQuadro, cam::kAlturaQuadro) : imagem_.size();
}

QPoint TBVistaCamera::PixelDoQuadro(const QPoint& ponto) const
{
    const QSize q = TamanhoQuadro();
    // Example: a 1280-pixel-wide widget over a 640-pixel frame maps x = 1000 to 500. max(1, ...)
    // avoids dividing by zero on a collapsed widget.
    const int x = int(double(ponto.x()) * q.width() / std::max(1, width()));
    const int y = int(double(ponto.y()) * q.height() / std::max(1, height()));
    // Clamping keeps a click on the last widget pixel inside the frame rather than one past its
    // edge.
    return {std::clamp(x, 0, q.width() - 1), std::clamp(y, 0, q.height() - 1)};
}

void TBVistaCamera::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (imagem_.isNull()) {
        p.setPen(QColor(0xc8, 0xcc, 0xd2));
        QFont f = font();
        f.setPointSize(14);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, semImagem_);
    } else {
        p.drawImage(rect(), imagem_);
    }
    if (!legenda_.isEmpty()) {
        QFont f = font();
        f.setPointSize(10);
        f.setBold(true);
        p.setFont(f);
        const QString texto = parada_ ? legenda_ + QStringLiteral(" · congelada") : legenda_;
        const QRect caixa = p.fontMetrics().boundingRect(texto).adjusted(-8, -4, 8, 4);
        const QRect onde(QPoint(8, 8), caixa.size());
        p.fillRect(onde, QColor(0, 0, 0, 140));
        p.setPen(parada_ ? QColor(0xff, 0x8a, 0x80) : QColor(0xee, 0xf0, 0xf3));
        p.drawText(onde, Qt::AlignCenter, texto);
    }
    const QSize q = TamanhoQuadro();
    // Scaled only after the caption, so the caption stays in widget pixels while the marks are
    // drawn in frame pixels.
    p.scale(double(width()) / q.width(), double(height()) / q.height());
    // The still picture's marks replace the live ones while frozen; the live marks are kept for
    // Descongela.
    const TDesenho& marcas = parada_ ? marcasParada_ : marcasVivo_;
    if (marcas)
        marcas(p, q);
}

void TBVistaCamera::mousePressEvent(QMouseEvent* event)
{
    // Any button, as on the instrument's live view.
    event->accept();
    // position() is in widget coordinates; PixelDoQuadro turns it into the frame pixel the marks
    // use.
    Q_EMIT Clicado(PixelDoQuadro(event->position().toPoint()));
}

void TBVistaCamera::mouseReleaseEvent(QMouseEvent* event)
{
    // Kept here: a release over the screen would stop the move just sent.
    event->accept();
}

} // namespace kx
