#pragma once
// Automatic centring and capture, apart from any screen: every central frame
// gives the reflex offset and, now and then, a proportional correction of the
// head through the positioner; every lateral frame gives the corneal apex and,
// when it is more than the focus tolerance off, a focus move. Once the reflex
// has stayed in the tolerance box for the settle frames, the apex is in focus
// and the live ring quality (when it is watched) is above the reliability
// threshold, the pair of frames is captured. A time-out ends the run with a
// failure, as does a link that fails.
#include "UBQualidadeAneis.h"
#include "UBReflexo.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace kx {

class TBPosicionador;
struct TInfosQX;

struct TParametrosCentragem {
    int tolerancia = 2;  // PID/tolerancia: half side of the box, pixels (strict)
    double kp = 1.0;     // PID/kp: motor steps per pixel of offset
    double kd = 1.0;     // PID/kd: frames to wait per step of the last correction
    bool isolamento = true; // reflex candidates need their dark surround
    // Focus from the lateral picture; without it only the reflex is centred.
    bool foco = true;
    int lado = 0;                     // 0: lateral camera of the right eye, 1: of the left eye
    double mmPorPixelLateral = 0.023; // QX lateral factor of that camera, along the axis
    double toleranciaFocoMm = 0.1;
    // Live ring quality required for the capture (percent); nullopt: not
    // watched.
    std::optional<double> qualidadeMinima;
    int quadrosAssentamento = 4; // the capture comes when the settle count exceeds this
    int tempoLimiteMs = 20000;   // the whole run, from Inicia
};
// From the snapshot record: PID/kp, kd and tolerancia (throws kx::ConvertError
// naming a key that is no number), the side from the role (1 right eye -> 0,
// 0 left eye -> 1) and INDICECONF as the quality threshold.
TParametrosCentragem ParametrosDasConfiguracoes(const TInfosQX& infos, int papel, double mmPorPixelLateral);

enum class TEstadoCentragem { Parada, Centrando, Capturada, Falhou };

// Why a run failed.
enum class TFalhaCentragem { Nenhuma, SemReflexo, NaoCentrou, SemFoco, QualidadeBaixa, Posicionador };

// The messages shown for each failure (kind "S").
QString MensagemFalha(TFalhaCentragem falha);

struct TContagemCentragem {
    int quadrosCentrais = 0;
    int quadrosLaterais = 0;
    int quadrosComReflexo = 0;
    int correcoes = 0;   // relative moves written to the controller
    int movesFoco = 0;   // focus moves written
    int descartados = 0; // commands the link dropped (controller busy)
};

class TBCentragem : public QObject {
    Q_OBJECT
public:
    TBCentragem(TBPosicionador& posicionador, const TParametrosCentragem& parametros, QObject* parent = nullptr);
    ~TBCentragem() override;

    // Starts (or restarts) a run: counters cleared, clock and time-out
    // started. Frames before this are ignored.
    void Inicia();
    // The one-shot centring ("AC"): a run whose first frame with a reflex
    // sends MoveToPixel on it with the settings' steps per pixel and ends
    // (state Parada, signal Centrou); no correction, focus or capture.
    // Without a reflex it fails at the time-out like any run.
    void CentraUmaVez();
    // Ends a run without a result (the operator took over).
    void Para();

    // One central frame (any 640 x 480 frame the camera delivers).
    void QuadroCentral(const QImage& quadro);
    // One lateral frame of the side in the parameters.
    void QuadroLateral(const QImage& quadro);
    // The latest live ring quality, percent (from a measurer of the
    // caller's, or from MedeQualidade's).
    void QualidadeAneis(double porcento);
    // Measures the live ring quality itself on every `intervalo`-th central
    // frame with a borrowed measurer (nullptr: stops); each result is
    // emitted for the overlay.
    void MedeQualidade(TBQualidadeAneis* medidor, int intervalo = 4);
    std::optional<double> UltimaQualidade() const { return qualidade_; }

    TEstadoCentragem Estado() const { return estado_; }
    TFalhaCentragem Falha() const { return falha_; }
    const TContagemCentragem& Contagem() const { return contagem_; }
    const TParametrosCentragem& Parametros() const { return p_; }
    // The last reflex found (nullopt in a frame without one) and the last
    // working-distance error measured in the lateral picture.
    const std::optional<TReflexo>& UltimoReflexo() const { return reflexo_; }
    std::optional<double> UltimoErroFocoMm() const { return erroFocoMm_; }
    bool Centrado() const { return centrado_; }
    bool Focado() const;
    // The captured pair (null before a capture).
    const QImage& Central() const { return central_; }
    const QImage& Lateral() const { return lateral_; }
    qint64 DuracaoMs() const { return relogio_.isValid() ? relogio_.elapsed() : 0; }

Q_SIGNALS:
    void Capturou(const QImage& central, const QImage& lateral);
    void Centrou();
    void Falhou(TFalhaCentragem falha, const QString& mensagem);
    void Qualidade(const TQualidadeAneis& qualidade);

private:
    void Termina(TFalhaCentragem falha, const QString& mensagem);
    void TempoEsgotado();
    void FalhaDoPosicionador(const QString& mensagem);
    bool Conta(const struct TEnvio& envio);
    bool PodeCapturar() const;

    TBPosicionador& pos_;
    TParametrosCentragem p_;
    TEstadoCentragem estado_ = TEstadoCentragem::Parada;
    TFalhaCentragem falha_ = TFalhaCentragem::Nenhuma;
    TContagemCentragem contagem_;
    QElapsedTimer relogio_;
    QTimer limite_;

    std::optional<TReflexo> reflexo_;
    bool umaVez_ = false;
    bool centrado_ = false;
    int assentamento_ = 0;
    int espera_ = 0;

    std::optional<double> erroFocoMm_;
    int lateraisDesdeFoco_ = 0;
    std::optional<double> qualidade_;
    TBQualidadeAneis* medidor_ = nullptr;
    int intervaloQualidade_ = 4;

    QImage central_;
    QImage lateral_;
    QImage ultimoLateral_;
};

} // namespace kx
