/*
 * Wraps the Firebird client API so the rest of the program deals in QString, QVariant and
 * DatabaseError instead of status vectors and message buffers. A location string becomes a
 * TDatabaseLocation and then a connect string. TConnection holds one attachment and at most one
 * transaction; TStatement must be prepared while that transaction is open. Named :params are
 * rewritten to positional markers, bound into an input buffer by the prepared metadata, and rows
 * come back through a reused output buffer. Every engine failure passes through TranslateError,
 * which picks one user message by the error codes present and keeps the engine's text and codes
 * for callers to test.
 */
#include "UBFirebird.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QTime>

#include <ibase.h>
#include <iberror.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

using Firebird::FbException;
using Firebird::IMessageMetadata;
using Firebird::IStatus;

namespace kx {

// True when any of the four conflict codes is present; these are the same codes that give the
// "record in use" message in TranslateError.
bool DatabaseError::IsLockConflict() const
{
    return HasCode(isc_lock_conflict) || HasCode(isc_update_conflict) || HasCode(isc_deadlock)
           || HasCode(isc_lock_timeout);
}

// True when any listed code is present; the error text plays no part.
bool DatabaseError::IsConnectionLost() const
{
    for (long c : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost, isc_lost_db_connection,
                   isc_shutdown, isc_att_shutdown, isc_net_server_shutdown, isc_bad_db_handle})
        if (HasCode(c))
            return true;
    return false;
}

