#include "UBCalibracao.h"

#include "UBErrors.h"
#include "UBGrupoArquivos.h"
#include "UBIniSettings.h"
#include "UBSafeFile.h"

#include <QCryptographicHash>
#include <QList>

#include <cmath>

#include "kestrax_plausibility.h"

namespace kx {

namespace {

// Lines of a result file without their line ends and surrounding blanks.
QList<QByteArray> Linhas(const QByteArray& texto)
{
    QList<QByteArray> linhas = texto.split('\n');
    for (QByteArray& l : linhas)
        l = l.trimmed();
    // What follows the last line with text is only blanks and line ends.
    while (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    return linhas;
}

double Numero(const QList<QByteArray>& linhas, int indice, int arquivo)
{
    const QString nome = QStringLiteral("%1.txt").arg(arquivo);
    if (indice >= linhas.size())
        throw Error(QStringLiteral("%1 termina na linha %2; o arquivo 1.txt tem mais linhas.").arg(nome).arg(linhas.size()));
    bool ok = false;
    const double v = QString::fromLatin1(linhas[indice]).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw Error(QStringLiteral("%1, linha %2: \"%3\" não é um número.")
                        .arg(nome)
                        .arg(indice + 1)
                        .arg(QString::fromLatin1(linhas[indice].left(40))));
    return v;
}

// A sphere radius of a result file: the nominal one or a ring's measurement.
double Raio(const QList<QByteArray>& linhas, int indice, int arquivo)
{
    const double v = Numero(linhas, indice, arquivo);
    if (!kx_plausible_curvature_radius(v))
        throw Error(QStringLiteral("%1.txt, linha %2: %3 mm não é o raio de uma esfera de calibração (deve estar entre "
                                   "%4 e %5 mm).")
                        .arg(arquivo)
                        .arg(indice + 1)
                        .arg(v)
                        .arg(KX_KERATOMETRIC_INDEX / KX_CURVATURE_MAX_D)
                        .arg(KX_KERATOMETRIC_INDEX / KX_CURVATURE_MIN_D));
    return v;
}

} // namespace

const std::array<TEsferaCalibracao, kEsferasCalibracao>& EsferasCalibracao()
{
    static const std::array<TEsferaCalibracao, kEsferasCalibracao> esferas{{
        {1, 7.73, QStringLiteral("7.73")},
        {2, 8.05, QStringLiteral("8.05")},
        {3, 8.34, QStringLiteral("8.34")},
        {4, 8.91, QStringLiteral("8.91")},
    }};
    return esferas;
}

QString ArquivoEsfera(const QString& pastaCalibracao, int esfera)
{
    return JoinPath(pastaCalibracao, QStringLiteral("%1.txt").arg(esfera));
}

QString ArquivoCoeficientes(const QString& pastaCalibracao)
{
    return JoinPath(pastaCalibracao, QStringLiteral("Coef.txt"));
}

TCoeficientesCalibracao AjustaCoeficientes(const std::array<QByteArray, kEsferasCalibracao>& arquivos, uint8_t N)
{
    std::array<QList<QByteArray>, kEsferasCalibracao> linhas;
    std::array<double, kEsferasCalibracao> r{};
    for (int k = 0; k < kEsferasCalibracao; ++k) {
        linhas[k] = Linhas(arquivos[k]);
        if (linhas[k].isEmpty())
            throw Error(QStringLiteral("%1.txt está vazio.").arg(k + 1));
        r[k] = Raio(linhas[k], 0, k + 1);
    }

    TCoeficientesCalibracao c;
    c.a.assign(N, 0.0);
    c.b.assign(N, 0.0);
    const int aneis = static_cast<int>(linhas[0].size()) - 1;
    const double Sr = r[0] + r[1] + r[2] + r[3];
    for (int j = 1; j <= aneis; ++j) {
        std::array<double, kEsferasCalibracao> x{};
        for (int k = 0; k < kEsferasCalibracao; ++k)
            x[k] = Raio(linhas[k], j, k + 1);
        if (j > N) {
            ++c.linhasAlemDeN;
            continue;
        }
        double Sx = 0.0, Sxx = 0.0, Sxr = 0.0;
        for (int k = 0; k < kEsferasCalibracao; ++k) {
            Sx += x[k];
            Sxx += x[k] * x[k];
            Sxr += x[k] * r[k];
        }
        const double D = 4.0 * Sxx - Sx * Sx;
        // D is 4 times the sum of squared deviations: below rounding noise of
        // 4 Sxx the four values are equal as far as the arithmetic can tell.
        if (!(D > 1e-12 * 4.0 * Sxx) || !std::isfinite(D)) {
            c.a[j - 1] = 0.0;
            c.b[j - 1] = 1.0;
            c.semAjuste.push_back(j);
        } else {
            c.a[j - 1] = (Sxx * Sr - Sx * Sxr) / D;
            c.b[j - 1] = (4.0 * Sxr - Sr * Sx) / D;
            // The module refuses such a line; Coef.txt is better left as it was.
            if (!kx_plausible_calibration_line(c.a[j - 1], c.b[j - 1]))
                throw Error(QStringLiteral("Anel %1: a reta da calibração (intercepto %2, inclinação %3) moveria uma "
                                           "esfera de 7,8 mm em %4 mm; o limite é %5 mm com inclinação entre %6 e %7. "
                                           "As medidas das esferas não concordam: meça-as de novo.")
                                .arg(j)
                                .arg(c.a[j - 1])
                                .arg(c.b[j - 1])
                                .arg(c.a[j - 1] + (c.b[j - 1] - 1.0) * KX_CALIBRATION_REFERENCE_MM, 0, 'f', 3)
                                .arg(KX_CALIBRATION_SHIFT_MAX_MM)
                                .arg(KX_CALIBRATION_SLOPE_MIN)
                                .arg(KX_CALIBRATION_SLOPE_MAX));
        }
        c.linhasAjustadas = j;
    }
    return c;
}

QString TextoCoeficiente(double valor)
{
    if (valor == 0.0)
        return QStringLiteral("0");
    return QString::number(valor, 'g', 15);
}

QByteArray TextoCoeficientes(const TCoeficientesCalibracao& c)
{
    QByteArray texto;
    for (size_t j = 0; j < c.a.size(); ++j) {
        texto += TextoCoeficiente(c.a[j]).toLatin1() + "\r\n";
        texto += TextoCoeficiente(c.b[j]).toLatin1() + "\r\n";
    }
    return texto;
}

QString ArquivoOrigemCoeficientes(const QString& pastaCalibracao)
{
    return JoinPath(pastaCalibracao, QStringLiteral("Coef.esferas.txt"));
}

QStringList MembrosCalibracao()
{
    QStringList membros;
    for (int k = 1; k <= kEsferasCalibracao; ++k)
        membros << QStringLiteral("%1.txt").arg(k);
    membros << QStringLiteral("Coef.txt") << QStringLiteral("Coef.esferas.txt");
    return membros;
}

QByteArray TextoOrigemCoeficientes(const std::array<QByteArray, kEsferasCalibracao>& arquivos)
{
    QByteArray texto;
    for (int k = 0; k < kEsferasCalibracao; ++k) {
        const QByteArray& bytes = arquivos[size_t(k)];
        texto += QByteArray::number(k + 1) + ".txt " + QByteArray::number(bytes.size()) + ' '
                 + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "\r\n";
    }
    return texto;
}

TCoeficientesCalibracao GravaCalibracao(const QString& pastaCalibracao,
                                        const std::array<std::optional<QByteArray>, kEsferasCalibracao>& novos,
                                        uint8_t N)
{
    const TBPasta pasta = TBPasta::Abre(pastaCalibracao, QString(), true);
    TBGrupoArquivos grupo(pasta, QString::fromLatin1(kGrupoCalibracao), MembrosCalibracao(),
                          TBGrupoArquivos::Modo::Escrita);
    std::array<QByteArray, kEsferasCalibracao> arquivos;
    std::vector<TArquivoGrupo> gravar;
    for (int k = 0; k < kEsferasCalibracao; ++k) {
        const QString nome = QStringLiteral("%1.txt").arg(k + 1);
        if (novos[size_t(k)]) {
            arquivos[size_t(k)] = *novos[size_t(k)];
            gravar.push_back({nome, arquivos[size_t(k)]});
        } else if (!grupo.Le(nome, kTamanhoMaximoResultadoEsfera, arquivos[size_t(k)])) {
            throw Error(QStringLiteral("Não foi possível ler %1: o arquivo não existe.").arg(pasta.CaminhoDe(nome)));
        }
    }
    TCoeficientesCalibracao c = AjustaCoeficientes(arquivos, N);
    gravar.push_back({QStringLiteral("Coef.txt"), TextoCoeficientes(c)});
    gravar.push_back({QStringLiteral("Coef.esferas.txt"), TextoOrigemCoeficientes(arquivos)});
    grupo.Grava(gravar, kModoArquivo);
    return c;
}

void GravaResultadoEsfera(const QString& pastaCalibracao, int esfera, const QByteArray& resultado)
{
    if (esfera < 1 || esfera > kEsferasCalibracao)
        throw Error(QStringLiteral("Esfera %1 não existe: são %2.").arg(esfera).arg(kEsferasCalibracao));
    const TBPasta pasta = TBPasta::Abre(pastaCalibracao, QString(), true);
    TBGrupoArquivos grupo(pasta, QString::fromLatin1(kGrupoCalibracao), MembrosCalibracao(),
                          TBGrupoArquivos::Modo::Escrita);
    grupo.Grava({{QStringLiteral("%1.txt").arg(esfera), resultado}}, kModoArquivo);
}

TCoeficientesCalibracao ComputeCoefficients(const QString& pastaCalibracao, uint8_t N)
{
    return GravaCalibracao(pastaCalibracao, {}, N);
}

} // namespace kx
