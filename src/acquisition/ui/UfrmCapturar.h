#pragma once
// The capture screen: live central and lateral pictures of one eye, the head
// moved by buttons, the numeric keypad or a click on the picture, the camera
// panel, and one pair of pictures frozen and handed back. Automatic mode runs
// the centring of kx_centring (TBCentragem) on the live frames and freezes the
// pair it captures. The positioner is driven only through TBPosicionador and
// the cameras only through TBCamera, so the simulated instrument and the real
// one take the same path.
#include "UBCamera.h"
#include "UBCentragem.h"
#include "UBConfigCameras.h"
#include "UBConstantes.h"
#include "UBMotoresProtocolo.h"
#include "UBQualidadeAneis.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QWidget;

namespace kx {

class TBIniSettings;
class TBPosicionador;
class TBVistaCamera;

// What the screen takes from the settings when it is opened.
struct TConfigCapturar {
    int papel = 1;                      // 1 right eye, 0 left eye, 2 calibration sphere
    TLigacao ligacao = TLigacao::Serial; // SERIAL/SERIAL_ATIVO
    int tipo = 0;                       // Infos.Tipo: the keypad works for 0 and 1
    int resolucaoX = 640;               // Infos.RESOLUCAOX, RESOLUCAOY: the lateral guide
    int resolucaoY = 480;
    TParametrosCentragem centragem;
    int quadrosAquecimento = 50;        // warm-up ticks of 10 ms before the frames are analysed
    int semQuadrosMs = 3000;            // a running camera silent this long is reported
    int intervaloQualidade = 4;         // ring quality measured on every n-th central frame (with a measurer)
};
// From the snapshot record: link, model type, the guide and the centring's
// gains, tolerance and side. Throws kx::ConvertError naming a key that is no
// number (PID/kp, kd, tolerancia).
TConfigCapturar ConfigCapturarDasConfiguracoes(const TInfosQX& infos, int papel, double mmPorPixelLateral);

class TfrmCapturar : public QDialog {
    Q_OBJECT
public:
    // The positioner is borrowed (the opener opened its link and closes it);
    // the cameras are taken, not started. settings and cameraConfig, when
    // given, are where the camera panel saves (ConfigCameras.ini and the
    // snapshot it refreshes).
    TfrmCapturar(TBPosicionador& posicionador, cam::TCamerasCaptura cameras, const TConfigCapturar& config,
                 TBIniSettings* settings, TConfigCameras* cameraConfig, QWidget* parent = nullptr);
    ~TfrmCapturar() override;

    // Live ring quality for automatic mode (borrowed; nullptr: not watched,
    // and the automatic capture does not wait for it).
    void DefineMedidorQualidade(TBQualidadeAneis* medidor);

    // The facility the cameras came from: with it the calibration role offers
    // "Trocar Camera", which puts the lateral camera on the other side's
    // device (borrowed; nullptr: no switch).
    void DefineFacilidade(cam::ICameraFacility* facilidade);

    // Where "Salvar Imagens" saves a picture: asked with the dialog's title
    // and the suggested file name; an empty answer skips that picture. The
    // default is the save dialog.
    using TEscolheArquivo = std::function<QString(const QString& titulo, const QString& nome)>;
    void DefineEscolhaArquivo(TEscolheArquivo escolhe);

    // The result for the opener: true only after "Continuar", with the pair
    // that was shown frozen.
    bool Aceito() const { return aceito_; }
    const QImage& ImagemCentral() const { return imgCentral_; }
    const QImage& ImagemLateral() const { return imgLateral_; }

    bool Armado() const { return armado_; }
    bool ModoAutomatico() const { return automatico_; }
    bool Congelado() const { return congelado_; }
    const TBCentragem& Centragem() const { return *centragem_; }
    std::optional<TQualidadeAneis> UltimaQualidade() const { return qualidade_; }
    cam::TBCamera* CameraCentral() { return cameras_.central.get(); }
    cam::TBCamera* CameraLateral() { return cameras_.lateral.get(); }
    int DispositivoLateral() const { return cameras_.dispositivoLateral; }

