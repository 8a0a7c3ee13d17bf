#include "UDNavigation.h"

#include <QRegularExpression>

namespace kx {

void TDNavegacao::End()
{
    active_ = false;
    dataset_.Close();
}

void TDNavegacao::Navigate(const QString& field, const QString& content, const QString& command)
{
    if (!active_)
        return;
    if (command == QLatin1String("SELECT")) {
        // The field goes into the SQL text: only a plain column name may.
        static const QRegularExpression column(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
        if (!column.match(field).hasMatch())
            throw Error(QStringLiteral("\r\rCampo inválido para a navegação: %1").arg(field));
        dataset_.Close();
        dataset_.SetSQL(base_ + field + QStringLiteral("=:Content"));
        dataset_.ClearParams();
        dataset_.SetParam(QStringLiteral("Content"), content);
        dataset_.Open();
        dataset_.First();
    } else if (command == QLatin1String("First")) {
        dataset_.First();
    } else if (command == QLatin1String("Next")) {
        dataset_.Next();
    } else if (command == QLatin1String("Prior")) {
        dataset_.Prior();
    }
}

int TDNavegacao::CurrentCode() const
{
    return active_ ? dataset_.FieldAsInteger(QStringLiteral("Codigo")) : 0;
}

int TDNavegacao::CurrentPatient() const
{
    return active_ ? dataset_.FieldAsInteger(QStringLiteral("CodPaciente")) : 0;
}

} // namespace kx
