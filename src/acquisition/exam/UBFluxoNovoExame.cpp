/*
 * Runs a new exam for one or both eyes. Executa checks the request and settings, then opens the
 * cameras and the positioner, which are simulated or real. For each eye it calls ExecutaOlho,
 * which centres the eye on live frames, processes the captured pair and stores it; between eyes it
 * calls MoveParaOutroOlho. Instrumento holds the devices of one run, and atual_ points to it only
 * while Executa runs, so that Cancela can quit the eye's event loop. Each eye's result is emitted
 * through OlhoConcluido, and the first eye that is not stored ends the run.
 */
#include "UBFluxoNovoExame.h"

#include "UBCamerasSimuladas.h"
#include "UBConfigCameras.h"
#include "UBControladorVirtual.h"
#include "UBDadosCone.h"
#include "UBDistanciaTrabalho.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBGravaExame.h"
#include "UBIniSettings.h"
#include "UBInstrumentoSimulado.h"
#include "UBMapOperation.h"
#include "UBMotores.h"
#include "UBMotoresHid.h"
#include "UBProcessaExame.h"
#include "UBV4L2Camera.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include "SimCameras.h"
#include "SimControllerHead.h"

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTime>
#include <QTimer>

#include <memory>

namespace kx {

namespace {

// How long the controller may take to answer one move (the move to the other
// eye is the longest: 4500 steps).
constexpr int kEsperaMovimentoMs = 15000;
// Frames of the ring quality measure: every fourth central frame.
constexpr int kIntervaloQualidade = 4;

// Each \r is a line break. The left eye gets this text with an "(A)" prefix (see ExecutaOlho).
const QString kMensagemConfiabilidade =
    QStringLiteral("Índice de confiabilidade\rabaixo do valor de referência.\rDeseja refazer o exame?");

// Runs the event loop until the link is ready to take a command, it fails or
// `ms` pass; true when ready.
bool EsperaPronto(TBPosicionador& p, int ms)
{
    // If the positioner is already ready, no event loop is entered.
    if (p.Pronto())
        return true;
    QEventLoop laco;
    QTimer limite;
    limite.setSingleShot(true);
    bool falhou = false;
    // The loop ends on the time-out, on any answer or on a failure. Only a failure sets falhou.
    QObject::connect(&limite, &QTimer::timeout, &laco, &QEventLoop::quit);
    QObject::connect(&p, &TBPosicionador::Resposta, &laco, &QEventLoop::quit);
    QObject::connect(&p, &TBPosicionador::Falha, &laco, [&] {
        falhou = true;
        laco.quit();
    });
    limite.start(ms);
    // An answer that leaves the link still busy restarts exec. Once the single-shot timer has
    // fired, isActive is false and the loop ends.
    while (!p.Pronto() && !falhou && limite.isActive())
        laco.exec();
    // A time-out returns false, and so does a failure even when the link became ready.
    return p.Pronto() && !falhou;
}

} // namespace

// Gives a short English name for each failure; a value outside the enumeration gives an empty
// string.
QString NomeFalha(TFalhaExame falha)
{
    switch (falha) {
    case TFalhaExame::Nenhuma:
        return QStringLiteral("none");
    case TFalhaExame::Instrumento:
        return QStringLiteral("instrument");
    case TFalhaExame::Centragem:
        return QStringLiteral("centring");
    case TFalhaExame::Processamento:
        return QStringLiteral("processing");
    case TFalhaExame::Confiabilidade:
        return QStringLiteral("reliability");
    case TFalhaExame::Gravacao:
        return QStringLiteral("store");
    case TFalhaExame::Cancelada:
        return QStringLiteral("cancelled");
    }
    return {};
}

// Loads the stored exam back by its prefix, computes the axial map with kQtdAneis rings, and reads
// the keratometry from it. A failure at any step gives nullopt.
std::optional<TSimK> SimKDoExame(const QString& prefixo, const TInfosQX& infos)
{
    TBMapOperation leitor;
    if (!leitor.CarregaExame(prefixo))
        return std::nullopt;
    auto exame = std::make_unique<TDadosAnel>(leitor.Dados());
    TParametrosMapa parametros = ParametrosMapa(infos);
    parametros.QtdAneis = kQtdAneis;
    TBFuncoesMapas mapa(*exame, parametros, FonteDadosConeInstalada());
    if (!mapa.CalculaMapa(tmAxial))
        return std::nullopt;
    const auto k = mapa.CalculaCeratometria(1.5, 0);
    if (!k)
        return std::nullopt;
    // The steep axis is truncated to an int.
    return TSimK{k->KMaisCurvo, k->KMaisPlano, int(k->EixoMaisCurvo)};
}

// The instrument of one run: positioner and camera facility, and with the
// simulated instrument the stage of the model eye.
struct TBFluxoNovoExame::Instrumento {
    std::unique_ptr<sim::ControllerHead> cabeca;
    std::unique_ptr<sim::SimEyeStage> palco;
    std::unique_ptr<cam::ICameraFacility> cameras;
    std::unique_ptr<TBPosicionador> posicionador;
    std::unique_ptr<TBProcDLL> modulo; // live ring quality
    std::unique_ptr<TBQualidadeAneis> medidor;
    // Not null only while ExecutaOlho waits in its loop; Cancela quits this loop.
    QEventLoop* laco = nullptr; // while an eye is centred
    // Running count of motor commands for the whole run. Each eye's count is the difference
    // between before and after.
    int comandos = 0;
};

TBFluxoNovoExame::TBFluxoNovoExame(TDMPrincipal& dm, QObject* parent) : QObject(parent), dm_(dm) {}

TBFluxoNovoExame::~TBFluxoNovoExame() = default;

// Executa clears the flag when it starts, so only a Cancela during a run has any effect. Outside
// an eye's loop, the flag is picked up at the next check: after the move between eyes, or before
// the loop is entered.
void TBFluxoNovoExame::Cancela()
{
    cancelar_ = true;
    if (atual_ && atual_->laco)
        atual_->laco->quit();
}

std::vector<TResultadoOlho> TBFluxoNovoExame::Executa(const TPedidoExame& pedido)
{
    cancelar_ = false;
    // All the checks up to the positioner are done before any device opens. Each one throws an
    // Error with a message meant for the user.
    if (Paths.EXAMES.isEmpty() || !Settings)
        throw Error(QStringLiteral("Nenhuma instalação carregada: as configurações não foram lidas."));
    if (pedido.olhos.isEmpty())
        throw Error(QStringLiteral("Nenhum olho escolhido (OD, OS ou os dois)."));
    for (const QString& o : pedido.olhos) {
        if (o != QLatin1String("OD") && o != QLatin1String("OS"))
            throw Error(QStringLiteral("Olho desconhecido \"%1\" (OD ou OS).").arg(o));
    }
    if (pedido.codPaciente <= 0 || UDPacientes::GetPatientName(dm_, pedido.codPaciente).isEmpty())
        throw Error(QStringLiteral("Paciente %1 não cadastrado.").arg(pedido.codPaciente));
    const QString medico = pedido.medico.trimmed();
    // An empty name or "-" gives code 0, which leads to the "select the doctor" message rather
    // than the "not registered" one.
    const int codMedico = medico.isEmpty() || medico == QLatin1String("-") ? 0 : UDMedicos::GetDoctorCode(dm_, medico);
    if (codMedico <= 0)
        throw Error(medico.isEmpty() || medico == QLatin1String("-")
                        ? QStringLiteral("Selecione o médico responsável!")
                        : QStringLiteral("Médico \"%1\" não cadastrado.").arg(medico));

    // The centring's settings are checked before anything moves (a key that
    // is no number is named).
    ParametrosDasConfiguracoes(Infos, 1, 0.0);
    // The return values are discarded. Both eyes' lateral factors are read here only for the
    // check, even when only one eye is requested.
    Settings->GetFatorCorrecaoLateralXD();
    Settings->GetFatorCorrecaoLateralXS();

    Instrumento inst;
    const bool simulado = Plataforma.SIMULADOR;
    // Each requested eye needs its model before the simulated stage can show it.
    if (simulado) {
        for (const QString& o : pedido.olhos) {
            if (!(o == QLatin1String("OD") ? pedido.modeloOD : pedido.modeloOS))
                throw Error(QStringLiteral("O instrumento simulado precisa do modelo do olho %1.").arg(o));
        }
    }

    // The simulated instrument's controller is a serial one, whatever the
    // link setting says (a new installation has "F").
    const auto ligacao = simulado ? std::optional<TLigacao>(TLigacao::Serial) : LigacaoDoTexto(Infos.SERIAL_ATIVO);
    // An unrecognised link text (nullopt) is refused in the same way as an explicit "none".
    if (!ligacao || *ligacao == TLigacao::Nenhuma)
        throw Error(QStringLiteral("A centralização automática precisa do posicionador: OPCOES/SERIAL_ATIVO é \"%1\" "
                                   "(S serial, N USB).")
                        .arg(Infos.SERIAL_ATIVO));

    // Cameras first: without them nothing moves.
    if (simulado) {
        // Build order matters here: the head wraps the virtual controller, the stage places the
        // eye relative to that head, and the camera facility renders from the stage.
        sim::Instrument instrumento = InstrumentoDaInstalacao();
        const QString porta = PortaSerialDoPrograma();
        sim::SimController* controlador = ControladorVirtualDoPrograma();
        if (!controlador)
            throw Error(QStringLiteral("O controlador simulado do posicionador não iniciou."));
        inst.cabeca = std::make_unique<sim::ControllerHead>(*controlador);
        inst.palco = std::make_unique<sim::SimEyeStage>(std::move(instrumento), sim::EyeModel::Sphere(7.8), *inst.cabeca);
        inst.cameras = std::make_unique<sim::SimCameraFacility>(*inst.palco);
        inst.posicionador = AbrePosicionador(*ligacao, ConfigDasConfiguracoes(Infos), porta);
    } else {
        inst.cameras = std::make_unique<cam::TV4L2Facility>();
        if (!cam::CamerasPresentes(inst.cameras->NomesDispositivos()))
            throw Error(QStringLiteral("\r\rA câmera não foi encontrada!"));
        inst.posicionador = AbrePosicionador(*ligacao, ConfigDasConfiguracoes(Infos), Infos.COM);
    }
    // Only the serial and the USB positioners have an open check. A positioner of any other type
    // goes on unchecked.
    if (auto* serial = dynamic_cast<TBMotores*>(inst.posicionador.get())) {
        if (!serial->IsOpen())
            throw Error(QStringLiteral("\r\rErro ao abrir porta de comunicação!\r%1").arg(serial->UltimoErro()));
    } else if (auto* hid = dynamic_cast<TBMotoresHid*>(inst.posicionador.get())) {
        if (!hid->Encontrado() || hid->IndiceAtual() < 0)
            throw Error(QStringLiteral("USB não encontrado. Verifique os cabos USBs e se o equipamento está ligado!"));
    }
    // The module and the meter are loaded only for automatic runs with live quality. ExecutaOlho
    // drops qualidadeMinima in every other case.
    if (pedido.automatico && pedido.qualidadeAoVivo) {
        inst.modulo = CarregaProcessamento();
        inst.medidor = std::make_unique<TBQualidadeAneis>(*inst.modulo, Infos, Paths);
    }

    atual_ = &inst;
    // The destructor clears atual_ on every exit, a throw included. Cancela therefore never
    // reaches the local inst after it is gone.
    struct Solta {
        Instrumento*& atual;
        ~Solta() { atual = nullptr; }
    } solta{atual_};
    std::vector<TResultadoOlho> resultados;
    // Stays invalid until the first eye ends, so the first eye never waits.
    QTime ultimaHora;
    for (qsizetype i = 0; i < pedido.olhos.size(); ++i) {
        const QString& olho = pedido.olhos[i];
        if (i > 0) {
            QString erro;
            Q_EMIT Etapa(olho, QStringLiteral("Movendo para o outro olho"));
            // A failed or cancelled move ends the run, and the eye is recorded as Cancelada if the
            // cancel flag is set. A move that succeeds but is cancelled leaves erro empty.
            if (!MoveParaOutroOlho(inst, pedido.olhos[i - 1], &erro)) {
                TResultadoOlho r;
                r.olho = olho;
                r.falha = cancelar_ ? TFalhaExame::Cancelada : TFalhaExame::Instrumento;
                r.mensagem = erro;
                resultados.push_back(r);
                Q_EMIT OlhoConcluido(r);
                break;
            }
        }
        if (simulado) {
            // The eye is where its model puts it relative to the head now.
            sim::EyeModel e = *(olho == QLatin1String("OD") ? pedido.modeloOD : pedido.modeloOS);
            e.eye = olho == QLatin1String("OD") ? sim::EyeSide::Right : sim::EyeSide::Left;
            const sim::THead h = inst.cabeca->Posicao();
            e.decenterXMm += h.x;
            e.decenterYMm += h.y;
            e.defocusMm -= h.z;
            inst.palco->SetEye(e);
        }
        // Rows are found again by patient, doctor, date and time: two eyes
        // never share a second.
        while (ultimaHora.isValid() && QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) ==
                                           ultimaHora.toString(QStringLiteral("HH:mm:ss")))
            Delay(20);
        TResultadoOlho r = ExecutaOlho(inst, pedido, olho, codMedico);
        ultimaHora = QTime::currentTime();
        resultados.push_back(r);
        Q_EMIT OlhoConcluido(r);
        // The failed eye's result is already stored and emitted before the run stops.
        if (!r.gravado)
            break;
    }
    // Pausa is sent only if the link is ready at this moment; there is no wait.
    if (inst.posicionador->Pronto())
        inst.posicionador->Comando(TComandoMotor::Pausa);
    return resultados;
}

