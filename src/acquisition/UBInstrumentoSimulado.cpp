#include "UBInstrumentoSimulado.h"

#include "Processamento.h"
#include "UBArquivosExame.h"
#include "UBCamerasSimuladas.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"

#include "SimCentral.h"
#include "SimImage.h"

#include <QDir>

namespace kx {

namespace {

// Steps of the simulated positioner's motors (mm per step).
constexpr double kPassoMotorMm = 0.005;

QString Numero(double v)
{
    return QString::number(v, 'g', 10);
}

TMatrizAngAnel Matriz(const kx_ring_matrix& m)
{
    TMatrizAngAnel out{};
    for (int i = 0; i < kMeridianos; ++i) {
        for (int j = 0; j < kColunasAnel; ++j)
            out[static_cast<size_t>(i)][static_cast<size_t>(j)] = m[i][j];
    }
    return out;
}

QString ResultadoTexto(int32_t resultado, const QString& mensagem)
{
    QString texto = QStringLiteral("%1 (%2)").arg(resultado).arg(QString::fromUtf8(kx_proc_result_name(resultado)));
    if (!mensagem.isEmpty())
        texto += QStringLiteral(": ") + mensagem;
    return texto;
}

sim::EyeModel Olho(const QByteArray& json, uint64_t seed)
{
    QString erro;
    auto olho = sim::ParseEye(json, &erro);
    if (!olho)
        throw Error(QStringLiteral("Olho de exemplo inválido (%1): %2").arg(QString::fromUtf8(json), erro));
    olho->seed = seed;
    return *olho;
}

} // namespace

TAjusteInstrumento InstrumentoSimuladoPadrao()
{
    TAjusteInstrumento a;
    a.instrumento = sim::Instrument::NewInstallation();
    const QString passo = Numero(a.instrumento.mmPerPixel / kPassoMotorMm);
    a.passoMotorX = passo;
    a.passoMotorY = passo;
    // Reliability is the share of the visible ring points measured: an upper
    // lid over a quarter of them, or a blurred picture, asks for a new capture.
    a.indiceConf = 75;
    return a;
}

void GravaInstrumentoSimulado(const TAjusteInstrumento& a)
{
    if (!Settings)
        throw Error(QStringLiteral("As configurações da instalação não foram carregadas."));
    const TBIniSettings& s = *Settings;
    const sim::Instrument& i = a.instrumento;
    const auto grava = [&s](const char* secao, const char* chave, const QString& valor) {
        s.WriteValue(QStringLiteral("Str"), QString::fromLatin1(secao), false, valor, QString::fromLatin1(chave));
    };
    grava("QX", "FatorCorrecao", Numero(i.mmPerPixel));
    grava("QX", "FatorCorrecao pixel to mm imagem lateral XD", Numero(i.lateralXD));
    grava("QX", "FatorCorrecao pixel to mm imagem lateral YD", Numero(i.lateralYD));
    grava("QX", "FatorCorrecao pixel to mm imagem lateral XS", Numero(i.lateralXS));
    grava("QX", "FatorCorrecao pixel to mm imagem lateral YS", Numero(i.lateralYS));
    grava("QX", "TipoCone", i.cone.type);
    grava("QX", "Z0", Numero(i.cone.z0));
    grava("OPCOES", "PASSOMOTORX", a.passoMotorX);
    grava("OPCOES", "PASSOMOTORY", a.passoMotorY);
    grava("OPCOES", "INDICECONF", QString::number(a.indiceConf));
    // The simulated cameras take the connector keys a clinic has left empty.
    cam::GravaConectoresSimulados(s);
    LoadStartUpSettings(s.DataFolder(), TSettingsLoad::ReadOnly);
}

sim::Instrument InstrumentoDaInstalacao()
{
    if (!Settings)
        throw Error(QStringLiteral("As configurações da instalação não foram carregadas."));
    const TBIniSettings& s = *Settings;
    QString erro;
    auto instrumento = sim::Instrument::FromSettings(Infos.FatorCorrecao, s.GetFatorCorrecaoLateralXD(),
                                                     s.GetFatorCorrecaoLateralYD(), s.GetFatorCorrecaoLateralXS(),
                                                     s.GetFatorCorrecaoLateralYS(), Infos.TipoCone, Infos.Z0, &erro);
    if (!instrumento)
        throw Error(QStringLiteral("As configurações não descrevem um instrumento utilizável: %1").arg(erro));
    return *instrumento;
}

std::unique_ptr<TBProcDLL> CarregaProcessamento()
{
    auto modulo = std::make_unique<TBProcDLL>();
    if (!modulo->Load(Paths.PROCESSAMENTO)) {
        QString motivo = modulo->Library().ErrorText();
        throw Error(QStringLiteral("Módulo de processamento ausente ou corrompido: %1%2")
                        .arg(Paths.PROCESSAMENTO, motivo.isEmpty() ? QString() : QStringLiteral(" (") + motivo + ")"));
    }
    return modulo;
}

QString MensagemProcessamento(const TBProcDLL& modulo)
{
    const auto mensagem = modulo.Library().Entry<kx_KxProcessingMessage_fn>("KxProcessingMessage");
    if (mensagem == nullptr)
        return {};
    const char* texto = mensagem();
    return texto != nullptr ? QString::fromUtf8(texto) : QString();
}

TExameSimulado ProcessaOlhoSimulado(const TBProcDLL& modulo, const sim::Instrument& instrumento,
                                    const sim::EyeModel& olho)
{
    const QByteArray figura = sim::EncodeBmp(sim::RenderCentral(instrumento, olho));
    const TModuleSnapshots snapshots(Infos, Paths, PathsPDF);
    TExameSimulado exame;
    exame.resultado = modulo.ProcessaImagem(nullptr, figura, *exame.dados, *snapshots.Infos(), *snapshots.Paths(), true);
    if (exame.resultado.result != 1)
        exame.mensagem = MensagemProcessamento(modulo);
    return exame;
}

sim::EyeModel EsferaDeCalibracao(int numero, double raio)
{
    sim::EyeModel esfera = sim::EyeModel::CalibrationBall(raio);
    esfera.noise = 2.0;
    esfera.seed = static_cast<uint64_t>(numero);
    return esfera;
}

TCalibracaoSimulada CalibraComEsferasSimuladas()
{
    const QString pasta = JoinPath(RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("DIRQX")),
                                   QStringLiteral("Calibracao/"));
    const sim::Instrument instrumento = InstrumentoDaInstalacao();
    const auto modulo = CarregaProcessamento();
    const TModuleSnapshots snapshots(Infos, Paths, PathsPDF);

