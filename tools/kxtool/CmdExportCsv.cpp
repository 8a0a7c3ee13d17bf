// kxtool export-csv PREFIX OUTDIR [--fator F]: the files the keratometry
// screen's "Exportar" writes, for an exam given by its file prefix (for
// instance <EXAMES>/12/57 for 57d.txt, 57m.txt, 57a.txt of patient 12).
#include "KxToolCommand.h"
#include "KxToolMapParameters.h"

#include "UBExportacao.h"
#include "UBFormatosArquivo.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBMapOperation.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace kxtool {

namespace {

const char* const kUso = "usage: kxtool [--data DIR] export-csv PREFIX OUTDIR [--fator F]";

struct Argumentos {
    QString prefixo;
    QString pasta;
    std::optional<double> fator;
};

// Empty after printing the reason when the arguments are not usable.
std::optional<Argumentos> LeArgumentos(const QStringList& args)
{
    Argumentos a;
    QStringList posicionais;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString texto;
        if (arg == QLatin1String("--fator")) {
            if (i + 1 >= args.size()) {
                Err("--fator needs a value (millimetres per pixel of the central picture).");
                return std::nullopt;
            }
            texto = args[++i];
        } else if (arg.startsWith(QLatin1String("--fator="))) {
            texto = arg.mid(8);
        } else if (arg.startsWith(QLatin1String("--"))) {
            Err(QStringLiteral("unknown option: %1").arg(arg));
            return std::nullopt;
        } else {
            posicionais << arg;
            continue;
        }
        const auto f = LeFator(texto);
        if (!f)
            return std::nullopt;
        a.fator = f;
    }
    if (posicionais.size() != 2) {
        Err(kUso);
        return std::nullopt;
    }
    a.prefixo = posicionais[0];
    a.pasta = posicionais[1];
    return a;
}

} // namespace

int RunExportCsv(const Options& o)
{
    const auto args = LeArgumentos(o.arguments);
    if (!args)
        return 2;

    const auto instalacao = MapParameters(o, args->fator);
    if (!instalacao)
        return 2;
    const kx::TParametrosMapa parametros = *instalacao;

    kx::TBMapOperation leitor;
    if (!leitor.CarregaExame(args->prefixo)) {
        Err(QStringLiteral("The exam %1 could not be loaded; nothing was written.").arg(args->prefixo));
        return 1;
    }
    for (const QString& aviso : leitor.Avisos())
        Err(QStringLiteral("note: ") + aviso);

    const QString pasta = QFileInfo(args->pasta).absoluteFilePath();
    const auto ceratometria = kx::CalculaCeratometriaExportacao(leitor.Dados(), parametros);
    if (ceratometria) {
        kx::ExportaCeratometrias(pasta, *ceratometria);
        Out(kx::JoinPath(pasta, QString::fromLatin1(kx::kArquivoCeratometrias)));
    }
    kx::ExportaAneis(pasta, leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis());
    for (const auto arquivo : kx::kArquivosAneis)
        Out(kx::JoinPath(pasta, kx::NomeArquivoAneis(arquivo)));

    if (!ceratometria) {
        Err(QStringLiteral("The keratometry of %1 could not be computed: %2 was not written.")
                .arg(args->prefixo, QString::fromLatin1(kx::kArquivoCeratometrias)));
        return 1;
    }
    return 0;
}

} // namespace kxtool
