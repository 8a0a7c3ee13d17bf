#pragma once
// Sphere calibration files and the per-ring correction lines fitted on them.
//
// The calibration folder (Paths.Calibracao) holds one result file per
// reference sphere, "1.txt" to "4.txt": the bytes ProcessaEsfera wrote, read
// as lines of one decimal number each ("." separator): line 1 the sphere's
// target value, then one measured value per ring position. ComputeCoefficients
// fits, for every ring position j, the least-squares line r = a(j) + b(j) x
// through the four points (measured x, target r) and writes "Coef.txt": a(1),
// b(1), a(2), b(2), ... one number per line, 2N lines, CR LF.
//
// Decisions the file layout leaves open (docs/processing.md):
//   - Four equal measured values (zero denominator, or one so small against
//     the values that the slope is rounding noise) cannot carry a line: that
//     ring is written as a = 0, b = 1 (its measurement passes uncorrected) and
//     listed in semAjuste so the caller can warn.
//   - Ring lines past N in file 1 are read and checked like the others (a
//     damaged tail still fails the calibration) but not fitted: Coef.txt keeps
//     2N lines; their number is reported in linhasAlemDeN.
//   - Ring positions file 1 has no line for stay 0, 0, which the processing
//     module reads as "no correction".
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

constexpr int kEsferasCalibracao = 4;

struct TEsferaCalibracao {
    int numero = 0;   // 1..4, also the result file's name
    double raio = 0.0; // mm
    QString texto;     // radius text shown and passed to ProcessaEsfera
};

// 7.73, 8.05, 8.34 and 8.91 mm, in the order of the wheel.
const std::array<TEsferaCalibracao, kEsferasCalibracao>& EsferasCalibracao();

// pastaCalibracao + "n.txt" and + "Coef.txt" (one separator between them).
QString ArquivoEsfera(const QString& pastaCalibracao, int esfera);
QString ArquivoCoeficientes(const QString& pastaCalibracao);

struct TCoeficientesCalibracao {
    std::vector<double> a;        // N intercepts, ring position j at index j - 1
    std::vector<double> b;        // N slopes
    int linhasAjustadas = 0;      // ring lines of file 1 fitted (at most N)
    int linhasAlemDeN = 0;        // ring lines of file 1 past N
    std::vector<int> semAjuste;   // ring positions (1-based) with four equal values
};

// The fit on the contents of the four result files (sphere 1 first). Throws
// kx::Error naming the file and line when a line is not a number or not a
// plausible sphere radius (kx_plausible_curvature_radius), when a file is
// empty, or when files 2 to 4 are shorter than file 1; and naming the ring
// when its fitted line is outside kx_plausible_calibration_line
// (kestrax_plausibility.h), which the processing module would refuse.
TCoeficientesCalibracao AjustaCoeficientes(const std::array<QByteArray, kEsferasCalibracao>& arquivos, uint8_t N);

// Coef.txt contents: a(j) and b(j) for j = 1..N, CR LF line ends.
QByteArray TextoCoeficientes(const TCoeficientesCalibracao& coeficientes);
// Up to 15 significant digits, no trailing zeros, "." separator; -0 is "0".
QString TextoCoeficiente(double valor);

// The calibration folder's files form one group (UBGrupoArquivos.h, group
// "calibracao", lock ".calibracao.trava"): "1.txt".."4.txt", "Coef.txt" and
// the sidecar "Coef.esferas.txt", which names the sphere result files the
// coefficients were fitted on, one line each: "n.txt <bytes> <SHA-256 of the
// bytes, lower-case hex>", CR LF. Writers are serialised by the lock, and
// the files of one calibration are replaced together, so no reader and no
// later calibration ever sees sphere results, Coef.txt and sidecar of two
// different runs; a killed run's leftovers go at the next one.
QString ArquivoOrigemCoeficientes(const QString& pastaCalibracao);
constexpr char kGrupoCalibracao[] = "calibracao";
QStringList MembrosCalibracao();
QByteArray TextoOrigemCoeficientes(const std::array<QByteArray, kEsferasCalibracao>& arquivos);

// Result files larger than this are not sphere results.
constexpr qint64 kTamanhoMaximoResultadoEsfera = 1024 * 1024;

// One calibration: under the lock, takes the new result of each sphere that
// has one and the stored result file of the others (a sphere passed over
// keeps its earlier result), fits the lines and replaces the new result
// files, "Coef.txt" and the sidecar as one group. Creates the folder
// (kModoPasta) when missing; files get kModoArquivo. Throws kx::Error with a
// readable reason; nothing is changed then.
TCoeficientesCalibracao GravaCalibracao(const QString& pastaCalibracao,
                                        const std::array<std::optional<QByteArray>, kEsferasCalibracao>& novos,
                                        uint8_t N);

// Replaces one sphere's result file alone, under the same lock (the
// calibration tab stores a sphere before the others are measured).
void GravaResultadoEsfera(const QString& pastaCalibracao, int esfera, const QByteArray& resultado);

// GravaCalibracao with no new result: fits the stored "1.txt".."4.txt" and
// replaces "Coef.txt" and its sidecar.
TCoeficientesCalibracao ComputeCoefficients(const QString& pastaCalibracao, uint8_t N);

} // namespace kx
