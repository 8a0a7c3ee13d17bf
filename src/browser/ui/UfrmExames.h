#pragma once
// The exam browser: the working screen for patients and exams. It filters
// patients by doctor, searches them, lists their exams and the example
// exams, shows the selected exam, keeps its diagnosis and observations and
// deletes exams and patients. Everything it decides comes from UBExames.
#include "UBExames.h"
#include "UBMapHandOver.h"

#include <QDialog>
#include <QString>

class QAbstractItemDelegate;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace kx {

class TDMPrincipal;

class TfrmExames : public QDialog {
    Q_OBJECT
public:
    // iconFolder holds the screens' pictures (share/kestrax/icons).
    TfrmExames(TDMPrincipal& dm, QString iconFolder, QWidget* parent = nullptr);
    ~TfrmExames() override;

    void ListDoctors();
    void ShowDoctorAndPatient(const QString& patientName, const QString& doctorText);
    void ListPatients();
    void ListExams(int patientCode);
    bool SelectExamByCaption(const QString& examText);

    const TBExames& Logic() const { return logic_; }
    bool ExamplesMode() const { return examplesMode_; }

    // Controls, named as on the screen.
    QWidget* pnlTopo = nullptr;
    QComboBox* CBMedicos = nullptr;
    QLineEdit* edtBuscaPac = nullptr;
    QToolButton* btnLimpar = nullptr;
    QTableView* DBGridPacientes = nullptr;
    QWidget* pnlNavegador = nullptr;
    QToolButton* btnPrimeiro = nullptr;
    QToolButton* btnAnterior = nullptr;
    QToolButton* btnProximo = nullptr;
    QToolButton* btnUltimo = nullptr;
    QListWidget* slistExemp = nullptr;
    QListWidget* lswPrincipal = nullptr;
    QPushButton* btnNovoExame = nullptr;
    QPushButton* btnExcluirExame = nullptr;
    QPushButton* btnLaudo = nullptr;
    QPushButton* btnDoctor = nullptr;   // "Adicionar"
    QPushButton* sButton3 = nullptr;    // "Editar"
    QPushButton* sButton4 = nullptr;    // "Excluir"
    QPushButton* btnExemplo = nullptr;  // "Exemplos"
    QPushButton* btnSair = nullptr;
    // Map buttons, top to bottom.
    QPushButton* btnAberrometria = nullptr;
    QPushButton* btnAxial = nullptr;
    QPushButton* btnDiferencial = nullptr;
    QPushButton* btnDuplo = nullptr;
    QPushButton* btnElevacao = nullptr;
    QPushButton* btnLenteEscleral = nullptr;
    QPushButton* btnLenteContato = nullptr;
    QPushButton* btnMultiMapas = nullptr;
    QPushButton* btnRefrativo = nullptr;
    QPushButton* btnTangencial = nullptr;
    QPushButton* btnSimulens = nullptr;
    QPushButton* btnDiagObs = nullptr;
    QWidget* pnlInfoExame = nullptr;
    QLabel* lblProntuario = nullptr;
    QLabel* lblPaciente = nullptr;
    QLabel* lblOlho = nullptr;
    QLabel* lblDataHora = nullptr;
    QLabel* lblIndice = nullptr;
    QLabel* lblUltimoExame = nullptr;
    QLabel* lblTotalExames = nullptr;
    QLabel* lblResponsavel = nullptr;
    QLabel* imgPreview = nullptr;
    QWidget* pnlDiag = nullptr;
    QTabWidget* pgcDiag = nullptr;
    QPlainTextEdit* memDiag = nullptr;
    QPlainTextEdit* memObs = nullptr;
    QPushButton* btnEditDiag = nullptr;
    QPushButton* btnGravaDiag = nullptr;
    QPushButton* btnEditObs = nullptr;
    QPushButton* btnGravaObs = nullptr;
    // Hides the wait form once a map module's window is up (one shot, 1 s).
    QTimer* TimerAguarde = nullptr;

    // The map buttons in their order.
    QList<QPushButton*> MapButtons() const;

    // Draws the exam list's rows (the screen takes it over). A drawing that
    // fails is reported once per filling of the list and the row stays blank.
    void SetExamRowDrawer(QAbstractItemDelegate* drawer);

    // What a button waiting for its screen says.
    static QString NotAvailableText();

public Q_SLOTS:
    void CBMedicosChange(int index);
    void edtBuscaPacChange(const QString& text);
    void btnLimparClick();
    void lswPrincipalSelect();
    void slistExempSelect();
    void btnExemploClick(bool pressed);
    void btnExcluirExameClick();
    void btnNovoExameClick();
    void btnLaudoClick();
    void btnDoctorClick();
    void sButton3Click();
    void sButton4Click();
    void btnDiagObsClick(bool pressed);
    void btnEditDiagClick();
    void btnEditObsClick();
    void btnGravaDiagClick();
    void btnGravaObsClick();
    void btnNotAvailableClick();
    // Axial, Tangencial, Refrativo and Elevação: the module of the button.
    void btnMapaClick(const QString& moduleFile);
    void btnSairClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void BuildLayout();
    QIcon Picture(const QString& name) const;
    void SyncGrid();
    void PatientChanged();
    void PatientClicked();
    bool GridWheel(int angleDelta);
    bool GridDrag(QEvent* event);
    void UpdateExamPanel(bool filled);
    void ApplyButtons();
    void ShowPreview();
    void SaveMemo(bool diagnosis);
    void ShowInfoPanel();
    void DrawingFailed();
    void MoveDiagPanel(const QPoint& place);
    QString FilterText() const;

    TDMPrincipal& dm_;
    TBExames logic_;
    TBMapHandOver handOver_;
    QString iconFolder_;
    int patientCode_ = 0;
    QString patientName_;
    QString activeDoctor_;
    QString activePatient_;
    QString examText_;
    int examIndex_ = -1;
    TExamInfo exam_;
    bool examFound_ = false;
    bool doctorIsFilter_ = false;
    bool examplesMode_ = false;
    bool syncing_ = false;
    bool saved_ = false;
    // Patient grid: the row under the pointer while the left button drags
    // (-1 when none), and wheel turns not yet a whole notch.
    int dragRow_ = -1;
    bool dragging_ = false;
    int wheelRest_ = 0;
    class TGuardedRowDrawer* examDrawer_ = nullptr;
    bool drawErrorShown_ = false;
};

} // namespace kx
