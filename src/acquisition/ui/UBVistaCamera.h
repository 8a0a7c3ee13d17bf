#pragma once
// One live camera picture on a screen: the newest frame scaled to the widget,
// guide marks drawn over it in frame pixels, and a click reported in frame
// pixels so the positioner can be sent there.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace kx {

class TBVistaCamera : public QWidget {
    Q_OBJECT
public:
    // Draws over the frame; the painter is already scaled to frame pixels.
    using TDesenho = std::function<void(QPainter& painter, const QSize& quadro)>;

    explicit TBVistaCamera(const QString& semImagem, QWidget* parent = nullptr);

    // The newest live frame; ignored while a still picture is shown.
    void MostraQuadro(const QImage& quadro);
    // A still picture with its own marks, until Descongela.
    void MostraParada(const QImage& imagem, TDesenho marcas);
    void Descongela();
    bool Parada() const { return parada_; }
    // What is on the view now (the still picture or the last live frame).
    const QImage& Imagem() const { return imagem_; }
    quint64 QuadrosMostrados() const { return mostrados_; }

    void DefineMarcas(TDesenho marcas);
    // Name of the camera, in the view's top-left corner.
    void DefineLegenda(const QString& legenda);
    // Text shown while there is no picture.
    void DefineSemImagem(const QString& texto);

    // Frame pixel of a point of the widget (frames are 640 x 480).
    QPoint PixelDoQuadro(const QPoint& ponto) const;

Q_SIGNALS:
    void Clicado(const QPoint& pixel);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSize TamanhoQuadro() const;

    QImage imagem_;
    TDesenho marcasVivo_;
    TDesenho marcasParada_;
    QString semImagem_;
    QString legenda_;
    bool parada_ = false;
    quint64 mostrados_ = 0;
};

} // namespace kx
