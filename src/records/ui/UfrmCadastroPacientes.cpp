#include "UfrmCadastroPacientes.h"

#include "UBAlertService.h"
#include "UBGlobals.h"
#include "UBPatientSearch.h"
#include "UBScreenSupport.h"
#include "UfrmDataModule.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <cmath>

namespace kx {

namespace {

constexpr QChar kMaskBlank = QLatin1Char('_');

QLabel* fieldLabel(QWidget* parent, const QString& text, int top)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(20, top, 105, 30);
    return l;
}

QLabel* errorLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(left, top, 240, 30);
    l->setStyleSheet(QStringLiteral("color: #d01010; font-weight: bold;"));
    l->hide();
    return l;
}

} // namespace

TfrmCadastroPacientes::TfrmCadastroPacientes(TDMPrincipal& dm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , dm_(dm)
{
    setObjectName(QStringLiteral("frmCadastroPacientes"));
    setWindowTitle(QStringLiteral("Dados do Paciente:"));
    setFixedSize(608, 268);
    setModal(true);
    BuildLayout();
}

TfrmCadastroPacientes::~TfrmCadastroPacientes() = default;

void TfrmCadastroPacientes::BuildLayout()
{
    setStyleSheet(QStringLiteral("QDialog#frmCadastroPacientes { border: 2px solid #23272e; }"));

    lblTitulo = new QLabel(QStringLiteral("Dados do Paciente:"), this);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    lblTitulo->setGeometry(20, 12, 400, 30);
    QFont bold = lblTitulo->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    lblTitulo->setFont(bold);

    fieldLabel(this, QStringLiteral("Prontuário:"), 60);
    sEdtPront = new QLineEdit(this);
    sEdtPront->setObjectName(QStringLiteral("sEdtPront"));
    sEdtPront->setGeometry(130, 60, 200, 30);
    sEdtPront->setMaxLength(15); // the column's width
    sEdtPront->setValidator(new TUpperCaseValidator(sEdtPront));
    lblerro = errorLabel(this, "lblerro", QStringLiteral("Prontuário ja cadastrado"), 345, 60);

    fieldLabel(this, QStringLiteral("Nome:"), 105);
    sEdtName = new QLineEdit(this);
    sEdtName->setObjectName(QStringLiteral("sEdtName"));
    sEdtName->setGeometry(130, 105, 455, 30);
    sEdtName->setMaxLength(50);
    sEdtName->setValidator(new TUpperCaseValidator(sEdtName));

    fieldLabel(this, QStringLiteral("Nascimento:"), 150);
    edtData = new QLineEdit(this);
    edtData->setObjectName(QStringLiteral("edtData"));
    edtData->setGeometry(130, 150, 120, 30);
    // Day, month, year; the separators stay in the text.
    edtData->setInputMask(QStringLiteral("00/00/0000;") + kMaskBlank);
    lblData = errorLabel(this, "lblData", QStringLiteral("Data inválida"), 265, 150);

    btnSalva = new QPushButton(QStringLiteral("Adicionar"), this);
    btnSalva->setObjectName(QStringLiteral("btnSalva"));
    btnSalva->setGeometry(355, 212, 110, 36);
    btnSalva->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(475, 212, 110, 36);
    btnCancel->setAutoDefault(false);

    setTabOrder(sEdtPront, sEdtName);
    setTabOrder(sEdtName, edtData);
    setTabOrder(edtData, btnSalva);
    setTabOrder(btnSalva, btnCancel);

    sEdtPront->installEventFilter(this);
    lblerro->installEventFilter(this);
    edtData->installEventFilter(this);
    connect(edtData, &QLineEdit::textChanged, lblData, &QLabel::hide); // edtDataChange
    connect(btnSalva, &QPushButton::clicked, this, &TfrmCadastroPacientes::sbtOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCadastroPacientes::btnCancelClick);
}

QString TfrmCadastroPacientes::BirthDateText() const
{
    QString text = edtData->displayText();
    text.replace(kMaskBlank, QLatin1Char(' '));
    return text;
}

void TfrmCadastroPacientes::PrepareAdd(const QString& nome)
{
    mode_ = QStringLiteral("Add");
    codigo_ = 0;
    btnSalva->setText(QStringLiteral("Salvar"));
    sEdtName->setText(nome);
    sEdtPront->clear();
    edtData->clear();
}

bool TfrmCadastroPacientes::PrepareUpdate()
{
    const TCurrentPatient patient = CurrentPatient(dm_.IBQueryPacientes);
    if (patient.codigo == 0)
        return false;
    mode_ = QStringLiteral("Atualiza");
    codigo_ = patient.codigo;
    btnSalva->setText(QStringLiteral("Atualizar"));
    sEdtName->setText(patient.form.nome);
    sEdtPront->setText(patient.form.rg);
    edtData->setText(patient.form.dataNascimento);
    return true;
}

void TfrmCadastroPacientes::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmCadastroPacientes::FormShow()
{
    policy_ = RecordNumberPolicy(Infos.PRONT);
    lblData->hide();
    // 150 pixels below the top of the main menu's panel, centred on it.
    const QRect panel = MainPanelGeometry();
    if (panel.isValid()) {
        const int left = int(std::lround(panel.width() / 2.0)) + panel.left() - int(std::lround(width() / 2.0));
        move(left, panel.top() + 150);
    } else {
        CentreOnPrimaryScreen(*this);
    }
    cancelled_ = false;
    sEdtPront->setEnabled(true);
    btnSalva->setEnabled(true);
    if (!RecordNumberEditable(policy_)) {
        sEdtPront->setEnabled(false);
        if (mode_ == QLatin1String("Add")) {
            bool offered = false;
            Guarded([&] {
                sEdtPront->setText(OfferedRecordNumber(dm_, policy_, TPatientMode::Add, QString()));
                offered = true;
            });
            // Without its automatic number a patient must not be added.
            btnSalva->setEnabled(offered);
        }
    }
    sEdtName->setFocus();
}

void TfrmCadastroPacientes::sbtOkClick()
{
    lblerro->hide();
    lblData->hide();
    Guarded([this] {
        const TPatientMode mode = mode_ == QLatin1String("Atualiza") ? TPatientMode::Update : TPatientMode::Add;
        const TPatientForm form{sEdtName->text(), sEdtPront->text(), BirthDateText()};
        const TPatientSaveResult result = SavePatient(dm_, mode, policy_, form, codigo_, QDate::currentDate());
        switch (result) {
        case TPatientSaveResult::InvalidDate:
            lblData->show();
            return;
        case TPatientSaveResult::RecordNumberUsed:
            sEdtPront->setFocus();
            lblerro->show();
            return;
        case TPatientSaveResult::NameRequired:
            ShowAlert(PatientSaveMessage(result), QStringLiteral("S"));
            return;
        case TPatientSaveResult::Added:
        case TPatientSaveResult::Updated:
            // The commit has already reopened IBQueryPacientes and
            // IBPacientes, so the browser's list shows the change.
            ShowAlert(PatientSaveMessage(result), QStringLiteral("S"));
            cancelled_ = false;
            accept();
            return;
        }
    });
}

void TfrmCadastroPacientes::btnCancelClick() { reject(); }

void TfrmCadastroPacientes::reject()
{
    // Every way out without saving is a cancel (the Escape key too).
    sEdtPront->clear();
    sEdtName->clear();
    edtData->clear();
    cancelled_ = true;
    QDialog::reject();
}

void TfrmCadastroPacientes::done(int result)
{
    lblerro->hide();
    btnSalva->setEnabled(true);
    QDialog::done(result);
}

void TfrmCadastroPacientes::edtDataExit()
{
    if (!IsValidBirthDate(BirthDateText()))
        lblData->show();
}

bool TfrmCadastroPacientes::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && (watched == sEdtPront || watched == lblerro))
        lblerro->hide();
    else if (event->type() == QEvent::FocusOut && watched == edtData)
        edtDataExit();
    return QDialog::eventFilter(watched, event);
}

} // namespace kx
