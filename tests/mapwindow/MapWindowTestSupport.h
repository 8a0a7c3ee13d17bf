#pragma once
// Exams as the browser hands them to a map module, the settings it passes,
// and a way to reach the module's modal window from the test.
#include "MapaImagemTestSupport.h"
#include "UBMapaDLL.h"
#include "UBModuleStreams.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kxtest {

inline QString CaminhoModulo(const QString& nome)
{
    return QStringLiteral(KX_MODULES_DIR "/") + nome + QStringLiteral(".so");
}

// Settings as a new installation has them (model 1, cone type 1, 32 rings).
struct TInfos {
    kx_infos_qx infos{};
    TInfos()
    {
        infos.Tipo = 1;
        infos.TipoCone = "1";
        infos.FatorCorrecao = kFator;
        infos.Z0 = 60.0;
        infos.QtdAneis = 32;
        infos.INCMAP = 0.5;
        infos.EXIBEGRADE = 1;
        infos.ESCALAISO = 1;
        infos.CORCERATOMETRIAPONTUAL = "Preta";
        infos.incAbs = "0.50";
        infos.incAbsCentral = "44";
    }
};

// Ring centre and pupil box of the synthetic exams, central-picture pixels.
constexpr double kCentroX = 320.0, kCentroY = 240.0;

inline std::unique_ptr<kx::TModuleEyeData> OlhoDe(const kx::TDadosAnel& exame)
{
    auto olho = std::make_unique<kx::TModuleEyeData>();
    olho->examValue1 = kCentroX;
    olho->examValue2 = kCentroY;
    for (int m = 0; m < kx::kMeridianos; ++m) {
        olho->ringCounts[m] = exame.QtdPorMeridiano[size_t(m)];
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            olho->ringRadius[m][j] = exame.Raio[size_t(m)][size_t(j)];
            olho->curvature[m][j] = exame.Curvatura[size_t(m)][size_t(j)];
        }
    }
    const int32_t pupila[4] = {282, 204, 362, 278};
    for (int i = 0; i < 4; ++i)
        olho->pupil[i] = pupila[i];
    return olho;
}

// The exam as the calculations see it, with the ring centre and pupil.
inline std::unique_ptr<kx::TDadosAnel> ExameDoOlho(const kx::TModuleEyeData& olho)
{
    auto e = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        e->QtdPorMeridiano[size_t(m)] = olho.ringCounts[m];
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            e->Raio[size_t(m)][size_t(j)] = olho.ringRadius[m][j];
            e->Curvatura[size_t(m)][size_t(j)] = olho.curvature[m][j];
        }
    }
    e->Valor1 = olho.examValue1;
    e->Valor2 = olho.examValue2;
    return e;
}

// A central picture of the rings: bright circles at the ring radii, as a BMP
// file image.
inline QByteArray PicturaCentralBmp(const kx::TModuleEyeData& olho)
{
    QImage img(640, 480, QImage::Format_RGB32);
    img.fill(QColor(40, 30, 28));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(235, 235, 235), 2.5));
    for (int j = 1; j <= kx::kQtdAneis; ++j) {
        const double r = olho.ringRadius[0][j];
        p.drawEllipse(QPointF(kCentroX + 0.5, kCentroY + 0.5), r, r);
    }
    p.end();
    QByteArray bmp;
    QBuffer b(&bmp);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "BMP");
    return bmp;
}

// Text of a rich-text label without tags, blanks collapsed.
inline QString TextoSimples(const QString& html)
{
    QString t = html;
    t.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    t.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return t.simplified();
}

inline QString TextoDe(QWidget* janela, const char* nome)
{
    auto* l = janela ? janela->findChild<QLabel*>(QString::fromLatin1(nome)) : nullptr;
    return l ? TextoSimples(l->text()) : QString();
}

// Runs acao on the module's modal window once it is up, then closes it. The
// result says whether a window was seen at all; a window never seen, or one
// that should not have opened, is closed by the same timer so no test hangs.
class TJanelaModal {
public:
    explicit TJanelaModal(std::function<void(QWidget*)> acao)
        : acao_(std::move(acao))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr) {
                if (++tentativas_ > 250)
                    timer_.stop();
                return;
            }
            timer_.stop();
            vista_ = true;
            if (acao_)
                acao_(w);
            w->close();
        });
        timer_.start();
    }
    bool Vista() const { return vista_; }

private:
    std::function<void(QWidget*)> acao_;
    QTimer timer_;
    int tentativas_ = 0;
    bool vista_ = false;
};

} // namespace kxtest
