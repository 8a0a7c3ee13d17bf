#pragma once
// Files of one folder that are replaced together (the three ring files of an
// exam, the sphere results and coefficients of a calibration), so that no
// reader ever takes some files of one write and some of another, even when a
// writer is killed halfway.
//
// A group has a name and a fixed list of member files. In its folder it uses:
//   .<name>.trava   lock file: writers lock it exclusively, readers shared;
//   .<name>.grupo   commit record, present only while a write is being put in
//                   place: "kestrax-grupo 1", then one "temporary<TAB>member"
//                   line per file of the write;
//   .<member>.tmp*  temporaries of a write in progress.
// A write, under the exclusive lock: the new files as hidden temporaries
// (each synced), folder sync, the record (atomically), the renames onto the
// members, folder sync, the record removed. Whoever takes the exclusive lock
// next finishes what a killed writer left: with a record it renames the
// temporaries still there (the write had committed); temporaries without a
// record are removed (it had not). A reader that finds a record rolls it
// forward when it may write the folder, and otherwise reads each member from
// its pending temporary, so it always sees the newest committed write.
#include "UBSafeFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kx {

struct TArquivoGrupo {
    QString nome; // a member
    QByteArray dados;
};

class TBGrupoArquivos {
public:
    enum class Modo { Leitura, Escrita };

    // Takes the group's lock in folder (shared to read, exclusive to write)
    // and brings the group to a finished state as described above. The
    // folder must outlive the object. Throws kx::Error naming the file.
    TBGrupoArquivos(const TBPasta& folder, const QString& group, QStringList members, Modo mode);
    ~TBGrupoArquivos();
    TBGrupoArquivos(const TBGrupoArquivos&) = delete;
    TBGrupoArquivos& operator=(const TBGrupoArquivos&) = delete;

    // Opens a member to read as the group stands (its pending temporary when
    // a committed write could not be finished), without following a link and
    // without blocking on a FIFO. An invalid descriptor when it is absent.
    TBFd AbreMembro(const QString& member) const;
    // Reads a member with ReadRegularFd's checks; false when absent.
    bool Le(const QString& member, qint64 maxBytes, QByteArray& data) const;

    // Replaces the given members together (Escrita only). Something other
    // than a regular file in place of a member is refused before anything is
    // written. A failure before the record leaves the old files; after it,
    // the new ones are what every reader sees.
    void Grava(const std::vector<TArquivoGrupo>& files, mode_t mode);

    // Removes the record, the members' temporaries and the lock file
    // (Escrita only): for a deletion, once the members are gone.
    void RemoveControle();

    const QString& Nome() const { return group_; }
    static QString NomeTrava(const QString& group);
    static QString NomeRegistro(const QString& group);

    // For tests: called as hook(group, step) at each step of Grava, so a
    // test can kill the writer there. Steps: 1 locked and recovered; 2..n+1
    // after each temporary; n+2 after the record (the commit point); n+3 ..
    // 2n+2 after each rename; 2n+3 after the record was removed.
    using TGancho = void (*)(const QString& group, int step);
    static void DefineGanchoTeste(TGancho hook);

private:
    void Recupera() const;
    void LimpaTemporarios() const;
    void Passo(int step) const;

    const TBPasta& folder_;
    QString group_;
    QStringList members_;
    Modo mode_;
    std::optional<TBTrava> lock_;
    QHash<QString, QString> pending_; // member -> temporary, read-only folders
};

} // namespace kx
