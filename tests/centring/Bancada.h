#pragma once
// One centring run on the simulated instrument: the virtual controller on its
// pseudo-terminal driven through the serial link TBMotores, the simulated
// central and lateral cameras streaming the model eye where the head has
// gone, and TBCentragem between them.
#include "SimControllerHead.h"
#include "UBCamera.h"
#include "UBCentragem.h"
#include "UBMotores.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>

namespace kx::centring::test {

struct Resultado {
    TEstadoCentragem estado = TEstadoCentragem::Parada;
    TFalhaCentragem falha = TFalhaCentragem::Nenhuma;
    QString mensagem;
    TContagemCentragem contagem;
    sim::THead cabeca;
    size_t comandosRecebidos = 0;
    QImage central, lateral;
};

// The instrument of one run: controller, link, eye and cameras.
class Bancada {
public:
    Bancada(const sim::EyeModel& olho, double passosPorSegundo)
        : controller_(Config(passosPorSegundo))
        , head_(controller_)
        , motores_(TConfigMotores{{3.7, 3.7}, -1})
        , stage_(sim::Instrument::NewInstallation(), olho, head_)
    {
        std::string erro;
        iniciou_ = controller_.Start(&erro) && motores_.Open(QString::fromStdString(controller_.SlavePath()));
        erro_ = QString::fromStdString(erro) + motores_.UltimoErro();
        motores_.SetTempoResposta(1500);
        const auto lateral = olho.eye == sim::EyeSide::Right ? sim::SimCameraKind::LateralD : sim::SimCameraKind::LateralS;
        central_ = std::make_unique<cam::TBCamera>(std::make_unique<sim::SimCameraDevice>(stage_, sim::SimCameraKind::Central));
        lateral_ = std::make_unique<cam::TBCamera>(std::make_unique<sim::SimCameraDevice>(stage_, lateral));
    }
    ~Bancada()
    {
        central_->StopPreview();
        lateral_->StopPreview();
    }

    bool Iniciou() const { return iniciou_; }
    const QString& Erro() const { return erro_; }
    sim::SimController& Controlador() { return controller_; }
    TBMotores& Motores() { return motores_; }

    // Runs one centring until it captures or fails (or a hard limit the
    // run's own time-out must come before); `durante` is called every 10 ms.
    Resultado Roda(TParametrosCentragem p, const std::function<void(TBCentragem&)>& durante = {},
                   const std::function<void(TBCentragem&)>& prepara = {}, bool umaVez = false)
    {
        TBCentragem c(motores_, p);
        QObject::connect(central_.get(), &cam::TBCamera::FrameReady, &c,
                         [&c](const QImage& q, quint64) { c.QuadroCentral(q); });
        QObject::connect(lateral_.get(), &cam::TBCamera::FrameReady, &c,
                         [&c](const QImage& q, quint64) { c.QuadroLateral(q); });
        QEventLoop laco;
        QObject::connect(&c, &TBCentragem::Capturou, &laco, &QEventLoop::quit);
        QObject::connect(&c, &TBCentragem::Centrou, &laco, &QEventLoop::quit);
        Resultado r;
        QObject::connect(&c, &TBCentragem::Falhou, &laco, [&](TFalhaCentragem, const QString& m) {
            r.mensagem = m;
            laco.quit();
        });
        QTimer vigia;
        QObject::connect(&vigia, &QTimer::timeout, &laco, [&] {
            if (durante)
                durante(c);
        });
        vigia.start(10);
        QTimer::singleShot(p.tempoLimiteMs + 10000, &laco, &QEventLoop::quit);
        if (prepara)
            prepara(c);
        if (umaVez)
            c.CentraUmaVez();
        else
            c.Inicia();
        central_->StartPreview();
        lateral_->StartPreview();
        laco.exec();
        central_->StopPreview();
        lateral_->StopPreview();
        if (controller_.Running())
            controller_.WaitIdle(3000);
        r.estado = c.Estado();
        r.falha = c.Falha();
        r.contagem = c.Contagem();
        r.cabeca = head_.Posicao();
        r.comandosRecebidos = controller_.Received().size();
        r.central = c.Central();
        r.lateral = c.Lateral();
        return r;
    }

    // Where the reflex and the apex are now, as the optics put them.
    sim::EyeModel OlhoVisto() const { return stage_.EyeSeenFrom(head_.Posicao()); }

private:
    static sim::ControllerConfig Config(double passosPorSegundo)
    {
        sim::ControllerConfig c;
        c.stepsPerSecond = passosPorSegundo;
        return c;
    }

    sim::SimController controller_;
    sim::ControllerHead head_;
    TBMotores motores_;
    sim::SimEyeStage stage_;
    std::unique_ptr<cam::TBCamera> central_;
    std::unique_ptr<cam::TBCamera> lateral_;
    bool iniciou_ = false;
    QString erro_;
};

} // namespace kx::centring::test
