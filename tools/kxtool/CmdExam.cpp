// kxtool exam --patient CODE --doctor NAME --eye OD|OS|both --model EYE.json
// [--model-os EYE.json] [--auto] [--timeout MS]: one new exam on the
// installation's instrument with the new-exam workflow (centring, processing,
// store), printed as JSON (docs/newexam.md).
#include "KxToolCommand.h"

#include "UBDatabaseCreation.h"
#include "UBFirebird.h"
#include "UBFluxoNovoExame.h"
#include "UBGlobals.h"
#include "UBInstallation.h"

#include "SimEye.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace kxtool {

namespace {

const char* const kUso = "usage: kxtool [--data DIR] exam --patient CODE --doctor NAME --eye OD|OS|both "
                         "--model EYE.json [--model-os EYE.json] [--auto] [--timeout MS]";

std::optional<kx::sim::EyeModel> LeModelo(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) {
        Err(QStringLiteral("Cannot read the model eye %1: %2.").arg(caminho, f.errorString()));
        return std::nullopt;
    }
    QString erro;
    auto olho = kx::sim::ParseEye(f.readAll(), &erro);
    if (!olho)
        Err(QStringLiteral("The model eye %1 is not valid:\n%2").arg(caminho, erro));
    return olho;
}

QJsonValue Opcional(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject Olho(const kx::TResultadoOlho& r)
{
    QJsonObject o{{"eye", r.olho},
                  {"stored", r.gravado},
                  {"exam", r.gravado ? QJsonValue(r.codExame) : QJsonValue(QJsonValue::Null)},
                  {"prefix", r.gravado ? QJsonValue(r.prefixo) : QJsonValue(QJsonValue::Null)},
                  {"failure", r.gravado ? QJsonValue(QJsonValue::Null) : QJsonValue(kx::NomeFalha(r.falha))},
                  {"message", r.mensagem.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                   : QJsonValue(r.mensagem.trimmed().replace(QLatin1Char('\r'), QLatin1Char('\n')))},
                  {"commands", r.comandos},
                  {"corrections", r.contagem.correcoes},
                  {"focus_moves", r.contagem.movesFoco},
                  {"dropped_commands", r.contagem.descartados},
                  {"frames_until_capture", r.contagem.quadrosCentrais},
                  {"frames_with_reflex", r.contagem.quadrosComReflexo}};
    if (r.reflexoDx && r.reflexoDy) {
        o.insert("reflex_offset_px", QJsonObject{{"dx", *r.reflexoDx},
                                                 {"dy", *r.reflexoDy},
                                                 {"distance", std::hypot(double(*r.reflexoDx), double(*r.reflexoDy))}});
    } else {
        o.insert("reflex_offset_px", QJsonValue::Null);
    }
    o.insert("working_distance_mm", Opcional(r.desvioZ0Mm));
    o.insert("z0", r.z0 > 0 ? QJsonValue(r.z0) : QJsonValue(QJsonValue::Null));
    o.insert("reliability", r.confiabilidade);
    o.insert("reliability_index", r.indiceConfiabilidade);
    if (r.simK) {
        o.insert("sim_k", QJsonObject{{"k_steep", r.simK->kMaisCurvo},
                                      {"k_flat", r.simK->kMaisPlano},
                                      {"axis_steep", r.simK->eixoMaisCurvo},
                                      {"mean", r.simK->Media()}});
    } else {
        o.insert("sim_k", QJsonValue::Null);
    }
    o.insert("timings_ms", QJsonObject{{"centring", r.centragemMs},
                                       {"processing", r.processamentoMs},
                                       {"store", r.gravacaoMs},
                                       {"total", r.totalMs}});
    return o;
}

// The run with an open database; the caller closes it.
int Roda(kx::TDMPrincipal& dm, const kx::TPedidoExame& pedido, const Options& o)
{
    kx::TBFluxoNovoExame fluxo(dm);
    QObject::connect(&fluxo, &kx::TBFluxoNovoExame::Etapa, [](const QString& olho, const QString& texto) {
        Err(QStringLiteral("%1: %2").arg(olho, texto));
    });
    const std::vector<kx::TResultadoOlho> resultados = fluxo.Executa(pedido);
    QJsonArray olhos;
    bool todos = resultados.size() == size_t(pedido.olhos.size());
    for (const kx::TResultadoOlho& r : resultados) {
        olhos.append(Olho(r));
        todos = todos && r.gravado;
    }
    const QJsonObject raiz{{"installation", o.dataFolder},
                           {"patient", pedido.codPaciente},
                           {"doctor", pedido.medico},
                           {"mode", pedido.automatico ? "automatic" : "manual"},
                           {"simulated", kx::Plataforma.SIMULADOR},
                           {"INDICECONF", kx::Infos.INDICECONF},
                           {"eyes", olhos}};
    Out(QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented)).trimmed());
    return todos ? 0 : 1;
}

} // namespace

