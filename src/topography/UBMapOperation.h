#pragma once
// The shared reader of the ring data files of one eye (see UBArquivosExame.h
// for the layout). One instance lives for the whole run; every screen loads
// through it and copies what it needs, since the next load overwrites it.
#include "UBTiposExame.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kx {

class TBMapOperation {
public:
    TBMapOperation();
    ~TBMapOperation();
    TBMapOperation(const TBMapOperation&) = delete;
    TBMapOperation& operator=(const TBMapOperation&) = delete;

    // Stores the file names prefix + "m.txt", "d.txt", "a.txt", then reads
    // them in that order. A missing file shows "\r\rArquivo m.txt não
    // encontrado!" (or d.txt, a.txt) with kind "S", leaves the files after it
    // unread and returns false. A value that does not convert throws
    // kx::ConvertError naming file and line; a file that exists but cannot be
    // read throws kx::Error. After any failure the data is all zeros, never a
    // mix of two exams. Defects that still give a safe reading (short lines,
    // missing lines of a matrix file, values past column 32, ring counts
    // outside 0..32) are read as documented in docs/topography.md and listed
    // in Avisos().
    bool CarregaExame(const QString& prefixo);
    // The same for exam codExame of patient codPaciente under the exam root
    // (prefix PrefixoExame(raizExames, ...)): below the root no link is
    // followed, so a link in place of the patient folder is refused with
    // kx::Error naming it; a missing patient folder is a missing "m.txt".
    bool CarregaExame(const QString& raizExames, int32_t codPaciente, int32_t codExame);

    // Whether the last load succeeded.
    bool Carregado() const { return carregado_; }

    // The loaded matrices and counts. The map calculations work in place on
    // the references, so a caller that needs the loaded values again reloads.
    TMatrizAngAnel& MatrizDioptrias() { return dados_->Curvatura; }
    const TMatrizAngAnel& MatrizDioptrias() const { return dados_->Curvatura; }
    void MatrizDioptrias(TMatrizAngAnel& copia) const { copia = dados_->Curvatura; }
    TMatrizAngAnel& MatrizRaios() { return dados_->Raio; }
    const TMatrizAngAnel& MatrizRaios() const { return dados_->Raio; }
    void MatrizRaios(TMatrizAngAnel& copia) const { copia = dados_->Raio; }
    TVetorAng& ContagemAneis() { return dados_->QtdPorMeridiano; }
    const TVetorAng& ContagemAneis() const { return dados_->QtdPorMeridiano; }
    void ContagemAneis(TVetorAng& copia) const { copia = dados_->QtdPorMeridiano; }
    // Exam values 1 and 2: the reference stays valid for the reader's life.
    double& Valor1() { return dados_->Valor1; }
    double Valor1() const { return dados_->Valor1; }
    double& Valor2() { return dados_->Valor2; }
    double Valor2() const { return dados_->Valor2; }
    void Pupila(TMatPup& copia) const { copia = dados_->Pupila; }
    const TMatPup& Pupila() const { return dados_->Pupila; }
    // Everything at once, for callers that keep their own copy.
    const TDadosAnel& Dados() const { return *dados_; }

    // File names of the last load (also of a failed one).
    const QString& ArquivoD() const { return arquivoD_; }
    const QString& ArquivoM() const { return arquivoM_; }
    const QString& ArquivoA() const { return arquivoA_; }

    // What the last load read around, one text per defect kind and file.
    const QStringList& Avisos() const { return avisos_; }

private:
    bool CarregaDe(const QString& prefixo, const QString& raiz, const QString& pastaPaciente);
    bool Carrega(const QString& raiz, const QString& pastaPaciente);
    void Limpa();

    std::unique_ptr<TDadosAnel> dados_;
    QString arquivoD_, arquivoM_, arquivoA_;
    QStringList avisos_;
    bool carregado_ = false;
};

// The reader of the running program, created on first use.
TBMapOperation& MapOperation();

// Largest file the reader accepts; complete files are about 100 KB, so
// anything this big is not an exam file and is refused before it is read.
constexpr qint64 kTamanhoMaximoArquivoExame = 16 * 1024 * 1024;

} // namespace kx
