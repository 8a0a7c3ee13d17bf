/*
 * Runs the capture screen. It shows the central and lateral cameras side by side and moves the
 * positioner from buttons, keypad keys and clicks on the pictures. It freezes a pair of pictures
 * for the operator to accept. Showing the dialog sends Inicio, starts the cameras and counts
 * warm-up ticks on Tinic. Only when the count is reached are the capture buttons enabled and
 * armado_ set, and only then do live frames feed the centring while it is centring. A manual
 * capture (CaptureFrame, then tmrSync) or an automatic one (Capturou) ends in Congela, which stops
 * the cameras. Descongelar restarts them, and every way out goes through done. The camera panel
 * edits per-camera property values in the shared camera configuration.
 */
#include "UfrmCapturar.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBMotoresHid.h"
#include "UBPosicionador.h"
#include "UBVistaCamera.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace kx {

namespace {

// Fixed dialog size; the lateral view takes whatever width is left after the central frame.
constexpr int kLargura = 1280;
constexpr int kAltura = 800;
// Height of the top bar; it also sets how far down the camera panel is placed over the lateral
// view.
constexpr int kAlturaTopo = 56;

// Alert shown when the HID device is not found; the dialog then closes itself through timerfecha.
const QString kUsbNaoEncontrado =
    QStringLiteral("\r\r USB não encontrado.\rVerifique os cabos USBs \r e se o equipamento está ligado!");

// One row of the camera panel: the property, the suffix of its control names, its caption and its
// configuration key.
struct TLinhaPainel {
    cam::TPropriedade propriedade;
    const char* nome;    // control name suffix (tbrBrightness, lblBrightness)
    const char* rotulo;  // caption on the panel
    TCameraKey chave;
};
// Row i drives tbr[i] and lblValor[i], and the rows must follow the order of cam::TPropriedade,
// because the indices below are taken from that enumeration.
constexpr std::array<TLinhaPainel, cam::kPropriedades> kLinhas{{
    {cam::TPropriedade::Brilho, "Brightness", "Brilho", TCameraKey::BRILHO},
    {cam::TPropriedade::Contraste, "Contrast", "Contraste", TCameraKey::CONTRASTE},
    {cam::TPropriedade::Matiz, "Hue", "Matiz", TCameraKey::MATIZ},
    {cam::TPropriedade::Saturacao, "Saturation", "Saturação", TCameraKey::SATURACAO},
    {cam::TPropriedade::Nitidez, "Sharpness", "Nitidez", TCameraKey::NITIDEZ},
    {cam::TPropriedade::Gama, "Gamma", "Gama", TCameraKey::GAMA},
    {cam::TPropriedade::BalancoBranco, "WhiteBalance", "Balanço de branco", TCameraKey::PROPBRANCO},
    {cam::TPropriedade::CompensacaoLuzFundo, "BackLight", "Comp. luz de fundo", TCameraKey::COMLUZFUNDO},
    {cam::TPropriedade::Ganho, "Gain", "Ganho", TCameraKey::GANHO},
    {cam::TPropriedade::Exposicao, "Exposure", "Exposição", TCameraKey::EXPOLUZ},
}};
// These index kLinhas and tbr directly and put the two automatic checkboxes on those grid rows.
constexpr int kIndiceBranco = int(cam::TPropriedade::BalancoBranco);
constexpr int kIndiceExposicao = int(cam::TPropriedade::Exposicao);

// Role 1 is the right eye and 0 the left; any other value is calibration, which is how the rest of
// the screen tests papel too.
QString TituloDoPapel(int papel)
{
    if (papel == 1)
        return QStringLiteral("Olho Direito (OD)");
    if (papel == 0)
        return QStringLiteral("Olho Esquerdo (OS)");
    return QStringLiteral("Calibração");
}

QPushButton* Botao(const QString& texto, const QString& nome, QWidget* pai)
{
    auto* b = new QPushButton(texto, pai);
    b->setObjectName(nome);
    // The screen keeps the keyboard: Space and Enter are capture keys, never
    // a click on whatever button had the focus.
    b->setFocusPolicy(Qt::NoFocus);
    // A QDialog would otherwise press an autoDefault button on Enter, and Enter here means
    // Continuar on release.
    b->setAutoDefault(false);
    return b;
}

// The keypad's move keys: digit -> fixed command on the serial link.
std::optional<TComandoMotor> ComandoSerialDaTecla(int tecla)
{
    // Keys 5, 0 and every non-digit give nullopt, so they send nothing.
    switch (tecla) {
    case Qt::Key_1: return TComandoMotor::QueixeiraVolta;
    case Qt::Key_2: return TComandoMotor::FocoVolta;
    case Qt::Key_3: return TComandoMotor::Baixo;
    case Qt::Key_4: return TComandoMotor::Lado;
    case Qt::Key_6: return TComandoMotor::LadoVolta;
    case Qt::Key_7: return TComandoMotor::Queixeira;
    case Qt::Key_8: return TComandoMotor::Foco;
    case Qt::Key_9: return TComandoMotor::Cima;
    default: return std::nullopt;
    }
}

// All mapped keys except 1 and 7, the chin rest keys, which the HID link does not carry.
bool TeclaDaCabeca(int tecla)
{
    return tecla == Qt::Key_2 || tecla == Qt::Key_3 || tecla == Qt::Key_4 || tecla == Qt::Key_6 ||
           tecla == Qt::Key_8 || tecla == Qt::Key_9;
}

QString NomeCamera(bool central)
{
    return central ? QStringLiteral("central") : QStringLiteral("lateral");
}

} // namespace

TConfigCapturar ConfigCapturarDasConfiguracoes(const TInfosQX& infos, int papel, double mmPorPixelLateral)
{
    TConfigCapturar c;
    c.papel = papel;
    // An unknown SERIAL_ATIVO value is treated as no positioner, so no move controls are shown.
    c.ligacao = LigacaoDoTexto(infos.SERIAL_ATIVO).value_or(TLigacao::Nenhuma);
    c.tipo = infos.Tipo;
    // A resolution of 0 or less falls back to the frame size; these values place the red guides
    // drawn on the lateral picture.
    c.resolucaoX = infos.RESOLUCAOX > 0 ? infos.RESOLUCAOX : cam::kLarguraQuadro;
    c.resolucaoY = infos.RESOLUCAOY > 0 ? infos.RESOLUCAOY : cam::kAlturaQuadro;
    c.centragem = ParametrosDasConfiguracoes(infos, papel, mmPorPixelLateral);
    return c;
}

