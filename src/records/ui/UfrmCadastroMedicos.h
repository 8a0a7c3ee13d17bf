#pragma once
// Doctor registration: the doctor list, and adding, editing and deleting a
// doctor. Opened modally from the main menu; frees itself when it closes.
#include "UBCadastroMedicos.h"

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;
class QShowEvent;

namespace kx {

class TDMPrincipal;
class TDoctorListColours;

class TfrmCadastroMedicos : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCadastroMedicos(TDMPrincipal& dm, QWidget* parent = nullptr);
    ~TfrmCadastroMedicos() override;

    // The list's rows, in the order shown.
    const TDoctorListModel& Doctors() const { return *doctors_; }
    // "add" or "atualiza".
    const QString& Mode() const { return mode_; }

    void done(int result) override;

    // Controls, named as on the screen.
    QFrame* pnlTopo = nullptr;
    QLabel* lblTitulo = nullptr;
    QToolButton* btnSair = nullptr;
    QTableView* sListMedicos = nullptr;
    QToolButton* btnAddMedico = nullptr;
    QToolButton* btnEdita = nullptr;
    QToolButton* btnDeleta = nullptr;
    QFrame* pnlCadastro = nullptr;
    QLineEdit* sEdtCrm = nullptr;
    QLineEdit* sEdtName = nullptr;
    QPushButton* btnSalva = nullptr;
    QPushButton* btnCancel = nullptr;

public Q_SLOTS:
    void btnSairClick();
    void btnAddMedicoClick();
    void btnEditaClick();
    void btnDeletaClick();
    void btnSalvaClick();
    void btnCancelClick();
    void sListMedicosColumnClick(int column);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void FormShow();
    void atualizaListViewMedicos();
    // Row of the list's selection; -1 when nothing is selected.
    int SelectedRow() const;

    TDMPrincipal& dm_;
    TDoctorListModel* doctors_ = nullptr;
    TDoctorListColours* colours_ = nullptr;
    QString mode_ = QStringLiteral("add");
    int codigo_ = 0;
    QString nome_;
};

} // namespace kx
