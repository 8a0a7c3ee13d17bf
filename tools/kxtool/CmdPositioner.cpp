// kxtool positioner [--link S|N|F] [--port PATH] [--print] [--timeout MS]
// [--report-length N] COMMAND...: drives the positioner with the capture
// screen's classes and prints what was sent and answered as JSON
// (docs/positioner.md).
#include "KxToolCommand.h"

#include "UBControladorVirtual.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBIniSettings.h"
#include "UBMotores.h"
#include "UBMotoresHid.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <functional>

namespace kxtool {

namespace {

// Printed after every usage error, which exits with status 2.
const char* kUso =
    "usage: kxtool positioner [--link S|N|F] [--port PATH] [--print] [--timeout MS] [--report-length N] COMMAND...\n"
    "commands: move X Y | focus WIDTH X SIDE | pixel X Y | A B C D E F G H I J K | stop";

// One parsed command, ready to run in two ways. envia sends it through an open positioner and
// returns the send result. texto renders the link text for --print without opening any device.
struct Passo {
    QString descricao; // as typed: "move 12 -3", "A"
    std::function<kx::TEnvio(kx::TBPosicionador&)> envia;
    // The text this command has on the link, for --print (no controller).
    std::function<QString(kx::TLigacao, const kx::TConfigMotores&)> texto;
    // In --print mode, this is what tells "no-link" apart from "empty" when a command has no text
    // on the HID link.
    bool fixo = false; // a fixed command of the vocabulary (the chin rest ones are not on the HID link)
};

// toInt rejects decimals, text and values outside int, so those give no number.
std::optional<int> Inteiro(const QString& s)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Parses every command before anything is sent, so a typing error sends nothing.
std::optional<std::vector<Passo>> Comandos(const QStringList& a, QString* erro)
{
    // Nothing is sent until every word has been parsed, so one bad word leaves the instrument
    // untouched.
    std::vector<Passo> passos;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString nome = a[i];
        // Reads the n whole numbers that follow the command name, and advances i past them only
        // when all are valid. For example, "move 12 -3" with i at 0 yields {12, -3} and leaves i
        // at 2, so the loop's ++i lands on the next command.
        const auto numeros = [&](int n) -> std::optional<std::vector<int>> {
            if (i + n >= a.size()) {
                *erro = QStringLiteral("\"%1\" needs %2 numbers.").arg(nome).arg(n);
                return std::nullopt;
            }
            std::vector<int> v;
            for (int k = 1; k <= n; ++k) {
                const auto x = Inteiro(a[i + k]);
                if (!x) {
                    *erro = QStringLiteral("\"%1\" is not a whole number (command \"%2\").").arg(a[i + k], nome);
                    return std::nullopt;
                }
                v.push_back(*x);
            }
            i += n;
            return v;
        };
        if (nome == QLatin1String("move")) {
            const auto v = numeros(2);
            if (!v)
                return std::nullopt;
            // Widened to 64 bits for the move calls and the text functions, both of which receive
            // these values.
            const int64_t x = (*v)[0], y = (*v)[1];
            passos.push_back({QStringLiteral("move %1 %2").arg(x).arg(y),
                              [x, y](kx::TBPosicionador& p) { return p.MoveXY(x, y); },
                              [x, y](kx::TLigacao l, const kx::TConfigMotores&) {
                                  // The same move has different text on the HID link and on the
                                  // serial link.
                                  return l == kx::TLigacao::Hid ? kx::TextoMoveXYHid(x, y) : kx::TextoMoveXY(x, y);
                              }});
        } else if (nome == QLatin1String("pixel")) {
            const auto v = numeros(2);
            if (!v)
                return std::nullopt;
            const int x = (*v)[0], y = (*v)[1];
            passos.push_back({QStringLiteral("pixel %1 %2").arg(x).arg(y),
                              [x, y](kx::TBPosicionador& p) { return p.MoveToPixel(x, y); },
                              [x, y](kx::TLigacao l, const kx::TConfigMotores& c) {
                                  // With no controller present, the pixel is converted to motor
                                  // steps with the configuration's step table before the move text
                                  // is formatted.
                                  const kx::TPassos s = kx::PassosParaPixel(x, y, c.passos);
                                  return l == kx::TLigacao::Hid ? kx::TextoMoveXYHid(s.x, s.y)
                                                                : kx::TextoMoveXY(s.x, s.y);
                              }});
        } else if (nome == QLatin1String("focus")) {
            const auto v = numeros(3);
            if (!v)
                return std::nullopt;
            const int largura = (*v)[0], x = (*v)[1], lado = (*v)[2];
            // The side is checked while parsing, so both print mode and send mode only ever see 0
            // or 1.
            if (lado != 0 && lado != 1) {
                *erro = QStringLiteral("The side of \"focus\" is 0 or 1, not %1.").arg(lado);
                return std::nullopt;
            }
            passos.push_back({QStringLiteral("focus %1 %2 %3").arg(largura).arg(x).arg(lado),
                              [=](kx::TBPosicionador& p) { return p.FocusToPixel(largura, x, lado); },
                              [=](kx::TLigacao l, const kx::TConfigMotores&) {
                                  const auto f = kx::FocoParaPixel(largura, x, lado);
                                  return l == kx::TLigacao::Hid ? kx::TextoFocoHid(*f) : kx::TextoFoco(*f);
                              }});
        } else if (const auto c = kx::ComandoDoNome(nome)) {
            const kx::TComandoFixo& fixo = kx::ComandoFixo(*c);
            const kx::TComandoMotor comando = *c;
            passos.push_back({QString::fromLatin1(fixo.nome),
                              [comando](kx::TBPosicionador& p) { return p.Comando(comando); },
                              [&fixo](kx::TLigacao l, const kx::TConfigMotores&) {
                                  // Fixed commands without an HID form give empty text. Print mode
                                  // reports that as "no-link".
                                  if (l == kx::TLigacao::Hid)
                                      return fixo.hid ? QString::fromLatin1(fixo.hid) : QString();
                                  return QString::fromLatin1(fixo.serial);
                              },
                              true});
        } else {
            *erro = QStringLiteral("Unknown positioner command \"%1\".").arg(nome);
            return std::nullopt;
        }
    }
    // An empty command list is a usage error, even when all the options were valid.
    if (passos.empty()) {
        *erro = QStringLiteral("No command given.");
        return std::nullopt;
    }
    return passos;
}

// The command text as Latin-1 bytes, written in hex.
QString Bytes(const QString& texto)
{
    return kx::Hex(texto.toLatin1());
}

// Runs the event loop until the serial link is ready again, it fails or
// `ms` pass; true when ready.
bool EsperaPronto(kx::TBMotores& m, int ms)
{
    // When the controller is already ready, no event loop or timer is created.
    if (m.Pronto())
        return true;
    QEventLoop laco;
    QTimer limite;
    bool falhou = false;
    limite.setSingleShot(true);
    // A timeout, a reply or a failure each ends one run of the loop.
    QObject::connect(&limite, &QTimer::timeout, &laco, &QEventLoop::quit);
    QObject::connect(&m, &kx::TBPosicionador::Resposta, &laco, &QEventLoop::quit);
    QObject::connect(&m, &kx::TBPosicionador::Falha, &laco, [&falhou, &laco] {
        falhou = true;
        laco.quit();
    });
    limite.start(ms);
    // A reply that leaves the link not ready starts the loop again. The single timer bounds the
    // total wait, and a closed port or a failure stops it at once.
    while (!m.Pronto() && !falhou && limite.isActive() && m.IsOpen())
        laco.exec();
    // Both timeout and failure give false. Callers read UltimoErro for the reason.
    return m.Pronto();
}

} // namespace

