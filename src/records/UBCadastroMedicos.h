#pragma once
// What the doctor registration window decides: the doctor list with its
// sorting, the save and the delete check. The window shows the outcome.
#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace kx {

class TDMPrincipal;

struct TDoctorRow {
    QString crm;
    QString nome;
    int codigo = 0;
};

// The list "Crm" | "Nome Médico" | "codMedico" (hidden), loaded with
// "SELECT codigo,Crm,Nome FROM Medicos ORDER BY Nome ASC" on IBQueryMedicos.
class TDoctorListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDoctorListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // atualizaListViewMedicos: reloads the rows in name order and keeps the
    // sort state (it applies at the next column click).
    void Reload(TDMPrincipal& dm);
    const std::vector<TDoctorRow>& Rows() const { return rows_; }

    // A click on a column title: the current sort column reverses the
    // direction, another column becomes the sort column keeping the
    // direction; then the rows are sorted by that column's text, without
    // regard to case, by the locale's rules.
    void ColumnClicked(int column);
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TDoctorRow> rows_;
    int sortColumn_ = 0;
    bool ascending_ = true;
};

enum class TDoctorMode { Add, Update };

enum class TDoctorSaveResult {
    Added,       // "\r\r\rMedico Adicionado!"
    Updated,     // "\r\r\rMedico Editado!"
    NameRequired // "\r\r\rCampo Nome é obrigatório!"; nothing saved
};

// Adds, or updates doctor codigo, with the name (in upper case) and the CRM;
// every other text is empty. Database errors propagate.
TDoctorSaveResult SaveDoctor(TDMPrincipal& dm, TDoctorMode mode, int codigo, const QString& nome, const QString& crm);
QString DoctorSaveMessage(TDoctorSaveResult result);

// Empty when the doctor may be deleted; otherwise the message that says why
// ("\r\rNão é possivel excluir o Dr(a)\r" + name + "\rExclua todos os pacientes vinculados.").
QString DoctorDeleteRefusal(TDMPrincipal& dm, int codigo, const QString& nome);

} // namespace kx
