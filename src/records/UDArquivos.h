#pragma once
// The two pictures of an exam, as blobs.
class QIODevice;

namespace kx {

class TDMPrincipal;

namespace UDArquivos {

// Stores each stream's whole content; commits.
void AddExamPictures(TDMPrincipal& dm, int codigoExames, QIODevice& central, QIODevice& lateral);
// Writes the central and lateral pictures into the streams (at their
// positions), then puts both at position 0. Without a row nothing is written.
// Returns whether the exam has a row.
bool ReadExamPictures(TDMPrincipal& dm, int codExame, QIODevice& central, QIODevice& lateral);

} // namespace UDArquivos
} // namespace kx
