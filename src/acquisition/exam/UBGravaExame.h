#pragma once
// Storing a new exam: the exam row, its three ring files and its two
// pictures, so that a row never stays without its ring files nor ring files
// without their row, whatever fails in between (disk full, database gone,
// process killed).
//
// Order of a save (one database transaction, committed last):
//   1. pending exams of the patient left by a killed or failed save are
//      resolved (see RecuperaPaciente);
//   2. both wanted pictures are encoded as JPEG (before the transaction, so
//      it stays short);
//   3. the row through InsertExames, its code by patient, doctor, date and
//      time, the working-distance offset (EXAMES.DESVIOZ0);
//   4. the pictures through InsertArquivos; a failure here keeps the save
//      going without them and shows "Não foi possivel salvar as imagens!";
//   5. the patient's exam summary;
//   6. the marker ".<exam>.novo" is created and locked (flock) in the patient
//      folder, then the three ring files are written as one group;
//   7. commit; then the marker is removed.
// A failure before the commit rolls the transaction back, removes the ring
// files and the marker, and shows "Erro ao Salvar o Exame !\rVerifique o
// disco rigido." (kind "I"). When the commit itself fails its outcome is
// unknown (the connection may have dropped after the engine committed): the
// files and the marker stay and the next recovery decides by the row.
//
// Recovery: a marker whose lock nobody holds belongs to a save that ended
// without finishing. Its exam's row decides: present (the commit went
// through) only the marker goes; absent, the ring files and the marker go.
// A marker another process holds locked is a save in progress and is left.
// When the database cannot be asked, everything stays for the next time.
#include "UBConstantes.h"
#include "UBTiposExame.h"

#include <QDate>
#include <QImage>
#include <QString>
#include <QTime>

#include <memory>
#include <optional>

namespace kx {

class TDMPrincipal;

// What processing gave for one eye (the store step's ring data).
struct TDadosOlho {
    TMatrizAngAnel curvatura{};
    TMatrizAngAnel raios{};
    TVetorAng aneis{};
    double valor1 = 0.0;
    double valor2 = 0.0;
    TMatPup pupila{};
    double indiceConfiabilidade = 0.0; // INDCONF of the row
};

struct TExameNovo {
    int codPaciente = 0;
    int codMedico = 0;
    QString olho; // "OD" or "OS"
    QDate data;
    QTime hora;
    std::shared_ptr<const TDadosOlho> dados;
    QImage central;
    QImage lateral;
    std::optional<double> desvioZ0; // mm; absent when it was not measured
};

struct TResultadoGravacao {
    bool gravado = false;
    int codExame = 0;
    bool imagensGravadas = false;
    QString prefixo; // ring file prefix of the stored exam
};

// JPEG quality of the exam pictures: the low 8 bits of QualidadeImagem,
// above 100 giving 100 (and 0 the lowest quality, 1).
int QualidadeJpeg(int32_t qualidadeImagem);
// The picture as JPEG; throws kx::Error when it is null, larger than
// kMaxJpegPixels or the encoder fails.
QByteArray ImagemParaJpeg(const QImage& imagem, int qualidade);

class TBGravaExame {
public:
    // examRoot: Paths.EXAMES; infos gives sImagemCentral, sImagemLateral,
    // QualidadeImagem, QtdAneis and TipoCone.
    TBGravaExame(TDMPrincipal& dm, QString raizExames, const TInfosQX& infos);

    // Stores the exam as described above. Never throws: a failure shows its
    // message through the alert service and returns gravado false.
    TResultadoGravacao Grava(const TExameNovo& exame);

    // Resolves the pending exams of one patient folder, or of every patient
    // folder under the root (start-up). Returns the pending exams found
    // without a row (their files, when any, removed). Folders and markers
    // that cannot be handled are left as they are; a database that cannot be
    // asked leaves every marker and throws its kx::DatabaseError.
    static int RecuperaPaciente(TDMPrincipal& dm, const QString& raizExames, int codPaciente);
    static int RecuperaTodos(TDMPrincipal& dm, const QString& raizExames);

    // Name of the pending marker of an exam in its patient folder.
    static QString NomeMarcador(int codExame);

    // For tests: called at each step so a test can fail or kill the save there.
    enum class Passo {
        Inicio,     // pending exams resolved, pictures encoded
        Linha,      // row inserted and found, offset set
        Imagens,    // about to insert the pictures (a throw here is a pictures failure)
        Arquivos,   // ring files written, before the commit
        Confirmado  // committed, marker still there
    };
    using TGancho = void (*)(Passo passo);
    static void DefineGanchoTeste(TGancho gancho);

private:
    TDMPrincipal& dm_;
    QString raiz_;
    TInfosQX infos_;
};

} // namespace kx