// Order of work: options are parsed first, then the commands, then the settings are chosen. After
// that, it either prints each command's text or opens the link and sends the commands in order,
// stopping at the first failure. It returns 2 for usage errors and 1 when the link cannot open or
// a send fails.
int RunPositioner(const Options& o)
{
    QString linkArg, port, erro;
    bool imprime = false;
    // Default wait of 20 seconds, used both for readiness and for replies.
    int tempo = 20000;
    int comprimento = kx::kComprimentoRelatorioPadrao;
    QStringList resto;
    const QStringList& a = o.arguments;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Consumes the next word as the value, or returns nothing at the end of the list.
        const auto valor = [&]() -> std::optional<QString> {
            if (i + 1 >= a.size())
                return std::nullopt;
            return a[++i];
        };
        // Only these four names take a value. Every other word except --print goes to the command
        // list, so a mistyped option is reported as an unknown command.
        if (a[i] == QLatin1String("--link") || a[i] == QLatin1String("--port") || a[i] == QLatin1String("--timeout") ||
            a[i] == QLatin1String("--report-length")) {
            const QString opcao = a[i];
            const auto v = valor();
            if (!v) {
                Err(QStringLiteral("%1 needs a value.\n%2").arg(opcao, QLatin1String(kUso)));
                return 2;
            }
            if (opcao == QLatin1String("--link")) {
                linkArg = *v;
            } else if (opcao == QLatin1String("--port")) {
                port = *v;
            } else {
                const auto n = Inteiro(*v);
                // The timeout must be 1 to 600000 ms. The report length must be at least one more
                // than kCaracteresHid and at most 4096.
                const bool bom = opcao == QLatin1String("--timeout") ? n && *n >= 1 && *n <= 600000
                                                                      : n && *n >= 1 + kx::kCaracteresHid && *n <= 4096;
                if (!bom) {
                    Err(QStringLiteral("%1 \"%2\" is out of range.").arg(opcao, *v));
                    return 2;
                }
                (opcao == QLatin1String("--timeout") ? tempo : comprimento) = *n;
            }
        } else if (a[i] == QLatin1String("--print")) {
            imprime = true;
        } else {
            resto << a[i];
        }
    }
    const auto passos = Comandos(resto, &erro);
    if (!passos) {
        Err(erro + QLatin1Char('\n') + QLatin1String(kUso));
        return 2;
    }

    // Settings: the installation's when there is one, else the simulated
    // instrument of a new installation on the serial link.
    const bool instalacao = kx::InstallationExists(o.dataFolder);
    // Defaults for when there is no installation: the serial link, a simulated instrument, the
    // default step rate and the motor steps of the default simulated instrument.
    kx::TConfigMotores config;
    QString linkTexto = QStringLiteral("S");
    QString com;
    bool simulado = true;
    kx::sim::ControllerConfig configVirtual;
    configVirtual.stepsPerSecond = kx::kPassosPorSegundoPadrao;
    if (instalacao) {
        // The installation's settings are loaded read-only before the motor configuration, link,
        // port and simulation flag are taken from them.
        kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);
        config = kx::ConfigDasConfiguracoes(kx::Infos);
        linkTexto = kx::Infos.SERIAL_ATIVO;
        com = kx::Infos.COM;
        simulado = kx::Plataforma.SIMULADOR;
        if (simulado)
            configVirtual = kx::ConfigDoControladorVirtual(*kx::Settings);
    } else {
        const kx::TAjusteInstrumento padrao = kx::InstrumentoSimuladoPadrao();
        config.passos = kx::PassosDoMotor(padrao.passoMotorX, padrao.passoMotorY);
    }
    // --link overrides the link stored in the installation.
    if (!linkArg.isEmpty())
        linkTexto = linkArg;
    const auto ligacao = kx::LigacaoDoTexto(linkTexto);
    if (!ligacao) {
        Err(QStringLiteral("Unknown positioner link \"%1\" (S serial, N USB HID, F none).").arg(linkTexto));
        return 2;
    }
    // The link as a single letter, for the JSON report.
    const QString letra = kx::LetraDaLigacao(*ligacao);

    // "installation" is null when the data folder has no installation.
    QJsonObject raiz{{"link", letra}, {"installation", instalacao ? QJsonValue(o.dataFolder) : QJsonValue()}};
    QJsonArray enviados;
    int status = 0;

    // Print mode opens no device. Commands with no text are marked "no-link" when the link is none
    // or an HID fixed command lacks an HID form, and "empty" otherwise. HID text becomes a hex
    // report of the requested length, and serial text becomes hex bytes.
    if (imprime) {
        raiz.insert("print", true);
        if (*ligacao == kx::TLigacao::Hid)
            raiz.insert("report_length", comprimento);
        for (const Passo& p : *passos) {
            const QString texto = p.texto(*ligacao, config);
            QJsonObject linha{{"command", p.descricao}, {"text", texto}};
            if (*ligacao == kx::TLigacao::Nenhuma || texto.isEmpty()) {
                const bool semLigacao = *ligacao == kx::TLigacao::Nenhuma || (*ligacao == kx::TLigacao::Hid && p.fixo);
                linha.insert("result", semLigacao ? QStringLiteral("no-link") : QStringLiteral("empty"));
            } else if (*ligacao == kx::TLigacao::Hid) {
                linha.insert("report", kx::Hex(kx::RelatorioHid(texto, comprimento)));
                linha.insert("result", "printed");
            } else {
                linha.insert("bytes", Bytes(texto));
                linha.insert("result", "printed");
            }
            enviados.append(linha);
        }
        raiz.insert("commands", enviados);
        Out(QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }

    // virtual_ keeps the simulated controller alive until the end, so that its head state can be
    // read. serial is a non-owning view into posicionador, set only on the serial link, and used
    // to wait for readiness.
    std::unique_ptr<kx::sim::SimController> virtual_;
    std::unique_ptr<kx::TBPosicionador> posicionador;
    kx::TBMotores* serial = nullptr;
    if (*ligacao == kx::TLigacao::Serial) {
        // The simulator is started only when no --port was given and the settings say the
        // instrument is simulated.
        if (port.isEmpty() && simulado)
            virtual_ = kx::IniciaControladorVirtual(configVirtual);
        // An explicit --port wins. Otherwise the port comes from the virtual controller, when one
        // was started, or from the installation's COM setting.
        const QString destino = port.isEmpty() ? kx::PortaDoPosicionador(virtual_.get(), com) : port;
        auto m = std::make_unique<kx::TBMotores>(config);
        m->SetTempoResposta(tempo);
        if (!m->Open(destino)) {
            Err(m->UltimoErro());
            return 1;
        }
        raiz.insert("port", destino);
        // True only when this run started the virtual controller.
        raiz.insert("simulated", virtual_ != nullptr);
        serial = m.get();
        posicionador = std::move(m);
    } else if (*ligacao == kx::TLigacao::Hid) {
        auto h = std::make_unique<kx::TBMotoresHid>(config);
        // Called before Encontrado and IndiceAtual are read.
        h->HidCtlDeviceChange();
        if (!h->Encontrado()) {
            const QStringList nomes = h->Nomes();
            Err(QStringLiteral("USB não encontrado. Verifique os cabos USBs e se o equipamento está ligado! (no HID "
                               "device with vendor 1781 and product 07D1; present: %1)")
                    .arg(nomes.isEmpty() ? QStringLiteral("none") : nomes.join(QStringLiteral(", "))));
            return 1;
        }
        // A device was found but none is selected. The selection error is reported instead.
        if (h->IndiceAtual() < 0) {
            Err(h->UltimoErro());
            return 1;
        }
        // The index is cast to size_t only after the check above has shown it is not negative.
        raiz.insert("device", kx::NomeNaLista(h->Dispositivos()[size_t(h->IndiceAtual())]));
        raiz.insert("report_length", h->ComprimentoRelatorio());
        posicionador = std::move(h);
    } else {
        // With link F, commands go to a positioner that has no device.
        posicionador = std::make_unique<kx::TBSemPosicionador>(config);
    }

    QByteArray resposta;
    QString aviso;
    // Both handlers overwrite a single slot. The loop clears the slots before each send, so a line
    // shows only its own command's reply and warning.
    QObject::connect(posicionador.get(), &kx::TBPosicionador::Resposta, [&resposta](const QByteArray& r) { resposta = r; });
    QObject::connect(posicionador.get(), &kx::TBPosicionador::Aviso, [&aviso](const QString& t) { aviso = t; });
    for (const Passo& p : *passos) {
        QJsonObject linha{{"command", p.descricao}};
        // On serial, each command waits for readiness before it is sent. If the controller is not
        // ready, the command is recorded as dropped, and the commands after it are not attempted.
        if (serial && !EsperaPronto(*serial, tempo)) {
            linha.insert("result", "dropped");
            linha.insert("error", serial->UltimoErro().isEmpty() ? QStringLiteral("The controller is not ready.")
                                                                 : serial->UltimoErro());
            enviados.append(linha);
            status = 1;
            break;
        }
        resposta.clear();
        aviso.clear();
        const kx::TEnvio e = p.envia(*posicionador);
        linha.insert("text", e.texto);
        linha.insert("result", kx::NomeResultado(e.resultado));
        if (!e.texto.isEmpty())
            linha.insert(*ligacao == kx::TLigacao::Hid ? "report" : "bytes",
                         *ligacao == kx::TLigacao::Hid
                             ? kx::Hex(kx::RelatorioHid(e.texto, static_cast<kx::TBMotoresHid&>(*posicionador).ComprimentoRelatorio()))
                             : Bytes(e.texto));
        if (!e.erro.isEmpty())
            linha.insert("error", e.erro);
        // A failed or discarded send sets status 1. The line is still appended, and then the loop
        // stops.
        if (e.resultado == kx::TResultadoEnvio::Falhou || e.resultado == kx::TResultadoEnvio::Descartado)
            status = 1;
        // A reply is awaited only for serial commands that were actually sent with at least two
        // characters of text. A timeout here adds the error and stops the run.
        if (serial && e.resultado == kx::TResultadoEnvio::Enviado && e.texto.size() >= 2) {
            if (EsperaPronto(*serial, tempo)) {
                linha.insert("reply", QString::fromLatin1(resposta));
            } else {
                linha.insert("error", serial->UltimoErro());
                status = 1;
            }
            if (!aviso.isEmpty())
                linha.insert("warning", aviso);
        }
        enviados.append(linha);
        if (status != 0)
            break;
    }
    raiz.insert("commands", enviados);
    // After the commands, the simulated head gets up to the timeout to stop moving before its
    // position is reported.
    if (virtual_) {
        virtual_->WaitIdle(tempo);
        const kx::sim::HeadState h = virtual_->State();
        raiz.insert("head", QJsonObject{{"x_mm", h.xMm},
                                        {"y_mm", h.yMm},
                                        {"z_mm", h.zMm},
                                        {"chin_mm", h.chinMm},
                                        {"moving", h.moving},
                                        {"live_view", h.liveView}});
    }
    Out(QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented)).trimmed());
    // 0 when every command succeeded, otherwise 1.
    return status;
}

} // namespace kxtool
