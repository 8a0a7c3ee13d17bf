#include "UBArquivosExame.h"

#include "UBErrors.h"
#include "UBFormatosArquivo.h"
#include "UBGrupoArquivos.h"
#include "UBGlobals.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBSafeFile.h"

#include <QDir>
#include <QFileInfo>

namespace kx {

QString PrefixoExame(const QString& raizExames, int32_t codPaciente, int32_t codExame)
{
    return JoinPath(JoinPath(raizExames, QString::number(codPaciente)), QString::number(codExame));
}

QString PrefixoExame(int32_t codPaciente, int32_t codExame)
{
    return PrefixoExame(RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("EXAMES")), codPaciente, codExame);
}

QByteArray TextoArquivoMatriz(const TMatrizAngAnel& matriz)
{
    QByteArray out;
    out.reserve(kMeridianos * (kColunasAnel * 7 + 2));
    for (const auto& linha : matriz) {
        for (const double valor : linha) {
            AcrescentaDecimal(out, valor, 2, 2);
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

QByteArray TextoArquivoA(const TVetorAng& aneis, double valor1, double valor2, const TMatPup& pupila)
{
    QByteArray out;
    out.reserve(4 * (kMeridianos + 7));
    out += FormataDecimal(valor1, 0, 1) + "\r\n";
    out += FormataDecimal(valor2, 0, 1) + "\r\n";
    out += "@\r\n";
    for (const int32_t p : pupila)
        out += QByteArray::number(p) + "\r\n";
    for (const int32_t n : aneis)
        out += QByteArray::number(n) + "\r\n";
    return out;
}

void GravaArquivoTexto(const QString& path, const QByteArray& data)
{
    // Exported files are documents the workstation's users share; their
    // folder and mode are set exactly, whatever the umask.
    CriaPasta(QFileInfo(path).absolutePath());
    WriteFileAtomically(path, data, kModoArquivo);
}

QStringList MembrosExame(const QString& base)
{
    return {base + QStringLiteral("d.txt"), base + QStringLiteral("m.txt"), base + QStringLiteral("a.txt")};
}

namespace {

// Where the files of a prefix go: its folder, opened below a root without
// following links, and the exam's base name.
struct TLocalExame {
    TBPasta pasta;
    QString base;
};

TLocalExame LocalNaRaiz(const QString& raiz, const QString& pastaPaciente, const QString& codigoExame)
{
    if (codigoExame.contains(QLatin1Char('/')))
        throw Error(QStringLiteral("\"%1\" não é um código de exame válido.").arg(codigoExame));
    return {TBPasta::Abre(raiz, pastaPaciente, true), codigoExame};
}

TLocalExame LocalDoPrefixo(const QString& prefixo)
{
    const QFileInfo info(prefixo);
    return {TBPasta::Abre(info.absolutePath(), QString(), true), info.fileName()};
}

TLocalExame LocalConfigurado(int32_t codPaciente, int32_t codExame)
{
    return LocalNaRaiz(RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("EXAMES")),
                       QString::number(codPaciente), QString::number(codExame));
}

void GravaGrupo(const TLocalExame& local, std::vector<TArquivoGrupo> arquivos)
{
    TBGrupoArquivos grupo(local.pasta, local.base, MembrosExame(local.base), TBGrupoArquivos::Modo::Escrita);
    grupo.Grava(arquivos, kModoArquivo);
}

void GravaTres(const TLocalExame& local, const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
               const TVetorAng& aneis, double valor1, double valor2, const TMatPup& pupila)
{
    GravaGrupo(local, {{local.base + QStringLiteral("d.txt"), TextoArquivoMatriz(curvatura)},
                       {local.base + QStringLiteral("m.txt"), TextoArquivoMatriz(raios)},
                       {local.base + QStringLiteral("a.txt"), TextoArquivoA(aneis, valor1, valor2, pupila)}});
}

void GravaUm(const TLocalExame& local, const char* sufixo, QByteArray dados)
{
    GravaGrupo(local, {{local.base + QLatin1String(sufixo), std::move(dados)}});
}

} // namespace

void GravaArquivosExame(const QString& raiz, const QString& pastaPaciente, const QString& codigoExame,
                        const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios, const TVetorAng& aneis,
                        double valor1, double valor2, const TMatPup& pupila)
{
    GravaTres(LocalNaRaiz(raiz, pastaPaciente, codigoExame), curvatura, raios, aneis, valor1, valor2, pupila);
}

void GravaArquivosExame(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& curvatura,
                        const TMatrizAngAnel& raios, const TVetorAng& aneis, double valor1, double valor2,
                        const TMatPup& pupila)
{
    GravaTres(LocalConfigurado(codPaciente, codExame), curvatura, raios, aneis, valor1, valor2, pupila);
}

void GravaArquivosExame(const QString& prefixo, const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                        const TVetorAng& aneis, double valor1, double valor2, const TMatPup& pupila)
{
    GravaTres(LocalDoPrefixo(prefixo), curvatura, raios, aneis, valor1, valor2, pupila);
}

void GravaArquivoD(const QString& prefixo, const TMatrizAngAnel& curvatura)
{
    GravaUm(LocalDoPrefixo(prefixo), "d.txt", TextoArquivoMatriz(curvatura));
}

void GravaArquivoM(const QString& prefixo, const TMatrizAngAnel& raios)
{
    GravaUm(LocalDoPrefixo(prefixo), "m.txt", TextoArquivoMatriz(raios));
}

void GravaArquivoA(const QString& prefixo, const TVetorAng& aneis, double valor1, double valor2,
                   const TMatPup& pupila)
{
    GravaUm(LocalDoPrefixo(prefixo), "a.txt", TextoArquivoA(aneis, valor1, valor2, pupila));
}

void GravaArquivoD(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& curvatura)
{
    GravaUm(LocalConfigurado(codPaciente, codExame), "d.txt", TextoArquivoMatriz(curvatura));
}

void GravaArquivoM(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& raios)
{
    GravaUm(LocalConfigurado(codPaciente, codExame), "m.txt", TextoArquivoMatriz(raios));
}

void GravaArquivoA(int32_t codPaciente, int32_t codExame, const TVetorAng& aneis, double valor1,
                   double valor2, const TMatPup& pupila)
{
    GravaUm(LocalConfigurado(codPaciente, codExame), "a.txt", TextoArquivoA(aneis, valor1, valor2, pupila));
}

} // namespace kx
