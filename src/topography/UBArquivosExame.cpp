#include "UBArquivosExame.h"

#include "UBErrors.h"
#include "UBFormatosArquivo.h"
#include "UBGlobals.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"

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
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(folder));
    // 0666 before the umask: exam folders are shared between workstations
    // like any other document, nothing in them is secret.
    WriteFileAtomically(path, data, 0666);
}

void GravaArquivoD(const QString& prefixo, const TMatrizAngAnel& curvatura)
{
    GravaArquivoTexto(prefixo + QStringLiteral("d.txt"), TextoArquivoMatriz(curvatura));
}

void GravaArquivoM(const QString& prefixo, const TMatrizAngAnel& raios)
{
    GravaArquivoTexto(prefixo + QStringLiteral("m.txt"), TextoArquivoMatriz(raios));
}

void GravaArquivoA(const QString& prefixo, const TVetorAng& aneis, double valor1, double valor2,
                   const TMatPup& pupila)
{
    GravaArquivoTexto(prefixo + QStringLiteral("a.txt"), TextoArquivoA(aneis, valor1, valor2, pupila));
}

void GravaArquivoD(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& curvatura)
{
    GravaArquivoD(PrefixoExame(codPaciente, codExame), curvatura);
}

void GravaArquivoM(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& raios)
{
    GravaArquivoM(PrefixoExame(codPaciente, codExame), raios);
}

void GravaArquivoA(int32_t codPaciente, int32_t codExame, const TVetorAng& aneis, double valor1,
                   double valor2, const TMatPup& pupila)
{
    GravaArquivoA(PrefixoExame(codPaciente, codExame), aneis, valor1, valor2, pupila);
}

} // namespace kx
