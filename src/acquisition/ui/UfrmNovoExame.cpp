/*
 * Builds the new-exam dialog, fills the doctor list from the Medicos table and runs one automatic
 * exam request through TBFluxoNovoExame inside btnRealizarAutoClick. While the workflow's Executa
 * is running, fluxo_ points at it and its signals drive the step text, the two live views, the
 * ring-quality bar and each eye's result label. Cancelar, Escape and reject only ask that workflow
 * to cancel, so the run always ends back in btnRealizarAutoClick. After a run that stored at least
 * one eye, the date and time are refreshed, the opener is told through Atualizar, and AbreMapas
 * picks the map to open.
 */
#include "UfrmNovoExame.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBModuleLibrary.h"
#include "UBVistaCamera.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kx {

namespace {

// Rules match controls either by object name (#) or by the "class" dynamic property (.painel,
// .titulo, .resultado), which Painel, Titulo and the result labels set. The :disabled colours are
// what MostraEstado's running state shows.
const char* const kEstilo = R"(
QDialog#frmNovoExame { background: #f4f6f8; }
QLabel#DBlblPaciente { font-size: 18pt; font-weight: bold; color: #1f3b4d; }
QLabel.titulo { font-size: 11pt; font-weight: bold; color: #1f3b4d; }
QFrame.painel { background: #ffffff; border: 1px solid #d5dde3; border-radius: 6px; }
QLabel#lblEtapa { font-size: 13pt; color: #1f6f8b; font-weight: bold; }
QLabel.resultado { font-size: 11pt; color: #1f3b4d; padding: 6px; }
QPushButton#btnRealizarAuto { background: #1f6f8b; color: #ffffff; border: none; font-size: 13pt;
                              font-weight: bold; min-height: 52px; }
QPushButton#btnRealizarAuto:disabled { background: #b9c9d1; color: #eef1f4; }
QPushButton#btnCancelar { background: #b03a2e; color: #ffffff; border: none; font-size: 12pt;
                          font-weight: bold; min-height: 44px; }
QPushButton#btnCancelar:disabled { background: #d9b9b5; color: #f6eeee; }
QPushButton#btnFEC { font-size: 12pt; min-height: 44px; }
QRadioButton { font-size: 12pt; spacing: 8px; }
QComboBox { font-size: 11pt; min-height: 30px; }
)";

// Any olho other than "OD" is reported as the left eye. For a failure, carriage returns become
// spaces and simplified() collapses whitespace runs and trims, so "\r\rSem foco" becomes "Sem
// foco". For a stored exam, reliability is shown with one decimal and Sim K, when present, with
// two decimals plus the axis.
QString TextoResultado(const TResultadoOlho& r)
{
    const QString olho = r.olho == QLatin1String("OD") ? QStringLiteral("Olho direito") : QStringLiteral("Olho esquerdo");
    if (!r.gravado) {
        QString motivo = r.mensagem;
        motivo.replace(QLatin1Char('\r'), QLatin1Char(' '));
        return QStringLiteral("%1: não gravado\n(%2)").arg(olho, motivo.simplified());
    }
    QString t = QStringLiteral("%1: exame %2 gravado\nConfiabilidade: %3")
                    .arg(olho)
                    .arg(r.codExame)
                    .arg(r.indiceConfiabilidade, 0, 'f', 1);
    if (r.simK) {
        t += QStringLiteral("\nSim K: %1 / %2 D  eixo %3°")
                 .arg(r.simK->kMaisCurvo, 0, 'f', 2)
                 .arg(r.simK->kMaisPlano, 0, 'f', 2)
                 .arg(r.simK->eixoMaisCurvo);
    }
    return t;
}

// The "class" property must be set for the QFrame.painel rule in kEstilo to apply. The parent owns
// the frame.
QFrame* Painel(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setProperty("class", QStringLiteral("painel"));
    return f;
}

QLabel* Titulo(const QString& texto, QWidget* parent)
{
    auto* l = new QLabel(texto, parent);
    l->setProperty("class", QStringLiteral("titulo"));
    return l;
}

} // namespace