bool TBFluxoNovoExame::MoveParaOutroOlho(Instrumento& inst, const QString& olhoFeito, QString* erro)
{
    TBPosicionador& p = *inst.posicionador;
    // Waits for the link to finish whatever it was doing before it sends the long move.
    if (!EsperaPronto(p, kEsperaMovimentoMs)) {
        *erro = QStringLiteral("\r\rFalha no posicionador.\r%1").arg(p.UltimoErro());
        return false;
    }
    // "AP": from the right eye to the left one the head goes to -x.
    const TEnvio e = p.MoveToPixel(olhoFeito == QLatin1String("OD") ? -3500 : 3500, 0);
    if (e.resultado != TResultadoEnvio::Enviado) {
        *erro = QStringLiteral("\r\rFalha no posicionador.\r%1").arg(e.erro);
        return false;
    }
    ++inst.comandos;
    // This second wait covers the move itself. An empty error text from the link is replaced by a
    // specific message.
    if (!EsperaPronto(p, kEsperaMovimentoMs)) {
        *erro = QStringLiteral("\r\rFalha no posicionador.\r%1")
                    .arg(p.UltimoErro().isEmpty() ? QStringLiteral("O controlador não respondeu ao movimento para o outro olho.")
                                                  : p.UltimoErro());
        return false;
    }
    // A cancel during the move gives false even though the move succeeded.
    return !cancelar_;
}