int RunExam(const Options& o)
{
    kx::TPedidoExame pedido;
    QString olhos, modelo, modeloOS;
    bool temPaciente = false;
    const QStringList& a = o.arguments;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString opcao = a[i];
        if (opcao == QLatin1String("--auto")) {
            pedido.automatico = true;
            continue;
        }
        static const QStringList comValor = {"--patient", "--doctor", "--eye", "--model", "--model-os", "--timeout"};
        if (!comValor.contains(opcao)) {
            Err(QStringLiteral("Unknown option \"%1\".\n%2").arg(opcao, QLatin1String(kUso)));
            return 2;
        }
        if (i + 1 >= a.size()) {
            Err(QStringLiteral("%1 needs a value.\n%2").arg(opcao, QLatin1String(kUso)));
            return 2;
        }
        const QString v = a[++i];
        if (opcao == QLatin1String("--patient")) {
            bool ok = false;
            pedido.codPaciente = v.toInt(&ok);
            if (!ok || pedido.codPaciente <= 0) {
                Err(QStringLiteral("--patient takes a patient code (a positive whole number), not \"%1\".").arg(v));
                return 2;
            }
            temPaciente = true;
        } else if (opcao == QLatin1String("--doctor")) {
            pedido.medico = v;
        } else if (opcao == QLatin1String("--eye")) {
            olhos = v;
        } else if (opcao == QLatin1String("--model")) {
            modelo = v;
        } else if (opcao == QLatin1String("--model-os")) {
            modeloOS = v;
        } else {
            bool ok = false;
            pedido.tempoLimiteMs = v.toInt(&ok);
            if (!ok || pedido.tempoLimiteMs < 1000 || pedido.tempoLimiteMs > 600000) {
                Err(QStringLiteral("--timeout takes milliseconds from 1000 to 600000, not \"%1\".").arg(v));
                return 2;
            }
        }
    }
    if (!temPaciente || pedido.medico.isEmpty() || olhos.isEmpty()) {
        Err(QStringLiteral("--patient, --doctor and --eye are required.\n%1").arg(QLatin1String(kUso)));
        return 2;
    }
    const QString eye = olhos.toUpper();
    if (eye == QLatin1String("OD") || eye == QLatin1String("OS"))
        pedido.olhos = QStringList{eye};
    else if (eye == QLatin1String("BOTH"))
        pedido.olhos = QStringList{QStringLiteral("OD"), QStringLiteral("OS")};
    else {
        Err(QStringLiteral("--eye is OD, OS or both, not \"%1\".").arg(olhos));
        return 2;
    }

    if (!kx::InstallationExists(o.dataFolder)) {
        Err(QStringLiteral("No installation in %1: create one with kxtool init DIR (or kestrax --init DIR) and give "
                           "--data DIR.")
                .arg(o.dataFolder));
        return 1;
    }
    kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);

    if (kx::Plataforma.SIMULADOR) {
        // --model is the first eye examined; --model-os the left one of both.
        if (modelo.isEmpty()) {
            Err(QStringLiteral("The simulated instrument needs the model eye: --model EYE.json."));
            return 2;
        }
        const auto primeiro = LeModelo(modelo);
        if (!primeiro)
            return 2;
        std::optional<kx::sim::EyeModel> esquerdo = primeiro;
        if (!modeloOS.isEmpty()) {
            esquerdo = LeModelo(modeloOS);
            if (!esquerdo)
                return 2;
        }
        if (pedido.olhos.contains(QLatin1String("OD")))
            pedido.modeloOD = primeiro;
        if (pedido.olhos.contains(QLatin1String("OS")))
            pedido.modeloOS = pedido.olhos.size() == 1 && modeloOS.isEmpty() ? primeiro : esquerdo;
    }

    kx::TDMPrincipal dm;
    const kx::TDatabaseOpening abertura =
        kx::OpenDatabase(dm, kx::Paths.BANCODADOS + QStringLiteral("/DATABASE.GDB"), kx::Plataforma);
    if (!abertura.opened) {
        Err(QStringLiteral("The database could not be opened: %1").arg(abertura.failure));
        return 1;
    }
    int status = 1;
    try {
        status = Roda(dm, pedido, o);
    } catch (...) {
        dm.PDesconectionDataBase();
        kx::fb::ShutdownEngine();
        throw;
    }
    dm.PDesconectionDataBase();
    kx::fb::ShutdownEngine();
    return status;
}

} // namespace kxtool
