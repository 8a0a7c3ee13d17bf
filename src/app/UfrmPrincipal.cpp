/*
 * Builds the fixed 1280×800 home screen and runs the start-up sequence the first time the window
 * is shown or activated. The constructor fills any unset services with defaults, lays out the
 * controls disabled, rewrites the process's regional formats and starts a timer that keeps the
 * panel centred. StartUp goes through settings, database opening, module scanning and the
 * processing-module check, reporting each step on the ring and label between paced waits. It
 * enables the menu only when every step succeeds. The button slots open the exams and doctors
 * dialogs on the shared database module, close the window, or run the power-off command after
 * confirmation.
 */
#include "UfrmPrincipal.h"

#include "UBAlertService.h"
#include "UBCircularProgress.h"
#include "UBErrorDisplay.h"
#include "UBGlobals.h"
#include "UBModuleScanner.h"
#include "UBPowerOff.h"
#include "UBQuitRequest.h"
#include "UBReachability.h"
#include "UBRegConfig.h"
#include "UBStyle.h"
#include "UDMedicos.h"
#include "UfrmCadastroMedicos.h"
#include "UfrmExames.h"
#include "UfrmDataModule.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kx {

// Alternates event processing, bounded by the time left, with sleeps of at most 5 ms. A 100 ms
// wait therefore keeps repainting and answering input throughout, and it returns early once a quit
// has been requested.
void Wait(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // A quit request ends the pause so the event loop can do the quitting.
    while (clock.elapsed() < milliseconds && !QuitRequested()) {
        const int left = milliseconds - static_cast<int>(clock.elapsed());
        // At least 1 ms, so a wait that has almost elapsed still gets one pass over pending
        // events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, left));
        if (clock.elapsed() < milliseconds)
            QThread::msleep(static_cast<unsigned long>(std::min(5, std::max(0, left))));
    }
}

TfrmPrincipal::TfrmPrincipal(TPrincipalServices services, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint)
    , services_(std::move(services))
{
    // Each service left empty gets its default, so callers and tests supply only the parts they
    // replace.
    if (!services_.hasInternet)
        services_.hasInternet = [] { return HasInternetConnection(); };
    if (!services_.powerOff)
        services_.powerOff = RunPowerOffCommand;
    if (!services_.wait)
        services_.wait = kx::Wait;
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("KESTRAX"));
    resize(1280, 800);
    // Layout comes first because FormCreate starts the timer that BuildLayout creates.
    BuildLayout();
    FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() = default;

const QStringList& TfrmPrincipal::ModuleList() const { return kx::ModuleList; }

