#pragma once
// Patient registration: adds a patient or updates the one selected in the
// exam browser (name, record number, birth date) under the record-number
// policy of OPCOES/PRONT.
#include "UBCadastroPacientes.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace kx {

class TDMPrincipal;

class TfrmCadastroPacientes : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCadastroPacientes(TDMPrincipal& dm, QWidget* parent = nullptr);
    ~TfrmCadastroPacientes() override;

    // The opener's two ways in. Add: mode "Add", button "Salvar", the name
    // prefilled (the browser's search text), record number and date empty.
    void PrepareAdd(const QString& nome);
    // Update: mode "Atualiza", button "Atualizar", the fields of the current
    // row of IBQueryPacientes. False (nothing changed) when there is none.
    bool PrepareUpdate();

    const QString& Mode() const { return mode_; } // "Add" or "Atualiza"
    // True when the window was closed without saving.
    bool Cancelled() const { return cancelled_; }
    TRecordNumberPolicy Policy() const { return policy_; }
    // The birth date as the masked edit shows it, "  /  /    " when empty.
    QString BirthDateText() const;

    void done(int result) override;
    void reject() override;

    // Controls, named as on the screen.
    QLabel* lblTitulo = nullptr;
    QLineEdit* sEdtPront = nullptr;
    QLineEdit* sEdtName = nullptr;
    QLineEdit* edtData = nullptr;
    QLabel* lblerro = nullptr;
    QLabel* lblData = nullptr;
    QPushButton* btnSalva = nullptr;
    QPushButton* btnCancel = nullptr;

public Q_SLOTS:
    void sbtOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    void FormShow();
    void edtDataExit();

    TDMPrincipal& dm_;
    QString mode_ = QStringLiteral("Add");
    TRecordNumberPolicy policy_ = TRecordNumberPolicy::None;
    int codigo_ = 0;
    bool cancelled_ = false;
};

} // namespace kx
