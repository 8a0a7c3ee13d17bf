#include "UBNovaInstalacao.h"

#include "UBCalibracao.h"
#include "UBDatabaseCreation.h"
#include "UBErrors.h"
#include "UBFirebird.h"
#include "UBGlobals.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstrumentoSimulado.h"
#include "UBSafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <limits>

namespace kx {

namespace {

// The keys GravaInstrumentoSimulado writes. While they all hold what a new
// installation writes, the simulated instrument was never set up; any other
// value was set by it or by a user, and stays.
const char* const kChavesInstrumento[][2] = {
    {"QX", "FatorCorrecao"},
    {"QX", "FatorCorrecao pixel to mm imagem lateral XD"},
    {"QX", "FatorCorrecao pixel to mm imagem lateral YD"},
    {"QX", "FatorCorrecao pixel to mm imagem lateral XS"},
    {"QX", "FatorCorrecao pixel to mm imagem lateral YS"},
    {"QX", "TipoCone"},
    {"QX", "Z0"},
    {"OPCOES", "PASSOMOTORX"},
    {"OPCOES", "PASSOMOTORY"},
    {"OPCOES", "INDICECONF"},
};

bool ArquivoComum(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

QString PastaCalibracao()
{
    return JoinPath(RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("DIRQX")), QStringLiteral("Calibracao/"));
}

bool CalibracaoFeita()
{
    const QString quando = Settings->GetULTIMACALIB().trimmed();
    return ArquivoComum(ArquivoCoeficientes(PastaCalibracao())) && !quando.isEmpty()
           && !quando.startsWith(QLatin1String("Erro no parâmetro"));
}

QStringList ExemplosFaltando()
{
    QStringList faltando;
    const QString pasta = RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("EXEMPLOS"));
    for (const TExemplo& e : Exemplos()) {
        const QString prefixo = JoinPath(pasta, e.nome);
        for (const char* sufixo : {"d.txt", "m.txt", "a.txt"}) {
            if (!ArquivoComum(prefixo + QLatin1String(sufixo))) {
                faltando << e.nome;
                break;
            }
        }
    }
    return faltando;
}

bool InstrumentoComValoresDeCriacao(const QString& dir, const TInstallationOptions& options)
{
    const TBIniFile ini(JoinPath(dir, TBIniSettings::FileNameOfKind(Infos.Tipo)));
    for (const auto& chave : kChavesInstrumento) {
        const QString secao = QLatin1String(chave[0]);
        const QString nome = QLatin1String(chave[1]);
        if (ini.ReadString(secao, nome, QString()) != NewInstallationValue(dir, options, secao, nome))
            return false;
    }
    return true;
}

// The local database file, or empty for a database on a server.
QString ArquivoBanco()
{
    const fb::TDatabaseLocation onde = fb::ParseDatabaseLocation(Settings->DatabaseLocation());
    return onde.remote ? QString() : QFileInfo(onde.path).absoluteFilePath();
}

bool ProcessoVivo(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // EPERM: the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString Sim(bool valor) { return valor ? QStringLiteral("yes") : QStringLiteral("no"); }

} // namespace

QStringList RemoveAbandonedDatabaseFiles(const QString& folder)
{
    QStringList removidos;
    if (!QFileInfo(folder).isDir())
        return removidos;
    // The name CreateDatabase builds a new database under.
    static const QRegularExpression padrao(QStringLiteral("^\\..+\\.([0-9]+)\\.criando$"));
    const TBPasta pasta = TBPasta::Abre(QFileInfo(folder).absoluteFilePath());
    for (const QString& nome : pasta.Lista()) {
        const auto m = padrao.match(nome);
        if (!m.hasMatch() || ProcessoVivo(m.captured(1).toLongLong()))
            continue;
        pasta.Remove(nome);
        removidos << pasta.CaminhoDe(nome);
    }
    if (!removidos.isEmpty())
        pasta.Sincroniza();
    return removidos;
}

TPecasFaltando PecasFaltando(const QString& dir, const TInstallationOptions& options)
{
    TPecasFaltando f;
    f.configuracoes = CompleteInstallationSettings(dir, options, false);
    if (!f.configuracoes.isEmpty())
        return f; // the rest is read from settings that are not complete yet
    LoadStartUpSettings(dir, TSettingsLoad::ReadOnly);
    const QString banco = ArquivoBanco();
    f.banco = !banco.isEmpty() && !ArquivoComum(banco);
    f.simulado = Settings->GetSIMULADOR();
    f.calibracao = !CalibracaoFeita();
    if (f.simulado) {
        f.instrumento = InstrumentoComValoresDeCriacao(dir, options);
        f.exemplos = ExemplosFaltando();
    }
    return f;
}

bool InstalacaoCompleta(const QString& dir, const TInstallationOptions& options)
{
    return InstallationMarked(dir) || (InstallationExists(dir) && PecasFaltando(dir, options).Nenhuma());
}

void InicializaInstalacao(const QString& dirArg, const TInstallationOptions& options,
                          const std::function<void(const QString&)>& report)
{
    if (dirArg.trimmed().isEmpty())
        throw Error(QStringLiteral("Nenhuma pasta de dados foi indicada para a instalação."));
    const QString dir = QDir::cleanPath(QDir(dirArg).absolutePath());
    const auto banco = [&] {
        QString location;
        if (CreateInstallationDatabase(dir, &location) == TDatabaseCreation::Created)
            report(QStringLiteral("Database created: %1").arg(location));
    };

    if (InstallationMarked(dir)) {
        report(QStringLiteral("An installation already exists in %1; nothing was changed.").arg(dir));
        banco();
        return;
    }

    // What killed writes left: removed whenever init works on an unmarked
    // installation, since no piece of it is ever such a file.
    const auto sobrasConfiguracao = [&] {
        int n = 0;
        if (QFileInfo(dir).isDir()) {
            for (const QString& nome : RemoveStaleSettingsTemporaries(dir)) {
                report(QStringLiteral("Removed the leftover %1").arg(JoinPath(dir, nome)));
                ++n;
            }
        }
        return n;
    };
    const auto sobrasBanco = [&] {
        int n = 0;
        const QString arquivo = ArquivoBanco();
        if (!arquivo.isEmpty()) {
            for (const QString& sobra : RemoveAbandonedDatabaseFiles(QFileInfo(arquivo).absolutePath())) {
                report(QStringLiteral("Removed the leftover %1").arg(sobra));
                ++n;
            }
        }
        return n;
    };

    QStringList feito;
    if (!InstallationExists(dir)) {
        sobrasConfiguracao();
        CreateInstallation(dir, options);
        report(QStringLiteral("New installation created in %1.").arg(dir));
    } else {
        const TPecasFaltando antes = PecasFaltando(dir, options);
        if (antes.Nenhuma()) {
            // Whole, without the marker: made by a version before it, or a
            // run killed just before writing it. Either way it lacks nothing
            // and is left as it is, apart from leftovers of killed writes.
            const int sobras = sobrasConfiguracao() + sobrasBanco();
            report(sobras == 0
                       ? QStringLiteral("An installation already exists in %1; nothing was changed.").arg(dir)
                       : QStringLiteral("An installation already exists in %1 and lacks nothing; only leftovers "
                                        "were removed.")
                             .arg(dir));
            banco();
            return;
        }
        report(QStringLiteral("The installation in %1 is incomplete (an earlier init did not finish); completing it.")
                   .arg(dir));
        sobrasConfiguracao();
        for (const QString& linha : CompleteInstallationSettings(dir, options)) {
            report(linha);
            feito << QStringLiteral("settings");
        }
    }

    TPecasFaltando f = PecasFaltando(dir, options);
    if (!f.configuracoes.isEmpty())
        throw Error(QStringLiteral("A instalação em %1 continua sem: %2").arg(dir, f.configuracoes.join(QStringLiteral("; "))));

    sobrasBanco();
    const QString arquivoBanco = ArquivoBanco();
    // Made here, 0755, so the database creation finds it whatever the umask.
    if (!arquivoBanco.isEmpty())
        CriaPasta(QFileInfo(arquivoBanco).absolutePath());
    if (f.banco)
        feito << QStringLiteral("database");
    banco();
    InstallStepDone("banco");

    if (f.simulado) {
        if (f.instrumento) {
            GravaInstrumentoSimulado(InstrumentoSimuladoPadrao());
            report(QStringLiteral("Simulated instrument set up."));
            feito << QStringLiteral("instrument");
        }
        InstallStepDone("instrumento");
        if (f.calibracao) {
            const TCalibracaoSimulada c = CalibraComEsferasSimuladas();
            report(QStringLiteral("Calibração: %1 (%2 anéis)").arg(c.quando).arg(c.coeficientes.linhasAjustadas));
            feito << QStringLiteral("calibration");
        }
        InstallStepDone("calibracao");
        if (!f.exemplos.isEmpty()) {
            const QStringList nomes = GeraExemplos();
            report(QStringLiteral("Exemplos: %1 exames em %2").arg(nomes.size()).arg(Paths.EXEMPLOS));
            feito << QStringLiteral("examples");
        }
        InstallStepDone("exemplos");
    } else if (f.calibracao) {
        throw Error(QStringLiteral("A instalação em %1 é de um instrumento real e não está calibrada: calibre-o na aba "
                                   "Calibração das ferramentas; a instalação só conta como completa depois disso.")
                        .arg(dir));
    }

    f = PecasFaltando(dir, options);
    if (!f.Nenhuma())
        throw Error(QStringLiteral("A instalação em %1 não pôde ser completada (banco: %2, calibração: %3, exemplos "
                                   "faltando: %4).")
                        .arg(dir, Sim(f.banco), Sim(f.calibracao), QString::number(f.exemplos.size())));
    MarkInstallationComplete(dir);
    InstallStepDone("marca");
    feito.removeDuplicates();
    if (!feito.isEmpty() && InstallationExists(dir))
        report(QStringLiteral("Installation in %1 completed: %2.").arg(dir, feito.join(QStringLiteral(", "))));
}

} // namespace kx