// WA_DeleteOnClose is left off so the opener can still read Resultados and Olhos after the dialog
// closes.
TfrmNovoExame::TfrmNovoExame(TDMPrincipal& dm, int codPaciente, const QString& medico, QWidget* parent)
    : QDialog(parent), dm_(dm), codPaciente_(codPaciente)
{
    setObjectName(QStringLiteral("frmNovoExame"));
    setWindowTitle(QStringLiteral("Novo Exame"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(1280, 800);
    setStyleSheet(QString::fromLatin1(kEstilo));

    // Read once here and reused as the name sent with Atualizar.
    nomePaciente_ = UDPacientes::GetPatientName(dm_, codPaciente_);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(20, 16, 20, 16);
    raiz->setSpacing(12);

    // Patient, doctor, date and time.
    auto* topo = new QHBoxLayout;
    DBlblPaciente = new QLabel(nomePaciente_, this);
    DBlblPaciente->setObjectName(QStringLiteral("DBlblPaciente"));
    topo->addWidget(DBlblPaciente, 1);
    topo->addWidget(Titulo(QStringLiteral("Médico:"), this));
    ComboMedicos = new QComboBox(this);
    ComboMedicos->setObjectName(QStringLiteral("ComboMedicos"));
    ComboMedicos->setMinimumWidth(260);
    // Index 0 "-" stands for no doctor chosen, and btnRealizarAutoClick refuses to run while it is
    // selected.
    ComboMedicos->addItem(QStringLiteral("-"));
    {
        // IBOperation is a shared dataset, so it is closed and its SQL and parameters are cleared
        // before use, then it is closed again afterwards.
        TIBDataSet& q = dm_.IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        q.SetSQL(QStringLiteral("SELECT Nome FROM Medicos ORDER BY Nome ASC"));
        q.Open();
        while (!q.Eof()) {
            ComboMedicos->addItem(q.FieldAsString(QStringLiteral("Nome")));
            q.Next();
        }
        q.Close();
    }
    // An empty or unknown doctor name gives -1, which falls back to index 0, the "-" entry.
    const int i = ComboMedicos->findText(medico);
    ComboMedicos->setCurrentIndex(i < 0 ? 0 : i);
    topo->addWidget(ComboMedicos);
    // These show the opening time and are refreshed only after a run that stored an exam.
    const QDateTime agora = QDateTime::currentDateTime();
    lblData = Titulo(agora.toString(QStringLiteral("dd'/'MM'/'yy")), this);
    lblHora = Titulo(agora.toString(QStringLiteral("hh':'mm':'ss")), this);
    lblData->setObjectName(QStringLiteral("lblData"));
    lblHora->setObjectName(QStringLiteral("lblHora"));
    topo->addSpacing(16);
    topo->addWidget(lblData);
    topo->addWidget(lblHora);
    raiz->addLayout(topo);

    auto* corpo = new QHBoxLayout;
    corpo->setSpacing(12);

    // Left column: eye choice, run and results.
    auto* esquerda = Painel(this);
    esquerda->setFixedWidth(260);
    auto* colE = new QVBoxLayout(esquerda);
    colE->setContentsMargins(14, 14, 14, 14);
    colE->setSpacing(10);
    colE->addWidget(Titulo(QStringLiteral("Olho"), esquerda));
    // The button ids 1, 2 and 3 are what Olhos returns and what btnRealizarAutoClick switches on.
    grupoOlhos_ = new QButtonGroup(this);
    lblDireito = new QRadioButton(QStringLiteral("OD"), esquerda);
    lblduplo = new QRadioButton(QStringLiteral("Duplo"), esquerda);
    lblEsquerdo = new QRadioButton(QStringLiteral("OE"), esquerda);
    lblDireito->setObjectName(QStringLiteral("lblDireito"));
    lblduplo->setObjectName(QStringLiteral("lblduplo"));
    lblEsquerdo->setObjectName(QStringLiteral("lblEsquerdo"));
    grupoOlhos_->addButton(lblDireito, 1);
    grupoOlhos_->addButton(lblduplo, 2);
    grupoOlhos_->addButton(lblEsquerdo, 3);
    // Checking the right eye by default keeps checkedId from being -1.
    lblDireito->setChecked(true);
    colE->addWidget(lblDireito);
    colE->addWidget(lblduplo);
    colE->addWidget(lblEsquerdo);
    colE->addSpacing(6);
    colE->addWidget(Titulo(QStringLiteral("Modo: Automático"), esquerda));
    btnRealizarAuto = new QPushButton(QStringLiteral("Realizar Exames"), esquerda);
    btnRealizarAuto->setObjectName(QStringLiteral("btnRealizarAuto"));
    colE->addWidget(btnRealizarAuto);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), esquerda);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    colE->addWidget(btnCancelar);
    colE->addStretch(1);
    btnFEC = new QPushButton(QStringLiteral("    Sair"), esquerda);
    btnFEC->setObjectName(QStringLiteral("btnFEC"));
    colE->addWidget(btnFEC);
    corpo->addWidget(esquerda);

    // Right: step, ring quality and the two live views.
    auto* direita = Painel(this);
    auto* colD = new QVBoxLayout(direita);
    colD->setContentsMargins(14, 14, 14, 14);
    colD->setSpacing(10);
    lblEtapa = new QLabel(QStringLiteral("Escolha o olho e pressione \"Realizar Exames\"."), direita);
    lblEtapa->setObjectName(QStringLiteral("lblEtapa"));
    colD->addWidget(lblEtapa);
    auto* linhaQ = new QHBoxLayout;
    lblQualidade = Titulo(QStringLiteral("Qualidade dos anéis:"), direita);
    linhaQ->addWidget(lblQualidade);
    barQualidade = new QProgressBar(direita);
    barQualidade->setRange(0, 100);
    barQualidade->setValue(0);
    barQualidade->setFormat(QStringLiteral("%v %"));
    linhaQ->addWidget(barQualidade, 1);
    colD->addLayout(linhaQ);
    // The central view at the frame's own size, the lateral one beside it (4:3 both).
    auto* vistas = new QGridLayout;
    vistas->setHorizontalSpacing(10);
    vistas->setVerticalSpacing(6);
    vistas->addWidget(Titulo(QStringLiteral("Câmera central"), direita), 0, 0);
    vistas->addWidget(Titulo(QStringLiteral("Câmera lateral"), direita), 0, 1);
    vistaCentral_ = new TBVistaCamera(QStringLiteral("Sem imagem"), direita);
    vistaLateral_ = new TBVistaCamera(QStringLiteral("Sem imagem"), direita);
    // 640x480 and 288x216 both have a 4:3 ratio, since 288/216 = 1.333.
    vistaCentral_->setFixedSize(640, 480);
    vistaLateral_->setFixedSize(288, 216);
    // The central view spans rows 1 and 2. The lateral view sits in row 1 and the results column
    // in row 2, which takes the spare height.
    vistas->addWidget(vistaCentral_, 1, 0, 2, 1);
    vistas->addWidget(vistaLateral_, 1, 1, Qt::AlignTop);
    // Each eye's outcome under the lateral view.
    auto* resultados = new QVBoxLayout;
    resultados->setSpacing(4);
    resultados->addSpacing(8);
    resultados->addWidget(Titulo(QStringLiteral("Resultados"), direita));
    lblResultadoOD = new QLabel(QStringLiteral("Olho direito: -"), direita);
    lblResultadoOS = new QLabel(QStringLiteral("Olho esquerdo: -"), direita);
    for (QLabel* l : {lblResultadoOD, lblResultadoOS}) {
        l->setProperty("class", QStringLiteral("resultado"));
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFixedWidth(288);
        resultados->addWidget(l);
    }
    resultados->addStretch(1);
    vistas->addLayout(resultados, 2, 1);
    vistas->setRowStretch(2, 1);
    colD->addLayout(vistas);
    colD->addStretch(1);
    corpo->addWidget(direita, 1);
    raiz->addLayout(corpo, 1);

    connect(btnRealizarAuto, &QPushButton::clicked, this, &TfrmNovoExame::btnRealizarAutoClick);
    connect(btnCancelar, &QPushButton::clicked, this, &TfrmNovoExame::btnCancelarClick);
    connect(btnFEC, &QPushButton::clicked, this, &TfrmNovoExame::sbtFecharClick);
    // Starts idle, with Cancelar disabled and everything else enabled.
    MostraEstado(false);
}

