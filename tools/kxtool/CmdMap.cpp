// kxtool map PREFIX --type ...: the map picture of an exam drawn offscreen
// with the map windows' own drawing code, its legend as JSON (so a test can
// sample the picture at a point in millimetres), or its values on a grid.
#include "KxToolCommand.h"
#include "KxToolMapParameters.h"

#include "UBDadosCone.h"
#include "UBFormatosArquivo.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBMapOperation.h"
#include "UBMapaImagem.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>
#include <optional>

namespace kxtool {

namespace {

// RunMap prints this after the refusal reason, if there is one, and then exits with status 2. It
// lists the same option names and values that Analisa accepts.
const char* const kUso =
    "usage: kxtool [--data DIR] map PREFIX --type axial|tangencial|refrativo|elevacao [--unit D|mm] "
    "[--png OUT] [--size N] [--legend | --values STEP] [--scale absoluta|configuravel|relativa15|relativa26] "
    "[--step S] [--centre C] [--reference ajustada|kmedio] [--fator F] [--cone-module FILE]";

// The parsed command line. Options that were not given stay as empty optionals, so RunMap can tell
// "not given" apart from a value and fill the gap from the installation's settings.
struct Argumentos {
    QString prefixo;
    std::optional<kx::TTipoMapaImagem> tipo;
    kx::TUnidadeMapa unidade = kx::TUnidadeMapa::Dioptrias;
    // Records that --unit was typed, even when its value equals the default. Analisa needs this to
    // refuse --unit for the elevation map.
    bool unidadeDada = false;
    QString png;
    // Side of the square picture in pixels. Analisa keeps it between 16 and 8192.
    int tamanho = 600;
    bool legenda = false;
    // Grid step in millimetres for --values, between 0.05 and 10. When it is set, the grid JSON is
    // printed instead of the legend.
    std::optional<double> passoValores;
    std::optional<kx::TTipoEscala> escala;
    std::optional<double> passoEscala;
    std::optional<double> centroEscala;
    kx::TReferenciaElevacao referencia = kx::TReferenciaElevacao::EsferaAjustada;
    // Passed unchanged to MapParameters along with the options.
    std::optional<double> fator;
    QString moduloCone;
};

// Returns no number when ConverteDecimalTolerante reads nothing, or when the result is infinite or
// NaN. Because of this, the range checks in Analisa only ever compare finite values.
std::optional<double> Numero(const QString& texto)
{
    const auto v = kx::ConverteDecimalTolerante(texto.toStdString());
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// Why the arguments are refused, or the arguments.
struct Analise {
    // args is empty on every refusal. motivo can then be empty too, as in the --fator case, and
    // RunMap then prints only the usage.
    std::optional<Argumentos> args;
    QString motivo;
};

// Reads the arguments in one pass. Each option may be given as "--name=value" or as "--name
// value", and the first bare word is the exam prefix. Rules that involve several options are
// checked after the loop, because options may come in any order.
Analise Analisa(const QStringList& lista)
{
    Argumentos r;
    const auto recusa = [](const QString& motivo) { return Analise{std::nullopt, motivo}; };
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const QString a = lista[i];
        QString nome = a, valor;
        bool temValor = false;
        // Only words that start with "--" are split, and only at the first '='. The value keeps
        // any later '=', so "--png=a=b.png" gives "a=b.png".
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            nome = a.section(QLatin1Char('='), 0, 0);
            valor = a.section(QLatin1Char('='), 1);
            temValor = true;
        }
        // Takes the value from the '=' form, or else consumes the next word and advances i so the
        // loop skips that word. It returns false at the end of the list. For example, "--size 300"
        // leaves i on "300".
        const auto pega = [&]() -> bool {
            if (temValor)
                return true;
            if (i + 1 >= lista.size())
                return false;
            valor = lista[++i];
            return true;
        };
        // Handled before pega because --legend is a flag. Without this, it would swallow the next
        // word as its value.
        if (nome == QLatin1String("--legend")) {
            if (temValor)
                return recusa(QStringLiteral("--legend takes no value."));
            r.legenda = true;
            continue;
        }
        // A word that does not start with "--" is the prefix. The value words of options never
        // reach this point, because pega already consumed them.
        if (!nome.startsWith(QLatin1String("--"))) {
            if (!r.prefixo.isEmpty())
                return recusa(QStringLiteral("One exam prefix only: \"%1\" is one too many.").arg(a));
            r.prefixo = a;
            continue;
        }
        // Every remaining option takes a value before its name is checked. So an unknown option as
        // the last word is refused as needing a value, not as unknown.
        if (!pega())
            return recusa(QStringLiteral("%1 needs a value.").arg(nome));
        if (nome == QLatin1String("--type")) {
            if (valor == QLatin1String("axial"))
                r.tipo = kx::TTipoMapaImagem::Axial;
            else if (valor == QLatin1String("tangencial"))
                r.tipo = kx::TTipoMapaImagem::Tangencial;
            else if (valor == QLatin1String("refrativo"))
                r.tipo = kx::TTipoMapaImagem::Refrativo;
            else if (valor == QLatin1String("elevacao"))
                r.tipo = kx::TTipoMapaImagem::Elevacao;
            else
                return recusa(QStringLiteral("Unknown map type \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--unit")) {
            if (valor == QLatin1String("D"))
                r.unidade = kx::TUnidadeMapa::Dioptrias;
            else if (valor == QLatin1String("mm"))
                r.unidade = kx::TUnidadeMapa::Milimetros;
            else
                return recusa(QStringLiteral("--unit is D or mm, not \"%1\".").arg(valor));
            // Set only after the value was accepted, so a refused value never marks the unit as
            // given.
            r.unidadeDada = true;
        } else if (nome == QLatin1String("--png")) {
            if (valor.isEmpty())
                return recusa(QStringLiteral("--png needs a file name."));
            r.png = valor;
        } else if (nome == QLatin1String("--size")) {
            bool ok = false;
            // toInt fails on decimals such as "300.5" or on text, which leaves ok false.
            r.tamanho = valor.toInt(&ok);
            if (!ok || r.tamanho < 16 || r.tamanho > 8192)
                return recusa(QStringLiteral("--size must be a whole number of pixels from 16 to 8192, not \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--values")) {
            r.passoValores = Numero(valor);
            if (!r.passoValores || *r.passoValores < 0.05 || *r.passoValores > 10.0)
                return recusa(QStringLiteral("--values needs a step from 0.05 to 10 mm, not \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--scale")) {
            if (valor == QLatin1String("absoluta"))
                r.escala = kx::TTipoEscala::AbsolutaPadrao;
            else if (valor == QLatin1String("configuravel"))
                r.escala = kx::TTipoEscala::AbsolutaConfiguravel;
            else if (valor == QLatin1String("relativa15"))
                r.escala = kx::TTipoEscala::Relativa15;
            else if (valor == QLatin1String("relativa26"))
                r.escala = kx::TTipoEscala::Relativa26;
            else
                return recusa(QStringLiteral("Unknown scale \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--step")) {
            r.passoEscala = Numero(valor);
            // NaN was already rejected by Numero, so this only requires a step above 0 and no
            // larger than 1000.
            if (!r.passoEscala || !(*r.passoEscala > 0.0) || *r.passoEscala > 1000.0)
                return recusa(QStringLiteral("--step must be a number above 0 and at most 1000, not \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--centre")) {
            r.centroEscala = Numero(valor);
            // Accepts any finite centre whose magnitude is at most 10000. The message only says "a
            // number".
            if (!r.centroEscala || std::fabs(*r.centroEscala) > 10000.0)
                return recusa(QStringLiteral("--centre must be a number, not \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--reference")) {
            if (valor == QLatin1String("ajustada"))
                r.referencia = kx::TReferenciaElevacao::EsferaAjustada;
            else if (valor == QLatin1String("kmedio"))
                r.referencia = kx::TReferenciaElevacao::EsferaKMedio;
            else
                return recusa(QStringLiteral("--reference is ajustada or kmedio, not \"%1\".").arg(valor));
        } else if (nome == QLatin1String("--fator")) {
            const auto f = LeFator(valor);
            // An empty reason here makes RunMap print just the usage line after whatever LeFator
            // reported.
            if (!f)
                return recusa({});
            r.fator = *f;
        } else if (nome == QLatin1String("--cone-module")) {
            if (valor.isEmpty())
                return recusa(QStringLiteral("--cone-module needs a file."));
            r.moduloCone = valor;
        } else {
            return recusa(QStringLiteral("Unknown option %1.").arg(nome));
        }
    }
    if (r.prefixo.isEmpty())
        return recusa(QStringLiteral("No exam prefix."));
    if (!r.tipo)
        return recusa(QStringLiteral("--type is required."));
    // Both options write a JSON document to the output, so they cannot be combined. --png can be
    // combined with either one.
    if (r.legenda && r.passoValores)
        return recusa(QStringLiteral("--legend and --values each print their own JSON: give one."));
    if (!r.legenda && !r.passoValores && r.png.isEmpty())
        return recusa(QStringLiteral("Nothing to do: give --png OUT, --legend or --values STEP."));
    // The elevation map always uses micrometres. Later code keys on unidade being Micrometros to
    // skip the installation's scale defaults and to add the sphere fields to the legend.
    if (*r.tipo == kx::TTipoMapaImagem::Elevacao) {
        if (r.unidadeDada)
            return recusa(QStringLiteral("The elevation map is in micrometres: --unit does not apply."));
        r.unidade = kx::TUnidadeMapa::Micrometros;
    } else if (r.unidade == kx::TUnidadeMapa::Milimetros && *r.tipo == kx::TTipoMapaImagem::Refrativo) {
        return recusa(QStringLiteral("--unit mm applies to the axial and tangential maps only."));
    }
    return Analise{r, {}};
}

// A colour as a JSON array of three integers in R, G, B order.
QJsonArray Rgb(const kx::TCorRGB& c) { return QJsonArray{int(c.R), int(c.G), int(c.B)}; }

} // namespace

// Order of work: parse the arguments, get the installation parameters and the cone source, load
// the exam, compute the map, choose the scale and the geometry, then write the PNG and/or print
// JSON. It returns 2 for bad usage or a missing scale, 1 when loading, computing or writing fails,
// and 0 on success.
int RunMap(const Options& o)
{
    const Analise analise = Analisa(o.arguments);
    if (!analise.args) {
        if (!analise.motivo.isEmpty())
            Err(analise.motivo);
        Err(QString::fromLatin1(kUso));
        return 2;
    }
    const Argumentos& args = *analise.args;

    // MapParameters combines the data folder with the optional factor. When it returns nothing,
    // RunMap returns 1 without adding a message of its own.
    const auto instalacao = MapParameters(o, args.fator);
    if (!instalacao)
        return 1;
    // The cone data come from the installed source unless --cone-module names a file.
    const kx::TFonteDadosCone cone = args.moduloCone.isEmpty() ? kx::FonteDadosConeInstalada()
                                                               : kx::FonteDadosConeModulo(args.moduloCone);

    kx::TBMapOperation leitor;
    if (!leitor.CarregaExame(args.prefixo)) {
        Err(QStringLiteral("Could not load the exam files of %1.").arg(args.prefixo));
        return 1;
    }
    // Warnings from a successful load go to the error stream with a "note: " prefix and do not
    // change the exit status.
    for (const QString& aviso : leitor.Avisos())
        Err(QStringLiteral("note: ") + aviso);

    kx::TOpcoesMapaImagem opcoes;
    opcoes.Tipo = *args.tipo;
    opcoes.Unidade = args.unidade;
    opcoes.Referencia = args.referencia;
    QString erro;
    // On failure, erro holds the reason, which is printed together with the exam prefix.
    const auto mapa = kx::TBMapaImagem::Calcula(leitor.Dados(), *instalacao, opcoes, cone, &erro);
    if (!mapa) {
        Err(QStringLiteral("%1 (exam %2)").arg(erro, args.prefixo));
        return 1;
    }

    // The installation's scale settings fill what the command line leaves open.
    kx::TOpcoesEscala escalaOpcoes;
    // The standard absolute scale is used when --scale is not given.
    escalaOpcoes.Tipo = args.escala.value_or(kx::TTipoEscala::AbsolutaPadrao);
    escalaOpcoes.Passo = args.passoEscala;
    escalaOpcoes.Centro = args.centroEscala;
    // Installation defaults apply only when an installation exists and the map is not elevation.
    // The configurable scale takes its step and centre from the incAbs texts. Other scales take
    // INCMAP as the step, but only when AUTOINCMAP is on and INCMAP is positive.
    if (kx::InstallationExists(o.dataFolder) && args.unidade != kx::TUnidadeMapa::Micrometros) {
        if (escalaOpcoes.Tipo == kx::TTipoEscala::AbsolutaConfiguravel) {
            if (!escalaOpcoes.Passo)
                escalaOpcoes.Passo = kx::ConverteDecimalTolerante(kx::Infos.incAbs.toStdString());
            if (!escalaOpcoes.Centro)
                escalaOpcoes.Centro = kx::ConverteDecimalTolerante(kx::Infos.incAbsCentral.toStdString());
        } else if (!escalaOpcoes.Passo && kx::Infos.AUTOINCMAP && kx::Infos.INCMAP > 0.0) {
            escalaOpcoes.Passo = kx::Infos.INCMAP;
        }
    }
    const kx::TEscalaMapa escala = mapa->Escala(escalaOpcoes);
    // Only the picture and the legend need colour bands. --values alone still works with an empty
    // scale.
    const bool desenha = !args.png.isEmpty() || args.legenda;
    if (desenha && escala.Faixas.empty()) {
        Err(QStringLiteral("No colour scale: the configurable scale needs --step and --centre (or MAPA/incAbs and "
                           "MAPA/incAbsCentral of the installation), with a step above 0."));
        return 2;
    }

    const QSize tamanho(args.tamanho, args.tamanho);
    kx::TOpcoesDesenho desenho;
    desenho.Legenda = args.legenda;
    // The map chooses the pixels per millimetre from the canvas size and from whether a legend is
    // drawn.
    desenho.PixelsPorMm = mapa->PixelsPorMmParaCaber(tamanho, args.legenda);
    // Computed from the same size and drawing options that Desenha receives. This way, the centre,
    // pixels per mm and legend area in the legend JSON describe the PNG written below.
    const kx::TGeometriaMapa geometria = kx::TBMapaImagem::Geometria(tamanho, desenho);

    if (!args.png.isEmpty()) {
        const QImage imagem = mapa->Desenha(tamanho, escala, desenho);
        QImageWriter escritor(args.png, "png");
        // Both an image that failed to draw and a writer error are reported with the writer's
        // error text.
        if (imagem.isNull() || !escritor.write(imagem)) {
            Err(QStringLiteral("Could not write %1: %2").arg(args.png, escritor.errorString()));
            return 1;
        }
    }

    if (args.passoValores) {
        QJsonArray pontos;
        // Each grid point is written as a three-number array, in the order that ValoresGrade gives
        // its values.
        for (const auto& p : mapa->ValoresGrade(*args.passoValores))
            pontos.append(QJsonArray{p[0], p[1], p[2]});
        Out(QString::fromUtf8(QJsonDocument(QJsonObject{{"unit", kx::TBMapaImagem::NomeUnidade(args.unidade)},
                                                        {"step", *args.passoValores},
                                                        {"points", pontos}})
                                  .toJson(QJsonDocument::Compact)));
    } else if (args.legenda) {
        QJsonArray faixas;
        for (const auto& f : escala.Faixas)
            faixas.append(QJsonObject{{"from", f.De}, {"to", f.Ate}, {"level", f.Nivel}, {"rgb", Rgb(f.Cor)}});
        // Everything a test needs to turn millimetres into a pixel and a pixel colour back into a
        // band.
        QJsonObject raiz{
            {"unit", kx::TBMapaImagem::NomeUnidade(args.unidade)},
            {"size", QJsonArray{tamanho.width(), tamanho.height()}},
            {"centre", QJsonArray{geometria.Centro.x(), geometria.Centro.y()}},
            {"pixelsPerMm", geometria.PixelsPorMm},
            {"measuredRadius", mapa->RaioMedido()},
            {"legendArea", QJsonArray{geometria.AreaLegenda.x(), geometria.AreaLegenda.y(),
                                      geometria.AreaLegenda.width(), geometria.AreaLegenda.height()}},
            {"background", Rgb(desenho.Fundo)},
            {"bands", faixas},
        };
        // The fitted sphere's radius and apex only exist for the elevation (micrometre) map.
        if (args.unidade == kx::TUnidadeMapa::Micrometros) {
            raiz.insert("sphereRadius", mapa->RaioEsfera());
            raiz.insert("sphereApex", mapa->ApiceEsfera());
        }
        Out(QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented)).trimmed());
    } else {
        // Only --png was asked for, so the output is just the absolute path of the written
        // picture.
        Out(QFileInfo(args.png).absoluteFilePath());
    }
    return 0;
}

} // namespace kxtool
