#include "UBNovaInstalacao.h"

#include "UBDatabaseCreation.h"
#include "UBInstrumentoSimulado.h"

namespace kx {

void InicializaInstalacao(const QString& dir, const TInstallationOptions& options,
                          const std::function<void(const QString&)>& report)
{
    const bool created = CreateInstallation(dir, options) == TInstallResult::Created;
    report(created ? QStringLiteral("New installation created in %1.").arg(dir)
                   : QStringLiteral("An installation already exists in %1; nothing was changed.").arg(dir));
    QString location;
    if (CreateInstallationDatabase(dir, &location) == TDatabaseCreation::Created)
        report(QStringLiteral("Database created: %1").arg(location));
    if (created)
        PreparaInstalacaoSimulada(dir, report);
}

} // namespace kx
