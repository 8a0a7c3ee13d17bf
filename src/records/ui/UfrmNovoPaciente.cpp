#include "UfrmNovoPaciente.h"

#include "UBGlobals.h"
#include "UBPatientSearch.h"
#include "UBScreenSupport.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>

namespace kx {

// The grid's titles and alignment over the search result's columns.
class TSearchGridColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        const QVariant source = QIdentityProxyModel::headerData(section, orientation, role);
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return source;
        const QString name = source.toString().toUpper();
        if (name == QLatin1String("CODIGO"))
            return QStringLiteral("ID");
        if (name == QLatin1String("TOTALEXAMES"))
            return QStringLiteral("QTD EXAMES");
        return name;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::TextAlignmentRole && index.isValid()
            && sourceModel()->headerData(index.column(), Qt::Horizontal).toString().toUpper() == QLatin1String("RG"))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QIdentityProxyModel::data(index, role);
    }
};

TfrmNovoPaciente::TfrmNovoPaciente(TDMPrincipal& dm, QWidget* parent)
    : QDialog(parent)
    , dm_(dm)
{
    setObjectName(QStringLiteral("frmNovoPaciente"));
    setWindowTitle(QStringLiteral("Cadastro de Paciente"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(568, 282);
    setModal(true);
    columns_ = new TSearchGridColumns(this);
    columns_->setSourceModel(&dm_.IBQueryBuscaPac);
    BuildLayout();
}

TfrmNovoPaciente::~TfrmNovoPaciente() = default;

void TfrmNovoPaciente::BuildLayout()
{
    lblNomePac = new QLabel(QStringLiteral("Nome do Paciente:"), this);
    lblNomePac->setGeometry(12, 8, 300, 22);
    edtNomePac = new QLineEdit(this);
    edtNomePac->setObjectName(QStringLiteral("edtNomePac"));
    edtNomePac->setGeometry(12, 30, 544, 30);
    edtNomePac->setMaxLength(50);

    lblPacientes = new QLabel(QStringLiteral("Pacientes já cadastrados:"), this);
    lblPacientes->setGeometry(12, 66, 300, 22);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(12, 88, 544, 144);
    DBGrid1->setModel(columns_);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->verticalHeader()->setDefaultSectionSize(24);
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    btnContinuar = new QPushButton(QStringLiteral("Continuar"), this);
    btnContinuar->setObjectName(QStringLiteral("btnContinuar"));
    btnContinuar->setGeometry(326, 240, 110, 32);
    btnContinuar->setAutoDefault(false);
    sButton1 = new QPushButton(QStringLiteral("Cancelar"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setGeometry(446, 240, 110, 32);
    sButton1->setAutoDefault(false);

    connect(edtNomePac, &QLineEdit::textEdited, this, &TfrmNovoPaciente::edtNomePacKeyUp);
    connect(DBGrid1, &QTableView::clicked, this, &TfrmNovoPaciente::DBGrid1CellClick);
    connect(DBGrid1, &QTableView::doubleClicked, this, &TfrmNovoPaciente::DBGrid1DblClick);
    connect(btnContinuar, &QPushButton::clicked, this, &TfrmNovoPaciente::DBGrid1DblClick);
    connect(sButton1, &QPushButton::clicked, this, &TfrmNovoPaciente::sButton1Click);
    // After the view has taken the new columns, which resets their widths.
    connect(columns_, &QAbstractItemModel::modelReset, this, &TfrmNovoPaciente::ApplyColumnWidths);
}

void TfrmNovoPaciente::ApplyColumnWidths()
{
    const int widths[] = {50, 283, 85, 75};
    for (int c = 0; c < columns_->columnCount() && c < 4; ++c)
        DBGrid1->setColumnWidth(c, widths[c]);
}

void TfrmNovoPaciente::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        // An empty box lists every patient.
        Search(edtNomePac->text());
        edtNomePac->setFocus();
    }
}

void TfrmNovoPaciente::Search(const QString& typed)
{
    Guarded([&] { UDPacientes::SearchByName(dm_, dm_.IBQueryBuscaPac, typed); });
}

void TfrmNovoPaciente::edtNomePacKeyUp() { Search(edtNomePac->text()); }

void TfrmNovoPaciente::DBGrid1CellClick(const QModelIndex& index)
{
    const QString nome = SearchResultName(dm_.IBQueryBuscaPac, index.row());
    if (!nome.isEmpty())
        edtNomePac->setText(nome);
}

void TfrmNovoPaciente::DBGrid1DblClick()
{
    const QModelIndex current = DBGrid1->currentIndex();
    const QString nome = current.isValid() ? SearchResultName(dm_.IBQueryBuscaPac, current.row()) : QString();
    if (nome.isEmpty())
        return;
    Q_EMIT PatientChosen(nome);
    close();
    if (Infos.AUTOEXAME)
        Q_EMIT NewExamRequested();
}

void TfrmNovoPaciente::sButton1Click() { close(); }

} // namespace kx