// Looks up name.svg in the icon folder. A missing file gives an empty icon, and the button still
// shows its text.
QIcon TfrmPrincipal::Picture(const QString& name) const
{
    const QString path = QDir(services_.iconFolder).filePath(name + QStringLiteral(".svg"));
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

void TfrmPrincipal::BuildLayout()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xc0, 0xc0, 0xc0)); // silver
    setPalette(pal);

    // The panel keeps its design size whatever the window's size; tmrAjustaResTimer recentres it.
    pnlPrincipal = new QWidget(this);
    pnlPrincipal->setObjectName(QStringLiteral("pnlPrincipal"));
    pnlPrincipal->setFixedSize(1280, 800);

    auto* topBar = new QFrame(pnlPrincipal);
    topBar->setObjectName(QStringLiteral("pnlTopo"));
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setGeometry(0, 0, 1280, 85);
    topBar->setAutoFillBackground(true);
    QPalette topPal = topBar->palette();
    topPal.setColor(QPalette::Window, QColor(0x26, 0x2b, 0x33));
    topBar->setPalette(topPal);

    sLabel3 = new QLabel(QStringLiteral("Kestra"), topBar);
    sLabel3->setObjectName(QStringLiteral("sLabel3"));
    sLabel3->setGeometry(30, 0, 600, 85);
    QFont titleFont = sLabel3->font();
    titleFont.setPointSize(28);
    titleFont.setBold(true);
    sLabel3->setFont(titleFont);
    sLabel3->setStyleSheet(QStringLiteral("color: #f0f0f0;"));

    btnSair = new QToolButton(topBar);
    btnSair->setText(QStringLiteral("    Sair"));
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setGeometry(1110, 20, 140, 46);
    btnSair->setIcon(Picture(QStringLiteral("sair")));
    btnSair->setIconSize(QSize(32, 32));
    btnSair->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Hidden until StartUp completes, and after that shown only when the settings ask for it.
    btnSair->setVisible(false);

    imgInter = new QLabel(topBar);
    imgInter->setObjectName(QStringLiteral("imgInter"));
    imgInter->setGeometry(1050, 22, 40, 40);
    imgInter->setVisible(false);

    // Every menu button starts disabled; StartUp enables them only at the end of a complete
    // start-up.
    auto makeButton = [this](const QString& name, const QString& text, const QString& icon, int left) {
        auto* b = new QToolButton(pnlPrincipal);
        b->setText(text);
        b->setObjectName(name);
        b->setGeometry(left, 330, 170, 140);
        b->setIcon(Picture(icon));
        b->setIconSize(QSize(72, 72));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setEnabled(false);
        return b;
    };
    // Four buttons of 170 centred across 1280 with 60 between them.
    btnBrowser = makeButton(QStringLiteral("btnBrowser"), QStringLiteral("Exames"), QStringLiteral("exam"), 215);
    btnBrowser->setToolTip(QStringLiteral("Tela de Exames"));
    btnDoctor = makeButton(QStringLiteral("btnDoctor"), QStringLiteral("Médicos"), QStringLiteral("doctor"), 445);
    btnTools = makeButton(QStringLiteral("btnTools"), QStringLiteral("Configuração"), QStringLiteral("opcoes"), 675);
    btnDesligar = makeButton(QStringLiteral("btnDesligar"), QStringLiteral("Desligar"),
                             QStringLiteral("botao-de-desligar (1)"), 905);
    btnSair->setEnabled(false);

    // The ring and the logo share one rectangle: StartUp hides the ring and label and shows the
    // logo in their place.
    PreLoader = new TCircularProgress(pnlPrincipal);
    PreLoader->setObjectName(QStringLiteral("PreLoader"));
    PreLoader->setGeometry(565, 520, 150, 150);

    lblCarre = new QLabel(QStringLiteral("Carregando Módulos"), pnlPrincipal);
    lblCarre->setObjectName(QStringLiteral("lblCarre"));
    lblCarre->setAlignment(Qt::AlignCenter);
    lblCarre->setGeometry((1280 - 357) / 2, 680, 357, 30);

    logoOrvane = new QLabel(pnlPrincipal);
    logoOrvane->setObjectName(QStringLiteral("logoOrvane"));
    logoOrvane->setAlignment(Qt::AlignCenter);
    logoOrvane->setGeometry(565, 520, 150, 150);
    logoOrvane->setPixmap(Picture(QStringLiteral("logo")).pixmap(128, 128));
    logoOrvane->setVisible(false);

    tmrAjustaRes = new QTimer(this);
    tmrAjustaRes->setObjectName(QStringLiteral("tmrAjustaRes"));
    // Fires every 100 ms for the window's lifetime. The handler moves the panel only when its
    // position is wrong.
    tmrAjustaRes->setInterval(100);

    connect(btnBrowser, &QToolButton::clicked, this, &TfrmPrincipal::btnBrowserClick);
    connect(btnDoctor, &QToolButton::clicked, this, &TfrmPrincipal::btnDoctorClick);
    connect(btnSair, &QToolButton::clicked, this, &TfrmPrincipal::btnSairClick);
    connect(btnDesligar, &QToolButton::clicked, this, &TfrmPrincipal::btnDesligarClick);
    connect(tmrAjustaRes, &QTimer::timeout, this, &TfrmPrincipal::tmrAjustaResTimer);
}

void TfrmPrincipal::FormCreate()
{
    // Cleared so that the first activation runs StartUp.
    started_ = false;
    // The process's own formats; settings and data files rely on "." as the
    // decimal separator whatever the user's locale says.
    TBRegConfig reg;
    reg.ReadRegional();
    reg.SetRegional(QStringLiteral("."), QStringLiteral("dd/MM/yyyy"), QStringLiteral(","),
                    QStringLiteral("HH:mm:ss"), QString(), QString());
    reg.WriteRegional();
    // Started here, after the layout exists, and never stopped.
    tmrAjustaRes->start();
}

