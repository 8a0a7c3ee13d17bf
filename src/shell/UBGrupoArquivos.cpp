#include "UBGrupoArquivos.h"

#include "UBErrors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr char kCabecalhoRegistro[] = "kestrax-grupo 1";
// A record names a few temporaries; anything larger is not one.
constexpr qint64 kTamanhoMaximoRegistro = 64 * 1024;

TBGrupoArquivos::TGancho g_gancho = nullptr;

QByteArray Native(const QString& name)
{
    return QFile::encodeName(name);
}

QString Errno(int error)
{
    return qt_error_string(error);
}

// What lstat says is under name; 0 when nothing is.
mode_t TipoDe(const TBPasta& folder, const QString& name)
{
    struct stat st {};
    if (::fstatat(folder.Fd(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return 0;
        throw Error(QStringLiteral("Não foi possível examinar \"%1\": %2").arg(folder.CaminhoDe(name), Errno(errno)));
    }
    return st.st_mode;
}

QString PrefixoTemporario(const QString& name)
{
    return QLatin1Char('.') + name + QStringLiteral(".tmp");
}

struct TRegistroGrupo {
    bool existe = false;
    bool valido = false;
    std::vector<std::pair<QString, QString>> itens; // temporary, member
};

TRegistroGrupo Interpreta(const QByteArray& text, const QStringList& members)
{
    TRegistroGrupo r;
    r.existe = true;
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || lines.first() != kCabecalhoRegistro)
        return r;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split('\t');
        if (parts.size() != 2)
            return r;
        const QString temporary = QFile::decodeName(parts[0]);
        const QString member = QFile::decodeName(parts[1]);
        if (!members.contains(member) || !temporary.startsWith(PrefixoTemporario(member))
            || temporary.contains(QLatin1Char('/')))
            return r;
        r.itens.emplace_back(temporary, member);
    }
    r.valido = !r.itens.empty();
    return r;
}

TRegistroGrupo LeRegistroDe(const TBPasta& folder, const QString& recordName, const QStringList& members)
{
    QByteArray text;
    if (!folder.Le(recordName, kTamanhoMaximoRegistro, text))
        return {};
    return Interpreta(text, members);
}

} // namespace

TBGrupoArquivos::TBGrupoArquivos(const TBPasta& folder, const QString& group, QStringList members, Modo mode)
    : folder_(folder), group_(group), members_(std::move(members)), mode_(mode)
{
    if (mode == Modo::Escrita) {
        lock_.emplace(folder_, NomeTrava(group_), TBTrava::Modo::Exclusiva);
        Recupera();
        return;
    }
    lock_.emplace(folder_, NomeTrava(group_), TBTrava::Modo::Compartilhada);
    TRegistroGrupo record = LeRegistroDe(folder_, NomeRegistro(group_), members_);
    if (!record.valido)
        return; // a record no writer of this group made changes nothing a reader sees
    // A killed writer had committed: finish its renames when this process may
    // write the folder, so later readers find plain files again.
    lock_.reset();
    try {
        const TBTrava exclusive(folder_, NomeTrava(group_), TBTrava::Modo::Exclusiva);
        Recupera();
    } catch (const Error&) {
        // Read-only here: the pending temporaries are the group's state.
    }
    lock_.emplace(folder_, NomeTrava(group_), TBTrava::Modo::Compartilhada);
    record = LeRegistroDe(folder_, NomeRegistro(group_), members_);
    if (record.valido)
        for (const auto& [temporary, member] : record.itens)
            pending_.insert(member, temporary);
}

TBGrupoArquivos::~TBGrupoArquivos() = default;

QString TBGrupoArquivos::NomeTrava(const QString& group)
{
    return QLatin1Char('.') + group + QStringLiteral(".trava");
}

QString TBGrupoArquivos::NomeRegistro(const QString& group)
{
    return QLatin1Char('.') + group + QStringLiteral(".grupo");
}

void TBGrupoArquivos::DefineGanchoTeste(TGancho hook)
{
    g_gancho = hook;
}

void TBGrupoArquivos::Passo(int step) const
{
    if (g_gancho)
        g_gancho(group_, step);
}

void TBGrupoArquivos::Recupera() const
{
    const QString recordName = NomeRegistro(group_);
    const TRegistroGrupo record = LeRegistroDe(folder_, recordName, members_);
    if (record.existe) {
        if (record.valido) {
            for (const auto& [temporary, member] : record.itens) {
                // Missing: renamed before the writer died.
                if (S_ISREG(TipoDe(folder_, temporary)))
                    folder_.Renomeia(temporary, member);
            }
            folder_.Sincroniza();
        }
        folder_.Remove(recordName);
        folder_.Sincroniza();
    }
    LimpaTemporarios();
}

