#pragma once
// The simulated instrument of an installation: the settings that describe it,
// its calibration with rendered reference spheres, and the example exams
// rendered from model eyes and measured by the installation's processing
// module. `kestrax --init`, `kxtool init` and `kxtool calibrate` run these;
// so a new installation works out of the box, calibrated and with examples.
//
// All operations work on the installation whose settings were last loaded
// (kx::LoadStartUpSettings): Infos, Paths and Settings of UBGlobals.
#include "UBCalibracao.h"
#include "UBModuleStreams.h"
#include "UBProcDLL.h"

#include "SimEye.h"
#include "SimInstrument.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kx {

// What the settings say about the simulated instrument.
struct TAjusteInstrumento {
    sim::Instrument instrumento;
    // Motor steps per pixel of the central picture: the simulated positioner
    // moves 0.005 mm per step.
    QString passoMotorX;
    QString passoMotorY;
    // Reliability an automatic exam must exceed (percent of ring points).
    int indiceConf = 0;
};
TAjusteInstrumento InstrumentoSimuladoPadrao();

// Writes QX/FatorCorrecao, the four lateral factors, QX/TipoCone, QX/Z0,
// OPCOES/PASSOMOTORX, PASSOMOTORY and INDICECONF into the installation's
// main settings file, then reloads the settings. Throws kx::Error.
void GravaInstrumentoSimulado(const TAjusteInstrumento& ajuste);

// The instrument the loaded settings describe; throws kx::Error when a value
// is unusable.
sim::Instrument InstrumentoDaInstalacao();

// The installation's processing module (Paths.PROCESSAMENTO), loaded; throws
// kx::Error when it cannot be.
std::unique_ptr<TBProcDLL> CarregaProcessamento();
// The module's reason for its last result other than 1 (empty when it does
// not tell).
QString MensagemProcessamento(const TBProcDLL& modulo);

struct TExameSimulado {
    TBProcDLL::TImageResult resultado;
    std::unique_ptr<TModuleEyeData> dados = std::make_unique<TModuleEyeData>();
    QString mensagem; // the module's reason when the result is not 1
};
// Renders the eye's central picture and runs ProcessaImagem on it.
TExameSimulado ProcessaOlhoSimulado(const TBProcDLL& modulo, const sim::Instrument& instrumento,
                                    const sim::EyeModel& olho);
// The picture a calibration sphere of the given radius gives (a ball, noise
// as a camera's).
sim::EyeModel EsferaDeCalibracao(int numero, double raio);

struct TCalibracaoSimulada {
    TCoeficientesCalibracao coeficientes;
    QString quando;          // MODULOS/ULTIMACALIB as written
    QStringList arquivos;    // "1.txt".."4.txt", "Coef.txt"
};
// The calibration of the calibration tab with rendered spheres: ProcessaEsfera
// on each of the four, their result files, ComputeCoefficients, and
// MODULOS/ULTIMACALIB. Throws kx::Error; the settings key is then unchanged.
TCalibracaoSimulada CalibraComEsferasSimuladas();

// The example exams: five categories of the exam browser, six each (four
// right eyes, two left), named as the browser lists them from position 6 on
// ("Irregular01", "PeriféricoO5", ...).
struct TExemplo {
    QString nome;
    sim::EyeModel olho;
};
const std::vector<TExemplo>& Exemplos();

// Renders and processes every example and writes its three ring files under
// Paths.EXEMPLOS. Returns the names written; throws kx::Error when an example
// cannot be processed or written.
QStringList GeraExemplos(const std::function<void(const QString&)>& progresso = {});

// What a new installation needs after its settings files exist: the
// simulated instrument's settings, the calibration and the examples. Loads
// the installation's settings first. Throws kx::Error.
void PreparaInstalacaoSimulada(const QString& pastaDados, const std::function<void(const QString&)>& progresso = {});

} // namespace kx