    TCalibracaoSimulada c;
    std::array<std::optional<QByteArray>, kEsferasCalibracao> resultados;
    for (const TEsferaCalibracao& esfera : EsferasCalibracao()) {
        const QByteArray figura = sim::EncodeBmp(sim::RenderCentral(instrumento, EsferaDeCalibracao(esfera.numero, esfera.raio)));
        const auto medida = modulo->ProcessaEsfera(nullptr, figura, esfera.texto, *snapshots.Infos());
        if (medida.result != 1 || medida.output.isEmpty())
            throw Error(QStringLiteral("A esfera %1 (%2 mm) não foi medida: %3")
                            .arg(esfera.numero)
                            .arg(esfera.texto, ResultadoTexto(medida.result, MensagemProcessamento(*modulo))));
        resultados[size_t(esfera.numero - 1)] = medida.output;
        c.arquivos << ArquivoEsfera(pasta, esfera.numero);
    }
    // The four results, Coef.txt and its sidecar go in together: a run
    // killed or failing before that leaves the previous calibration whole.
    c.coeficientes = GravaCalibracao(pasta, resultados, static_cast<uint8_t>(Infos.QtdAneis & 0xFF));
    c.arquivos << ArquivoCoeficientes(pasta) << ArquivoOrigemCoeficientes(pasta);
    c.quando = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    Settings->SetModelType(Infos.Tipo);
    Settings->WriteValue(QStringLiteral("Str"), QStringLiteral("MODULOS"), false, c.quando, QStringLiteral("ULTIMACALIB"));
    Settings->LoadCalibration(Infos.Tipo);
    return c;
}