TfrmNovoExame::~TfrmNovoExame() = default;

void TfrmNovoExame::DefineOlhos(int escolha)
{
    // An id with no button returns null, so the current choice is kept.
    if (QAbstractButton* b = grupoOlhos_->button(escolha))
        b->setChecked(true);
}

int TfrmNovoExame::Olhos() const { return grupoOlhos_->checkedId(); }

// Cancelar is enabled only while running. Run, exit, the doctor and the eye choice are locked
// while running so the request cannot change under the workflow.
void TfrmNovoExame::MostraEstado(bool executando)
{
    btnRealizarAuto->setEnabled(!executando);
    btnCancelar->setEnabled(executando);
    btnFEC->setEnabled(!executando);
    ComboMedicos->setEnabled(!executando);
    for (QAbstractButton* b : grupoOlhos_->buttons())
        b->setEnabled(!executando);
}

void TfrmNovoExame::btnRealizarAutoClick()
{
    const QString medico = ComboMedicos->currentText();
    // Both the placeholder index and a literal "-" text count as no doctor chosen.
    if (ComboMedicos->currentIndex() <= 0 || medico == QLatin1String("-")) {
        ShowAlert(QStringLiteral("Selecione o médico responsável!"), QStringLiteral("I"));
        return;
    }
    TPedidoExame pedido;
    pedido.codPaciente = codPaciente_;
    pedido.medico = medico;
    pedido.automatico = true;
    pedido.tempoLimiteMs = tempoLimiteMs;
    // Choice 2 queues OD before OS, 3 queues only OS, and anything else falls back to OD.
    switch (Olhos()) {
    case 2: pedido.olhos = {QStringLiteral("OD"), QStringLiteral("OS")}; break;
    case 3: pedido.olhos = {QStringLiteral("OS")}; break;
    default: pedido.olhos = {QStringLiteral("OD")}; break;
    }
    // In the simulator, an eye without a set model gets a 7.8 mm sphere.
    if (Plataforma.SIMULADOR) {
        pedido.modeloOD = modeloOD ? modeloOD : std::optional<sim::EyeModel>(sim::EyeModel::Sphere(7.8));
        pedido.modeloOS = modeloOS ? modeloOS : std::optional<sim::EyeModel>(sim::EyeModel::Sphere(7.8));
    }

    // Clears the previous run's results, labels, frozen views and quality before the new run
    // starts.
    resultados_.clear();
    lblResultadoOD->setText(QStringLiteral("Olho direito: -"));
    lblResultadoOS->setText(QStringLiteral("Olho esquerdo: -"));
    vistaCentral_->Descongela();
    vistaLateral_->Descongela();
    barQualidade->setValue(0);

    // The workflow lives on this stack frame, so fluxo_ is valid only until Executa returns or
    // throws. Both exits reset it to nullptr before anything else, so Cancelar, Escape and reject
    // never reach a destroyed object. The connections below end when fluxo is destroyed.
    TBFluxoNovoExame fluxo(dm_);
    fluxo_ = &fluxo;
    connect(&fluxo, &TBFluxoNovoExame::Etapa, this, [this](const QString& olho, const QString& texto) {
        lblEtapa->setText(olho + QStringLiteral(": ") + texto);
    });
    connect(&fluxo, &TBFluxoNovoExame::QuadroCentral, this,
            [this](const QString&, const QImage& q) { vistaCentral_->MostraQuadro(q); });
    connect(&fluxo, &TBFluxoNovoExame::QuadroLateral, this,
            [this](const QString&, const QImage& q) { vistaLateral_->MostraQuadro(q); });
    connect(&fluxo, &TBFluxoNovoExame::Qualidade, this, [this](const QString&, const TQualidadeAneis& q) {
        // Rounds to the nearest whole percent and clamps it, so 87.6 shows 88 and 104 shows 100.
        // When no rings were found the bar shows 0.
        barQualidade->setValue(q.encontrou ? qBound(0, int(q.porcento + 0.5), 100) : 0);
    });
    connect(&fluxo, &TBFluxoNovoExame::OlhoConcluido, this, &TfrmNovoExame::ResultadoOlho);

    MostraEstado(true);
    Q_EMIT ExameIniciado();
    try {
        resultados_ = fluxo.Executa(pedido);
    } catch (const Error& e) {
        fluxo_ = nullptr;
        MostraEstado(false);
        lblEtapa->setText(QStringLiteral("Exame não realizado."));
        ShowAlert(QStringLiteral("\r\r") + e.Message(), QStringLiteral("I"));
        return;
    }
    fluxo_ = nullptr;
    MostraEstado(false);

    // With no stored eye, the dialog stays open with the results shown so the user can retry or
    // leave.
    bool algumGravado = false;
    for (const TResultadoOlho& r : resultados_)
        algumGravado = algumGravado || r.gravado;
    if (algumGravado) {
        const QDateTime agora = QDateTime::currentDateTime();
        lblData->setText(agora.toString(QStringLiteral("dd'/'MM'/'yy")));
        lblHora->setText(agora.toString(QStringLiteral("hh':'mm':'ss")));
        Q_EMIT Atualizar(nomePaciente_, medico);
        AbreMapas();
    }
}

