#include "UBPowerOff.h"

#include "UBErrors.h"

#include <QProcess>
#include <QStringList>

namespace kx {

void RunPowerOffCommand(const QString& command)
{
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        throw Error(QStringLiteral("\r\rNenhum comando de desligamento configurado."));
    const QString program = parts.takeFirst();
    if (!QProcess::startDetached(program, parts))
        throw Error(QStringLiteral("\r\rNão foi possível desligar o equipamento:\r%1").arg(program));
}

} // namespace kx
