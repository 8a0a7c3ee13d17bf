#pragma once
// Writing the three ring data files of one eye: prefix + "d.txt" (curvature),
// prefix + "m.txt" (ring radii) and prefix + "a.txt" (exam values, pupil
// record, ring counts). The prefix is the exam root, the patient code and the
// exam code: exam 57 of patient 12 is <root>/12/57d.txt, 57m.txt, 57a.txt.
#include "UBTiposExame.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kx {

// root + "/" + patient code + "/" + exam code.
QString PrefixoExame(const QString& raizExames, int32_t codPaciente, int32_t codExame);
// PrefixoExame under Paths.EXAMES; kx::Error when DIRETORIOS/EXAMES is not a valid folder.
QString PrefixoExame(int32_t codPaciente, int32_t codExame);

// File contents, CR LF line ends. Matrix files: 360 lines, all 33 columns,
// each value as "00.00" followed by one space. Auxiliary file: value 1 and
// value 2 as "0", "@", p1..p4, then n_1..n_360, one per line.
QByteArray TextoArquivoMatriz(const TMatrizAngAnel& matriz);
QByteArray TextoArquivoA(const TVetorAng& aneis, double valor1, double valor2, const TMatPup& pupila);

// Each creates the patient folder (with its parents) and replaces the file
// through a temporary file and a rename, so a failed write never leaves a
// half file behind. Throws kx::Error naming the file when it cannot be written.
void GravaArquivoD(const QString& prefixo, const TMatrizAngAnel& curvatura);
void GravaArquivoM(const QString& prefixo, const TMatrizAngAnel& raios);
void GravaArquivoA(const QString& prefixo, const TVetorAng& aneis, double valor1, double valor2,
                   const TMatPup& pupila);

// The same under Paths.EXAMES, as the new-exam save calls them (D, M, A).
void GravaArquivoD(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& curvatura);
void GravaArquivoM(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& raios);
void GravaArquivoA(int32_t codPaciente, int32_t codExame, const TVetorAng& aneis, double valor1,
                   double valor2, const TMatPup& pupila);

// Replaces path with data (temporary file + rename), creating the folder and
// its parents first; files are created with the usual umask. Throws kx::Error.
void GravaArquivoTexto(const QString& path, const QByteArray& data);

} // namespace kx
