/*
 * Fills the three camera connector keys with the simulated cameras' connectors in one locked
 * update of the settings file that holds CONECTORCENTRAL, and leaves alone any key that already
 * has text.
 */
#include "UBCamerasSimuladas.h"

#include "UBIniFile.h"
#include "UBIniSettings.h"

namespace kx::cam {

QStringList GravaConectoresSimulados(const TBIniSettings& settings)
{
    const QString secao = QStringLiteral("CAMERA");
    const std::array<std::pair<const char*, sim::SimCameraKind>, 3> chaves = {{
        {"CONECTORCENTRAL", sim::SimCameraKind::Central},
        {"CONECTORLATERALD", sim::SimCameraKind::LateralD},
        {"CONECTORLATERALS", sim::SimCameraKind::LateralS},
    }};
    QStringList gravadas;
    // The file is found by CONECTORCENTRAL alone, and the two lateral keys are written to that
    // same file.
    TBIniFile ini(settings.FileHoldingKey(secao, QStringLiteral("CONECTORCENTRAL")));
    ini.Update([&](TBIniFile& f) {
        gravadas.clear();
        for (const auto& [chave, tipo] : chaves) {
            const QString nome = QString::fromLatin1(chave);
            // A key holding any text, even one that names another device, is left as it is and is
            // not reported.
            if (!f.ReadString(secao, nome, QString()).isEmpty())
                continue;
            f.SetString(secao, nome, sim::SimCameraConnector(tipo));
            gravadas << secao + QLatin1Char('/') + nome;
        }
    });
    return gravadas;
}

} // namespace kx::cam