TResultadoOlho TBFluxoNovoExame::ExecutaOlho(Instrumento& inst, const TPedidoExame& pedido, const QString& olho,
                                             int codMedico)
{
    QElapsedTimer total;
    total.start();
    TResultadoOlho r;
    r.olho = olho;
    // 1 for the right eye and 0 for the left. It selects the camera role, the lateral factor and
    // the reliability message.
    const int papel = olho == QLatin1String("OD") ? 1 : 0;
    const int comandosAntes = inst.comandos;
    // Returns a copy of r with the command count and the total time filled in, so every early exit
    // reports them.
    auto falha = [&](TFalhaExame f, const QString& m) {
        r.falha = f;
        r.mensagem = m;
        r.comandos = inst.comandos - comandosAntes;
        r.totalMs = total.elapsed();
        return r;
    };

    Q_EMIT Etapa(olho, papel == 1 ? QStringLiteral("Realizando olho direito") : QStringLiteral("Realizando olho esquerdo"));
    cam::TCamerasCaptura cameras;
    try {
        cameras = cam::AbreCamerasCaptura(*inst.cameras, Infos, CameraConfig, papel);
    } catch (const Error& e) {
        return falha(TFalhaExame::Instrumento, QStringLiteral("\r\rA câmera não foi encontrada!\r%1").arg(e.Message()));
    }
    // Centring needs both pictures: either camera missing fails the eye.
    if (!cameras.central || !cameras.lateral)
        return falha(TFalhaExame::Instrumento, QStringLiteral("\r\rA câmera não foi encontrada!"));

    const double mmPorPixelLateral =
        papel == 1 ? Settings->GetFatorCorrecaoLateralXD() : Settings->GetFatorCorrecaoLateralXS();
    TParametrosCentragem p = ParametrosDasConfiguracoes(Infos, papel, mmPorPixelLateral);
    p.tempoLimiteMs = pedido.tempoLimiteMs;
    // Without a meter no quality measure arrives, so the minimum is dropped.
    if (!(pedido.automatico && pedido.qualidadeAoVivo))
        p.qualidadeMinima.reset();

    TBPosicionador& pos = *inst.posicionador;
    // If the link is not ready in time, or Inicio is not sent, the eye goes on without Inicio and
    // does not fail.
    if (EsperaPronto(pos, kEsperaMovimentoMs) && pos.Comando(TComandoMotor::Inicio).resultado == TResultadoEnvio::Enviado)
        ++inst.comandos;

    TBCentragem centragem(pos, p);
    if (inst.medidor)
        centragem.MedeQualidade(inst.medidor.get(), kIntervaloQualidade);
    connect(&centragem, &TBCentragem::Qualidade, this, [this, olho](const TQualidadeAneis& q) { Q_EMIT Qualidade(olho, q); });
    // The lambdas capture locals by reference. centragem is the context object, so the connections
    // end when it is destroyed on return.
    connect(cameras.central.get(), &cam::TBCamera::FrameReady, &centragem, [&, olho](const QImage& q, quint64) {
        centragem.QuadroCentral(q);
        Q_EMIT QuadroCentral(olho, q);
    });
    connect(cameras.lateral.get(), &cam::TBCamera::FrameReady, &centragem, [&, olho](const QImage& q, quint64) {
        centragem.QuadroLateral(q);
        Q_EMIT QuadroLateral(olho, q);
    });

    // The loop ends on a capture, a centring failure, a camera stream that ends, the guard timer
    // or Cancela.
    QEventLoop laco;
    QString fimCamera;
    connect(&centragem, &TBCentragem::Capturou, &laco, &QEventLoop::quit);
    connect(&centragem, &TBCentragem::Falhou, &laco, &QEventLoop::quit);
    for (cam::TBCamera* c : {cameras.central.get(), cameras.lateral.get()}) {
        connect(c, &cam::TBCamera::StreamEnded, &laco, [&](const QString& m) {
            fimCamera = m;
            laco.quit();
        });
    }
    // The centring's own time-out ends the run; this only guards against a
    // clock that never fires.
    QTimer guarda;
    guarda.setSingleShot(true);
    connect(&guarda, &QTimer::timeout, &laco, &QEventLoop::quit);
    // Example: a limit of 30000 ms gives a guard of 40000 ms.
    guarda.start(pedido.tempoLimiteMs + 10000);

    // Set before the cameras start, so a Cancela from then on can quit the loop.
    inst.laco = &laco;
    QElapsedTimer relogio;
    relogio.start();
    // The centring runs before the first frames arrive. If a preview fails to start, it is stopped
    // before the eye fails.
    centragem.Inicia();
    try {
        cameras.central->StartPreview();
        cameras.lateral->StartPreview();
    } catch (const Error& e) {
        centragem.Para();
        inst.laco = nullptr;
        return falha(TFalhaExame::Instrumento, QStringLiteral("\r\rA câmera não foi encontrada!\r%1").arg(e.Message()));
    }
    // A cancel that came before this point skips the loop. The state is then not Capturada, and
    // the eye is reported as Cancelada.
    if (!cancelar_)
        laco.exec();
    cameras.central->StopPreview();
    cameras.lateral->StopPreview();
    inst.laco = nullptr;
    r.centragemMs = relogio.elapsed();
    r.contagem = centragem.Contagem();
    // Corrections and focus moves are sent by the centring itself, so they are added to the run's
    // count here.
    inst.comandos += r.contagem.correcoes + r.contagem.movesFoco;
    r.falhaCentragem = centragem.Falha();

    // Precedence of the failures: cancel first, then a camera stream that ended, then the
    // centring's own failure (with the link's error for the positioner), then NaoCentrou, as after
    // the guard timer.
    if (centragem.Estado() != TEstadoCentragem::Capturada) {
        centragem.Para();
        if (cancelar_)
            return falha(TFalhaExame::Cancelada, QStringLiteral("\r\rAquisição foi cancelada!"));
        if (!fimCamera.isEmpty())
            return falha(TFalhaExame::Instrumento, QStringLiteral("\r\rA câmera não foi encontrada!\r%1").arg(fimCamera));
        if (centragem.Estado() == TEstadoCentragem::Falhou) {
            const QString m = centragem.Falha() == TFalhaCentragem::Posicionador
                                  ? MensagemFalha(TFalhaCentragem::Posicionador) + QLatin1Char('\r') + pos.UltimoErro()
                                  : MensagemFalha(centragem.Falha());
            return falha(TFalhaExame::Centragem, m);
        }
        return falha(TFalhaExame::Centragem, MensagemFalha(TFalhaCentragem::NaoCentrou));
    }
    // The head holds still while the pair is processed (as "Continuar").
    if (EsperaPronto(pos, kEsperaMovimentoMs) && pos.Comando(TComandoMotor::Pausa).resultado == TResultadoEnvio::Enviado)
        ++inst.comandos;

    const QImage central = centragem.Central();
    const QImage lateral = centragem.Lateral();
    if (const auto reflexo = BuscaReflexo(central, p.isolamento)) {
        // The offsets are taken from the centre, using the bottom-up memory row. A reflex at
        // column 330, memory row 230 gives dx 10 and dy -10, so a positive dy lies above the
        // middle of the picture.
        r.reflexoDx = reflexo->x - 320;
        r.reflexoDy = reflexo->linhaMemoria - 240;
    }

    Q_EMIT Etapa(olho, QStringLiteral("Processando imagem"));
    QElapsedTimer etapa;
    etapa.start();
    // The working-distance error read from the lateral frame gives the Z0 that processing uses.
    const TAjusteZ0 ajuste = AjustaZ0(lateral, Infos, p.lado, mmPorPixelLateral);
    r.desvioZ0Mm = ajuste.erroMm;
    r.z0 = ajuste.infos.Z0;
    const TProcessamentoExame proc = ProcessaExame(central, Infos, Paths, PathsPDF, r.z0, pedido.automatico);
    r.processamentoMs = etapa.elapsed();
    r.confiabilidade = proc.confiabilidade;
    // The index is kept whenever data exist, even if processing then fails or is not reliable.
    if (proc.dados)
        r.indiceConfiabilidade = proc.dados->indiceConfiabilidade;
    if (!proc.processado)
        return falha(TFalhaExame::Processamento, proc.mensagem);
    // Reliability fails the eye only in automatic runs.
    if (pedido.automatico && !proc.confiavel) {
        const QString m = papel == 1 ? kMensagemConfiabilidade : QStringLiteral("(A)") + kMensagemConfiabilidade;
        return falha(TFalhaExame::Confiabilidade, QStringLiteral("\r\r") + m);
    }

    Q_EMIT Etapa(olho, QStringLiteral("Gravando exame"));
    etapa.restart();
    TExameNovo exame;
    exame.codPaciente = pedido.codPaciente;
    exame.codMedico = codMedico;
    exame.olho = olho;
    const QDateTime agora = QDateTime::currentDateTime();
    exame.data = agora.date();
    // The time is cut to whole seconds, the resolution the one-second spacing between eyes relies
    // on.
    exame.hora = QTime(agora.time().hour(), agora.time().minute(), agora.time().second());
    exame.dados = proc.dados;
    exame.central = central;
    exame.lateral = lateral;
    exame.desvioZ0 = ajuste.erroMm;
    const TResultadoGravacao g = TBGravaExame(dm_, Paths.EXAMES, Infos).Grava(exame);
    r.gravacaoMs = etapa.elapsed();
    if (!g.gravado)
        return falha(TFalhaExame::Gravacao, QStringLiteral("Erro ao Salvar o Exame !\rVerifique o disco rigido."));
    r.gravado = true;
    r.codExame = g.codExame;
    r.prefixo = g.prefixo;
    // Computed from the stored files after the exam is saved. A failure here leaves simK empty but
    // does not make the eye fail.
    r.simK = SimKDoExame(g.prefixo, Infos);
    Q_EMIT Etapa(olho, QStringLiteral("Exame salvo com sucesso"));
    r.comandos = inst.comandos - comandosAntes;
    r.totalMs = total.elapsed();
    return r;
}

} // namespace kx