void TBGrupoArquivos::LimpaTemporarios() const
{
    // Under the exclusive lock no writer of this group is at work, so every
    // temporary of a member is a killed writer's leftover.
    QStringList prefixes;
    for (const QString& member : members_)
        prefixes << PrefixoTemporario(member);
    prefixes << PrefixoTemporario(NomeRegistro(group_));
    bool removed = false;
    for (const QString& name : folder_.Lista()) {
        for (const QString& prefix : prefixes) {
            if (name.startsWith(prefix)) {
                folder_.Remove(name);
                removed = true;
                break;
            }
        }
    }
    if (removed)
        folder_.Sincroniza();
}

TBFd TBGrupoArquivos::AbreMembro(const QString& member) const
{
    if (!members_.contains(member))
        throw Error(QStringLiteral("\"%1\" não pertence ao grupo de arquivos \"%2\".").arg(member, group_));
    const auto open = [this](const QString& name) {
        return TBFd(::openat(folder_.Fd(), Native(name).constData(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    };
    const QString shown = folder_.CaminhoDe(member);
    const auto temporary = pending_.constFind(member);
    if (temporary != pending_.constEnd()) {
        TBFd fd = open(*temporary);
        if (fd)
            return fd;
        if (errno != ENOENT)
            throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2")
                            .arg(folder_.CaminhoDe(*temporary), Errno(errno)));
    }
    TBFd fd = open(member);
    if (!fd) {
        const int error = errno;
        if (error == ENOENT)
            return fd;
        if (error == ELOOP)
            throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": é um link simbólico, não um arquivo comum.")
                            .arg(shown));
        throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2").arg(shown, Errno(error)));
    }
    return fd;
}

bool TBGrupoArquivos::Le(const QString& member, qint64 maxBytes, QByteArray& data) const
{
    const TBFd fd = AbreMembro(member);
    if (!fd)
        return false;
    data = ReadRegularFd(fd.Get(), maxBytes, folder_.CaminhoDe(member));
    return true;
}

void TBGrupoArquivos::Grava(const std::vector<TArquivoGrupo>& files, mode_t mode)
{
    if (mode_ != Modo::Escrita)
        throw Error(QStringLiteral("O grupo de arquivos \"%1\" foi aberto só para leitura.").arg(group_));
    for (const TArquivoGrupo& file : files) {
        if (!members_.contains(file.nome))
            throw Error(QStringLiteral("\"%1\" não pertence ao grupo de arquivos \"%2\".").arg(file.nome, group_));
        const mode_t type = TipoDe(folder_, file.nome);
        if (type != 0 && !S_ISREG(type))
            throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2, não um arquivo comum.")
                            .arg(folder_.CaminhoDe(file.nome), DescreveTipoArquivo(type)));
    }
    Passo(1);
    std::vector<std::pair<QString, QString>> written; // temporary, member
    QByteArray record = QByteArray(kCabecalhoRegistro) + '\n';
    try {
        for (const TArquivoGrupo& file : files) {
            written.emplace_back(folder_.GravaTemporario(file.nome, file.dados, mode), file.nome);
            record += Native(written.back().first) + '\t' + Native(file.nome) + '\n';
            Passo(int(written.size()) + 1);
        }
        folder_.Sincroniza();
        folder_.GravaAtomico(NomeRegistro(group_), record, kModoArquivo);
    } catch (...) {
        for (const auto& w : written)
            ::unlinkat(folder_.Fd(), Native(w.first).constData(), 0);
        throw;
    }
    const int n = int(files.size());
    Passo(n + 2);
    // Committed: from here a failure leaves the record, and the next lock
    // holder completes the renames.
    for (int i = 0; i < n; ++i) {
        folder_.Renomeia(written[size_t(i)].first, written[size_t(i)].second);
        Passo(n + 3 + i);
    }
    folder_.Sincroniza();
    folder_.Remove(NomeRegistro(group_));
    folder_.Sincroniza();
    Passo(2 * n + 3);
}

void TBGrupoArquivos::RemoveControle()
{
    if (mode_ != Modo::Escrita)
        throw Error(QStringLiteral("O grupo de arquivos \"%1\" foi aberto só para leitura.").arg(group_));
    folder_.Remove(NomeRegistro(group_));
    LimpaTemporarios();
    folder_.Remove(NomeTrava(group_));
    folder_.Sincroniza();
}

} // namespace kx