bool TfrmPrincipal::event(QEvent* e)
{
    // The application becoming active runs the start-up while it has not
    // completed. A kiosk session without a window manager may never activate
    // the window, so the first showing counts as the first activation.
    if ((e->type() == QEvent::WindowActivate || (e->type() == QEvent::Show && !shownOnce_)) && !started_) {
        // Set on either trigger, so later Show events alone do not queue start-up again;
        // activations still can while started_ is false.
        shownOnce_ = true;
        // Queued: the start-up pauses process events, and running it inside
        // the event handler would nest activations.
        QTimer::singleShot(0, this, [this] {
            // Checked again when the queued call runs. Several activations may have queued calls,
            // and StartUp's own waits process events, so only a call that finds start-up neither
            // done nor running goes ahead.
            if (!started_ && !startUpRunning_)
                runStartUpGuarded();
        });
    }
    return QWidget::event(e);
}

// Turns any exception out of StartUp into the error display. startUpRunning_ is cleared on both
// paths, so a later activation can retry as long as started_ is still false.
void TfrmPrincipal::runStartUpGuarded()
{
    startUpRunning_ = true;
    try {
        StartUp();
    } catch (...) {
        startUpRunning_ = false;
        ShowException(std::current_exception());
        return;
    }
    startUpRunning_ = false;
}

void TfrmPrincipal::ShowStep(const QString& text, const QString& percent)
{
    lblCarre->setText(text);
    // The percent travels as text: the ring shows it verbatim and parses it for the arc.
    PreLoader->SetProgress(percent);
}

// Goes through the service so tests can replace the pause; by default it is the free Wait above.
void TfrmPrincipal::Wait(int milliseconds) { services_.wait(milliseconds); }

void TfrmPrincipal::StartUp()
{
    // 1-5: settings. A conversion error leaves here at once and the menu stays
    // disabled; the next activation tries again.
    LoadStartUpSettings(services_.dataFolder);

    // repaint rather than update, so the window is drawn at once, before the slower steps run.
    repaint();
    // A failure in the middle steps is kept here and rethrown only after the backup step is shown,
    // so the ring still reaches 90 before the error appears.
    std::exception_ptr failure;
    try {
        ShowStep(QStringLiteral("Verificando a integridade do banco de dados"), QStringLiteral("10"));
        Wait(100);
        // A quit requested during the pause skips the rest, and the menu stays disabled.
        if (QuitRequested())
            return;
        const QString databaseFile = Paths.BANCODADOS + QStringLiteral("/DATABASE.GDB");
        // With no openDatabase service a default TDatabaseOpening is used, which this step reports
        // as a failed opening.
        const TDatabaseOpening opening = services_.openDatabase ? services_.openDatabase(databaseFile) : TDatabaseOpening{};
        // A failed opening only raises an alert; start-up carries on and can still complete.
        if (!opening.opened) {
            // The engine's reason after the documented text: a missing file
            // and a refused password need different help.
            const QString reason = opening.failure.trimmed();
            ShowAlert(QStringLiteral("\r\rErro no Banco de Dados!") + (reason.isEmpty() ? QString() : QStringLiteral("\r") + reason),
                      QStringLiteral("A"));
        } else if (!opening.notice.isEmpty()) {
            ShowAlert(opening.notice, QStringLiteral("A"));
        }

        ShowStep(QStringLiteral("Iniciando o banco de dados."), QStringLiteral("20"));

        ShowStep(QStringLiteral("Localizando os módulos instalados."), QStringLiteral("50"));
        Wait(200);
        // Without a module folder the scan is skipped and the module list keeps whatever it held.
        if (QFileInfo(Paths.DIRMAPAS).isDir())
            ScanModules(Paths.DIRMAPAS);

        ShowStep(QStringLiteral("Iniciando os módulos instalados."), QStringLiteral("75"));
        Wait(200);
        // Without its processing module no exam can be taken: say so now,
        // not at the first capture; the rest of the program still works.
        if (ReadProcessingModuleInfo(Paths.PROCESSAMENTO).isEmpty())
            ShowAlert(QStringLiteral("\r\rMódulo de processamento ausente ou inválido:\r%1").arg(Paths.PROCESSAMENTO),
                      QStringLiteral("A"));
        const bool online = services_.hasInternet();
        // 0 means connected and 1 means not; the value stays -1 until this step runs.
        internetPicture_ = online ? 0 : 1;
        imgInter->setPixmap(Picture(online ? QStringLiteral("wi-fi (1)") : QStringLiteral("wi-fi")).pixmap(40, 40));
        imgInter->setToolTip(online ? QStringLiteral("Conectado à internet") : QStringLiteral("Sem conexão com a internet"));
        imgInter->setVisible(true);

        // From here on, activations no longer rerun start-up, even though the buttons are only
        // enabled further down.
        started_ = true;
        Wait(100);
    } catch (...) {
        failure = std::current_exception();
    }

    ShowStep(QStringLiteral("Verificando Backup."), QStringLiteral("90"));
    Wait(200);

    // Handed to runStartUpGuarded for display. If the failure came before started_ was set, the
    // next activation tries again.
    if (failure)
        std::rethrow_exception(failure);

    ShowStep(QStringLiteral("Sistema Carregado com Sucesso."), QStringLiteral("100"));
    Wait(1000);
    // A quit during the final pause leaves every button disabled.
    if (QuitRequested())
        return;
    PreLoader->setVisible(false);
    lblCarre->setVisible(false);
    logoOrvane->setVisible(true);
    // Sair is enabled with the others but stays hidden unless BOTAOSAIR is 1.
    for (QToolButton* b : {btnBrowser, btnDoctor, btnTools, btnSair, btnDesligar})
        b->setEnabled(true);
    btnSair->setVisible(Infos.BOTAOSAIR == 1);
    qInfo("kestrax: ready");
}

