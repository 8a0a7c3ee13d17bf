#include "UBCadastroMedicos.h"

#include "UDExames.h"
#include "UDMedicos.h"
#include "UfrmDataModule.h"

#include <QCollator>

#include <algorithm>

namespace kx {

void TDoctorListModel::Reload(TDMPrincipal& dm)
{
    TIBDataSet& q = dm.IBQueryMedicos;
    q.Close();
    q.SetSQL(QStringLiteral("SELECT codigo,Crm,Nome FROM Medicos ORDER BY Nome ASC"));
    q.ClearParams();
    q.Open();
    std::vector<TDoctorRow> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.push_back({q.FieldAsString(QStringLiteral("Crm")), q.FieldAsString(QStringLiteral("NOME")),
                        q.FieldAsInteger(QStringLiteral("codigo"))});
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TDoctorListModel::ColumnClicked(int column)
{
    if (column == sortColumn_)
        ascending_ = !ascending_;
    else
        sortColumn_ = column;
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto key = [this](const TDoctorRow& r) {
        switch (sortColumn_) {
        case 0: return r.crm;
        case 1: return r.nome;
        default: return QString::number(r.codigo);
        }
    };
    beginResetModel();
    std::stable_sort(rows_.begin(), rows_.end(), [&](const TDoctorRow& a, const TDoctorRow& b) {
        const int c = collator.compare(key(a), key(b));
        return ascending_ ? c < 0 : c > 0;
    });
    endResetModel();
}

int TDoctorListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int TDoctorListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TDoctorListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const TDoctorRow& r = rows_[size_t(index.row())];
    switch (index.column()) {
    case 0: return r.crm;
    case 1: return r.nome;
    case 2: return QString::number(r.codigo);
    default: return QVariant();
    }
}

QVariant TDoctorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return QStringLiteral("Crm");
    case 1: return QStringLiteral("Nome Médico");
    case 2: return QStringLiteral("codMedico");
    default: return QVariant();
    }
}

TDoctorSaveResult SaveDoctor(TDMPrincipal& dm, TDoctorMode mode, int codigo, const QString& nome, const QString& crm)
{
    if (nome.isEmpty())
        return TDoctorSaveResult::NameRequired;
    TDadosMedico dados;
    dados.Nome = nome.toUpper();
    dados.Crm = crm;
    if (mode == TDoctorMode::Add) {
        UDMedicos::AddDoctor(dm, dados);
        return TDoctorSaveResult::Added;
    }
    UDMedicos::UpdateDoctor(dm, codigo, dados);
    return TDoctorSaveResult::Updated;
}

QString DoctorSaveMessage(TDoctorSaveResult result)
{
    switch (result) {
    case TDoctorSaveResult::Added: return QStringLiteral("\r\r\rMedico Adicionado!");
    case TDoctorSaveResult::Updated: return QStringLiteral("\r\r\rMedico Editado!");
    case TDoctorSaveResult::NameRequired: return QStringLiteral("\r\r\rCampo Nome é obrigatório!");
    }
    return QString();
}

QString DoctorDeleteRefusal(TDMPrincipal& dm, int codigo, const QString& nome)
{
    if (TDExames(dm).CountDoctorExams(codigo) == 0)
        return QString();
    return QStringLiteral("\r\rNão é possivel excluir o Dr(a)\r") + nome + QStringLiteral("\r")
           + QStringLiteral("Exclua todos os pacientes vinculados.");
}

} // namespace kx
