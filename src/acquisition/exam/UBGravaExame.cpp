/*
 * Stores a new exam so that its database row and its ring files end up either both present or both
 * absent, and resolves saves that stopped half way. Grava encodes the pictures, then inside one
 * transaction resolves the patient's pending saves, inserts the row, the pictures and the patient
 * summary, creates and locks a per-exam marker file in the patient folder, writes the ring files,
 * commits and removes the marker. Recovery (RecuperaPasta, reached through RecuperaPaciente,
 * RecuperaTodos and the start of Grava) treats an unlocked marker as an unfinished save and lets
 * the presence of the row decide whether the ring files go. A process-wide test hook, when set, is
 * called at each step of Grava.
 */
#include "UBGravaExame.h"

#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBFirebird.h"
#include "UBGrupoArquivos.h"
#include "UBJpeg.h"
#include "UBSafeFile.h"
#include "UDOperation.h"
#include "UfrmDataModule.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

const QString kErroGravacao = QStringLiteral("Erro ao Salvar o Exame !\rVerifique o disco rigido.");
const QString kErroImagens = QStringLiteral("Não foi possivel salvar as imagens!");

// Process-wide test hook set by DefineGanchoTeste; while it is null Avisa does nothing.
TBGravaExame::TGancho g_gancho = nullptr;

void Avisa(TBGravaExame::Passo passo)
{
    if (g_gancho != nullptr)
        g_gancho(passo);
}

// One log line from any exception: the message of a kx::Error, else what(), with its carriage
// returns (the alerts' line breaks) turned into spaces and white space collapsed and trimmed, so
// "\r\rX" becomes "X".
QString Linha(const std::exception& e)
{
    const auto* erro = dynamic_cast<const Error*>(&e);
    QString texto = erro != nullptr ? erro->Message() : QString::fromLocal8Bit(e.what());
    return texto.replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified();
}

