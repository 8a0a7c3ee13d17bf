#include "UDNavigation.h"

#include <QRegularExpression>

namespace kx::detail {

void Navigate(TIBDataSet& dataset, const QString& base, const QString& field, const QString& content,
              const QString& command)
{
    if (command == QLatin1String("SELECT")) {
        // The field goes into the SQL text: only a plain column name may.
        static const QRegularExpression column(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
        if (!column.match(field).hasMatch())
            throw Error(QStringLiteral("\r\rCampo inválido para a navegação: %1").arg(field));
        dataset.Close();
        dataset.SetSQL(base + field + QStringLiteral("=:Content"));
        dataset.ClearParams();
        dataset.SetParam(QStringLiteral("Content"), content);
        dataset.Open();
        dataset.First();
    } else if (command == QLatin1String("First")) {
        dataset.First();
    } else if (command == QLatin1String("Next")) {
        dataset.Next();
    } else if (command == QLatin1String("Prior")) {
        dataset.Prior();
    }
}

} // namespace kx::detail