// Only errors raised by a database exception qualify. Every identifier-like word of the detail
// text is compared, so the name matches wherever it appears in that text. For example, a detail
// containing "E_X" matches the name "e_x".
bool DatabaseError::IsException(const QString& name) const
{
    if (!HasCode(isc_except) && !HasCode(isc_except2))
        return false;
    static const QRegularExpression word(QStringLiteral(R"([A-Za-z0-9_$]+)"));
    for (auto it = word.globalMatch(detail_); it.hasNext();)
        if (it.next().captured(0).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace fb {

Firebird::IMaster* Master()
{
    // Function-local static, so the master interface is fetched once, on first use, and C++
    // guarantees that first initialisation happens only once even across threads.
    static Firebird::IMaster* const master = Firebird::fb_get_master_interface();
    return master;
}

// Not cached: the util interface is asked of the master on every call.
Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

namespace {

// Handler for the engine's signal-shutdown question; set by TakeOverShutdownSignals, read by
// RefuseSignalShutdown.
void (*g_onShutdownSignal)() = nullptr;

// The engine's question before it shuts down on a signal; it does not say
// which signal came.
int RefuseSignalShutdown(const int reason, const int mask, void*)
{
    // Shutdowns for any other reason, and calls that are not the confirmation question, are let
    // through.
    if ((mask & fb_shut_confirmation) == 0 || reason != fb_shutrsn_signal)
        return 0; // go ahead
    if (auto* onSignal = g_onShutdownSignal)
        onSignal();
    return 1; // any answer but 0 cancels the shutdown
}

} // namespace

void TakeOverShutdownSignals(void (*onSignal)())
{
    // Stored before the callback is registered, so the callback never sees a stale handler once
    // registration succeeds.
    g_onShutdownSignal = onSignal;
    ISC_STATUS_ARRAY status = {};
    // Only confirmation calls are requested. A nonzero result means registration failed, and that
    // becomes a DatabaseError.
    if (fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr) != 0)
        throw DatabaseError(QStringLiteral("Não foi possível preparar o desligamento do banco de dados."));
}

void ShutdownEngine() noexcept
{
    try {
        // Firebird calls made with this Status throw FbException on failure; the catch-all below
        // absorbs those exceptions and any others.
        Status st;
        Ref<Firebird::IProvider> provider(Master()->getDispatcher());
        // Gives attachments 5000 ms to close, and reports the application stopping as the reason.
        provider->shutdown(&st, 5000, fb_shutrsn_app_stopped);
    } catch (...) {
        // A failing shutdown still lets the process end; the engine's own
        // exit handling closes what is left.
    }
}

// Each Status owns a fresh status object from the master; the destructor disposes it, so a Status
// lives for one scope of calls.
Status::Status() : wrapper_(Master()->getStatus()) {}
Status::~Status() { wrapper_.dispose(); }

// ---------------------------------------------------------------- location

TDatabaseLocation ParseDatabaseLocation(const QString& location)
{
    // Surrounding spaces are ignored; empty text is refused before any parsing.
    const QString text = location.trimmed();
    if (text.isEmpty())
        throw DatabaseError(QStringLiteral("\r\rLocal do banco de dados não configurado."));
    TDatabaseLocation where;
    static const QRegularExpression url(QStringLiteral("^inet[46]?://"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (url.match(text).hasMatch()) {
        where.remote = true;
        where.connectString = text;
        const QString rest = text.mid(text.indexOf(QLatin1String("//")) + 2);
        const int slash = rest.indexOf(QLatin1Char('/'));
        where.host = rest.left(slash);
        where.path = slash < 0 ? QString() : rest.mid(slash + 1);
        return where;
    }
    // A one-letter "host" is a drive letter, not a server.
    static const QRegularExpression server(
        QStringLiteral(R"(^(\[[^\]]+\]|[^/\\:\[\]\s]{2,})(?:/([^:]*))?:(.+)$)"));
    const auto m = server.match(text);
    if (!m.hasMatch()) {
        where.path = QFileInfo(text).absoluteFilePath();
        where.connectString = where.path;
        return where;
    }
    where.remote = true;
    where.host = m.captured(1);
    where.path = m.captured(3);
    // capturedStart is nonnegative whenever the "/" group took part, even with nothing after the
    // slash. "srv/:/db" therefore arrives here with empty port text, toInt fails, and the location
    // is refused.
    if (m.capturedLength(2) > 0 || m.capturedStart(2) >= 0) {
        bool ok = false;
        const int port = m.captured(2).toInt(&ok);
        // Ports must be 1 to 65535. A port of 0 is refused, and a zero where.port means no port
        // was given.
        if (!ok || port < 1 || port > 65535)
            throw DatabaseError(QStringLiteral("\r\rPorta inválida no local do banco de dados:\r%1").arg(text));
        where.port = port;
    }
    where.connectString = where.host + (where.port ? QStringLiteral("/%1").arg(where.port) : QString())
                          + QLatin1Char(':') + where.path;
    return where;
}

// ---------------------------------------------------------------- errors

namespace {

// Walks the status vector as kind/value pairs until isc_arg_end. A string argument of counted kind
// (isc_arg_cstring) takes two slots, length and pointer, so it is skipped whole. Every other kind
// takes one slot. Only engine codes are collected, in order; an OS error number goes to osError
// when the caller asks for it.
QVector<long> ErrorCodes(const IStatus* status, int* osError)
{
    QVector<long> codes;
    const intptr_t* v = const_cast<IStatus*>(status)->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t kind = *v++;
        if (kind == isc_arg_cstring) {
            v += 2;
            continue;
        }
        if (kind == isc_arg_gds)
            codes << long(*v);
        else if (kind == isc_arg_unix && osError)
            *osError = int(*v);
        // Steps over the single value of every kind other than isc_arg_cstring, including kinds
        // that are neither collected nor reported.
        ++v;
    }
    return codes;
}

// The name after the word in the engine's text, quoted or not: the
// constraint of "violation of FOREIGN KEY constraint "FK_X" on table "T"" or
// of "Operation violates CHECK constraint CK_X on view or table T".
QString NameAfter(const QString& text, const QString& word)
{
    // Only the first case-insensitive occurrence of the word counts, and an absent word yields an
    // empty name.
    const int at = text.indexOf(word, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    // Leading spaces and one opening quote are skipped; the name ends at the first character
    // outside letters, digits, "_" and "$".
    static const QRegularExpression name(QStringLiteral(R"(^\s*"?([A-Za-z0-9_$]+))"));
    return name.match(text.mid(at + word.size())).captured(1);
}

// What a refused reference or value means, by constraint name.
QString ConstraintMessage(const QString& constraint, bool referencesPresent)
{
    // One row per known constraint: the name, the text for a row that points at nothing, and the
    // text for a row that other rows still point at.
    struct Known {
        const char* name;
        const char* missing; // the row points at nothing
        const char* present; // other rows point at the row
    };
    static const Known known[] = {
        {"FK_EXAMES_PACIENTES", "O paciente do exame não está cadastrado.", "O paciente tem exames cadastrados."},
        {"FK_EXAMES_MEDICOS", "O médico responsável pelo exame não está cadastrado.",
         "O médico é responsável por exames cadastrados."},
        {"FK_EXAMESORTO_EXAMES", "O exame dos valores de ortoceratologia não existe.",
         "O exame tem valores de ortoceratologia."},
        {"FK_ARQUIVOS_EXAMES", "O exame das imagens não existe.", "O exame tem imagens."},
        {"CK_EXAMES_OLHO", "O olho do exame deve ser OD ou OS.", nullptr},
        {"CK_EXAMES_TIPOEXAME", "O tipo do exame deve ser T (topografia) ou O (ortoceratologia).", nullptr},
        {"CK_LAUDOSTEXTO_CAIXA", "A caixa ou a posição do texto padrão não existe.", nullptr},
    };
    // The constraint name is compared without regard to case. The first match wins, and an unknown
    // name returns an empty string so the caller can use its generic text.
    for (const Known& k : known) {
        if (constraint.compare(QLatin1String(k.name), Qt::CaseInsensitive) != 0)
            continue;
        // The "present" text is used only when it exists. The CK_ rows have none, so they always
        // give their single text.
        const char* text = referencesPresent && k.present ? k.present : k.missing;
        return QString::fromUtf8(text);
    }
    return QString();
}

QString EngineText(IStatus* status)
{
    char buffer[2048];
    // formatStatus returns a length; it is clamped to the buffer size before the bytes are read.
    const unsigned n = Util()->formatStatus(buffer, sizeof buffer, status);
    return QString::fromUtf8(buffer, int(std::min<unsigned>(n, sizeof buffer))).trimmed();
}

} // namespace

DatabaseError TranslateError(const IStatus* status, const QString& location)
{
    int osError = 0;
    // The whole status is read once: codes for the choice of message and the OS error for the
    // missing-file test.
    const QVector<long> codes = ErrorCodes(status, &osError);
    const QString detail = EngineText(const_cast<IStatus*>(status));
    auto has = [&](long c) { return codes.contains(c); };
    QString message;
    // The branches run in order and the first match decides. A status with both a conflict code
    // and any later code gets the conflict message.
    if (has(isc_lock_conflict) || has(isc_update_conflict) || has(isc_deadlock) || has(isc_lock_timeout)) {
        message = QStringLiteral("\r\rO registro está em uso em outra estação.\rNada foi gravado; tente novamente.");
    } else if (has(isc_read_only_database) || has(isc_read_only_trans)) {
        message = QStringLiteral("\r\rO banco de dados está somente para leitura.\rNada foi gravado.");
    } else if (has(isc_string_truncation) || has(isc_trunc_limits)) {
        message = QStringLiteral("\r\rUm texto é maior do que o campo aceita.\rNada foi gravado.");
    } else if (has(isc_except) || has(isc_except2)) {
        // The database's own refusal: its message is the text to show.
        QString text = detail.section(QLatin1Char('\n'), 2, 2);
        if (text.startsWith(QLatin1Char('-')))
            text.remove(0, 1);
        message = QStringLiteral("\r\r") + (text.trimmed().isEmpty() ? detail : text.trimmed());
    } else if (has(isc_foreign_key)) {
        // Without isc_foreign_key_references_present the row itself points at a missing row
        // (insert or update); with it, other rows depend on the row (delete), hence "nothing was
        // deleted".
        const bool present = has(isc_foreign_key_references_present);
        QString what = ConstraintMessage(NameAfter(detail, QStringLiteral("constraint")), present);
        if (what.isEmpty())
            what = present ? QStringLiteral("Outros registros dependem deste registro.")
                           : QStringLiteral("O registro refere-se a um registro que não existe.");
        message = QStringLiteral("\r\r%1\r%2").arg(what, present ? QStringLiteral("Nada foi excluído.")
                                                                   : QStringLiteral("Nada foi gravado."));
    } else if (has(isc_check_constraint)) {
        // The search word here is "CHECK constraint", so the name is taken from after that phrase.
        QString what = ConstraintMessage(NameAfter(detail, QStringLiteral("CHECK constraint")), false);
        if (what.isEmpty())
            what = QStringLiteral("Valor não permitido.");
        message = QStringLiteral("\r\r%1\rNada foi gravado.").arg(what);
    } else if (has(isc_no_dup) || has(isc_unique_key_violation)) {
        message = QStringLiteral("\r\rRegistro duplicado.\rNada foi gravado.");
    } else if (has(isc_login)) {
        message = QStringLiteral("\r\rUsuário/Senha de BD incorreto!");
    } else if (has(isc_network_error) || has(isc_net_read_err) || has(isc_net_write_err) || has(isc_conn_lost)
               || has(isc_lost_db_connection) || has(isc_net_connect_err) || has(isc_net_server_shutdown)) {
        message = QStringLiteral("\r\rSem conexão com o servidor de banco de dados.");
        // The location is appended only when the caller supplied one; the one-argument
        // TranslateError in RunScript gives none.
        if (!location.isEmpty())
            message += QStringLiteral("\r") + location;
    } else if (has(isc_shutdown) || has(isc_att_shutdown)) {
        message = QStringLiteral("\r\rO banco de dados foi desligado.");
    } else if (has(isc_bad_db_format)) {
        message = QStringLiteral("\r\rO arquivo não é um banco de dados válido:\r%1").arg(location);
    } else if (has(isc_io_error) && (osError == ENOENT || detail.contains(QLatin1String("No such file or directory")))) {
        message = QStringLiteral("\r\rArquivo do banco de dados não encontrado:\r%1").arg(location);
    } else if (has(isc_io_error) || has(isc_io_open_err) || has(isc_io_read_err)) {
        message = QStringLiteral("\r\rO arquivo do banco de dados não pode ser lido ou gravado:\r%1").arg(location);
    } else if (has(isc_bad_db_handle)) {
        message = QStringLiteral("\r\rO banco de dados não está conectado.");
    } else {
        message = QStringLiteral("\r\rErro no banco de dados:\r") + detail;
    }
    // The result keeps both the user message and the raw detail and codes, which IsLockConflict,
    // IsConnectionLost and IsException test later.
    return DatabaseError(message, detail, codes);
}

DatabaseError TranslateError(const FbException& e, const QString& location)
{
    return TranslateError(e.getStatus(), location);
}

// ---------------------------------------------------------------- parameters

void TParams::Set(const QString& name, const QVariant& value) { values_.insert(name.toUpper(), value); }

// A closed device is opened read-only, and a device that cannot be opened is refused.
void TParams::SetStream(const QString& name, QIODevice& stream)
{
    if (!stream.isOpen() && !stream.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("\r\rNão foi possível ler os dados de %1.").arg(name));
    // Random-access devices are rewound so their whole content is stored. A sequential one
    // contributes only what is still unread.
    if (!stream.isSequential())
        stream.seek(0);
    // The data is stored as a QByteArray, which Bind writes raw into byte-charset text or straight
    // into a blob.
    Set(name, stream.readAll());
}

TParsedSql ParseNamedParameters(const QString& text)
{
    TParsedSql out;
    out.sql.reserve(text.size());
    const int n = int(text.size());
    // A marker must start with a letter or underscore, so "::" and ":1" are copied as they are.
    auto identStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
    auto identChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    // A doubled quote is an escaped quote inside the literal, not its end.
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal leaves j at n; mid stops at the end of the text, so the rest
            // is copied as it is and the loop ends.
            out.sql += text.mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && text[i + 1] == QLatin1Char('-')) {
            // The newline is copied with the comment. Without a newline, the comment runs to the
            // end of the text.
            int j = text.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n - 1;
            out.sql += text.mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('*')) {
            int j = text.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n - 1 : j + 1;
            out.sql += text.mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && identStart(text[i + 1])) {
            int j = i + 1;
            while (j < n && identChar(text[j]))
                ++j;
            out.names << text.mid(i + 1, j - i - 1);
            out.sql += QLatin1Char('?');
            // i stops on the last name character, because the loop's ++i moves to the next one.
            i = j - 1;
        } else {
            out.sql += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------- statement

namespace {

unsigned BytesPerChar(unsigned charset)
{
    // Only the low byte of the id counts. The ids are checked against the text's worst case, and
    // every other charset is taken as one byte per character.
    switch (charset & 0xFF) {
    case 3: return 3; // UNICODE_FSS
    case 4: return 4; // UTF8
    default: return 1;
    }
}

// Turns a value into the integer the engine stores for a column of the given scale. With a
// negative scale the value is multiplied by 10^-scale and rounded, half away from zero: 12.345 at
// scale -2 becomes 1234.5 and then 1235.
qint64 ScaledInteger(const QVariant& v, int scale, const QString& name)
{
    bool ok = true;
    if (scale < 0) {
        const double d = v.toDouble(&ok) * std::pow(10.0, -scale);
        if (!ok || !std::isfinite(d))
            throw DatabaseError(QStringLiteral("\r\rValor inválido para %1.").arg(name));
        return qint64(std::llround(d));
    }
    qint64 value = 0;
    // With scale zero or above, a floating value must be whole: 3.0 passes, 3.5 is refused. Other
    // types must convert through toLongLong, so a string such as "12a" is refused.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d))
            throw DatabaseError(QStringLiteral("\r\rValor inválido para %1.").arg(name));
        value = qint64(d);
    } else {
        value = v.toLongLong(&ok);
    }
    if (!ok)
        throw DatabaseError(QStringLiteral("\r\rValor inválido para %1: %2").arg(name, v.toString()));
    return value;
}

QDate DateOf(const QVariant& v, const QString& name)
{
    QDate d;
    if (v.typeId() == QMetaType::QDate)
        d = v.toDate();
    else if (v.typeId() == QMetaType::QDateTime)
        d = v.toDateTime().date();
    else {
        // Text is read as "dd/MM/yyyy" first, then as ISO format; anything else is an error naming
        // the parameter.
        d = QDate::fromString(v.toString().trimmed(), QStringLiteral("dd/MM/yyyy"));
        if (!d.isValid())
            d = QDate::fromString(v.toString().trimmed(), Qt::ISODate);
    }
    if (!d.isValid())
        throw DatabaseError(QStringLiteral("\r\rData inválida para %1: %2").arg(name, v.toString()));
    return d;
}

QTime TimeOf(const QVariant& v, const QString& name)
{
    QTime t;
    if (v.typeId() == QMetaType::QTime)
        t = v.toTime();
    else if (v.typeId() == QMetaType::QDateTime)
        t = v.toDateTime().time();
    else
        t = QTime::fromString(v.toString().trimmed(), QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        throw DatabaseError(QStringLiteral("\r\rHora inválida para %1: %2").arg(name, v.toString()));
    return t;
}

ISC_DATE EncodeDate(const QDate& d) { return Util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day())); }

ISC_TIME EncodeTime(const QTime& t)
{
    // The engine counts time fractions in ten-thousandths of a second, so 250 ms is encoded as
    // 2500.
    return Util()->encodeTime(unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()), unsigned(t.msec()) * 10);
}

QDate DecodeDate(ISC_DATE v)
{
    unsigned y = 0, m = 0, d = 0;
    Util()->decodeDate(v, &y, &m, &d);
    return QDate(int(y), int(m), int(d));
}

QTime DecodeTime(ISC_TIME v)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    Util()->decodeTime(v, &h, &m, &s, &f);
    // Back to milliseconds: 2500 fractions gives 250 ms, and anything below a millisecond is
    // dropped.
    return QTime(int(h), int(m), int(s), int(f / 10));
}

template <class T>
void Put(unsigned char* at, T value)
{
    // memcpy writes and reads values at message offsets without relying on the buffer's alignment
    // or type.
    std::memcpy(at, &value, sizeof value);
}

template <class T>
T Get(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

TStatement::TStatement(TConnection& connection, const QString& text)
    : connection_(connection), parsed_(ParseNamedParameters(text))
{
    try {
        Status st;
        const QByteArray sql = parsed_.sql.toUtf8();
        // Dialect 3 is used, along with the connection's current transaction. Transaction() throws
        // a DatabaseError, which the catch below does not translate, when none is open.
        statement_.reset(connection.Attachment()->prepare(&st, connection.Transaction(), unsigned(sql.size()),
                                                          sql.constData(), 3,
                                                          Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        input_.reset(statement_->getInputMetadata(&st));
        output_.reset(statement_->getOutputMetadata(&st));
        const unsigned type = statement_->getType(&st);
        // Only plain selects and selects for update count as selects; Execute and Open depend on
        // this flag.
        isSelect_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        const unsigned count = output_->getCount(&st);
        for (unsigned i = 0; i < count; ++i) {
            QString alias = QString::fromUtf8(output_->getAlias(&st, i));
            // A column with no alias is named by its field.
            if (alias.isEmpty())
                alias = QString::fromUtf8(output_->getField(&st, i));
            columns_ << alias;
        }
        // Sized once from the output metadata and reused for every Execute with outputs and every
        // Fetch, so each row must be read before the next fetch.
        outBuffer_.assign(output_->getMessageLength(&st), 0);
        // Every input must come from a named marker. "A = ? AND B = :b" gives two inputs but one
        // name, and is refused.
        if (input_->getCount(&st) != unsigned(parsed_.names.size()))
            throw DatabaseError(QStringLiteral("\r\rErro no banco de dados:\rParâmetros sem nome no comando."));
    } catch (const FbException& e) {
        throw TranslateError(e, connection.Location());
    }
}

TStatement::~TStatement()
{
    // The cursor is closed before the statement it belongs to is freed.
    CloseCursor();
    if (statement_) {
        try {
            Status st;
            // The Firebird API releases the interface itself when free succeeds, so the wrapper
            // forgets it; on failure, reset is used instead.
            statement_->free(&st);
            statement_.forget();
        } catch (...) {
            statement_.reset();
        }
    }
}

void TStatement::Bind(const TParams& params, std::vector<unsigned char>& buffer)
{
    Status st;
    IMessageMetadata* m = input_.get();
    // The buffer is sized from the metadata and zeroed on each bind, so no value from an earlier
    // Execute or Open survives.
    buffer.assign(m->getMessageLength(&st), 0);
    // Input i takes the value of the i-th recorded name, so a repeated name binds the same value
    // at each of its positions.
    for (int i = 0; i < parsed_.names.size(); ++i) {
        const QString& name = parsed_.names[i];
        const QVariant v = params.Value(name);
        const unsigned idx = unsigned(i);
        unsigned char* at = buffer.data() + m->getOffset(&st, idx);
        // A missing or null value only sets the indicator to -1 and leaves the data bytes zero.
        const bool isNull = !v.isValid() || v.isNull();
        Put<short>(buffer.data() + m->getNullOffset(&st, idx), isNull ? short(-1) : short(0));
        if (isNull)
            continue;
        // The low bit of the type only flags a nullable column; clearing it lets one case cover
        // both forms.
        const unsigned type = m->getType(&st, idx) & ~1u;
        const unsigned length = m->getLength(&st, idx);
        const int scale = m->getScale(&st, idx);
        switch (type) {
        case SQL_VARYING:
        case SQL_TEXT: {
            // Dates and times bound to text columns are written as "dd/MM/yyyy" and "HH:mm:ss",
            // the same forms DateOf and TimeOf read back.
            const QString text = v.typeId() == QMetaType::QDate   ? v.toDate().toString(QStringLiteral("dd/MM/yyyy"))
                                 : v.typeId() == QMetaType::QTime ? v.toTime().toString(QStringLiteral("HH:mm:ss"))
                                                                  : v.toString();
            const unsigned perChar = BytesPerChar(m->getCharSet(&st, idx));
            const unsigned maxChars = length / perChar;
            // Raw bytes are kept only for a byte array going to a column whose charset id is 0 or
            // 1; everything else is sent as UTF-8.
            const QByteArray bytes = perChar == 1 && (m->getCharSet(&st, idx) & 0xFF) <= 1 && v.typeId() == QMetaType::QByteArray
                                         ? v.toByteArray()
                                         : text.toUtf8();
            // Multi-byte columns are measured in code points. A UTF8 VARCHAR(10) has length 40 and
            // maxChars 10, so 11 characters are refused even though they would fit in bytes, and
            // the byte count must also fit the length.
            const qsizetype chars = perChar == 1 ? bytes.size() : text.toUcs4().size();
            if (chars > qsizetype(maxChars) || bytes.size() > qsizetype(length))
                throw DatabaseError(
                    QStringLiteral("\r\rTexto longo demais para %1 (máximo de %2 caracteres).\rNada foi gravado.")
                        .arg(name)
                        .arg(maxChars),
                    {}, {isc_string_truncation});
            if (type == SQL_VARYING) {
                // VARYING data is a two-byte byte count followed by the bytes.
                Put<unsigned short>(at, static_cast<unsigned short>(bytes.size()));
                std::memcpy(at + sizeof(unsigned short), bytes.constData(), size_t(bytes.size()));
            } else {
                // CHAR data is padded with spaces to the full column length.
                std::memset(at, ' ', length);
                std::memcpy(at, bytes.constData(), size_t(bytes.size()));
            }
            break;
        }
        case SQL_SHORT: {
            const qint64 x = ScaledInteger(v, scale, name);
            // The check runs after scaling. A NUMERIC stored as short at scale -2 takes 400.00 as
            // 40000, which is above 32767 and refused.
            if (x < std::numeric_limits<short>::min() || x > std::numeric_limits<short>::max())
                throw DatabaseError(QStringLiteral("\r\rValor fora do intervalo para %1.").arg(name));
            Put<short>(at, short(x));
            break;
        }
        case SQL_LONG: {
            const qint64 x = ScaledInteger(v, scale, name);
            if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
                throw DatabaseError(QStringLiteral("\r\rValor fora do intervalo para %1.").arg(name));
            Put<int32_t>(at, int32_t(x));
            break;
        }
        case SQL_INT64:
            // A 64-bit column gets whatever ScaledInteger returns, with no range check here.
            Put<qint64>(at, ScaledInteger(v, scale, name));
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (!ok || !std::isfinite(d))
                throw DatabaseError(QStringLiteral("\r\rValor inválido para %1: %2").arg(name, v.toString()));
            if (type == SQL_FLOAT)
                Put<float>(at, float(d));
            else
                Put<double>(at, d);
            break;
        }
        case SQL_TYPE_DATE:
            Put<ISC_DATE>(at, EncodeDate(DateOf(v, name)));
            break;
        case SQL_TYPE_TIME:
            Put<ISC_TIME>(at, EncodeTime(TimeOf(v, name)));
            break;
        case SQL_TIMESTAMP: {
            // A value that is not a QDateTime goes through DateOf and gets midnight as its time.
            const QDateTime dt = v.typeId() == QMetaType::QDateTime ? v.toDateTime()
                                                                     : QDateTime(DateOf(v, name), QTime(0, 0));
            ISC_TIMESTAMP ts{EncodeDate(dt.date()), EncodeTime(dt.time())};
            Put<ISC_TIMESTAMP>(at, ts);
            break;
        }
        case SQL_BOOLEAN:
            Put<unsigned char>(at, v.toBool() ? 1 : 0);
            break;
        case SQL_BLOB: {
            const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
            // The blob is created and filled in the current transaction before the statement runs;
            // only its id is written to the message.
            Put<ISC_QUAD>(at, WriteBlob(bytes));
            break;
        }
        case SQL_NULL:
            break;
        default:
            throw DatabaseError(QStringLiteral("\r\rTipo de parâmetro não suportado: %1").arg(name));
        }
    }
}

ISC_QUAD TStatement::WriteBlob(const QByteArray& bytes)
{
    Status st;
    ISC_QUAD id{};
    // Created in the connection's current transaction with no parameter block; id receives the new
    // blob's id.
    Ref<Firebird::IBlob> blob(connection_.Attachment()->createBlob(&st, connection_.Transaction(), &id, 0, nullptr));
    constexpr qsizetype kSegment = 32 * 1024;
    // Written in 32 KiB segments: 70000 bytes go as 32768, 32768 and 4464. Empty data creates a
    // blob with no segments.
    for (qsizetype pos = 0; pos < bytes.size(); pos += kSegment) {
        const qsizetype n = std::min(kSegment, bytes.size() - pos);
        blob->putSegment(&st, unsigned(n), bytes.constData() + pos);
    }
    // A successful close releases the interface on the Firebird side, so the wrapper forgets it
    // rather than releasing it again.
    blob->close(&st);
    blob.forget();
    return id;
}

QVariant TStatement::ReadBlob(const ISC_QUAD& id, bool text)
{
    Status st;
    // openBlob takes a non-const id, so it is given a copy.
    ISC_QUAD copy = id;
    Ref<Firebird::IBlob> blob(connection_.Attachment()->openBlob(&st, connection_.Transaction(), &copy, 0, nullptr));
    QByteArray bytes;
    char segment[32 * 1024];
    for (;;) {
        unsigned got = 0;
        // Every result other than RESULT_NO_DATA, including a partial segment, appends what
        // arrived. The loop stops only at the end of the data.
        const int r = blob->getSegment(&st, sizeof segment, segment, &got);
        if (r == IStatus::RESULT_NO_DATA)
            break;
        bytes.append(segment, qsizetype(got));
    }
    blob->close(&st);
    blob.forget();
    // Text blobs are decoded as UTF-8, others returned as bytes.
    return text ? QVariant(QString::fromUtf8(bytes)) : QVariant(bytes);
}

void TStatement::ReadRow(const unsigned char* buffer, QVector<QVariant>& row)
{
    Status st;
    IMessageMetadata* m = output_.get();
    const unsigned count = m->getCount(&st);
    // The row is resized to the column count, so a vector reused between fetches keeps no stale
    // columns.
    row.resize(int(count));
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* at = buffer + m->getOffset(&st, i);
        // A nonzero null indicator gives an invalid QVariant, whatever the data bytes hold.
        if (Get<short>(buffer + m->getNullOffset(&st, i)) != 0) {
            row[int(i)] = QVariant();
            continue;
        }
        const unsigned type = m->getType(&st, i) & ~1u;
        const int scale = m->getScale(&st, i);
        const unsigned charset = m->getCharSet(&st, i) & 0xFF;
        // Scale 0 gives an int when the value fits and a qint64 otherwise. A nonzero scale gives a
        // double: 12345 at scale -2 becomes 123.45.
        auto scaled = [&](qint64 x) -> QVariant {
            if (scale == 0)
                return x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max() ? QVariant(int(x))
                                                                                                   : QVariant(x);
            return QVariant(double(x) * std::pow(10.0, scale));
        };
        switch (type) {
        case SQL_VARYING: {
            const auto len = Get<unsigned short>(at);
            const char* data = reinterpret_cast<const char*>(at + sizeof(unsigned short));
            // Charset id 1 comes back as raw bytes, any other charset as UTF-8 text.
            row[int(i)] = charset == 1 ? QVariant(QByteArray(data, len)) : QVariant(QString::fromUtf8(data, len));
            break;
        }
        case SQL_TEXT: {
            QByteArray bytes(reinterpret_cast<const char*>(at), int(m->getLength(&st, i)));
            if (charset == 1) {
                row[int(i)] = bytes;
            } else {
                // CHAR padding is stripped from text columns only; byte columns keep their full
                // length.
                while (!bytes.isEmpty() && bytes.endsWith(' '))
                    bytes.chop(1);
                row[int(i)] = QString::fromUtf8(bytes);
            }
            break;
        }
        case SQL_SHORT: row[int(i)] = scaled(Get<short>(at)); break;
        case SQL_LONG: row[int(i)] = scaled(Get<int32_t>(at)); break;
        case SQL_INT64: row[int(i)] = scaled(Get<qint64>(at)); break;
        case SQL_FLOAT: row[int(i)] = double(Get<float>(at)); break;
        case SQL_DOUBLE: row[int(i)] = Get<double>(at); break;
        case SQL_TYPE_DATE: row[int(i)] = DecodeDate(Get<ISC_DATE>(at)); break;
        case SQL_TYPE_TIME: row[int(i)] = DecodeTime(Get<ISC_TIME>(at)); break;
        case SQL_TIMESTAMP: {
            const auto ts = Get<ISC_TIMESTAMP>(at);
            row[int(i)] = QDateTime(DecodeDate(ts.timestamp_date), DecodeTime(ts.timestamp_time));
            break;
        }
        case SQL_BOOLEAN: row[int(i)] = Get<unsigned char>(at) != 0; break;
        case SQL_BLOB: row[int(i)] = ReadBlob(Get<ISC_QUAD>(at), m->getSubType(&st, i) == 1); break;
        // Types with no case here read as null rather than failing.
        default: row[int(i)] = QVariant(); break;
        }
    }
}

void TStatement::Execute(const TParams& params)
{
    try {
        // Any cursor left by Open is closed before a new run.
        CloseCursor();
        std::vector<unsigned char> in;
        Bind(params, in);
        Status st;
        if (isSelect_) {
            // A select run through Execute opens its cursor and closes it at once, so its rows are
            // never read.
            Ref<Firebird::IResultSet> rs(statement_->openCursor(&st, connection_.Transaction(), input_.get(),
                                                                in.data(), output_.get(), 0));
            rs->close(&st);
            rs.forget();
            return;
        }
        // Non-selects with output columns return a single row, kept in outputRow_. Without outputs
        // the previous row is cleared, so stale values never remain.
        const bool hasOutput = !columns_.isEmpty();
        statement_->execute(&st, connection_.Transaction(), input_.get(), in.data(),
                            hasOutput ? output_.get() : nullptr, hasOutput ? outBuffer_.data() : nullptr);
        if (hasOutput)
            ReadRow(outBuffer_.data(), outputRow_);
        else
            outputRow_.clear();
    } catch (const FbException& e) {
        throw TranslateError(e, connection_.Location());
    }
}

void TStatement::Open(const TParams& params)
{
    try {
        CloseCursor();
        std::vector<unsigned char> in;
        Bind(params, in);
        Status st;
        // The cursor stays open for Fetch, in the connection's current transaction.
        cursor_.reset(statement_->openCursor(&st, connection_.Transaction(), input_.get(), in.data(), output_.get(), 0));
    } catch (const FbException& e) {
        throw TranslateError(e, connection_.Location());
    }
}

bool TStatement::Fetch(QVector<QVariant>& row)
{
    // Without an open cursor, whether never opened or already exhausted, the result is false.
    if (!cursor_)
        return false;
    try {
        Status st;
        // At the end of the rows the cursor is closed, so every later Fetch returns false until
        // Open runs again.
        if (cursor_->fetchNext(&st, outBuffer_.data()) != IStatus::RESULT_OK) {
            CloseCursor();
            return false;
        }
        ReadRow(outBuffer_.data(), row);
        return true;
    } catch (const FbException& e) {
        // The error is built from the exception, then the cursor is closed, so a failed fetch
        // never leaves a cursor open.
        const DatabaseError error = TranslateError(e, connection_.Location());
        CloseCursor();
        throw error;
    }
}

void TStatement::CloseCursor() noexcept
{
    if (!cursor_)
        return;
    try {
        Status st;
        cursor_->close(&st);
        cursor_.forget();
    } catch (...) {
        // The transaction already ended it; only our reference is left.
        cursor_.reset();
    }
}

// ---------------------------------------------------------------- connection

std::vector<unsigned char> TransactionParameters()
{
    // Read-committed with record versions and no waiting: a conflicting row fails at once, and
    // TranslateError reports it as a record in use.
    return {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
}

// Builds the attachment parameter block. forcedWrites below zero leaves the database's setting as
// it is; create adds the charset and page size used for a new database.
std::vector<unsigned char> DatabaseParameters(const TDatabaseLocation& where, const QString& user,
                                              const QString& password, bool create, int forcedWrites)
{
    Status st;
    // Owned destroys the builder when it leaves scope; the returned vector is a copy of its
    // buffer.
    Owned<Firebird::IXpbBuilder> b(Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    // Declares the file name as UTF-8, matching the toUtf8 connect string in Attach.
    b->insertTag(&st, isc_dpb_utf8_filename);
    b->insertString(&st, isc_dpb_user_name, user.toUtf8().constData());
    b->insertString(&st, isc_dpb_password, password.toUtf8().constData());
    b->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    b->insertInt(&st, isc_dpb_sql_dialect, 3);
    // A local path goes to the embedded engine only, never to a server on
    // this machine; a remote location only to the network client.
    b->insertString(&st, isc_dpb_config, where.remote ? "Providers=Remote" : "Providers=Engine12");
    if (where.remote)
        b->insertInt(&st, isc_dpb_connect_timeout, 10);
    if (create) {
        b->insertString(&st, isc_dpb_set_db_charset, "UTF8");
        b->insertInt(&st, isc_dpb_page_size, 16384);
    }
    if (forcedWrites >= 0)
        b->insertInt(&st, isc_dpb_force_write, forcedWrites);
    const unsigned char* data = b->getBuffer(&st);
    return std::vector<unsigned char>(data, data + b->getBufferLength(&st));
}

TConnection::~TConnection() { Detach(); }

void TConnection::Attach(const QString& location, const QString& user, const QString& password)
{
    // Any earlier attachment and its transaction are dropped first, so a failed attach leaves the
    // object unattached.
    Detach();
    // Parsed outside the try, so a bad location throws its own DatabaseError untranslated.
    const TDatabaseLocation where = ParseDatabaseLocation(location);
    try {
        Status st;
        const std::vector<unsigned char> dpb = DatabaseParameters(where, user, password, false);
        Ref<Firebird::IProvider> provider(Master()->getDispatcher());
        const QByteArray name = where.connectString.toUtf8();
        attachment_.reset(provider->attachDatabase(&st, name.constData(), unsigned(dpb.size()), dpb.data()));
        // Set only on success. It keeps the text as given, not the connect string, and that text
        // is what error messages show.
        location_ = location;
    } catch (const FbException& e) {
        throw TranslateError(e, location);
    }
}

void TConnection::Detach() noexcept
{
    // An open transaction is rolled back before detaching, so uncommitted work is discarded.
    if (transaction_) {
        try {
            Status st;
            transaction_->rollback(&st);
            transaction_.forget();
        } catch (...) {
            transaction_.reset();
        }
    }
    if (attachment_) {
        try {
            Status st;
            // A successful detach releases the interface; on failure, reset drops the reference
            // instead.
            attachment_->detach(&st);
            attachment_.forget();
        } catch (...) {
            attachment_.reset();
        }
    }
}

bool TConnection::Ping() noexcept
{
    if (!attachment_)
        return false;
    try {
        Status st;
        // Asks for the on-disk structure version. A live attachment echoes the item tag as the
        // first byte of its answer.
        const unsigned char items[] = {isc_info_ods_version, isc_info_end};
        unsigned char answer[32] = {};
        attachment_->getInfo(&st, sizeof items, items, sizeof answer, answer);
        return answer[0] == isc_info_ods_version;
    } catch (...) {
        // Any exception, including a lost connection, counts as a failed ping.
        return false;
    }
}

void TConnection::StartTransaction()
{
    if (!attachment_)
        throw DatabaseError(QStringLiteral("\r\rO banco de dados não está conectado."));
    // Calling it again while a transaction is open keeps that transaction; no nested transaction
    // is started.
    if (transaction_)
        return;
    try {
        Status st;
        const std::vector<unsigned char> tpb = TransactionParameters();
        transaction_.reset(attachment_->startTransaction(&st, unsigned(tpb.size()), tpb.data()));
    } catch (const FbException& e) {
        throw TranslateError(e, location_);
    }
}

// Throws instead of returning null, so statement preparation, binding of blobs and cursors all
// need an open transaction.
Firebird::ITransaction* TConnection::Transaction() const
{
    if (!attachment_)
        throw DatabaseError(QStringLiteral("\r\rO banco de dados não está conectado."));
    if (!transaction_)
        throw DatabaseError(QStringLiteral("\r\rNenhuma transação ativa no banco de dados."));
    return transaction_.get();
}

void TConnection::Commit()
{
    // With no transaction open, nothing happens.
    if (!transaction_)
        return;
    try {
        Status st;
        transaction_->commit(&st);
        // transaction_ is emptied only after commit succeeds; if commit throws, the handle stays
        // held.
        transaction_.forget();
    } catch (const FbException& e) {
        throw TranslateError(e, location_);
    }
}

void TConnection::Rollback()
{
    // With no transaction open, nothing happens.
    if (!transaction_)
        return;
    try {
        Status st;
        transaction_->rollback(&st);
        transaction_.forget();
    } catch (const FbException& e) {
        throw TranslateError(e, location_);
    }
}

// ---------------------------------------------------------------- scripts

QStringList SplitScript(const QString& script)
{
    // Splits on the current terminator outside quotes and comments. Comments become a newline or a
    // space. "SET TERM x" lines change the terminator, and COMMIT or COMMIT WORK lines are dropped
    // because RunScript commits each statement itself.
    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    const int n = int(script.size());
    // Each piece is trimmed and checked as a whole: empty pieces vanish, SET TERM changes the
    // terminator, and anything else becomes a statement.
    auto flush = [&] {
        const QString s = current.trimmed();
        current.clear();
        if (s.isEmpty())
            return;
        static const QRegularExpression setTerm(QStringLiteral(R"(^SET\s+TERM\s+(\S+)$)"),
                                                QRegularExpression::CaseInsensitiveOption);
        const auto m = setTerm.match(s);
        if (m.hasMatch()) {
            // With ";" active, "SET TERM ^ ;" flushes "SET TERM ^" and switches to "^". A
            // procedure body's inner ";" then stays inside one statement until "^", and "SET TERM
            // ; ^" switches back.
            terminator = m.captured(1);
            return;
        }
        static const QRegularExpression commit(QStringLiteral(R"(^COMMIT(\s+WORK)?$)"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (!commit.match(s).hasMatch())
            statements << s;
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = script[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            // The scan stops on a closing quote that is not doubled; a doubled quote is stepped
            // over two at a time.
            while (j < n && !(script[j] == c && !(j + 1 < n && script[j + 1] == c)))
                j += (script[j] == c) ? 2 : 1;
            current += script.mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && script[i + 1] == QLatin1Char('-')) {
            int j = script.indexOf(QLatin1Char('\n'), i);
            // i lands on the newline, which the loop's ++i then skips; the single newline appended
            // replaces the comment.
            i = j < 0 ? n : j;
            current += QLatin1Char('\n');
        } else if (c == QLatin1Char('/') && i + 1 < n && script[i + 1] == QLatin1Char('*')) {
            int j = script.indexOf(QLatin1String("*/"), i + 2);
            i = j < 0 ? n : j + 1;
            current += QLatin1Char(' ');
        } else if (script.mid(i, terminator.size()) == terminator) {
            flush();
            // Skips the rest of a multi-character terminator.
            i += int(terminator.size()) - 1;
        } else {
            current += c;
        }
    }
    // Text after the last terminator still becomes a statement.
    flush();
    return statements;
}

void RunScript(Firebird::IAttachment* attachment, const QString& script)
{
    for (const QString& statement : SplitScript(script)) {
        try {
            Status st;
            // Each statement runs in its own default transaction and is committed at once. On
            // failure the loop stops, and earlier statements stay committed.
            Ref<Firebird::ITransaction> tra(attachment->startTransaction(&st, 0, nullptr));
            const QByteArray sql = statement.toUtf8();
            // Dialect 3 is used, with no parameters and no output.
            attachment->execute(&st, tra.get(), unsigned(sql.size()), sql.constData(), 3, nullptr, nullptr, nullptr,
                                nullptr);
            tra->commit(&st);
            tra.forget();
        } catch (const FbException& e) {
            DatabaseError error = TranslateError(e);
            // The detail keeps the engine text plus the failing statement, and the codes pass
            // through unchanged.
            throw DatabaseError(QStringLiteral("\r\rErro ao criar o banco de dados:\r%1").arg(error.Detail()),
                                error.Detail() + QStringLiteral("\n") + statement, error.Codes());
        }
    }
}

} // namespace fb
} // namespace kx