void TfrmPrincipal::ScanModules(const QString& folder)
{
    // Replaces the shared list that ModuleList returns.
    kx::ModuleList = kx::ScanModules(folder);
}

namespace {

// The process-wide database module the records screens work on.
TDMPrincipal& Database()
{
    // Throws instead of returning null, so the catch in each button slot shows the message.
    if (TDMPrincipal* dm = DMPrincipal())
        return *dm;
    throw Error(QStringLiteral("\r\rO banco de dados não está conectado."));
}

} // namespace

void TfrmPrincipal::btnBrowserClick()
{
    try {
        // Every exam names its doctor: no browsing before one is registered.
        if (UDMedicos::CountDoctors(Database()) == 0) {
            ShowAlert(QStringLiteral("\r\rCadastre um médico!"), QStringLiteral("A"));
            return;
        }
        // Runs modally on its own event loop and is destroyed when this scope ends.
        TfrmExames browser(Database(), services_.iconFolder, this);
        CentreOnScreen(browser);
        browser.exec();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

void TfrmPrincipal::btnDoctorClick()
{
    try {
        // Created once and reused. If the dialog frees itself, the QPointer becomes null and the
        // next click builds a new one.
        if (!frmCadastroMedicos_)
            frmCadastroMedicos_ = new TfrmCadastroMedicos(Database(), this);
        frmCadastroMedicos_->exec();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

void TfrmPrincipal::btnSairClick() { close(); }

void TfrmPrincipal::btnDesligarClick()
{
    ShowAlert(QStringLiteral("\r\rDeseja desligar o equipamento?"), QStringLiteral("C"));
    // Only the exact answer "sim" goes ahead; any other answer leaves the machine running.
    if (GetAlertResult() != QLatin1String("sim"))
        return;
    services_.powerOff(Plataforma.COMANDODESLIGAR);
}

// Centres the fixed panel, with halves rounded away from zero. In a 1366×768 window the panel
// lands at left 43 and top -16; a width of 1281 gives left 1. The panel moves only when its
// position differs, so most timer ticks do nothing.
void TfrmPrincipal::tmrAjustaResTimer()
{
    const int top = static_cast<int>(std::lround((height() - pnlPrincipal->height()) / 2.0));
    const int left = static_cast<int>(std::lround((width() - pnlPrincipal->width()) / 2.0));
    if (pnlPrincipal->pos() != QPoint(left, top))
        pnlPrincipal->move(left, top);
}

} // namespace kx
