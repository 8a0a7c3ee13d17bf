// kxtool keratometry PREFIX: the keratometry an exam's report and lens
// screens show (map calculation, zones of 3 and 5 mm, method 0) and the
// keratoconus screening indices of its axial map, as one JSON object.
#include "KxToolCommand.h"
#include "KxToolMapParameters.h"

#include "UBDadosCone.h"
#include "UBFuncoesMapas.h"
#include "UBGlobals.h"
#include "UBIndicesCeratocone.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBMapOperation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <memory>
#include <optional>

namespace kxtool {

namespace {

const char* const kUso =
    "usage: kxtool [--data DIR] keratometry PREFIX [--map axial|tangencial|refrativo] [--fator F] "
    "[--cone-module FILE]";

struct Argumentos {
    QString prefixo;
    int tipoMapa = kx::tmAxial;
    std::optional<double> fator;
    QString moduloCone;
};

// Value of an option given as "--name VALUE" or "--name=VALUE".
bool LeOpcao(const QStringList& args, qsizetype& i, const QString& nome, QString& valor)
{
    const QString& a = args[i];
    if (a == nome) {
        if (i + 1 >= args.size())
            return false;
        valor = args[++i];
        return true;
    }
    if (a.startsWith(nome + QLatin1Char('='))) {
        valor = a.mid(nome.size() + 1);
        return true;
    }
    return false;
}

std::optional<Argumentos> Analisa(const QStringList& args)
{
    Argumentos r;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString valor;
        if (a.startsWith(QLatin1String("--map"))) {
            if (!LeOpcao(args, i, QStringLiteral("--map"), valor))
                return std::nullopt;
            if (valor == QLatin1String("axial"))
                r.tipoMapa = kx::tmAxial;
            else if (valor == QLatin1String("tangencial"))
                r.tipoMapa = kx::tmTangencial;
            else if (valor == QLatin1String("refrativo"))
                r.tipoMapa = kx::tmRefrativo;
            else
                return std::nullopt;
        } else if (a.startsWith(QLatin1String("--fator"))) {
            if (!LeOpcao(args, i, QStringLiteral("--fator"), valor))
                return std::nullopt;
            const auto f = LeFator(valor);
            if (!f)
                return std::nullopt;
            r.fator = *f;
        } else if (a.startsWith(QLatin1String("--cone-module"))) {
            if (!LeOpcao(args, i, QStringLiteral("--cone-module"), valor) || valor.isEmpty())
                return std::nullopt;
            r.moduloCone = valor;
        } else if (a.startsWith(QLatin1String("--")) || !r.prefixo.isEmpty()) {
            return std::nullopt;
        } else {
            r.prefixo = a;
        }
    }
    if (r.prefixo.isEmpty())
        return std::nullopt;
    return r;
}

QJsonValue Numero(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// With how many meridian pairs were filled from their neighbours or left out.
QJsonObject Ceratometria(const kx::TDadosCeratometria& k, const kx::TCoberturaCeratometria& c)
{
    return QJsonObject{
        {"KMaisCurvo", k.KMaisCurvo},       {"KMaisPlano", k.KMaisPlano},
        {"KDif", k.KDif},                   {"EixoMaisCurvo", int(k.EixoMaisCurvo)},
        {"EixoMaisPlano", int(k.EixoMaisPlano)}, {"RMaisCurvo", k.RMaisCurvo},
        {"RMaisPlano", k.RMaisPlano},       {"RDif", k.RDif},
        {"Asf", Numero(k.Asf)},             {"RaioZona", k.RaioZona},
        {"ParesPreenchidos", c.ParesPreenchidos}, {"ParesExcluidos", c.ParesExcluidos},
    };
}

QJsonObject Indices(const kx::TIndicesCeratocone& i)
{
    auto inteiro = [](const std::optional<int>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
    return QJsonObject{
        {"KCentral", Numero(i.KCentral)}, {"IS", Numero(i.IS)},
        {"AST", Numero(i.AST)},           {"SRAX", Numero(i.SRAX)},
        {"EixoSuperior", inteiro(i.EixoSuperior)}, {"EixoInferior", inteiro(i.EixoInferior)},
        {"KISA", Numero(i.KISA)},         {"Q", Numero(i.Q)},
        {"RaioApical", Numero(i.RaioApical)},
    };
}

} // namespace

int RunKeratometry(const Options& o)
{
    const auto args = Analisa(o.arguments);
    if (!args) {
        Err(QString::fromLatin1(kUso));
        return 2;
    }

    const auto instalacao = MapParameters(o, args->fator);
    if (!instalacao)
        return 1;
    kx::TParametrosMapa parametros = *instalacao;
    // Only the refractive map asks for cone data, and only then is the module opened.
    const kx::TFonteDadosCone cone = args->moduloCone.isEmpty() ? kx::FonteDadosConeInstalada()
                                                                : kx::FonteDadosConeModulo(args->moduloCone);

    kx::TBMapOperation leitor;
    if (!leitor.CarregaExame(args->prefixo)) {
        Err(QStringLiteral("Could not load the exam files of %1.").arg(args->prefixo));
        return 1;
    }
    // What the reader read around goes with the result, as export-csv gives it.
    for (const QString& aviso : leitor.Avisos())
        Err(QStringLiteral("note: ") + aviso);

    // The calculations work in place: each map gets its own copy of the exam.
    auto exame = std::make_unique<kx::TDadosAnel>(leitor.Dados());
    kx::TBFuncoesMapas mapa(*exame, parametros, cone);
    if (!mapa.CalculaMapa(args->tipoMapa)) {
        Err(QStringLiteral("The %1 map of %2 could not be computed.").arg(kx::TBFuncoesMapas::NomeTipoMapa(args->tipoMapa), args->prefixo));
        return 1;
    }
    kx::TDadosCeratometria k3, k5;
    bool medida = mapa.Ceratometria(1.5, k3);
    const kx::TCoberturaCeratometria c3 = mapa.CoberturaCeratometria();
    medida = medida && mapa.Ceratometria(2.5, k5);
    const kx::TCoberturaCeratometria c5 = mapa.CoberturaCeratometria();
    if (!medida) {
        Err(QStringLiteral("The keratometry of %1 could not be computed.").arg(args->prefixo));
        return 1;
    }

    // The screening indices are defined on the axial map.
    kx::TIndicesCeratocone indices;
    if (args->tipoMapa == kx::tmAxial) {
        indices = kx::CalculaIndicesCeratocone(mapa);
    } else {
        auto copia = std::make_unique<kx::TDadosAnel>(leitor.Dados());
        kx::TBFuncoesMapas axial(*copia, parametros, cone);
        if (!axial.CalculaMapa(kx::tmAxial)) {
            Err(QStringLiteral("The axial map of %1 could not be computed.").arg(args->prefixo));
            return 1;
        }
        indices = kx::CalculaIndicesCeratocone(axial);
    }

    const QJsonObject raiz{
        {"ValorCentral", mapa.ValorCentral()}, {"RaioCentral", mapa.RaioCentral()},
        {"ValorMaximo", mapa.ValorMaximo()},   {"RaioMinimo", mapa.RaioMinimo()},
        {"k3", Ceratometria(k3, c3)},          {"k5", Ceratometria(k5, c5)},
        {"indices", Indices(indices)},
        {"notes", QJsonArray::fromStringList(leitor.Avisos())},
    };
    Out(QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented)).trimmed());
    return 0;
}

} // namespace kxtool