TfrmCapturar::TfrmCapturar(TBPosicionador& posicionador, cam::TCamerasCaptura cameras, const TConfigCapturar& config,
                           TBIniSettings* settings, TConfigCameras* cameraConfig, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , pos_(posicionador)
    , cameras_(std::move(cameras))
    , config_(config)
    , settings_(settings)
    , cameraConfig_(cameraConfig)
{
    setObjectName(QStringLiteral("frmCapturar"));
    setFixedSize(kLargura, kAltura);
    setFocusPolicy(Qt::StrongFocus);

    // Built here and again whenever the ring measurer changes; the run object is always replaced
    // whole.
    CriaCentragem();
    // Positioner failures outside a centring run are alerted once per loss by PosicionadorFalhou.
    connect(&pos_, &TBPosicionador::Falha, this, &TfrmCapturar::PosicionadorFalhou);

    MontaTela();

    // 10 ms warm-up tick; the capture buttons stay disabled until quadrosAquecimento ticks have
    // passed.
    Tinic = new QTimer(this);
    Tinic->setInterval(10);
    connect(Tinic, &QTimer::timeout, this, &TfrmCapturar::TinicTimer);
    // Single-shot 50 ms gap between the Pausa of a manual capture and reading the captured frames.
    tmrSync = new QTimer(this);
    tmrSync->setInterval(50);
    tmrSync->setSingleShot(true);
    connect(tmrSync, &QTimer::timeout, this, &TfrmCapturar::tmrSyncTimer);
    timerfecha = new QTimer(this);
    timerfecha->setInterval(200);
    // Stopped first so the close happens once; done stops it as well.
    connect(timerfecha, &QTimer::timeout, this, [this] {
        timerfecha->stop();
        done(QDialog::Rejected);
    });
    // Every 250 ms the watchdog checks how long each camera has gone without a frame.
    tmrVigia_ = new QTimer(this);
    tmrVigia_->setInterval(250);
    connect(tmrVigia_, &QTimer::timeout, this, &TfrmCapturar::VigiaCameras);

    if (cameras_.central) {
        // Each camera's frames go to its own handler; the frame number is not used.
        connect(cameras_.central.get(), &cam::TBCamera::FrameReady, this,
                [this](const QImage& q, quint64) { POnFrameBitmap(q); });
        // An ended stream is handled exactly like a watchdog timeout for that camera.
        connect(cameras_.central.get(), &cam::TBCamera::StreamEnded, this,
                [this](const QString& razao) { CameraParou(true, razao); });
    }
    if (cameras_.lateral) {
        connect(cameras_.lateral.get(), &cam::TBCamera::FrameReady, this,
                [this](const QImage& q, quint64) { POnFrameBitmapLateral(q); });
        connect(cameras_.lateral.get(), &cam::TBCamera::StreamEnded, this,
                [this](const QString& razao) { CameraParou(false, razao); });
    }
}

TfrmCapturar::~TfrmCapturar()
{
    // Stops the previews when the dialog is destroyed without passing through done.
    if (cameras_.central)
        cameras_.central->StopPreview();
    if (cameras_.lateral)
        cameras_.lateral->StopPreview();
}

void TfrmCapturar::CriaCentragem()
{
    // Without a ring measurer the capture cannot wait for the rings.
    TParametrosCentragem p = config_.centragem;
    // Otherwise a run with a minimum ring quality would wait forever for a measurement that never
    // comes.
    if (!medidor_)
        p.qualidadeMinima.reset();
    centragem_ = std::make_unique<TBCentragem>(pos_, p);
    // Called even when medidor_ is null; the interval comes from the capture configuration.
    centragem_->MedeQualidade(medidor_, config_.intervaloQualidade);
    connect(centragem_.get(), &TBCentragem::Capturou, this, &TfrmCapturar::CentragemCapturou);
    connect(centragem_.get(), &TBCentragem::Falhou, this, &TfrmCapturar::CentragemFalhou);
    // Centring progress only refreshes the mode label and marks; Capturou and Falhou change the
    // screen's state.
    connect(centragem_.get(), &TBCentragem::Centrou, this, [this] { MostraModo(); });
    connect(centragem_.get(), &TBCentragem::Qualidade, this, [this](const TQualidadeAneis& q) {
        qualidade_ = q;
        MostraModo();
    });
}

void TfrmCapturar::DefineMedidorQualidade(TBQualidadeAneis* medidor)
{
    // Stops any run of the old centring object before it is replaced, and qualidade_ is cleared so
    // no stale ring figure is shown.
    LigaAutomatico(false);
    medidor_ = medidor;
    qualidade_.reset();
    CriaCentragem();
}

void TfrmCapturar::MontaTela()
{
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    pnlTopo = new QWidget(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    pnlTopo->setAttribute(Qt::WA_StyledBackground);
    // Four pixels more than kAlturaTopo, to leave room for the layout's top and bottom margins of
    // 4.
    pnlTopo->setFixedHeight(kAlturaTopo + 4);
    auto* topo = new QHBoxLayout(pnlTopo);
    topo->setContentsMargins(16, 4, 16, 4);
    topo->setSpacing(16);
    lblOlho = new QLabel(TituloDoPapel(config_.papel), pnlTopo);
    lblOlho->setObjectName(QStringLiteral("lblOlho"));
    topo->addWidget(lblOlho);
    topo->addStretch(1);
    lblQualidade = new QLabel(pnlTopo);
    lblQualidade->setObjectName(QStringLiteral("lblQualidade"));
    lblQualidade->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: normal;"));
    lblQualidade->setMinimumWidth(640);
    lblQualidade->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    topo->addWidget(lblQualidade);
    Pgbar = new QProgressBar(pnlTopo);
    Pgbar->setObjectName(QStringLiteral("Pgbar"));
    // max(1, ...) keeps a valid range when quadrosAquecimento is 0 or less.
    Pgbar->setRange(0, std::max(1, config_.quadrosAquecimento));
    Pgbar->setFixedWidth(220);
    Pgbar->setFormat(QStringLiteral("Preparando câmeras..."));
    Pgbar->hide();
    topo->addWidget(Pgbar);
    pnlModo = new QLabel(QStringLiteral("Manual"), pnlTopo);
    pnlModo->setObjectName(QStringLiteral("pnlModo"));
    pnlModo->setAlignment(Qt::AlignCenter);
    pnlModo->setFixedSize(120, 34);
    topo->addWidget(pnlModo);
    raiz->addWidget(pnlTopo);

    auto* vistas = new QWidget(this);
    vistas->setObjectName(QStringLiteral("pnlVistas"));
    // The views area is exactly one frame tall; the central view is at native frame size, so its
    // widget and frame pixels match.
    vistas->setFixedHeight(cam::kAlturaQuadro);
    vistas->setStyleSheet(QStringLiteral("QWidget#pnlVistas { background-color: black; }"));
    vidCentral = new TBVistaCamera(QStringLiteral("Câmera central sem imagem"), vistas);
    vidCentral->setObjectName(QStringLiteral("vidCentral"));
    vidCentral->setGeometry(0, 0, cam::kLarguraQuadro, cam::kAlturaQuadro);
    vidLateral = new TBVistaCamera(cameras_.lateral ? QStringLiteral("Câmera lateral sem imagem")
                                                    : QStringLiteral("Sem câmera lateral"),
                                   vistas);
    vidLateral->setObjectName(QStringLiteral("vidLateral"));
    // The lateral view fills the rest of the width and is stretched to it, which is why the
    // lateral width is read from its image on a click.
    vidLateral->setGeometry(cam::kLarguraQuadro, 0, kLargura - cam::kLarguraQuadro, cam::kAlturaQuadro);
    vidCentral->DefineLegenda(QStringLiteral("Central"));
    vidLateral->DefineLegenda(QStringLiteral("Lateral"));
    vidCentral->DefineMarcas([this](QPainter& p, const QSize& q) { DesenhaCentral(p, q); });
    vidLateral->DefineMarcas([this](QPainter& p, const QSize& q) { DesenhaLateral(p, q); });
    connect(vidCentral, &TBVistaCamera::Clicado, this, [this](const QPoint& px) {
        // Clicks on a frozen picture are ignored; otherwise the head is centred on the clicked
        // pixel, with the result kept only to clear the failure flag.
        if (!congelado_)
            Registra(pos_.MoveToPixel(px.x(), px.y()));
    });
    connect(vidLateral, &TBVistaCamera::Clicado, this, [this](const QPoint& px) {
        // Focus from the lateral picture only for an eye role; in calibration a lateral click does
        // nothing.
        if (!congelado_ && (config_.papel == 0 || config_.papel == 1))
            Registra(pos_.FocusToPixel(
                vidLateral->Imagem().isNull() ? cam::kLarguraQuadro : vidLateral->Imagem().width(), px.x(),
                config_.centragem.lado));
    });
    raiz->addWidget(vistas);

    auto* base = new QWidget(this);
    base->setObjectName(QStringLiteral("pnlBase"));
    auto* linha = new QHBoxLayout(base);
    linha->setContentsMargins(12, 8, 12, 10);
    linha->setSpacing(12);
    linha->addWidget(MontaComandos());
    linha->addWidget(MontaCaptura(), 1);
    raiz->addWidget(base, 1);

    pnlConfCam = MontaPainelCamera();
    // Over the lateral view, below its name, as tall as its rows.
    const int larguraPainel = kLargura - cam::kLarguraQuadro - 48;
    // Height from heightForWidth when the layout gives one, else sizeHint, capped 56 px short of
    // the frame height so the panel stays inside the lateral view.
    pnlConfCam->setGeometry(cam::kLarguraQuadro + 24, kAlturaTopo + 44, larguraPainel,
                            std::min(pnlConfCam->heightForWidth(larguraPainel) > 0
                                         ? pnlConfCam->heightForWidth(larguraPainel)
                                         : pnlConfCam->sizeHint().height(),
                                     cam::kAlturaQuadro - 56));
    pnlConfCam->hide();

    // The [auto="true"] rule only takes effect because MostraModo sets the "auto" property and
    // re-polishes pnlModo.
    setStyleSheet(QStringLiteral(R"(
QDialog#frmCapturar { background-color: #c8ccd2; }
QLabel#pnlModo { background-color: #3d6fb6; color: #ffffff; border-radius: 4px; font-size: 12pt; font-weight: bold; }
QLabel#pnlModo[auto="true"] { background-color: #2e8b57; }
QGroupBox { font-size: 10pt; }
QPushButton { font-size: 11pt; }
QPushButton#btnCapturar, QPushButton#btnNewCap, QPushButton#btnDescon, QPushButton#btnCont, QPushButton#btnSair {
    min-height: 44px; font-size: 12pt; font-weight: bold; }
QPushButton#btnCont:enabled { background-color: #2e8b57; color: #ffffff; border-color: #1f6b42; }
QLabel#lblTeclas { color: #3a4048; font-size: 10pt; }
QPushButton:checked { background-color: #3d6fb6; color: #ffffff; border-color: #2b5492; }
QWidget#pnlConfCam { background-color: #e4e6e9; border: 1px solid #6b727b; border-radius: 6px; }
QLabel#lblCamera { font-size: 13pt; font-weight: bold; }
)"));
}

QWidget* TfrmCapturar::MontaComandos()
{
    pnlComando = new QWidget(this);
    pnlComando->setObjectName(QStringLiteral("pnlComando"));
    auto* linha = new QHBoxLayout(pnlComando);
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(12);

    auto* grupoCabeca = new QGroupBox(QStringLiteral("Cabeçote"), pnlComando);
    auto* cruz = new QGridLayout(grupoCabeca);
    cruz->setSpacing(4);
    cruz->setContentsMargins(10, 14, 10, 8);
    btncima = Botao(QStringLiteral("▲"), QStringLiteral("btncima"), grupoCabeca);
    btnBaixo = Botao(QStringLiteral("▼"), QStringLiteral("btnBaixo"), grupoCabeca);
    btnEsq = Botao(QStringLiteral("◀"), QStringLiteral("btnEsq"), grupoCabeca);
    btnDir = Botao(QStringLiteral("▶"), QStringLiteral("btnDir"), grupoCabeca);
    btnAut = Botao(QStringLiteral("AC"), QStringLiteral("btnAut"), grupoCabeca);
    btnAut->setToolTip(QStringLiteral("Centralizar no reflexo"));
    for (QPushButton* b : {btncima, btnBaixo, btnEsq, btnDir, btnAut})
        b->setFixedSize(52, 44);
    cruz->addWidget(btncima, 0, 1);
    cruz->addWidget(btnEsq, 1, 0);
    cruz->addWidget(btnAut, 1, 1);
    cruz->addWidget(btnDir, 1, 2);
    cruz->addWidget(btnBaixo, 2, 1);
    linha->addWidget(grupoCabeca);

    auto* grupoFoco = new QGroupBox(QStringLiteral("Foco"), pnlComando);
    auto* foco = new QVBoxLayout(grupoFoco);
    foco->setContentsMargins(10, 14, 10, 8);
    btnFoco = Botao(QStringLiteral("Aproximar"), QStringLiteral("btnFoco"), grupoFoco);
    btnFoco2 = Botao(QStringLiteral("Afastar"), QStringLiteral("btnFoco2"), grupoFoco);
    btnAp = Botao(QStringLiteral("AP"), QStringLiteral("btnAp"), grupoFoco);
    btnAp->setToolTip(QStringLiteral("Levar o cabeçote ao outro olho"));
    for (QPushButton* b : {btnFoco, btnFoco2, btnAp})
        b->setFixedSize(120, 40);
    foco->addWidget(btnFoco);
    foco->addWidget(btnFoco2);
    foco->addWidget(btnAp);
    foco->addStretch(1);
    // AP is shown later by showEvent, only on the serial link and only for an eye role.
    btnAp->hide();
    linha->addWidget(grupoFoco);

    auto* grupoQueixo = new QGroupBox(QStringLiteral("Queixeira"), pnlComando);
    auto* queixo = new QVBoxLayout(grupoQueixo);
    queixo->setContentsMargins(10, 14, 10, 8);
    btnUPQ = Botao(QStringLiteral("Subir"), QStringLiteral("btnUPQ"), grupoQueixo);
    btnDowQ = Botao(QStringLiteral("Descer"), QStringLiteral("btnDowQ"), grupoQueixo);
    for (QPushButton* b : {btnUPQ, btnDowQ})
        b->setFixedSize(110, 40);
    queixo->addWidget(btnUPQ);
    queixo->addWidget(btnDowQ);
    queixo->addStretch(1);
    grupoQueixo->setObjectName(QStringLiteral("grpQueixeira"));
    // Hidden until showEvent finds the serial link; showEvent looks it up by this object name.
    grupoQueixo->hide();
    linha->addWidget(grupoQueixo);

    const bool hid = config_.ligacao == TLigacao::Hid;
    LigaBotaoCabeca(btncima, TComandoMotor::Cima, TComandoMotor::Para);
    LigaBotaoCabeca(btnBaixo, TComandoMotor::Baixo, TComandoMotor::Para);
    // On HID the left and right buttons swap sideways commands compared with the serial link.
    LigaBotaoCabeca(btnEsq, hid ? TComandoMotor::LadoVolta : TComandoMotor::Lado, TComandoMotor::Para);
    LigaBotaoCabeca(btnDir, hid ? TComandoMotor::Lado : TComandoMotor::LadoVolta, TComandoMotor::Para);
    LigaBotaoCabeca(btnFoco, TComandoMotor::Foco, TComandoMotor::Para);
    LigaBotaoCabeca(btnFoco2, TComandoMotor::FocoVolta, TComandoMotor::Para);
    // The chin rest buttons stop with QueixeiraPara; the head buttons stop with Para.
    LigaBotaoCabeca(btnUPQ, TComandoMotor::QueixeiraVolta, TComandoMotor::QueixeiraPara);
    LigaBotaoCabeca(btnDowQ, TComandoMotor::Queixeira, TComandoMotor::QueixeiraPara);
    connect(btnAut, &QPushButton::clicked, this, &TfrmCapturar::btnAutClick);
    connect(btnAp, &QPushButton::clicked, this, &TfrmCapturar::btnApClick);

    // Link "F": nothing to move.
    if (config_.ligacao == TLigacao::Nenhuma) {
        // The chin rest group is already hidden and only the serial link shows it, so link "F"
        // shows no move controls at all.
        grupoCabeca->hide();
        grupoFoco->hide();
    }
    return pnlComando;
}

QWidget* TfrmCapturar::MontaCaptura()
{
    auto* painel = new QWidget(this);
    auto* grade = new QGridLayout(painel);
    grade->setContentsMargins(0, 8, 0, 0);
    grade->setHorizontalSpacing(10);
    grade->setVerticalSpacing(10);
    btnCapturar = Botao(QStringLiteral("Cap. Manual"), QStringLiteral("btnCapturar"), painel);
    btnNewCap = Botao(QStringLiteral("Cap. Auto"), QStringLiteral("btnNewCap"), painel);
    btnDescon = Botao(QStringLiteral("Descongelar"), QStringLiteral("btnDescon"), painel);
    btnCont = Botao(QStringLiteral("Continuar"), QStringLiteral("btnCont"), painel);
    btnSair = Botao(QStringLiteral("    Sair"), QStringLiteral("btnSair"), painel);
    btnAjusteCamCen = Botao(QStringLiteral("Ajustar câmera central"), QStringLiteral("btnAjusteCamCen"), painel);
    btnAjusteCamLat = Botao(QStringLiteral("Ajustar câmera lateral"), QStringLiteral("btnAjusteCamLat"), painel);
    for (QPushButton* b : {btnCapturar, btnNewCap, btnDescon, btnCont, btnSair})
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grade->addWidget(btnCapturar, 0, 0);
    grade->addWidget(btnNewCap, 0, 1);
    grade->addWidget(btnDescon, 1, 0);
    grade->addWidget(btnCont, 1, 1);
    grade->addWidget(btnAjusteCamCen, 2, 0);
    grade->addWidget(btnAjusteCamLat, 2, 1);
    grade->addWidget(btnSair, 0, 2, 2, 1);
    spbSalvarImagem = Botao(QStringLiteral("Salvar Imagens"), QStringLiteral("spbSalvarImagem"), painel);
    grade->addWidget(spbSalvarImagem, 2, 2);
    spbSalvarImagem->setEnabled(false);
    connect(spbSalvarImagem, &QPushButton::clicked, this, &TfrmCapturar::spbSalvarImagemClick);
    chCam = Botao(QStringLiteral("Trocar Camera"), QStringLiteral("chCam"), painel);
    grade->addWidget(chCam, 3, 2);
    chCam->hide();
    connect(chCam, &QPushButton::clicked, this, &TfrmCapturar::chCamClick);
    auto* dica = new QLabel(painel);
    dica->setObjectName(QStringLiteral("lblTeclas"));
    dica->setWordWrap(true);
    // The hint lists only keys that act: with no link only Space and Enter, and the chin rest keys
    // only on the serial link.
    if (config_.ligacao == TLigacao::Nenhuma)
        dica->setText(QStringLiteral("Espaço: capturar ou descongelar   ·   Enter: continuar"));
    else
        dica->setText(QStringLiteral("Teclado numérico: 4 / 6 lados, 9 / 3 altura, 8 / 2 foco%1   ·   X: modo "
                                     "automático   ·   Espaço: capturar ou descongelar   ·   Enter: continuar   ·   "
                                     "Clique na imagem central: centralizar naquele ponto")
                          .arg(config_.ligacao == TLigacao::Serial ? QStringLiteral(", 7 / 1 queixeira")
                                                                   : QString()));
    grade->addWidget(dica, 4, 0, 1, 3);
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(1, 1);
    grade->setColumnMinimumWidth(2, 150);
    grade->setRowStretch(0, 1);
    grade->setRowStretch(1, 1);
    // Camera adjustment is offered only in calibration, and the lateral one only when there is a
    // lateral camera.
    const bool calibracao = config_.papel != 0 && config_.papel != 1;
    btnAjusteCamCen->setVisible(calibracao);
    btnAjusteCamLat->setVisible(calibracao && cameras_.lateral);

    connect(btnCapturar, &QPushButton::clicked, this, &TfrmCapturar::spbCapturarClick);
    connect(btnNewCap, &QPushButton::clicked, this, &TfrmCapturar::btnNewCapClick);
    connect(btnDescon, &QPushButton::clicked, this, &TfrmCapturar::spbDescongelarClick);
    connect(btnCont, &QPushButton::clicked, this, &TfrmCapturar::spbOKClick);
    connect(btnSair, &QPushButton::clicked, this, &TfrmCapturar::btnImgDescongelarClick);
    connect(btnAjusteCamCen, &QPushButton::clicked, this, [this] {
        camCentralClick();
        pnlConfCam->show();
        pnlConfCam->raise();
    });
    connect(btnAjusteCamLat, &QPushButton::clicked, this, [this] {
        CamLateralClick();
        pnlConfCam->show();
        pnlConfCam->raise();
    });
    // Capture buttons stay off until TinicTimer ends the warm-up; Descongelar and Continuar until
    // something is frozen.
    btnCapturar->setEnabled(false);
    btnNewCap->setEnabled(false);
    btnDescon->setEnabled(false);
    btnCont->setEnabled(false);
    return painel;
}

QWidget* TfrmCapturar::MontaPainelCamera()
{
    auto* painel = new QWidget(this);
    painel->setObjectName(QStringLiteral("pnlConfCam"));
    painel->setAttribute(Qt::WA_StyledBackground);
    auto* v = new QVBoxLayout(painel);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(6);

    auto* cabecalho = new QHBoxLayout;
    lblCamera = new QLabel(QStringLiteral("Câmera Central"), painel);
    lblCamera->setObjectName(QStringLiteral("lblCamera"));
    cabecalho->addWidget(lblCamera, 1);
    camCentral = Botao(QStringLiteral("Central"), QStringLiteral("camCentral"), painel);
    CamLateral = Botao(QStringLiteral("Lateral"), QStringLiteral("CamLateral"), painel);
    for (QPushButton* b : {camCentral, CamLateral})
        b->setCheckable(true);
    // Without a lateral camera the panel can show only the central one.
    CamLateral->setEnabled(cameras_.lateral != nullptr);
    cabecalho->addWidget(camCentral);
    cabecalho->addWidget(CamLateral);
    v->addLayout(cabecalho);

    auto* grade = new QGridLayout;
    grade->setHorizontalSpacing(10);
    grade->setVerticalSpacing(8);
    for (int i = 0; i < cam::kPropriedades; ++i) {
        const TLinhaPainel& l = kLinhas[size_t(i)];
        auto* rotulo = new QLabel(QString::fromUtf8(l.rotulo), painel);
        tbr[size_t(i)] = new QSlider(Qt::Horizontal, painel);
        tbr[size_t(i)]->setObjectName(QStringLiteral("tbr") + QLatin1String(l.nome));
        tbr[size_t(i)]->setFocusPolicy(Qt::NoFocus);
        tbr[size_t(i)]->setTickPosition(QSlider::TicksBelow);
        lblValor[size_t(i)] = new QLabel(painel);
        lblValor[size_t(i)]->setObjectName(QStringLiteral("lbl") + QLatin1String(l.nome));
        lblValor[size_t(i)]->setMinimumWidth(52);
        lblValor[size_t(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grade->addWidget(rotulo, i, 0);
        grade->addWidget(tbr[size_t(i)], i, 1);
        grade->addWidget(lblValor[size_t(i)], i, 2);
        // i is captured by value, so each slider reports its own row; CarregaPainel blocks these
        // signals while loading values.
        connect(tbr[size_t(i)], &QSlider::valueChanged, this, [this, i](int valor) { MoveBarra(i, valor); });
    }
    chkWhiteBalance = new QCheckBox(QStringLiteral("Automático"), painel);
    chkWhiteBalance->setObjectName(QStringLiteral("chkWhiteBalance"));
    chkExposure = new QCheckBox(QStringLiteral("Automático"), painel);
    chkExposure->setObjectName(QStringLiteral("chkExposure"));
    for (QCheckBox* c : {chkWhiteBalance, chkExposure})
        c->setFocusPolicy(Qt::NoFocus);
    grade->addWidget(chkWhiteBalance, kIndiceBranco, 3);
    grade->addWidget(chkExposure, kIndiceExposicao, 3);
    grade->setColumnStretch(1, 1);
    grade->setColumnMinimumWidth(3, 100);
    // Toggling a checkbox applies the automatic mode to the camera at once, through
    // MarcaAutomatico.
    connect(chkWhiteBalance, &QCheckBox::toggled, this, [this](bool a) { MarcaAutomatico(kIndiceBranco, a); });
    connect(chkExposure, &QCheckBox::toggled, this, [this](bool a) { MarcaAutomatico(kIndiceExposicao, a); });
    v->addSpacing(6);
    v->addLayout(grade);
    v->addSpacing(10);

    auto* botoes = new QHBoxLayout;
    btnPadrao = Botao(QStringLiteral("Padrão"), QStringLiteral("btnPadrao"), painel);
    btnSalvarCam = Botao(QStringLiteral("Salvar"), QStringLiteral("btnSalvarCam"), painel);
    btnFecharCam = Botao(QStringLiteral("Fechar"), QStringLiteral("btnFecharCam"), painel);
    botoes->addWidget(btnPadrao);
    botoes->addStretch(1);
    botoes->addWidget(btnSalvarCam);
    botoes->addWidget(btnFecharCam);
    v->addLayout(botoes);
    connect(camCentral, &QPushButton::clicked, this, &TfrmCapturar::camCentralClick);
    connect(CamLateral, &QPushButton::clicked, this, &TfrmCapturar::CamLateralClick);
    connect(btnPadrao, &QPushButton::clicked, this, &TfrmCapturar::btnPadraoClick);
    connect(btnSalvarCam, &QPushButton::clicked, this, &TfrmCapturar::btnSalvarCamClick);
    connect(btnFecharCam, &QPushButton::clicked, this, &TfrmCapturar::btnFecharCamClick);
    return painel;
}

void TfrmCapturar::LigaBotaoCabeca(QPushButton* botao, TComandoMotor aoPressionar, TComandoMotor aoSoltar)
{
    // Press-and-hold: pressing starts the motion, releasing sends the matching stop.
    connect(botao, &QPushButton::pressed, this, [this, aoPressionar] { Envia(aoPressionar); });
    connect(botao, &QPushButton::released, this, [this, aoSoltar] { Envia(aoSoltar); });
}

// ---- Showing, warm-up, live frames ----

void TfrmCapturar::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as the window being restored, does not restart the session.
    if (event->spontaneous())
        return;
    aceito_ = false;
    congelado_ = false;
    imgCentral_ = QImage();
    imgLateral_ = QImage();
    setFocus();

    // Without the HID device, nothing is sent, the cameras are not started and timerfecha closes
    // the dialog as rejected.
    if (config_.ligacao == TLigacao::Hid) {
        auto* hid = qobject_cast<TBMotoresHid*>(&pos_);
        if (!hid || !hid->Encontrado()) {
            SetCloseInterval(4000);
            ShowAlert(kUsbNaoEncontrado, QStringLiteral("S"));
            aceito_ = false;
            timerfecha->start();
            return;
        }
    }
    // Inicio is sent before the cameras start; on link "F" Envia sends nothing.
    Envia(TComandoMotor::Inicio);
    if (config_.ligacao == TLigacao::Serial) {
        btnAp->setVisible(config_.papel == 0 || config_.papel == 1);
        // Found by object name because MontaComandos keeps no member for this group.
        findChild<QWidget*>(QStringLiteral("grpQueixeira"))->show();
    }
    IniciaCameras();

    aquecimento_ = 0;
    Pgbar->setValue(0);
    Pgbar->show();
    btnCapturar->setEnabled(false);
    btnNewCap->setEnabled(false);
    // The warm-up starts from zero at every show; armado_ and automatic mode are reset until it
    // ends.
    Tinic->start();
    armado_ = false;
    automatico_ = false;
    MostraModo();
}

void TfrmCapturar::IniciaCameras()
{
    for (bool central : {true, false}) {
        cam::TBCamera* c = central ? cameras_.central.get() : cameras_.lateral.get();
        TVigia& vigia = central ? vigiaCentral_ : vigiaLateral_;
        // A camera that is already streaming is left alone, so after Descongelar only stopped
        // cameras are restarted.
        if (!c || c->Streaming())
            continue;
        try {
            c->StartPreview();
            // The watchdog clock restarts from now and warnings are re-armed for this camera.
            vigia.ultimoQuadro.start();
            vigia.avisado = false;
        } catch (const Error& e) {
            // Marked as warned so the watchdog does not add a second alert for a camera that never
            // started.
            vigia.avisado = true;
            ShowAlert(QStringLiteral("\r\rA câmera %1 não iniciou!\r%2").arg(NomeCamera(central), e.Message()),
                      QStringLiteral("A"));
        }
    }
    // Started even when no camera starts; cameras that are not streaming are skipped by the
    // watchdog.
    tmrVigia_->start();
}

void TfrmCapturar::TinicTimer()
{
    // Kept off on every tick, because a Descongelar during the warm-up could otherwise enable them
    // early.
    btnCapturar->setEnabled(false);
    btnNewCap->setEnabled(false);
    Pgbar->setValue(++aquecimento_);
    // Example: with quadrosAquecimento 50, the buttons come on after about 50 ticks of 10 ms,
    // about half a second.
    if (aquecimento_ < config_.quadrosAquecimento)
        return;
    Tinic->stop();
    Pgbar->setValue(0);
    Pgbar->hide();
    btnCapturar->setEnabled(true);
    btnNewCap->setEnabled(true);
    armado_ = true;
}

void TfrmCapturar::POnFrameBitmap(const QImage& quadro)
{
    // Every frame resets the watchdog, even one arriving while frozen, before the frozen check
    // drops it.
    vigiaCentral_.ultimoQuadro.start();
    vigiaCentral_.avisado = false;
    if (congelado_)
        return;
    // Only armed frames feed the centring, and only while it is centring; QuadroCentral may
    // capture and call Congela before returning.
    if (armado_ && centragem_->Estado() == TEstadoCentragem::Centrando) {
        centragem_->QuadroCentral(quadro);
        reflexo_ = centragem_->UltimoReflexo();
        MostraModo();
    }
    // The capture may have frozen the pair from inside the centring.
    if (!congelado_)
        vidCentral->MostraQuadro(quadro);
}

void TfrmCapturar::POnFrameBitmapLateral(const QImage& quadro)
{
    vigiaLateral_.ultimoQuadro.start();
    vigiaLateral_.avisado = false;
    if (congelado_)
        return;
    // The lateral frame is handed to the centring before it is shown.
    if (armado_ && centragem_->Estado() == TEstadoCentragem::Centrando)
        centragem_->QuadroLateral(quadro);
    vidLateral->MostraQuadro(quadro);
}

void TfrmCapturar::VigiaCameras()
{
    for (bool central : {true, false}) {
        cam::TBCamera* c = central ? cameras_.central.get() : cameras_.lateral.get();
        TVigia& vigia = central ? vigiaCentral_ : vigiaLateral_;
        // Skips cameras that are absent, not streaming, already warned about, or whose watchdog
        // clock never started.
        if (!c || !c->Streaming() || vigia.avisado || !vigia.ultimoQuadro.isValid())
            continue;
        if (vigia.ultimoQuadro.elapsed() >= config_.semQuadrosMs)
            CameraParou(central, QStringLiteral("Nenhuma imagem há %1 s.").arg(config_.semQuadrosMs / 1000.0));
    }
}

void TfrmCapturar::CameraParou(bool central, const QString& razao)
{
    cam::TBCamera* c = central ? cameras_.central.get() : cameras_.lateral.get();
    TVigia& vigia = central ? vigiaCentral_ : vigiaLateral_;
    // Marked first, so the watchdog stays quiet while the stopped camera is waiting for
    // Descongelar.
    vigia.avisado = true;
    if (c)
        c->StopPreview();
    // A run cannot finish without the frames; the operator goes on by hand.
    LigaAutomatico(false);
    (central ? vidCentral : vidLateral)->DefineSemImagem(QStringLiteral("Câmera %1 parada").arg(NomeCamera(central)));
    // "Descongelar" starts the stopped camera again.
    btnDescon->setEnabled(true);
    ShowAlert(QStringLiteral("\r\rA câmera %1 parou de enviar imagens!\rVerifique o cabo e clique em "
                             "\"Descongelar\".\r%2")
                  .arg(NomeCamera(central), razao),
              QStringLiteral("A"));
}

void TfrmCapturar::PosicionadorFalhou(const QString& mensagem)
{
    // A failure during a run (automatic or "AC") is the run's, and the run
    // says so; whichever of the two hears of it first.
    if (centragem_->Estado() == TEstadoCentragem::Centrando)
        return;
    // One message per loss: the commands the operator goes on sending fail
    // for the same reason until one gets through again.
    if (posicionadorFalhou_)
        return;
    // Cleared only by Registra when a command is sent, so the next loss alerts again.
    posicionadorFalhou_ = true;
    ShowAlert(MensagemFalha(TFalhaCentragem::Posicionador) + QStringLiteral("\r") + mensagem, QStringLiteral("A"));
}

// ---- Commands ----

void TfrmCapturar::Envia(TComandoMotor comando)
{
    // With no positioner nothing is sent or recorded, so the failure flag is untouched.
    if (config_.ligacao == TLigacao::Nenhuma)
        return;
    Registra(pos_.Comando(comando));
}

void TfrmCapturar::Registra(const TEnvio& envio)
{
    // Any other result leaves the flag as it is: a dropped or empty command does not prove the
    // link is back.
    if (envio.resultado == TResultadoEnvio::Enviado)
        posicionadorFalhou_ = false;
}

void TfrmCapturar::LigaAutomatico(bool ligado)
{
    automatico_ = ligado;
    if (ligado) {
        // A new run starts without the old reflex or ring figure, so the label first reads
        // "Procurando o reflexo...".
        qualidade_.reset();
        reflexo_.reset();
        centragem_->Inicia();
    } else if (centragem_) {
        centragem_->Para();
    }
    MostraModo();
}

void TfrmCapturar::MostraModo()
{
    pnlModo->setText(automatico_ ? QStringLiteral("Auto") : QStringLiteral("Manual"));
    pnlModo->setProperty("auto", automatico_);
    // Unpolish and polish re-apply the style sheet so the [auto="true"] colour follows the
    // property.
    pnlModo->style()->unpolish(pnlModo);
    pnlModo->style()->polish(pnlModo);
    if (congelado_) {
        lblQualidade->setText(btnCont->isEnabled() ? QStringLiteral("Imagens congeladas: confira e clique em Continuar")
                                                   : QStringLiteral("Imagens congeladas"));
    } else if (automatico_ || centragem_->Estado() == TEstadoCentragem::Centrando) {
        // Distance from the fixed centre (320, 240). Example: a reflex at (323, 244) gives
        // hypot(3, 4) = 5, "Reflexo a 5 px do centro".
        QString texto = reflexo_ ? QStringLiteral("Reflexo a %1 px do centro")
                                       .arg(qRound(std::hypot(reflexo_->x - 320, reflexo_->Y() - 240)))
                                 : QStringLiteral("Procurando o reflexo...");
        if (qualidade_)
            texto += QStringLiteral("   ·   Qualidade dos anéis: %1 %").arg(qRound(qualidade_->porcento));
        lblQualidade->setText(texto);
    } else {
        lblQualidade->clear();
    }
    // DesenhaCentral reads automatico_, reflexo_ and qualidade_, so the central view is repainted
    // whenever the mode text changes.
    vidCentral->update();
}

void TfrmCapturar::spbCapturarClick()
{
    // Guarded because the Space and F5 to F8 key releases call this directly, not only the button.
    if (!btnCapturar->isEnabled())
        return;
    btnNewCap->setEnabled(false);
    btnCapturar->setEnabled(false);
    LigaAutomatico(false);
    // Disarmed so no frame reaches the centring between the capture request and the freeze.
    armado_ = false;
    if (cameras_.central)
        cameras_.central->CaptureFrame();
    if (cameras_.lateral)
        cameras_.lateral->CaptureFrame();
    // The event loop keeps running during the pause. The captured frames are read only after this
    // 100 ms pause, the Pausa and the 50 ms tmrSync.
    Delay(100);
    Envia(TComandoMotor::Pausa);
    tmrSync->start();
}

void TfrmCapturar::tmrSyncTimer()
{
    tmrSync->stop();
    // A screen without a camera freezes a null picture for it, which Congela treats as nothing
    // captured.
    Congela(cameras_.central ? cameras_.central->CapturedFrame() : QImage(),
            cameras_.lateral ? cameras_.lateral->CapturedFrame() : QImage());
}

void TfrmCapturar::CentragemCapturou(const QImage& central, const QImage& lateral)
{
    // Set directly, not through LigaAutomatico, so the centring that has just captured is not told
    // to stop.
    automatico_ = false;
    armado_ = false;
    btnCapturar->setEnabled(false);
    btnNewCap->setEnabled(false);
    Envia(TComandoMotor::Pausa);
    Congela(central, lateral);
}

void TfrmCapturar::CentragemFalhou(TFalhaCentragem falha, const QString& mensagem)
{
    if (falha == TFalhaCentragem::Posicionador)
        posicionadorFalhou_ = true;
    automatico_ = false;
    MostraModo();
    // A lost positioner needs the operator; the others only tell him to go on by hand.
    ShowAlert(mensagem, falha == TFalhaCentragem::Posicionador ? QStringLiteral("A") : QStringLiteral("S"));
}

void TfrmCapturar::Congela(const QImage& central, const QImage& lateral)
{
    congelado_ = true;
    imgCentral_ = central;
    imgLateral_ = lateral;
    if (cameras_.central)
        cameras_.central->StopPreview();
    if (cameras_.lateral)
        cameras_.lateral->StopPreview();
    // Taken from the configured resolution, not from the picture, and captured by value for the
    // drawing function.
    const int guia = config_.resolucaoX / 2;
    const int alturaGuia = config_.resolucaoY;
    vidCentral->MostraParada(central, [](QPainter& p, const QSize& q) {
        const int cx = q.width() / 2;
        const int cy = q.height() / 2;
        p.setPen(QPen(Qt::red, 1));
        // Red cross 30 px across at the middle of the still central picture.
        p.drawLine(cx - 15, cy, cx + 14, cy);
        p.drawLine(cx, cy - 15, cx, cy + 14);
    });
    vidLateral->MostraParada(lateral, [guia, alturaGuia](QPainter& p, const QSize&) {
        p.fillRect(QRect(guia, 0, 2, alturaGuia + 1), Qt::red);
    });
    // A pair needs the central picture, and the lateral one only when there is a lateral camera;
    // only then can Continuar and saving be used.
    const bool temPar = !central.isNull() && (!cameras_.lateral || !lateral.isNull());
    btnCont->setEnabled(temPar);
    btnDescon->setEnabled(true);
    spbSalvarImagem->setEnabled(temPar);
    MostraModo();
    if (!temPar)
        ShowAlert(QStringLiteral("\r\rNenhuma imagem foi capturada!\rClique em \"Descongelar\"."), QStringLiteral("S"));
}

void TfrmCapturar::spbDescongelarClick()
{
    if (!btnDescon->isEnabled())
        return;
    btnDescon->setEnabled(false);
    btnCont->setEnabled(false);
    spbSalvarImagem->setEnabled(false);
    // Capture comes back only when the warm-up is over; otherwise TinicTimer enables it at the
    // end.
    btnCapturar->setEnabled(!Tinic->isActive());
    congelado_ = false;
    vidCentral->Descongela();
    vidLateral->Descongela();
    vidCentral->DefineSemImagem(QStringLiteral("Câmera central sem imagem"));
    vidLateral->DefineSemImagem(cameras_.lateral ? QStringLiteral("Câmera lateral sem imagem")
                                                 : QStringLiteral("Sem câmera lateral"));
    // Releases the frames held since the capture before the previews start again.
    if (cameras_.central)
        cameras_.central->ReleaseCapturedFrame();
    if (cameras_.lateral)
        cameras_.lateral->ReleaseCapturedFrame();
    // Restarts the cameras stopped by Congela or by CameraParou, then resumes the live view on the
    // positioner.
    IniciaCameras();
    Envia(TComandoMotor::Inicio);
    imgCentral_ = QImage();
    imgLateral_ = QImage();
    armado_ = true;
    // Descongelar always leaves the screen armed but in manual mode.
    LigaAutomatico(false);
    btnNewCap->setEnabled(!Tinic->isActive());
}

void TfrmCapturar::spbOKClick()
{
    if (!btnCont->isEnabled())
        return;
    // The controller leaves live view before the dialog is accepted with the frozen pair.
    Envia(TComandoMotor::Pausa);
    aceito_ = true;
    done(QDialog::Accepted);
}

void TfrmCapturar::btnImgDescongelarClick()
{
    auto* hid = qobject_cast<TBMotoresHid*>(&pos_);
    // Pausa is skipped only on the HID link when its device was not found, where showEvent never
    // sent Inicio.
    if (config_.ligacao != TLigacao::Hid || (hid && hid->Encontrado()))
        Envia(TComandoMotor::Pausa);
    aceito_ = false;
    imgCentral_ = QImage();
    imgLateral_ = QImage();
    done(QDialog::Rejected);
}

void TfrmCapturar::btnNewCapClick()
{
    if (!btnNewCap->isEnabled())
        return;
    // The same button turns automatic mode on and off; the screen is armed either way.
    LigaAutomatico(!automatico_);
    armado_ = true;
}

void TfrmCapturar::btnAutClick()
{
    if (congelado_)
        return;
    LigaAutomatico(false);
    armado_ = true;
    reflexo_.reset();
    // One centring run without automatic mode; the reflex is cleared first so the label searches
    // afresh.
    centragem_->CentraUmaVez();
    MostraModo();
}

void TfrmCapturar::btnApClick()
{
    // MoveToPixel works from the centre pixel: with 1.0 step per pixel, -3500 gives -3820 sideways
    // steps and 3500 gives 3180. A y of 0 means no vertical move.
    if (config_.papel == 1)
        Registra(pos_.MoveToPixel(-3500, 0));
    else if (config_.papel == 0)
        Registra(pos_.MoveToPixel(3500, 0));
}

void TfrmCapturar::done(int result)
{
    // Every way out (Continuar, Sair, Escape, timerfecha) passes here, so every timer, the run and
    // both previews stop before the dialog closes.
    Tinic->stop();
    tmrSync->stop();
    tmrVigia_->stop();
    timerfecha->stop();
    if (centragem_)
        centragem_->Para();
    automatico_ = false;
    if (cameras_.central)
        cameras_.central->StopPreview();
    if (cameras_.lateral)
        cameras_.lateral->StopPreview();
    // Only an accepted close keeps aceito_, which spbOKClick has just set.
    if (result != QDialog::Accepted)
        aceito_ = false;
    QDialog::done(result);
}

// ---- Keyboard and mouse ----

void TfrmCapturar::keyPressEvent(QKeyEvent* event)
{
    const int tecla = event->key();
    if (tecla == Qt::Key_Escape) {
        // Escape goes through Sair, so Pausa is sent before the dialog is rejected.
        btnImgDescongelarClick();
        return;
    }
    // Accepted on press so QDialog does not act on Enter itself; the action waits for the release.
    if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space ||
        (tecla >= Qt::Key_F5 && tecla <= Qt::Key_F8)) {
        event->accept(); // acted on when released
        return;
    }
    // Keypad moves exist only for model types 0 and 1 with a positioner; everything else goes to
    // QDialog.
    if (config_.ligacao == TLigacao::Nenhuma || (config_.tipo != 0 && config_.tipo != 1)) {
        QDialog::keyPressEvent(event);
        return;
    }
    const bool teclado = event->modifiers().testFlag(Qt::KeypadModifier);
    // X needs no keypad and works only while capture is possible, that is after the warm-up and
    // not frozen.
    if (btnCapturar->isEnabled() && tecla == Qt::Key_X) {
        armado_ = true;
        if (!automatico_)
            LigaAutomatico(true);
        return;
    }
    // One command per press: auto-repeat and a second key while one is held send nothing until
    // keyReleaseEvent clears teclaPresa_.
    if (!teclado || event->isAutoRepeat() || teclaPresa_) {
        event->accept();
        return;
    }
    const auto comando = ComandoSerialDaTecla(tecla);
    if (!comando)
        return;
    if (config_.ligacao == TLigacao::Hid) {
        // On HID only head keys move, and only while capture is possible; the serial link takes
        // every mapped key, chin rest included.
        if (btnCapturar->isEnabled() && TeclaDaCabeca(tecla)) {
            Envia(*comando);
            teclaPresa_ = true;
        }
    } else {
        Envia(*comando);
        teclaPresa_ = true;
    }
    event->accept();
}

void TfrmCapturar::keyReleaseEvent(QKeyEvent* event)
{
    // Nothing on release is handled without a positioner, not even Enter or Space.
    if (config_.ligacao == TLigacao::Nenhuma || event->isAutoRepeat())
        return;
    const int tecla = event->key();
    // Enter continues only when Continuar is enabled; otherwise it falls through and sends
    // nothing.
    if ((tecla == Qt::Key_Return || tecla == Qt::Key_Enter) && btnCont->isEnabled()) {
        spbOKClick();
        return;
    }
    if (tecla == Qt::Key_Space || (tecla >= Qt::Key_F5 && tecla <= Qt::Key_F8)) {
        // Space captures when capture is possible and unfreezes otherwise; spbDescongelarClick
        // ignores it when Descongelar is disabled.
        if (btnCapturar->isEnabled())
            spbCapturarClick();
        else
            spbDescongelarClick();
        return;
    }
    if (config_.tipo != 0 && config_.tipo != 1)
        return;
    if (event->modifiers().testFlag(Qt::KeypadModifier)) {
        // With NumLock off the keypad gives the cursor keys instead of digits.
        switch (tecla) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            ShowAlert(QStringLiteral("\r\rAcione a tecla \"NumLock\" do seu teclado numérico!"), QStringLiteral("S"));
            break;
        default:
            break;
        }
        // Each release stops what its press started: Para for head keys, QueixeiraPara for the
        // serial chin rest keys 1 and 7.
        if (config_.ligacao == TLigacao::Hid) {
            if (TeclaDaCabeca(tecla))
                Envia(TComandoMotor::Para);
        } else if (tecla == Qt::Key_1 || tecla == Qt::Key_7) {
            Envia(TComandoMotor::QueixeiraPara);
        } else if (TeclaDaCabeca(tecla)) {
            Envia(TComandoMotor::Para);
        }
    }
    // Cleared on any release that gets this far, so the next keypad press can send again.
    teclaPresa_ = false;
    event->accept();
}

void TfrmCapturar::mouseReleaseEvent(QMouseEvent* event)
{
    // Any mouse release the views do not accept sends Para, even with no move under way.
    Envia(TComandoMotor::Para);
    QDialog::mouseReleaseEvent(event);
}

void TfrmCapturar::wheelEvent(QWheelEvent* event)
{
    // Only scrolling down sends Para; scrolling up does nothing.
    if (event->angleDelta().y() < 0)
        Envia(TComandoMotor::Para);
    event->accept();
}

// ---- Guide marks ----

void TfrmCapturar::DesenhaCentral(QPainter& p, const QSize& q) const
{
    const int w = q.width();
    const int h = q.height();
    // Arm length from the frame width. Example: w = 640 gives lround(38.4) = 38, then 19, so four
    // 19-pixel arms with a 2-pixel gap at the centre.
    const int l = int(std::lround(std::lround(w * 0.06) / 2.0));
    p.setPen(QPen(Qt::yellow, 1));
    p.drawLine(w / 2, h / 2 - l - 2, w / 2, h / 2 - 2);
    p.drawLine(w / 2 + 2, h / 2, w / 2 + l + 2, h / 2);
    p.drawLine(w / 2, h / 2 + 2, w / 2, h / 2 + l + 2);
    p.drawLine(w / 2 - l - 2, h / 2, w / 2 - 2, h / 2);
    p.setPen(QPen(Qt::red, 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    // Dashed 100 x 100 square around the frame centre, drawn in live mode whether or not automatic
    // mode is on.
    p.drawRect(w / 2 - 50, h / 2 - 50, 100, 100);

    if (!automatico_)
        return;
    // The tolerance box the reflex has to enter, and the reflex itself.
    const int tol = config_.centragem.tolerancia;
    p.setPen(QPen(QColor(0x3c, 0xd0, 0x70), 1));
    // Centred on the fixed pixel (320, 240), not on the frame's own centre.
    p.drawRect(QRectF(320 - tol, 240 - tol, 2 * tol, 2 * tol));
    if (reflexo_) {
        p.setPen(QPen(Qt::yellow, 3));
        p.drawEllipse(QRect(QPoint(reflexo_->x - 2, reflexo_->Y()), QPoint(reflexo_->x + 3, reflexo_->Y() + 5)));
    }
    if (!qualidade_)
        return;
    // Where the rings break: one spoke per meridian, as long as the rings
    // found on it, red where fewer than all of them.
    const QPointF centro(70, h - 70);
    const double raio = 56.0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(centro, raio + 6, raio + 6);
    // A spoke every 2 degrees, 180 in all. Example: 16 rings give a spoke of 56 * 16 / 32 = 28 px;
    // y is negated so angles grow counter-clockwise on screen.
    for (int m = 0; m < 360; m += 2) {
        const int aneis = qualidade_->ultimoAnel[size_t(m)];
        const double a = m * M_PI / 180.0;
        const double r = raio * std::clamp(aneis, 0, 32) / 32.0;
        p.setPen(QPen(aneis >= 32 ? QColor(0x3c, 0xd0, 0x70) : QColor(0xe0, 0x40, 0x40), 1.5));
        p.drawLine(centro, centro + QPointF(r * std::cos(a), -r * std::sin(a)));
    }
    const QRectF rotulo(centro.x() - 30, centro.y() - 11, 60, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 190));
    p.drawRoundedRect(rotulo, 5, 5);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(rotulo, Qt::AlignCenter, QStringLiteral("%1 %").arg(qRound(qualidade_->porcento)));
}

void TfrmCapturar::DesenhaLateral(QPainter& p, const QSize&) const
{
    // Live counterpart of the still lateral guide in Congela: a 2-pixel red line at half the
    // configured width.
    p.fillRect(QRect(config_.resolucaoX / 2, 0, 2, config_.resolucaoY), Qt::red);
}

// ---- Camera panel ----

cam::TBCamera* TfrmCapturar::AlvoDoPainel()
{
    // Can be null when the panel shows the lateral camera and there is none; callers check.
    return cameraCentralNoPainel_ ? cameras_.central.get() : cameras_.lateral.get();
}

void TfrmCapturar::camCentralClick()
{
    cameraCentralNoPainel_ = true;
    CarregaPainel(cameras_.central.get(), TCamera::Central, QStringLiteral("Câmera Central"));
}

void TfrmCapturar::CamLateralClick()
{
    if (!cameras_.lateral)
        return;
    cameraCentralNoPainel_ = false;
    // The title says right when the lateral device is the right-side one, and left for any other
    // device.
    const bool direita = cameras_.dispositivoLateral == cameras_.dispositivos.lateralD;
    CarregaPainel(cameras_.lateral.get(), cam::SecaoDaLateral(cameras_.dispositivoLateral, cameras_.dispositivos),
                  direita ? QStringLiteral("Câmera Lateral Direita") : QStringLiteral("Câmera Lateral Esquerda"));
}

void TfrmCapturar::CarregaPainel(cam::TBCamera* camera, TCamera secao, const QString& titulo)
{
    secaoPainel_ = secao;
    lblCamera->setText(titulo);
    camCentral->setChecked(cameraCentralNoPainel_);
    CamLateral->setChecked(!cameraCentralNoPainel_);
    // Without a camera configuration every row loads the default property values.
    const TCameraProps valores = cameraConfig_ ? (*cameraConfig_)[secao] : TCameraProps{};
    // The camera already holds these values: loading them moves no property.
    for (int i = 0; i < cam::kPropriedades; ++i) {
        const TLinhaPainel& l = kLinhas[size_t(i)];
        QSlider* barra = tbr[size_t(i)];
        // Blocked so setRange and setValue do not call MoveBarra and resend values the camera
        // already holds.
        const QSignalBlocker bloqueio(barra);
        const cam::TFaixa f = camera ? camera->Faixa(l.propriedade) : cam::TFaixa{};
        barra->setEnabled(f.disponivel);
        barra->setProperty("disponivel", f.disponivel);
        if (!f.disponivel) {
            // A property the device lacks gets a 0..0 range and a dash; btnSalvarCamClick skips it
            // through the "disponivel" property.
            barra->setRange(0, 0);
            lblValor[size_t(i)]->setText(QStringLiteral("—"));
            continue;
        }
        barra->setRange(f.minimo, f.maximo);
        barra->setSingleStep(std::max(1, f.passo));
        barra->setPageStep(std::max(1, f.passo));
        // Roughly ten ticks over the range. Example: 0..255 with step 1 gives a tick every 25.
        barra->setTickInterval(std::max(f.passo, (f.maximo - f.minimo) / 10));
        barra->setValue(valores[l.chave]);
        lblValor[size_t(i)]->setText(QString::number(barra->value()));
    }
    for (auto [caixa, indice, chave] : {std::tuple{chkWhiteBalance, kIndiceBranco, TCameraKey::CKPROLUZFUNDO},
                                        std::tuple{chkExposure, kIndiceExposicao, TCameraKey::CKEXPLUUZ}}) {
        const QSignalBlocker bloqueio(caixa);
        // Each box is loaded from the configuration's automatic flag and enabled only if the
        // camera has that property.
        const bool automatico = valores[chave] == 1;
        caixa->setChecked(automatico);
        const bool disponivel = camera && camera->Faixa(kLinhas[size_t(indice)].propriedade).disponivel;
        caixa->setEnabled(disponivel);
        // In automatic mode the slider is disabled and shows "Auto" instead of its value.
        if (automatico && disponivel) {
            tbr[size_t(indice)]->setEnabled(false);
            lblValor[size_t(indice)]->setText(QStringLiteral("Auto"));
        }
    }
}

void TfrmCapturar::MoveBarra(int indice, int valor)
{
    lblValor[size_t(indice)]->setText(QString::number(valor));
    cam::TBCamera* camera = AlvoDoPainel();
    if (!camera)
        return;
    const cam::TPropriedade p = kLinhas[size_t(indice)].propriedade;
    try {
        // White balance and exposure carry their checkbox's state, so moving the slider keeps the
        // current automatic mode.
        if (indice == kIndiceBranco)
            camera->SetProperty(p, valor, chkWhiteBalance->isChecked());
        else if (indice == kIndiceExposicao)
            camera->SetProperty(p, valor, chkExposure->isChecked());
        else
            camera->SetProperty(p, valor);
    } catch (const Error& e) {
        // On a camera error the slider keeps the new position; only the alert reports that it was
        // not applied.
        ShowAlert(QStringLiteral("\r\r") + e.Message(), QStringLiteral("S"));
    }
}

void TfrmCapturar::MarcaAutomatico(int indice, bool automatico)
{
    QSlider* barra = tbr[size_t(indice)];
    barra->setEnabled(!automatico);
    // Turning automatic off blanks the value until the slider moves.
    lblValor[size_t(indice)]->setText(automatico ? QStringLiteral("Auto") : QStringLiteral(" "));
    cam::TBCamera* camera = AlvoDoPainel();
    if (!camera)
        return;
    try {
        // Applies the slider's current value with the new mode, so the camera gets a value even
        // though the slider has not moved.
        camera->SetProperty(kLinhas[size_t(indice)].propriedade, barra->value(), automatico);
    } catch (const Error& e) {
        ShowAlert(QStringLiteral("\r\r") + e.Message(), QStringLiteral("S"));
    }
}

void TfrmCapturar::btnPadraoClick()
{
    const TCameraProps padrao = cam::ValoresPadraoPainel();
    // Checkboxes first, so the MoveBarra calls below for white balance and exposure send the
    // default automatic flags.
    chkWhiteBalance->setChecked(padrao.CKPROLUZFUNDO == 1);
    chkExposure->setChecked(padrao.CKEXPLUUZ == 1);
    for (int i = 0; i < cam::kPropriedades; ++i) {
        QSlider* barra = tbr[size_t(i)];
        const int valor = padrao[kLinhas[size_t(i)].chave];
        if (barra->value() == valor)
            MoveBarra(i, valor); // applied even when the bar does not move
        else
            barra->setValue(valor);
    }
}

void TfrmCapturar::btnSalvarCamClick()
{
    if (!settings_) {
        ShowAlert(QStringLiteral("\r\rNão há arquivo de configuração das câmeras."), QStringLiteral("A"));
        return;
    }
    // Starts from the stored values, so every key the panel does not show keeps what the file
    // holds.
    TCameraProps valores = cameraConfig_ ? (*cameraConfig_)[secaoPainel_] : TCameraProps{};
    for (int i = 0; i < cam::kPropriedades; ++i) {
        // A property the device lacks keeps what the file holds.
        if (tbr[size_t(i)]->property("disponivel").toBool())
            valores[kLinhas[size_t(i)].chave] = tbr[size_t(i)]->value();
    }
    // Checkbox state is saved even for a property the device lacks.
    valores.CKPROLUZFUNDO = chkWhiteBalance->isChecked() ? 1 : 0;
    valores.CKEXPLUUZ = chkExposure->isChecked() ? 1 : 0;
    try {
        // On error the alert replaces the success message and nothing more is done.
        cam::GravaConfiguracaoCamera(*settings_, secaoPainel_, valores, cameraConfig_);
    } catch (const Error& e) {
        ShowAlert(QStringLiteral("\r\r") + e.Message(), QStringLiteral("A"));
        return;
    }
    ShowAlert(secaoPainel_ == TCamera::Central ? QStringLiteral("\rCâmera Central !\rSalva com Sucesso!")
                                               : QStringLiteral("\rCâmera Lateral !\rSalva com Sucesso!"),
              QStringLiteral("A"));
}

void TfrmCapturar::btnFecharCamClick()
{
    pnlConfCam->hide();
}

void TfrmCapturar::DefineEscolhaArquivo(TEscolheArquivo escolhe)
{
    escolheArquivo_ = std::move(escolhe);
}

void TfrmCapturar::spbSalvarImagemClick()
{
    if (!spbSalvarImagem->isEnabled() || !congelado_)
        return;
    const QString titulo = QStringLiteral("Salvar imagem da captura");
    // A chooser set by DefineEscolhaArquivo replaces the file dialog; titulo is captured by
    // reference and lives until the loop ends.
    auto escolhe = [this, &titulo](const QString& nome) {
        if (escolheArquivo_)
            return escolheArquivo_(titulo, nome);
        return QFileDialog::getSaveFileName(this, titulo, nome, QStringLiteral("BMP (*.bmp)"));
    };
    for (auto [imagem, nome] : {std::pair{&imgCentral_, QStringLiteral("ImagemCentral.bmp")},
                                std::pair{&imgLateral_, QStringLiteral("ImagemLateral.bmp")}}) {
        if (imagem->isNull())
            continue;
        // One choice per picture: an empty name skips only that picture, and a null picture is
        // never offered.
        const QString arquivo = escolhe(nome);
        if (arquivo.isEmpty())
            continue;
        if (!imagem->save(arquivo, "BMP"))
            ShowAlert(QStringLiteral("\r\rNão foi possível salvar a imagem!\r") + arquivo, QStringLiteral("A"));
    }
}

void TfrmCapturar::DefineFacilidade(cam::ICameraFacility* facilidade)
{
    facilidade_ = facilidade;
    // Device switching is offered only in calibration, with a lateral camera and a facility set.
    chCam->setVisible(facilidade_ && cameras_.lateral && config_.papel != 0 && config_.papel != 1);
}

void TfrmCapturar::chCamClick()
{
    if (!facilidade_ || !cameras_.lateral)
        return;
    const cam::TDispositivosCameras& d = cameras_.dispositivos;
    // Swaps between the two lateral devices; any current device other than lateralS goes to
    // lateralS.
    const int outro = cameras_.dispositivoLateral == d.lateralS ? d.lateralD : d.lateralS;
    try {
        const QStringList nomes = facilidade_->NomesDispositivos();
        // The device index must be inside the facility's list of names, or the switch is refused
        // with an alert.
        if (outro < 0 || outro >= nomes.size())
            throw Error(QStringLiteral("O dispositivo %1 da câmera lateral não está presente.").arg(outro));
        cameras_.lateral->SwitchDevice(facilidade_->Abre(nomes.at(outro)));
    } catch (const Error& e) {
        ShowAlert(QStringLiteral("\r\rNão foi possível trocar a câmera lateral!\r") + e.Message(), QStringLiteral("A"));
        return;
    }
    // The indices change only after SwitchDevice succeeded, so a failed switch leaves the old
    // device recorded.
    cameras_.dispositivoLateral = outro;
    cameras_.secaoLateral = cam::SecaoDaLateral(outro, d);
    // The watchdog clock restarts, so time spent switching devices is not counted as missing
    // frames.
    vigiaLateral_.ultimoQuadro.start();
    vigiaLateral_.avisado = false;
    // An open panel showing the lateral camera is reloaded with the new device's ranges and
    // section.
    if (pnlConfCam->isVisible() && !cameraCentralNoPainel_)
        CamLateralClick();
}

} // namespace kx