const std::vector<TExemplo>& Exemplos()
{
    // Model eyes typical of each category. Items 1-4 are right eyes, 5-6 left
    // eyes (mirror images: axes 180 - a, cones on the other side). Lids,
    // small decentrations and the camera noise make them look captured.
    static const std::vector<TExemplo> exemplos = [] {
        struct Item {
            const char* nome;
            const char* json;
        };
        static const Item itens[] = {
            // Irregular astigmatism: the steep half meridian differs from its opposite.
            {"Irregular01", R"({"surface":"irregular","r_flat":7.90,"r_steep":7.45,"axis":90,"r":7.75,"q":-0.2,"eyelid_mm":3.4})"},
            {"Irregular02", R"({"surface":"irregular","r_flat":7.85,"r_steep":7.30,"axis":75,"r":7.70,"q":-0.25})"},
            {"Irregular03", R"({"surface":"irregular","r_flat":8.00,"r_steep":7.55,"axis":110,"r":7.95,"q":-0.15,"decenter_mm":[0.1,-0.05]})"},
            {"Irregular04", R"({"surface":"irregular","r_flat":7.75,"r_steep":7.35,"axis":160,"r":7.60,"q":-0.3,"eyelid_mm":3.0})"},
            {"Irregular05", R"({"surface":"irregular","r_flat":7.90,"r_steep":7.45,"axis":90,"r":7.75,"q":-0.2,"eye":"OS"})"},
            {"Irregular06", R"({"surface":"irregular","r_flat":7.80,"r_steep":7.40,"axis":20,"r":7.65,"q":-0.25,"eye":"OS","eyelid_mm":3.2})"},
            // Regular astigmatism: toric corneas, with and against the rule, oblique.
            {"Regular01", R"({"surface":"toric","r_flat":7.95,"r_steep":7.55,"axis":90,"q":-0.2})"},
            {"Regular02", R"({"surface":"toric","r_flat":7.80,"r_steep":7.42,"axis":0,"q":-0.25,"eyelid_mm":3.3})"},
            {"Regular03", R"({"surface":"toric","r_flat":8.00,"r_steep":7.45,"axis":45,"q":-0.2,"decenter_mm":[-0.1,0.05]})"},
            {"Regular04", R"({"surface":"toric","r_flat":7.70,"r_steep":7.25,"axis":100,"q":-0.3})"},
            {"Regular05", R"({"surface":"toric","r_flat":7.95,"r_steep":7.55,"axis":90,"q":-0.2,"eye":"OS"})"},
            {"Regular06", R"({"surface":"toric","r_flat":7.85,"r_steep":7.30,"axis":135,"q":-0.2,"eye":"OS","eyelid_mm":3.1})"},
            // Central keratoconus: a steep cone near the apex, slightly inferior.
            {"Central01", R"({"surface":"keratoconus","r":7.40,"q":-0.3,"cone":{"height_um":28,"sigma_mm":1.1,"x_mm":0.2,"y_mm":-0.4}})"},
            {"Central02", R"({"surface":"keratoconus","r":7.20,"q":-0.4,"cone":{"height_um":40,"sigma_mm":1.2,"x_mm":-0.1,"y_mm":-0.5}})"},
            {"Central03", R"({"surface":"keratoconus","r":7.50,"q":-0.3,"cone":{"height_um":22,"sigma_mm":1.0,"x_mm":0.3,"y_mm":-0.3},"eyelid_mm":3.2})"},
            {"Central04", R"({"surface":"keratoconus","r":7.10,"q":-0.5,"cone":{"height_um":50,"sigma_mm":1.3,"x_mm":0.0,"y_mm":-0.6}})"},
            {"Central05", R"({"surface":"keratoconus","r":7.40,"q":-0.3,"cone":{"height_um":28,"sigma_mm":1.1,"x_mm":-0.2,"y_mm":-0.4},"eye":"OS"})"},
            {"Central06", R"({"surface":"keratoconus","r":7.25,"q":-0.4,"cone":{"height_um":35,"sigma_mm":1.2,"x_mm":0.1,"y_mm":-0.5},"eye":"OS"})"},
            // Peripheral keratoconus: the cone low and temporal, 1.5 to 2.5 mm out.
            {"PeriféricoO1", R"({"surface":"keratoconus","r":7.70,"q":-0.2,"cone":{"height_um":55,"sigma_mm":1.2,"x_mm":-0.9,"y_mm":-1.7}})"},
            {"PeriféricoO2", R"({"surface":"keratoconus","r":7.60,"q":-0.25,"cone":{"height_um":65,"sigma_mm":1.3,"x_mm":-0.6,"y_mm":-2.1}})"},
            {"PeriféricoO3", R"({"surface":"keratoconus","r":7.80,"q":-0.2,"cone":{"height_um":50,"sigma_mm":1.1,"x_mm":-1.2,"y_mm":-1.5},"eyelid_mm":3.3})"},
            {"PeriféricoO4", R"({"surface":"keratoconus","r":7.65,"q":-0.3,"cone":{"height_um":70,"sigma_mm":1.2,"x_mm":-0.4,"y_mm":-2.2}})"},
            {"PeriféricoO5", R"({"surface":"keratoconus","r":7.70,"q":-0.2,"cone":{"height_um":55,"sigma_mm":1.2,"x_mm":0.9,"y_mm":-1.7},"eye":"OS"})"},
            {"PeriféricoO6", R"({"surface":"keratoconus","r":7.55,"q":-0.3,"cone":{"height_um":65,"sigma_mm":1.3,"x_mm":0.7,"y_mm":-2.0},"eye":"OS"})"},
            // Normal corneas: prolate, little with-the-rule astigmatism.
            {"Normal01", R"({"surface":"toric","r_flat":7.85,"r_steep":7.76,"axis":90,"q":-0.25})"},
            {"Normal02", R"({"surface":"conic","r":7.65,"q":-0.3,"eyelid_mm":3.5})"},
            {"Normal03", R"({"surface":"toric","r_flat":7.98,"r_steep":7.90,"axis":95,"q":-0.2,"decenter_mm":[0.08,-0.05]})"},
            {"Normal04", R"({"surface":"conic","r":7.72,"q":-0.15})"},
            {"Normal05", R"({"surface":"toric","r_flat":7.86,"r_steep":7.78,"axis":85,"q":-0.25,"eye":"OS"})"},
            {"Normal06", R"({"surface":"conic","r":7.70,"q":-0.28,"eye":"OS","eyelid_mm":3.2})"},
        };
        std::vector<TExemplo> lista;
        uint64_t seed = 101;
        for (const Item& i : itens)
            lista.push_back({QString::fromUtf8(i.nome), Olho(QByteArray(i.json), seed++)});
        return lista;
    }();
    return exemplos;
}

