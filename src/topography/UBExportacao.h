#pragma once
// Keratometry and ring data export of one exam: four ring data files and
// "ceratometrias.csv", semicolon separated, CR LF, "." decimals, 8-bit
// (Latin-1) text as spreadsheets on the clinic's other computers read it.
// The keratometry screen and `kxtool export-csv` share this unit.
#include "UBDadosCone.h"
#include "UBFuncoesMapas.h"
#include "UBTiposExame.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace kx {

// Millimetres per pixel the export uses for ring radii and the tangential
// conversion, whatever QX/FatorCorrecao says: the files have always been
// written with it and the spreadsheets that read them expect it.
constexpr double kFatorExportacao = 0.024;

enum class TArquivoAneis {
    Raios = 0,             // "0 - Raios (mm).csv": M * 0.024
    CurvaturaAxial = 1,    // "1 - Curvatura axial sagital (D).csv": D
    RaioAxial = 2,         // "2 -Curvatura axial sagital (mm) .csv": 337.5 / D
    RaioTangencial = 3     // "3 - Curvatura axial tangencial (mm).csv": 337.5 / T
};
constexpr std::array<TArquivoAneis, 4> kArquivosAneis{TArquivoAneis::Raios, TArquivoAneis::CurvaturaAxial,
                                                      TArquivoAneis::RaioAxial, TArquivoAneis::RaioTangencial};

QString NomeArquivoAneis(TArquivoAneis arquivo);
extern const char* const kArquivoCeratometrias; // "ceratometrias.csv"

// Tangential conversion of the export, with a fixed factor instead of
// QX/FatorCorrecao: T = D * (1 - fator) on columns 0..n_i, 0 above. Computed
// the way the map calculations do it, so both give the same digits.
void MConvertAxialToTangencial(const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                               const TVetorAng& aneis, TMatrizAngAnel& tangencial,
                               double fator = kFatorExportacao);

// One ring data file: header "-;Anel 1;...;Anel 32", then meridian 360 first
// ("Ang 359;") down to meridian 1 ("Ang 0;"), columns 1..32 each followed by
// ";". tangencial is only read for RaioTangencial.
QByteArray TextoArquivoAneis(TArquivoAneis arquivo, const TMatrizAngAnel& curvatura,
                             const TMatrizAngAnel& raios, const TMatrizAngAnel& tangencial);

// Writes the four ring data files into pasta (created with its parents),
// each replaced through a temporary file. Throws kx::Error naming the file
// that could not be written; the files before it are complete.
void ExportaAneis(const QString& pasta, const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                  const TVetorAng& aneis);

// What "ceratometrias.csv" carries: the keratometry of the 3 mm and 5 mm
// zones (zone radii 1.5 and 2.5 mm), the central and largest curvature with
// their radii, the asphericity of the 5 mm computation and the corneal
// diameter (0 when no picture was measured).
struct TCeratometriaExportacao {
    TDadosCeratometria Zona3mm;
    TDadosCeratometria Zona5mm;
    double ValorCentral = 0.0;
    double RaioCentral = 0.0;
    double ValorMaximo = 0.0;
    double RaioMinimo = 0.0;
    double Asf = 0.0;
    double DiametroCornea = 0.0;
};

// The keratometry the keratometry screen shows: axial map, method 0, zone
// radii 1.5 then 2.5 mm, on a copy of the exam (the calculations work in
// place). Empty, after the calculation's own message, when the map or either
// zone cannot be computed.
std::optional<TCeratometriaExportacao> CalculaCeratometriaExportacao(
    const TDadosAnel& exame, const TParametrosMapa& parametros,
    TFonteDadosCone fonteCone = FonteDadosConeInstalada());

// Eight lines: header, "Ceratometria 3mm;", "Ceratometria 5mm;",
// "DioptriaCentral;", "---", "MaiorDioptria;", "Asfericidade;",
// "DiametroDaCornea;". Curvatures, radii, asphericity and diameter "0.00",
// axes "0". The column headed "K médio (D)" carries KDif, as the screen's
// difference label shows it and as earlier exports hold it.
QByteArray TextoCeratometrias(const TCeratometriaExportacao& dados);

// Writes pasta + "/ceratometrias.csv". Throws kx::Error naming the file.
void ExportaCeratometrias(const QString& pasta, const TCeratometriaExportacao& dados);

// Export folder of the keratometry screen: PDFEXAMES, the patient name and
// " - Olho Direito" or " - Olho Esquerdo". A "/" in the name would make a
// sub-folder, so it becomes "-".
QString PastaExportacao(const QString& pdfExames, const QString& nomePaciente, bool olhoDireito);

} // namespace kx