QString Errno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The marker of one save: created and locked exclusively in the patient
// folder before the ring files are written, removed once the outcome is
// settled. Its lock tells recovery that the save is still running.
class TMarcador {
public:
    // Opens or creates the marker without following a symlink, then blocks until it holds the
    // exclusive lock, retrying when a signal interrupts flock; a failure of either step throws
    // kx::Error with the path and the system's reason.
    TMarcador(const TBPasta& pasta, const QString& nome) : pasta_(pasta), nome_(nome)
    {
        const QByteArray nativo = QFile::encodeName(nome);
        const int fd = ::openat(pasta.Fd(), nativo.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw Error(QStringLiteral("Não foi possível criar \"%1\": %2").arg(pasta.CaminhoDe(nome), Errno(errno)));
        fd_ = TBFd(fd);
        while (::flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                throw Error(QStringLiteral("Não foi possível travar \"%1\": %2").arg(pasta.CaminhoDe(nome), Errno(errno)));
        }
        // The marker must be on disk before any ring file is.
        pasta.Sincroniza();
    }
    // Removes the marker: the outcome is settled.
    void Remove()
    {
        // A marker already closed by Deixa or by an earlier Remove is left alone, so Remove can
        // follow either.
        if (!fd_.Valid())
            return;
        // The name is removed and the folder synced while the lock is still held: a recovery that
        // opened the file earlier either finds it locked or, once the lock is free, finds the name
        // gone and its inode check fails.
        pasta_.Remove(nome_);
        pasta_.Sincroniza();
        fd_.Close();
    }
    // Leaves the marker for recovery and releases its lock.
    void Deixa() { fd_.Close(); }

private:
    // Only a reference: the folder must outlive the marker, which Grava ensures by declaring its
    // optional folder before its optional marker.
    const TBPasta& pasta_;
    QString nome_;
    TBFd fd_;
};

// Removes the three ring files of an exam under the group's lock, so no
// reader sees only some of them, and the group's bookkeeping.
void RemoveArquivos(const TBPasta& pasta, int codExame)
{
    const QString base = QString::number(codExame);
    const QStringList membros = MembrosExame(base);
    // The group is held from here to the end of the function, covering the removals, the control
    // removal and the sync.
    TBGrupoArquivos grupo(pasta, base, membros, TBGrupoArquivos::Modo::Escrita);
    for (const QString& membro : membros)
        pasta.Remove(membro);
    grupo.RemoveControle();
    pasta.Sincroniza();
}

// Closes every dataset, rolls the transaction back and starts the next one,
// reopening what a commit reopens. A lost connection only leaves the
// datasets closed: the next operation reports it.
void Desfaz(TDMPrincipal& dm)
{
    // Datasets are closed before the rollback; the rollback runs only when a transaction is open,
    // then a new one is started and the six datasets are reopened.
    for (TIBDataSet* d : dm.DataSets())
        d->Close();
    try {
        if (dm.Connection().InTransaction())
            dm.Connection().Rollback();
        dm.Connection().StartTransaction();
        for (TIBDataSet* d : {&dm.IBMedicos, &dm.IBPacientes, &dm.IBExames, &dm.IBLaudos, &dm.IBLaudosTexto,
                              &dm.IBQueryPacientes})
            d->Open();
    } catch (const Error& e) {
        // Only kx::Error is caught: the failure is logged and the caller goes on with its own
        // error path.
        qWarning("kestrax: new exam not rolled back: %s", qPrintable(Linha(e)));
    }
}

bool ExameExiste(TDMPrincipal& dm, int codExame)
{
    const int n = detail::ReadInteger(dm, QStringLiteral("SELECT COUNT(*) FROM Exames WHERE Codigo=:Codigo"),
                                      QStringLiteral("COUNT"), {{"Codigo", codExame}});
    // The operation dataset is closed after each read here, so the next query can use it.
    dm.IBOperation.Close();
    return n > 0;
}

// Resolves one marker; true when the exam's files were removed.
bool ResolveMarcador(TDMPrincipal& dm, const TBPasta& pasta, const QString& nome, int codExame)
{
    const QByteArray nativo = QFile::encodeName(nome);
    // Opened without O_CREAT, so a marker removed since the listing is not recreated.
    const int raw = ::openat(pasta.Fd(), nativo.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0)
        return false; // gone meanwhile, or not a plain file
    TBFd fd(raw);
    // Non-blocking: a marker whose save still holds its lock is skipped, not waited for.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false; // a save in progress
    struct stat aberto {};
    struct stat atual {};
    // Between openat and flock the owner may have removed the marker and a new save created one
    // with the same name; comparing inode and device of the open file with those of the current
    // name ensures the lock is on the marker listed now.
    if (::fstat(fd.Get(), &aberto) != 0 || ::fstatat(pasta.Fd(), nativo.constData(), &atual, AT_SYMLINK_NOFOLLOW) != 0
        || aberto.st_ino != atual.st_ino || aberto.st_dev != atual.st_dev)
        return false; // settled and removed by its owner meanwhile
    // Absent row: the ring files are removed before the marker, so a failure in between leaves the
    // marker for a later recovery.
    const bool existe = ExameExiste(dm, codExame);
    if (!existe)
        RemoveArquivos(pasta, codExame);
    pasta.Remove(nome);
    pasta.Sincroniza();
    return !existe;
}

int RecuperaPasta(TDMPrincipal& dm, const TBPasta& pasta)
{
    // Markers are ".<code>.novo" with at most nine digits, so toInt always fits an int:
    // ".4711.novo" resolves exam 4711, while "4711.novo" or ".4711.novo.tmp" are ignored.
    static const QRegularExpression marcador(QStringLiteral(R"(^\.(\d{1,9})\.novo$)"));
    int removidos = 0;
    for (const QString& nome : pasta.Lista()) {
        const auto m = marcador.match(nome);
        if (!m.hasMatch())
            continue;
        try {
            if (ResolveMarcador(dm, pasta, nome, m.captured(1).toInt()))
                ++removidos;
        } catch (const DatabaseError&) {
            throw; // the database cannot say: every marker waits
        } catch (const Error& e) {
            // Any other failure leaves just this marker and the loop goes on with the rest of the
            // folder.
            qWarning("kestrax: pending exam %s left: %s", qPrintable(pasta.CaminhoDe(nome)), qPrintable(Linha(e)));
        }
    }
    return removidos;
}

} // namespace

int QualidadeJpeg(int32_t qualidadeImagem)
{
    // Only the low byte counts before clamping: 356 (0x164) gives 0x64 = 100, 300 gives 44, 256
    // gives 0 and then 1.
    const int q = qualidadeImagem & 0xFF;
    return q > 100 ? 100 : (q < 1 ? 1 : q);
}

