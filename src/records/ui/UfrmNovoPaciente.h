#pragma once
// Patient search: finds registered patients by the beginning of the name
// while the user types and hands the choice to the exam browser. Frees
// itself when it closes.
#include <QDialog>
#include <QModelIndex>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QShowEvent;

namespace kx {

class TDMPrincipal;
class TSearchGridColumns;

class TfrmNovoPaciente : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNovoPaciente(TDMPrincipal& dm, QWidget* parent = nullptr);
    ~TfrmNovoPaciente() override;

    // Controls, named as on the screen.
    QLabel* lblNomePac = nullptr;
    QLineEdit* edtNomePac = nullptr;
    QLabel* lblPacientes = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* btnContinuar = nullptr;
    QPushButton* sButton1 = nullptr; // "Cancelar"

Q_SIGNALS:
    // A patient was chosen: the browser lists every doctor's patients and
    // moves to the first whose name begins with nome.
    void PatientChosen(const QString& nome);
    // Sent after PatientChosen when OPCOES/AUTOEXAME is on: the browser
    // starts a new exam for the chosen patient.
    void NewExamRequested();

public Q_SLOTS:
    void edtNomePacKeyUp();
    void DBGrid1CellClick(const QModelIndex& index);
    void DBGrid1DblClick();
    void sButton1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void Search(const QString& typed);
    void ApplyColumnWidths();

    TDMPrincipal& dm_;
    TSearchGridColumns* columns_ = nullptr;
};

} // namespace kx
