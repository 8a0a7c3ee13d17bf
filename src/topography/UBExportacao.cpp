#include "UBExportacao.h"

#include "UBArquivosExame.h"
#include "UBFormatosArquivo.h"
#include "UBIniSettings.h"

#include <algorithm>
#include <memory>

namespace kx {

namespace {

constexpr double kK = 0.3375;

int ContagemValida(int32_t n)
{
    return std::clamp<int32_t>(n, 0, kQtdAneis);
}

QByteArray CabecalhoAneis()
{
    QByteArray linha = "-";
    for (int k = 1; k <= kQtdAneis; ++k)
        linha += ";Anel " + QByteArray::number(k);
    return linha + "\r\n";
}

} // namespace

const char* const kArquivoCeratometrias = "ceratometrias.csv";

QString NomeArquivoAneis(TArquivoAneis arquivo)
{
    switch (arquivo) {
    case TArquivoAneis::Raios:
        return QStringLiteral("0 - Raios (mm).csv");
    case TArquivoAneis::CurvaturaAxial:
        return QStringLiteral("1 - Curvatura axial sagital (D).csv");
    case TArquivoAneis::RaioAxial:
        return QStringLiteral("2 -Curvatura axial sagital (mm) .csv");
    case TArquivoAneis::RaioTangencial:
        break;
    }
    return QStringLiteral("3 - Curvatura axial tangencial (mm).csv");
}

void MConvertAxialToTangencial(const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                               const TVetorAng& aneis, TMatrizAngAnel& tangencial, double fator)
{
    for (auto& linha : tangencial)
        linha.fill(0.0);
    double soma = 0.0;
    for (int i = 0; i < kMeridianos; ++i) {
        const auto& d = curvatura[size_t(i)];
        const auto& m = raios[size_t(i)];
        auto& t = tangencial[size_t(i)];
        const int n = ContagemValida(aneis[size_t(i)]);
        soma += m[1];
        for (int j = 1; j <= n; ++j) {
            const double s = m[size_t(j)] * fator * d[size_t(j)] / kK;
            // A zero ring radius at a valid column would divide 0 by 0; the
            // limit of the formula there is the same D * (1 - fator).
            t[size_t(j)] = m[size_t(j)] != 0.0 ? -kK * s / m[size_t(j)] + d[size_t(j)] : d[size_t(j)] * (1.0 - fator);
        }
    }
    const double m0 = soma / double(kMeridianos);
    for (int i = 0; i < kMeridianos; ++i) {
        const double d0 = curvatura[size_t(i)][0];
        const double s0 = m0 * fator * d0 / kK;
        tangencial[size_t(i)][0] = m0 != 0.0 ? -kK * s0 / m0 + d0 : d0 * (1.0 - fator);
    }
}

QByteArray TextoArquivoAneis(TArquivoAneis arquivo, const TMatrizAngAnel& curvatura,
                             const TMatrizAngAnel& raios, const TMatrizAngAnel& tangencial)
{
    QByteArray out = CabecalhoAneis();
    out.reserve(out.size() + kMeridianos * (10 + kQtdAneis * 14));
    for (int i = kMeridianos; i >= 1; --i) {
        const size_t linha = size_t(i - 1);
        out += "Ang ";
        out += QByteArray::number(i - 1);
        out += ';';
        for (int k = 1; k <= kQtdAneis; ++k) {
            const size_t coluna = size_t(k);
            const double d = curvatura[linha][coluna];
            switch (arquivo) {
            case TArquivoAneis::Raios: {
                const double mm = raios[linha][coluna] * kFatorExportacao;
                if (mm == 0.0)
                    out += '0';
                else
                    AcrescentaDecimal(out, mm, 5);
                break;
            }
            case TArquivoAneis::CurvaturaAxial:
                if (d == 0.0)
                    out += '0';
                else
                    AcrescentaDecimal(out, d, 5);
                break;
            case TArquivoAneis::RaioAxial:
                if (d == 0.0)
                    out += '0';
                else
                    AcrescentaDecimal(out, 337.5 / d, 9);
                break;
            case TArquivoAneis::RaioTangencial: {
                const double t = tangencial[linha][coluna];
                AcrescentaDecimal(out, t == 0.0 ? 0.0 : 337.5 / t, 10);
                break;
            }
            }
            out += ';';
        }
        out += "\r\n";
    }
    return out;
}

void ExportaAneis(const QString& pasta, const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                  const TVetorAng& aneis)
{
    const auto tangencial = std::make_unique<TMatrizAngAnel>();
    MConvertAxialToTangencial(curvatura, raios, aneis, *tangencial);
    for (const TArquivoAneis arquivo : kArquivosAneis)
        GravaArquivoTexto(JoinPath(pasta, NomeArquivoAneis(arquivo)),
                          TextoArquivoAneis(arquivo, curvatura, raios, *tangencial));
}

std::optional<TCeratometriaExportacao> CalculaCeratometriaExportacao(const TDadosAnel& exame,
                                                                     const TParametrosMapa& parametros,
                                                                     TFonteDadosCone fonteCone)
{
    const auto copia = std::make_unique<TDadosAnel>(exame);
    TBFuncoesMapas mapa(*copia, parametros, std::move(fonteCone));
    if (!mapa.CalculaMapa(tmAxial))
        return std::nullopt;
    mapa.DefineMetodoCeratometria(0);
    TCeratometriaExportacao dados;
    if (!mapa.Ceratometria(1.5, dados.Zona3mm) || !mapa.Ceratometria(2.5, dados.Zona5mm))
        return std::nullopt;
    dados.ValorCentral = mapa.ValorCentral();
    dados.RaioCentral = mapa.RaioCentral();
    dados.ValorMaximo = mapa.ValorMaximo();
    dados.RaioMinimo = mapa.RaioMinimo();
    dados.Asf = dados.Zona5mm.Asf;
    return dados;
}

QByteArray TextoCeratometrias(const TCeratometriaExportacao& dados)
{
    const auto v = [](double valor) { return FormataDecimal(valor, 2); };
    const auto zona = [&](const char* rotulo, const TDadosCeratometria& k) {
        return QByteArray(rotulo) + v(k.KMaisCurvo) + ';' + v(k.RMaisCurvo) + ';'
            + QByteArray::number(k.EixoMaisCurvo) + ';' + v(k.KMaisPlano) + ';' + v(k.RMaisPlano) + ';'
            + QByteArray::number(k.EixoMaisPlano) + ';' + v(k.KDif) + "\r\n";
    };
    QByteArray out;
    out += QStringLiteral(";K1 (D);K1 (mm);K1 anglulo (graus);K2 (D);K2 (mm);K2 anglulo (graus);K médio (D)\r\n")
               .toLatin1();
    out += zona("Ceratometria 3mm;", dados.Zona3mm);
    out += zona("Ceratometria 5mm;", dados.Zona5mm);
    out += "DioptriaCentral;" + v(dados.ValorCentral) + ';' + v(dados.RaioCentral) + ";;;;;\r\n";
    out += "---;;;;;;;\r\n";
    out += "MaiorDioptria;" + v(dados.ValorMaximo) + ';' + v(dados.RaioMinimo) + ";;;;;\r\n";
    out += "Asfericidade;" + v(dados.Asf) + ";;;;;;\r\n";
    out += "DiametroDaCornea;" + v(dados.DiametroCornea) + ";;;;;;\r\n";
    return out;
}

void ExportaCeratometrias(const QString& pasta, const TCeratometriaExportacao& dados)
{
    GravaArquivoTexto(JoinPath(pasta, QString::fromLatin1(kArquivoCeratometrias)), TextoCeratometrias(dados));
}

QString PastaExportacao(const QString& pdfExames, const QString& nomePaciente, bool olhoDireito)
{
    QString nome = nomePaciente;
    nome.replace(QLatin1Char('/'), QLatin1Char('-'));
    nome += olhoDireito ? QStringLiteral(" - Olho Direito") : QStringLiteral(" - Olho Esquerdo");
    return JoinPath(pdfExames, nome);
}

} // namespace kx