QByteArray ImagemParaJpeg(const QImage& imagem, int qualidade)
{
    if (imagem.isNull())
        throw Error(QStringLiteral("\r\rNão há imagem para gravar."));
    // The pixel count is taken in 64 bits so width times height cannot overflow int before the
    // comparison.
    if (qint64(imagem.width()) * imagem.height() > kMaxJpegPixels)
        throw Error(QStringLiteral("\r\rImagem grande demais para gravar (%1 x %2).").arg(imagem.width()).arg(imagem.height()));
    // Packed 8-bit RGB to match TJPF_RGB; bytesPerLine is passed as the pitch because a QImage row
    // can be longer than width × 3.
    const QImage rgb = imagem.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        throw Error(QStringLiteral("\r\rA imagem não pôde ser convertida para gravar."));
    tjhandle handle = tjInitCompress();
    if (handle == nullptr)
        throw Error(QStringLiteral("\r\rO compressor JPEG não pôde ser iniciado."));
    unsigned char* saida = nullptr;
    unsigned long tamanho = 0;
    // 4:2:0 chroma subsampling with the accurate DCT; on success the library allocates saida and
    // sets tamanho.
    const int r = tjCompress2(handle, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(), TJPF_RGB,
                              &saida, &tamanho, TJSAMP_420, qualidade, TJFLAG_ACCURATEDCT);
    QByteArray jpeg;
    QString motivo;
    // The output is copied before tjFree and the error text read before tjDestroy; an empty result
    // counts as a failure.
    if (r == 0 && saida != nullptr)
        jpeg = QByteArray(reinterpret_cast<const char*>(saida), qsizetype(tamanho));
    else
        motivo = QString::fromLocal8Bit(tjGetErrorStr2(handle));
    tjFree(saida);
    tjDestroy(handle);
    if (jpeg.isEmpty())
        throw Error(QStringLiteral("\r\rA imagem não pôde ser comprimida: %1").arg(motivo));
    return jpeg;
}

TBGravaExame::TBGravaExame(TDMPrincipal& dm, QString raizExames, const TInfosQX& infos)
    : dm_(dm), raiz_(std::move(raizExames)), infos_(infos)
{
}

QString TBGravaExame::NomeMarcador(int codExame)
{
    // Exam 4711 gives ".4711.novo", the form RecuperaPasta's pattern matches.
    return QStringLiteral(".%1.novo").arg(codExame);
}

void TBGravaExame::DefineGanchoTeste(TGancho gancho)
{
    g_gancho = gancho;
}

int TBGravaExame::RecuperaPaciente(TDMPrincipal& dm, const QString& raizExames, int codPaciente)
{
    const TBPasta raiz = TBPasta::Abre(raizExames);
    const QString nome = QString::number(codPaciente);
    // No patient folder means nothing can be pending: 0 without opening anything.
    if (!raiz.Ocupado(nome))
        return 0;
    const TBPasta pasta = raiz.Sub(nome, false);
    return RecuperaPasta(dm, pasta);
}

int TBGravaExame::RecuperaTodos(TDMPrincipal& dm, const QString& raizExames)
{
    const TBPasta raiz = TBPasta::Abre(raizExames);
    static const QRegularExpression codigo(QStringLiteral(R"(^\d{1,9}$)"));
    int removidos = 0;
    for (const QString& nome : raiz.Lista()) {
        if (!codigo.match(nome).hasMatch())
            continue;
        try {
            const TBPasta pasta = raiz.Sub(nome, false);
            removidos += RecuperaPasta(dm, pasta);
        } catch (const DatabaseError&) {
            throw;
        } catch (const Error& e) {
            qWarning("kestrax: exam folder %s skipped: %s", qPrintable(raiz.CaminhoDe(nome)), qPrintable(Linha(e)));
        }
    }
    return removidos;
}