void TfrmNovoExame::ResultadoOlho(const TResultadoOlho& r)
{
    (r.olho == QLatin1String("OD") ? lblResultadoOD : lblResultadoOS)->setText(TextoResultado(r));
    if (r.gravado) {
        lblEtapa->setText(r.olho + QStringLiteral(": exame gravado"));
        // Each stored eye raises its own success alert, so a double exam can show two.
        ShowAlert(QStringLiteral("\r\rExame salvo com sucesso!"), QStringLiteral("S"));
    } else {
        lblEtapa->setText(r.olho + QStringLiteral(": exame não gravado"));
        // The store step has shown its own message.
        if (r.falha != TFalhaExame::Gravacao && !r.mensagem.isEmpty())
            ShowAlert(r.mensagem, QStringLiteral("I"));
    }
}

// The map chosen depends only on how many results were stored: two load the double map module, one
// calls the axial map hook, and none does nothing.
void TfrmNovoExame::AbreMapas()
{
    std::vector<const TResultadoOlho*> gravados;
    for (const TResultadoOlho& r : resultados_) {
        if (r.gravado)
            gravados.push_back(&r);
    }
    if (gravados.size() == 2) {
        // The double map module: when it cannot be loaded nothing more happens.
        ShowAlert(QStringLiteral("\r\rAbrindo mapa duplo!"), QStringLiteral("S"));
        TBModuleLibrary duplo;
        const QString arquivo = Paths.DIRMAPAS + QStringLiteral("/Duplo.so");
        // The module is unloaded straight after a successful load. Whether or not it loads, the
        // dialog is accepted.
        if (duplo.Load(arquivo) != TBModuleLibrary::TLoadStatus::Loaded) {
            accept();
            return;
        }
        duplo.Unload();
        accept();
        return;
    }
    if (gravados.size() == 1) {
        ShowAlert(QStringLiteral("\r\rAbrindo mapa axial!"), QStringLiteral("S"));
        const int codExame = gravados.front()->codExame;
        // The dialog is accepted before the hook runs, so the axial map opens after this screen
        // has returned. The hook's boolean result is not used.
        accept();
        if (abreMapaAxial)
            abreMapaAxial(codPaciente_, codExame);
    }
}

void TfrmNovoExame::btnCancelarClick()
{
    // Only requests cancellation. Resetting the screen happens when Executa returns in
    // btnRealizarAutoClick.
    if (fluxo_)
        fluxo_->Cancela();
}

void TfrmNovoExame::sbtFecharClick()
{
    // Exit is ignored while a run is in progress, and otherwise closes only on a "sim" answer to
    // the confirmation.
    if (fluxo_)
        return;
    ShowAlert(QStringLiteral("\r\rDeseja sair do Exame ?\r"), QStringLiteral("C"));
    if (GetAlertResult() == QLatin1String("sim"))
        accept();
}

void TfrmNovoExame::keyPressEvent(QKeyEvent* e)
{
    // While running, Escape cancels the run. When idle, it accepts the dialog straight away
    // without the exit confirmation.
    if (e->key() == Qt::Key_Escape) {
        if (fluxo_)
            fluxo_->Cancela();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmNovoExame::reject()
{
    // A close request during a run becomes a cancel and the dialog stays open. When idle, the
    // dialog is rejected as usual.
    if (fluxo_) {
        fluxo_->Cancela();
        return;
    }
    QDialog::reject();
}

} // namespace kx
