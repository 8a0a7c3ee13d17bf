#pragma once
// Writing the three ring data files of one eye: prefix + "d.txt" (curvature),
// prefix + "m.txt" (ring radii) and prefix + "a.txt" (exam values, pupil
// record, ring counts). The prefix is the exam root, the patient code and the
// exam code: exam 57 of patient 12 is <root>/12/57d.txt, 57m.txt, 57a.txt.
#include "UBTiposExame.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// The three files of one prefix form a group (UBGrupoArquivos.h): writers
// lock ".<exam>.trava" in the patient folder exclusively, readers shared; a
// write goes through hidden temporaries and a commit record ".<exam>.grupo",
// so a reader gets all three files of one write, never a mix, even when a
// writer is killed midway, and the next one to take the lock finishes or
// undoes what was left. Folders are created with kModoPasta, files get
// kModoArquivo whatever the umask. Below the root (the exam folder, or the
// prefix's own folder for a free prefix) no link is followed: a link in
// place of the patient folder or of a file is refused with kx::Error naming
// it, and what it points to is left alone.

// The group's member names for an exam code (or a free prefix's file name):
// base + "d.txt", "m.txt", "a.txt".
QStringList MembrosExame(const QString& base);

// Writes the three files of an exam as one group. root is the exam folder,
// patientFolder the patient code's folder below it, exam the exam code.
void GravaArquivosExame(const QString& raiz, const QString& pastaPaciente, const QString& codigoExame,
                        const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios, const TVetorAng& aneis,
                        double valor1, double valor2, const TMatPup& pupila);
// The same under Paths.EXAMES.
void GravaArquivosExame(int32_t codPaciente, int32_t codExame, const TMatrizAngAnel& curvatura,
                        const TMatrizAngAnel& raios, const TVetorAng& aneis, double valor1, double valor2,
                        const TMatPup& pupila);
// The same at a free prefix (kxtool process, the example exams): the
// prefix's folder is the root, created when missing.
void GravaArquivosExame(const QString& prefixo, const TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios,
                        const TVetorAng& aneis, double valor1, double valor2, const TMatPup& pupila);

// Single files at a free prefix: each replaces its one file as a group write
// of one member under the same lock, so it is never seen half written and
// never interleaves with a group write; the three together are not a group.
// Throws kx::Error naming the file when it cannot be written.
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
// its parents first (0755); the file is 0644 whatever the umask. Throws kx::Error.
void GravaArquivoTexto(const QString& path, const QByteArray& data);

} // namespace kx