    // Controls, named as on the screen.
    QWidget* pnlTopo = nullptr;
    QLabel* lblOlho = nullptr;
    QLabel* pnlModo = nullptr;
    QLabel* lblQualidade = nullptr;
    QProgressBar* Pgbar = nullptr;
    TBVistaCamera* vidCentral = nullptr;
    TBVistaCamera* vidLateral = nullptr;
    QWidget* pnlComando = nullptr;
    QPushButton* btncima = nullptr;
    QPushButton* btnBaixo = nullptr;
    QPushButton* btnEsq = nullptr;
    QPushButton* btnDir = nullptr;
    QPushButton* btnAut = nullptr;  // "AC"
    QPushButton* btnFoco = nullptr;
    QPushButton* btnFoco2 = nullptr;
    QPushButton* btnUPQ = nullptr;
    QPushButton* btnDowQ = nullptr;
    QPushButton* btnAp = nullptr;
    QPushButton* btnCapturar = nullptr; // "Cap. Manual"
    QPushButton* btnNewCap = nullptr;   // "Cap. Auto"
    QPushButton* btnDescon = nullptr;   // "Descongelar"
    QPushButton* btnCont = nullptr;     // "Continuar"
    QPushButton* btnSair = nullptr;
    QPushButton* btnAjusteCamCen = nullptr;
    QPushButton* btnAjusteCamLat = nullptr;
    QPushButton* chCam = nullptr; // "Trocar Camera"
    QPushButton* spbSalvarImagem = nullptr; // "Salvar Imagens"
    // Camera panel.
    QWidget* pnlConfCam = nullptr;
    QLabel* lblCamera = nullptr;
    QPushButton* camCentral = nullptr;
    QPushButton* CamLateral = nullptr;
    std::array<QSlider*, cam::kPropriedades> tbr{}; // tbrBrightness ... tbrExposure, in property order
    std::array<QLabel*, cam::kPropriedades> lblValor{};
    QCheckBox* chkWhiteBalance = nullptr;
    QCheckBox* chkExposure = nullptr;
    QPushButton* btnPadrao = nullptr;
    QPushButton* btnSalvarCam = nullptr;
    QPushButton* btnFecharCam = nullptr;
    QTimer* Tinic = nullptr;
    QTimer* tmrSync = nullptr;
    QTimer* timerfecha = nullptr;

    // Where the camera panel saves the target camera's values.
    TCamera SecaoDoPainel() const { return secaoPainel_; }

public Q_SLOTS:
    void spbCapturarClick();
    void spbDescongelarClick();
    void spbOKClick();
    void btnImgDescongelarClick(); // "    Sair"
    void btnNewCapClick();
    void btnAutClick();
    void btnApClick();
    void camCentralClick();
    void CamLateralClick();
    void btnPadraoClick();
    void btnSalvarCamClick();
    void btnFecharCamClick();
    void chCamClick();
    void spbSalvarImagemClick();

    // The centring's decisions, from TBCentragem's signals.
    void CentragemCapturou(const QImage& central, const QImage& lateral);
    void CentragemFalhou(TFalhaCentragem falha, const QString& mensagem);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void done(int result) override;

private:
    void CriaCentragem();
    void MontaTela();
    QWidget* MontaComandos();
    QWidget* MontaCaptura();
    QWidget* MontaPainelCamera();
    void LigaBotaoCabeca(QPushButton* botao, TComandoMotor aoPressionar, TComandoMotor aoSoltar);

    void POnFrameBitmap(const QImage& quadro);
    void POnFrameBitmapLateral(const QImage& quadro);
    void TinicTimer();
    void tmrSyncTimer();
    void VigiaCameras();
    void CameraParou(bool central, const QString& razao);
    void PosicionadorFalhou(const QString& mensagem);

    void Envia(TComandoMotor comando);
    void Registra(const struct TEnvio& envio);
    void Congela(const QImage& central, const QImage& lateral);
    void LigaAutomatico(bool ligado);
    void IniciaCameras();
    void MostraModo();

    void CarregaPainel(cam::TBCamera* camera, TCamera secao, const QString& titulo);
    void MoveBarra(int indice, int valor);
    void MarcaAutomatico(int indice, bool automatico);
    cam::TBCamera* AlvoDoPainel();

    void DesenhaCentral(QPainter& p, const QSize& q) const;
    void DesenhaLateral(QPainter& p, const QSize& q) const;

    TBPosicionador& pos_;
    cam::TCamerasCaptura cameras_;
    TConfigCapturar config_;
    TBIniSettings* settings_ = nullptr;
    TConfigCameras* cameraConfig_ = nullptr;
    std::unique_ptr<TBCentragem> centragem_;
    TBQualidadeAneis* medidor_ = nullptr;
    cam::ICameraFacility* facilidade_ = nullptr;
    TEscolheArquivo escolheArquivo_;

    bool aceito_ = false;
    bool armado_ = false;
    bool automatico_ = false;
    bool congelado_ = false;
    bool teclaPresa_ = false;
    int aquecimento_ = 0;
    QImage imgCentral_;
    QImage imgLateral_;
    std::optional<TReflexo> reflexo_;
    std::optional<TQualidadeAneis> qualidade_;

    struct TVigia {
        QElapsedTimer ultimoQuadro;
        bool avisado = false;
    };
    TVigia vigiaCentral_, vigiaLateral_;
    bool posicionadorFalhou_ = false;
    QTimer* tmrVigia_ = nullptr;

    bool cameraCentralNoPainel_ = true;
    TCamera secaoPainel_ = TCamera::Central;
};

} // namespace kx
