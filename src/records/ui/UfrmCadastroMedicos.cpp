#include "UfrmCadastroMedicos.h"

#include "UBAlertService.h"
#include "UBScreenSupport.h"
#include "UDMedicos.h"
#include "UfrmDataModule.h"

#include <QColor>
#include <QFrame>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>

namespace kx {

// Paints the list's rows alternately by position: odd rows light blue-grey,
// even rows white, whatever order the rows are sorted in.
class TDoctorListColours : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::BackgroundRole && index.isValid())
            return index.row() % 2 ? QColor(242, 250, 252) : QColor(Qt::white);
        return QIdentityProxyModel::data(index, role);
    }
};

namespace {

const QString kSelecione = QStringLiteral("\r\r\rSelecione um Medico!");
const QString kConfirmaExclusao = QStringLiteral("\r\rDeseja excluir o médico ?");

QToolButton* menuButton(QWidget* parent, const char* name, const QString& text, const QIcon& icon, int top)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setIcon(icon);
    b->setIconSize(QSize(40, 40));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setGeometry(1020, top, 220, 80);
    return b;
}

QLabel* fieldLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(left, top, 70, 28);
    return l;
}

} // namespace

TfrmCadastroMedicos::TfrmCadastroMedicos(TDMPrincipal& dm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , dm_(dm)
{
    setObjectName(QStringLiteral("frmCadastroMedicos"));
    setWindowTitle(QStringLiteral("Médicos"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(1280, 800);
    doctors_ = new TDoctorListModel(this);
    colours_ = new TDoctorListColours(this);
    colours_->setSourceModel(doctors_);
    BuildLayout();
}

TfrmCadastroMedicos::~TfrmCadastroMedicos() = default;

void TfrmCadastroMedicos::BuildLayout()
{
    pnlTopo = new QFrame(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    pnlTopo->setAttribute(Qt::WA_StyledBackground);
    pnlTopo->setGeometry(0, 0, 1280, 85);

    lblTitulo = new QLabel(QStringLiteral("Médicos"), pnlTopo);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    lblTitulo->setGeometry(30, 0, 600, 85);

    btnSair = new QToolButton(pnlTopo);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setText(QStringLiteral("    Sair"));
    btnSair->setIcon(ScreenIcon(QStringLiteral("application-exit"), QStyle::SP_DialogCloseButton));
    btnSair->setIconSize(QSize(32, 32));
    btnSair->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnSair->setGeometry(1110, 20, 140, 46);

    sListMedicos = new QTableView(this);
    sListMedicos->setObjectName(QStringLiteral("sListMedicos"));
    sListMedicos->setGeometry(40, 115, 940, 645);
    sListMedicos->setModel(colours_);
    sListMedicos->setSelectionBehavior(QAbstractItemView::SelectRows);
    sListMedicos->setSelectionMode(QAbstractItemView::SingleSelection);
    sListMedicos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sListMedicos->setWordWrap(false);
    sListMedicos->verticalHeader()->hide();
    sListMedicos->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView* header = sListMedicos->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->resizeSection(0, 150);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    sListMedicos->setColumnHidden(2, true); // codMedico: kept for the row, never shown

    btnAddMedico = menuButton(this, "btnAddMedico", QStringLiteral("Cadastrar"),
                              ScreenIcon(QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder), 115);
    btnEdita = menuButton(this, "btnEdita", QStringLiteral("Editar"),
                          ScreenIcon(QStringLiteral("document-edit"), QStyle::SP_FileDialogDetailedView), 215);
    btnDeleta = menuButton(this, "btnDeleta", QStringLiteral("Excluir"),
                           ScreenIcon(QStringLiteral("edit-delete"), QStyle::SP_TrashIcon), 315);

    pnlCadastro = new QFrame(this);
    pnlCadastro->setObjectName(QStringLiteral("pnlCadastro"));
    pnlCadastro->setAttribute(Qt::WA_StyledBackground);
    pnlCadastro->setStyleSheet(QStringLiteral(
        "QFrame#pnlCadastro { background-color: #d5d8dd; border: 1px solid #6b727b; border-radius: 4px; }"));
    pnlCadastro->setGeometry((1280 - 473) / 2, (800 - 225) / 2, 473, 225);
    auto* titulo = new QLabel(QStringLiteral("Dados do Médico:"), pnlCadastro);
    titulo->setGeometry(16, 10, 400, 30);
    QFont bold = titulo->font();
    bold.setBold(true);
    titulo->setFont(bold);
    fieldLabel(pnlCadastro, QStringLiteral("CRM:"), 20, 55);
    sEdtCrm = new QLineEdit(pnlCadastro);
    sEdtCrm->setObjectName(QStringLiteral("sEdtCrm"));
    sEdtCrm->setGeometry(90, 55, 200, 30);
    sEdtCrm->setMaxLength(15); // the column's width
    fieldLabel(pnlCadastro, QStringLiteral("Nome:"), 20, 100);
    sEdtName = new QLineEdit(pnlCadastro);
    sEdtName->setObjectName(QStringLiteral("sEdtName"));
    sEdtName->setGeometry(90, 100, 360, 30);
    sEdtName->setMaxLength(50);
    sEdtName->setValidator(new TUpperCaseValidator(sEdtName));
    btnSalva = new QPushButton(QStringLiteral("Adicionar"), pnlCadastro);
    btnSalva->setObjectName(QStringLiteral("btnSalva"));
    btnSalva->setGeometry(222, 170, 110, 36);
    btnSalva->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancelar"), pnlCadastro);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(342, 170, 110, 36);
    btnCancel->setAutoDefault(false);
    pnlCadastro->hide();

    connect(btnSair, &QToolButton::clicked, this, &TfrmCadastroMedicos::btnSairClick);
    connect(btnAddMedico, &QToolButton::clicked, this, &TfrmCadastroMedicos::btnAddMedicoClick);
    connect(btnEdita, &QToolButton::clicked, this, &TfrmCadastroMedicos::btnEditaClick);
    connect(btnDeleta, &QToolButton::clicked, this, &TfrmCadastroMedicos::btnDeletaClick);
    connect(btnSalva, &QPushButton::clicked, this, &TfrmCadastroMedicos::btnSalvaClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCadastroMedicos::btnCancelClick);
    connect(sListMedicos, &QTableView::doubleClicked, this, &TfrmCadastroMedicos::btnEditaClick);
    connect(header, &QHeaderView::sectionClicked, this, &TfrmCadastroMedicos::sListMedicosColumnClick);
}

void TfrmCadastroMedicos::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmCadastroMedicos::FormShow()
{
    // Over the main menu's panel, which is where the whole program is drawn.
    const QRect panel = MainPanelGeometry();
    if (panel.isValid())
        move(panel.topLeft());
    else
        CentreOnPrimaryScreen(*this);
    Guarded([this] {
        UDMedicos::SetDoctorTableOpen(dm_, true);
        atualizaListViewMedicos();
    });
}

void TfrmCadastroMedicos::done(int result)
{
    // FormClose: the next opening from the menu creates a new window.
    Guarded([this] { UDMedicos::SetDoctorTableOpen(dm_, false); });
    QDialog::done(result);
}

void TfrmCadastroMedicos::atualizaListViewMedicos() { doctors_->Reload(dm_); }

int TfrmCadastroMedicos::SelectedRow() const
{
    const QModelIndexList rows = sListMedicos->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    return row < int(doctors_->Rows().size()) ? row : -1;
}

void TfrmCadastroMedicos::btnSairClick()
{
    Guarded([this] { UDMedicos::SetDoctorTableOpen(dm_, false); });
    close();
}

void TfrmCadastroMedicos::btnAddMedicoClick()
{
    mode_ = QStringLiteral("add");
    sEdtCrm->clear();
    sEdtName->clear();
    pnlCadastro->show();
    pnlCadastro->raise();
    sEdtCrm->setFocus();
}

void TfrmCadastroMedicos::btnEditaClick()
{
    const int row = SelectedRow();
    if (row < 0) {
        ShowAlert(kSelecione, QStringLiteral("S"));
        return;
    }
    const TDoctorRow& doctor = doctors_->Rows()[size_t(row)];
    mode_ = QStringLiteral("atualiza");
    pnlCadastro->show();
    pnlCadastro->raise();
    sEdtCrm->setText(doctor.crm);
    sEdtName->setText(doctor.nome);
    nome_ = doctor.nome;
    codigo_ = doctor.codigo;
    btnSalva->setText(QStringLiteral("Atualizar"));
    sEdtName->setFocus();
}

void TfrmCadastroMedicos::btnSalvaClick()
{
    Guarded([this] {
        const TDoctorMode mode = mode_ == QLatin1String("atualiza") ? TDoctorMode::Update : TDoctorMode::Add;
        const TDoctorSaveResult result = SaveDoctor(dm_, mode, codigo_, sEdtName->text(), sEdtCrm->text());
        if (result == TDoctorSaveResult::NameRequired) {
            ShowAlert(DoctorSaveMessage(result), QStringLiteral("S"));
            sEdtName->setFocus();
            return;
        }
        // Saved and committed: the panel goes before the list is read again,
        // so a failing reload cannot invite a second save of the same doctor.
        pnlCadastro->hide();
        if (result == TDoctorSaveResult::Updated)
            btnSalva->setText(QStringLiteral("Salvar"));
        atualizaListViewMedicos();
        ShowAlert(DoctorSaveMessage(result), QStringLiteral("S"));
    });
}

void TfrmCadastroMedicos::btnDeletaClick()
{
    Guarded([this] {
        const int row = SelectedRow();
        if (row < 0) {
            ShowAlert(kSelecione, QStringLiteral("S"));
            return;
        }
        const TDoctorRow doctor = doctors_->Rows()[size_t(row)];
        nome_ = doctor.nome;
        codigo_ = doctor.codigo;
        const QString refusal = DoctorDeleteRefusal(dm_, codigo_, nome_);
        if (!refusal.isEmpty()) {
            SetCloseInterval(4000);
            ShowAlert(refusal, QStringLiteral("S"));
            return;
        }
        ShowAlert(kConfirmaExclusao, QStringLiteral("C"));
        if (GetAlertResult() != QLatin1String("sim"))
            return;
        UDMedicos::DeleteDoctor(dm_, codigo_);
        UDMedicos::SetDoctorTableOpen(dm_, false);
        UDMedicos::SetDoctorTableOpen(dm_, true);
        atualizaListViewMedicos();
    });
}

void TfrmCadastroMedicos::btnCancelClick() { pnlCadastro->hide(); }

void TfrmCadastroMedicos::sListMedicosColumnClick(int column)
{
    // The selected doctor stays selected in the new order.
    const int row = SelectedRow();
    const int codigo = row >= 0 ? doctors_->Rows()[size_t(row)].codigo : 0;
    doctors_->ColumnClicked(column);
    if (row < 0)
        return;
    const auto& rows = doctors_->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].codigo == codigo) {
            sListMedicos->selectRow(int(i));
            break;
        }
    }
}

} // namespace kx