QStringList GeraExemplos(const std::function<void(const QString&)>& progresso)
{
    const QString pastaExemplos = RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("EXEMPLOS"));
    const sim::Instrument instrumento = InstrumentoDaInstalacao();
    const auto modulo = CarregaProcessamento();
    QStringList nomes;
    for (const TExemplo& e : Exemplos()) {
        const TExameSimulado exame = ProcessaOlhoSimulado(*modulo, instrumento, e.olho);
        if (exame.resultado.result != 1)
            throw Error(QStringLiteral("O exemplo %1 não foi processado: %2")
                            .arg(e.nome, ResultadoTexto(exame.resultado.result, exame.mensagem)));
        const TModuleEyeData& d = *exame.dados;
        TVetorAng contagem{};
        TMatPup pupila{};
        std::copy(std::begin(d.ringCounts), std::end(d.ringCounts), contagem.begin());
        std::copy(std::begin(d.pupil), std::end(d.pupil), pupila.begin());
        const QString prefixo = JoinPath(pastaExemplos, e.nome);
        GravaArquivosExame(prefixo, Matriz(d.curvature), Matriz(d.ringRadius), contagem, d.examValue1, d.examValue2,
                           pupila);
        nomes << e.nome;
        if (progresso)
            progresso(QStringLiteral("%1: confiabilidade %2").arg(e.nome).arg(exame.resultado.reliability, 0, 'f', 1));
    }
    return nomes;
}

void PreparaInstalacaoSimulada(const QString& pastaDados, const std::function<void(const QString&)>& progresso)
{
    const auto avisa = [&progresso](const QString& texto) {
        if (progresso)
            progresso(texto);
    };
    LoadStartUpSettings(pastaDados, TSettingsLoad::ReadOnly);
    GravaInstrumentoSimulado(InstrumentoSimuladoPadrao());
    const TCalibracaoSimulada c = CalibraComEsferasSimuladas();
    avisa(QStringLiteral("Calibração: %1 (%2 anéis)").arg(c.quando).arg(c.coeficientes.linhasAjustadas));
    const QStringList nomes = GeraExemplos();
    avisa(QStringLiteral("Exemplos: %1 exames em %2").arg(nomes.size()).arg(Paths.EXEMPLOS));
}

} // namespace kx
