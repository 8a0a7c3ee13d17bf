#include "UBPatientSearch.h"

#include "UfrmDataModule.h"

namespace kx {

TCurrentPatient CurrentPatient(const TIBDataSet& patients)
{
    TCurrentPatient p;
    if (patients.RecNo() < 0)
        return p;
    p.codigo = patients.FieldAsInteger(QStringLiteral("Codigo"));
    p.form.nome = patients.FieldAsString(QStringLiteral("Nome"));
    p.form.rg = patients.FieldAsString(QStringLiteral("Rg"));
    p.form.dataNascimento = patients.FieldAsString(QStringLiteral("DataNascimento"));
    return p;
}

QString SearchResultName(const TIBDataSet& results, int row)
{
    const QVariant v = results.Value(row, QStringLiteral("Nome"));
    return v.isNull() ? QString() : v.toString();
}

} // namespace kx