TResultadoGravacao TBGravaExame::Grava(const TExameNovo& exame)
{
    TResultadoGravacao resultado;
    // Incomplete input is refused before any picture, folder or database work: no dados, a patient
    // code not positive, an eye other than OD or OS, or an invalid date or time.
    if (!exame.dados || exame.codPaciente <= 0
        || (exame.olho != QLatin1String("OD") && exame.olho != QLatin1String("OS")) || !exame.data.isValid()
        || !exame.hora.isValid()) {
        qWarning("kestrax: new exam not stored: incomplete exam data");
        ShowAlert(kErroGravacao, QStringLiteral("I"));
        return resultado;
    }
    const TDadosOlho& d = *exame.dados;

    // Pictures first, outside the transaction. A wanted picture that cannot
    // be encoded stays empty, as one not wanted does.
    bool imagensOk = true;
    QByteArray central, lateral;
    const int qualidade = QualidadeJpeg(infos_.QualidadeImagem);
    // Encodes only a picture the installation wants; a failure leaves jpeg empty and clears
    // imagensOk, so the save goes on and the user is warned at the end.
    auto codifica = [&](bool querida, const QImage& imagem, QByteArray& jpeg) {
        if (!querida)
            return;
        try {
            jpeg = ImagemParaJpeg(imagem, qualidade);
        } catch (const Error& e) {
            qWarning("kestrax: exam picture not encoded: %s", qPrintable(Linha(e)));
            imagensOk = false;
        }
    };
    codifica(infos_.sImagemCentral, exame.central, central);
    codifica(infos_.sImagemLateral, exame.lateral, lateral);

    std::optional<TBPasta> pasta;
    std::optional<TMarcador> marcador;
    int codExame = 0;
    bool confirmando = false;
    try {
        dm_.EnsureTransaction();
        const TBPasta raiz = TBPasta::Abre(raiz_);
        const QString nomePasta = QString::number(exame.codPaciente);
        // Pending exams of this patient are resolved before the new row is inserted, and only when
        // the patient folder already exists.
        if (raiz.Ocupado(nomePasta))
            RecuperaPasta(dm_, raiz.Sub(nomePasta, false));
        Avisa(Passo::Inicio);

        detail::ExecuteWithoutCommit(
            dm_,
            QStringLiteral("Execute Procedure InsertExames :CodPaciente,:CodResp,:Data,:Hora,:Olho,:IndConf,"
                           ":TipoExame,:Backup,:Diag,:Observacao,:NumAneis,:TipoCone"),
            {{"CodPaciente", exame.codPaciente},
             {"CodResp", exame.codMedico},
             {"Data", exame.data},
             {"Hora", exame.hora},
             {"Olho", exame.olho},
             {"IndConf", d.indiceConfiabilidade},
             {"TipoExame", QStringLiteral("T")},
             {"Backup", QString()},
             {"Diag", QString()},
             {"Observacao", QString()},
             {"NumAneis", infos_.QtdAneis},
             {"TipoCone", infos_.TipoCone}});
        // The new code is read back by patient, doctor, date and time; zero or less ends the save
        // as not found.
        codExame = detail::ReadInteger(
            dm_,
            QStringLiteral("SELECT Codigo FROM Exames WHERE Exames.CodPaciente = :CodPac AND Exames.CodResp = :CodMed "
                           "AND Exames.Data = :Data AND Exames.Hora = :Hora"),
            QStringLiteral("CODIGO"),
            {{"CodPac", exame.codPaciente}, {"CodMed", exame.codMedico}, {"Data", exame.data}, {"Hora", exame.hora}});
        dm_.IBOperation.Close();
        if (codExame <= 0)
            throw Error(QStringLiteral("\r\rO exame gravado não foi encontrado."));
        // DesvioZ0 is set only when it was measured.
        if (exame.desvioZ0) {
            detail::ExecuteWithoutCommit(dm_, QStringLiteral("UPDATE Exames SET DesvioZ0 = :Desvio WHERE Codigo = :Codigo"),
                                         {{"Desvio", *exame.desvioZ0}, {"Codigo", codExame}});
        }
        Avisa(Passo::Linha);

        // The pictures' insert is undone by its own savepoint when it fails;
        // the rest of the transaction stays. A lost connection ends the save.
        try {
            Avisa(Passo::Imagens);
            // Empty arrays (a picture not wanted or not encoded) are still passed as streams.
            QBuffer c(&central), l(&lateral);
            c.open(QIODevice::ReadOnly);
            l.open(QIODevice::ReadOnly);
            TIBDataSet& q = detail::PrepareOperation(
                dm_, QStringLiteral("Execute Procedure InsertArquivos  :Codigo_Exames,:Imagem_Central,:Imagem_Lateral"),
                {{"Codigo_Exames", codExame}});
            q.SetParamStream(QStringLiteral("Imagem_Central"), c);
            q.SetParamStream(QStringLiteral("Imagem_Lateral"), l);
            q.ExecSQL();
            q.Close();
        } catch (const DatabaseError& e) {
            // A lost connection is rethrown to end the save; any other failure of this insert is
            // logged as a pictures failure and the save goes on.
            if (e.IsConnectionLost())
                throw;
            dm_.IBOperation.Close();
            qWarning("kestrax: exam pictures not stored: %s", qPrintable(Linha(e)));
            imagensOk = false;
        } catch (const Error& e) {
            dm_.IBOperation.Close();
            qWarning("kestrax: exam pictures not stored: %s", qPrintable(Linha(e)));
            imagensOk = false;
        }

        // The total is read and written back plus one inside the same transaction, with
        // UltimoExame as "<eye> dd/MM/yyyy HH:mm:ss".
        const int total = detail::ReadInteger(dm_, QStringLiteral("SELECT TotalExames FROM Pacientes WHERE Codigo=:Codigo"),
                                              QStringLiteral("TOTALEXAMES"), {{"Codigo", exame.codPaciente}});
        dm_.IBOperation.Close();
        detail::ExecuteWithoutCommit(
            dm_, QStringLiteral("Execute Procedure UpdateExamesPacientesByCodigo :Codigo,:UltimoExame,:TotalExames"),
            {{"Codigo", exame.codPaciente},
             {"UltimoExame", exame.olho + QLatin1Char(' ') + exame.data.toString(QStringLiteral("dd/MM/yyyy"))
                                 + QLatin1Char(' ') + exame.hora.toString(QStringLiteral("HH:mm:ss"))},
             {"TotalExames", total + 1}});

        // The patient folder is opened with true only here, where ring files are written next, and
        // the marker is created and locked before any ring file.
        pasta.emplace(raiz.Sub(nomePasta, true));
        marcador.emplace(*pasta, NomeMarcador(codExame));
        GravaArquivosExame(raiz_, nomePasta, QString::number(codExame), d.curvatura, d.raios, d.aneis, d.valor1,
                           d.valor2, d.pupila);
        Avisa(Passo::Arquivos);

        // Set before the commit, so a throw from PCommitDataBase is handled as an unknown outcome
        // rather than as a rollback.
        confirmando = true;
        dm_.PCommitDataBase();
        resultado.codExame = codExame;
        resultado.prefixo = PrefixoExame(raiz_, exame.codPaciente, codExame);
        Avisa(Passo::Confirmado);
        // Caught inside the outer try, so a failed marker removal after the commit never reaches
        // the rollback path and never reports a stored exam as failed.
        try {
            marcador->Remove();
        } catch (const Error& e) {
            // The exam is stored; a marker left over is settled by the next recovery.
            qWarning("kestrax: marker of exam %d left: %s", codExame, qPrintable(Linha(e)));
        }
    } catch (const std::exception& e) {
        qWarning("kestrax: new exam not stored: %s", qPrintable(Linha(e)));
        // The rollback comes first in every failure; without a marker no ring file was written, so
        // nothing else is removed.
        Desfaz(dm_);
        if (marcador) {
            if (confirmando) {
                // The commit's outcome is unknown: the row decides, now if
                // the database answers, else at the next recovery.
                marcador->Deixa();
                try {
                    RecuperaPasta(dm_, *pasta);
                } catch (const Error& r) {
                    qWarning("kestrax: exam %d left for recovery: %s", codExame, qPrintable(Linha(r)));
                }
            } else {
                // Nothing was committed: the files written for the row go.
                try {
                    // Files first, then the marker; if either fails the marker is left unlocked,
                    // so a later recovery finds no row and removes what is left.
                    RemoveArquivos(*pasta, codExame);
                    marcador->Remove();
                } catch (const Error& r) {
                    marcador->Deixa();
                    qWarning("kestrax: files of exam %d left for recovery: %s", codExame, qPrintable(Linha(r)));
                }
            }
        }
        ShowAlert(kErroGravacao, QStringLiteral("I"));
        return resultado;
    }
    // Reached only after the commit: gravado is true even when the pictures were not stored, which
    // imagensGravadas and the second alert report.
    resultado.gravado = true;
    resultado.imagensGravadas = imagensOk;
    if (!imagensOk)
        ShowAlert(kErroImagens, QStringLiteral("I"));
    return resultado;
}

} // namespace kx
