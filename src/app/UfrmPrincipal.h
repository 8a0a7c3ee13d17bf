#pragma once
// Main window: the instrument's home screen and the start-up sequence.
#include "UBDatabaseCreation.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QTimer;

namespace kx {

class TCircularProgress;
class TfrmCadastroMedicos;

// What the main window needs from the rest of the program. Everything has a
// working default; tests replace the parts that would touch the machine.
struct TPrincipalServices {
    QString dataFolder;   // the installation's data folder
    QString iconFolder;   // pictures of the menu (share/kestrax/icons)
    // Opens the clinical database file and says why it failed, or what the
    // user should know although it opened. Empty until the records layer is
    // wired, which makes the database step report failure.
    std::function<TDatabaseOpening(const QString& databaseFile)> openDatabase;
    std::function<bool()> hasInternet;               // reachability check
    std::function<void(const QString&)> powerOff;    // runs the power-off command
    std::function<void(int)> wait;                   // pause that keeps the UI alive
};

class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
    explicit TfrmPrincipal(TPrincipalServices services, QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    // The start-up sequence; also run again after the tools screen closes.
    void StartUp();
    void ScanModules(const QString& folder);

    bool Started() const { return started_; }
    const QStringList& ModuleList() const;

    // Controls, named as on the screen.
    QWidget* pnlPrincipal = nullptr;
    QToolButton* btnBrowser = nullptr;
    QToolButton* btnDoctor = nullptr;
    QToolButton* btnTools = nullptr;
    QToolButton* btnDesligar = nullptr;
    QToolButton* btnSair = nullptr;
    QLabel* sLabel3 = nullptr;
    TCircularProgress* PreLoader = nullptr;
    QLabel* lblCarre = nullptr;
    QLabel* logoOrvane = nullptr;
    QLabel* imgInter = nullptr;
    QTimer* tmrAjustaRes = nullptr;

    // Index of the picture imgInter shows: 0 connected, 1 not, -1 none yet.
    int InternetPicture() const { return internetPicture_; }

public Q_SLOTS:
    void btnBrowserClick();
    void btnDoctorClick();
    void btnSairClick();
    void btnDesligarClick();
    void tmrAjustaResTimer();

protected:
    bool event(QEvent* e) override;

private:
    void FormCreate();
    void runStartUpGuarded();
    void BuildLayout();
    void ShowStep(const QString& text, const QString& percent);
    void Wait(int milliseconds);
    QIcon Picture(const QString& name) const;

    TPrincipalServices services_;
    QPointer<TfrmCadastroMedicos> frmCadastroMedicos_; // frees itself when it closes
    bool started_ = false;
    bool startUpRunning_ = false;
    bool shownOnce_ = false;
    int internetPicture_ = -1;
};

// Keeps processing window messages until at least the given time has passed.
void Wait(int milliseconds);

} // namespace kx
