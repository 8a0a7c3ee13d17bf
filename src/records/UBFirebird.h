#pragma once
// Thin RAII layer over Firebird 3's OO API: one attachment with its single
// transaction, statements with named parameters (":Nome"), rows read by column
// name and blobs as byte arrays. Every Firebird failure leaves here as a
// kx::DatabaseError whose message a user can read.
#include "UBErrors.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <firebird/Interface.h>

#include <memory>
#include <utility>
#include <vector>

class QIODevice;

namespace kx {

// A database failure. Message() is the text shown to the user; Detail() is the
// engine's own text (for logs and tests); Codes() the engine's error codes.
class DatabaseError : public Error {
public:
    DatabaseError(const QString& message, QString detail = {}, QVector<long> codes = {})
        : Error(message), detail_(std::move(detail)), codes_(std::move(codes)) {}
    const QString& Detail() const { return detail_; }
    const QVector<long>& Codes() const { return codes_; }
    bool HasCode(long code) const { return codes_.contains(code); }
    // A write met a row another connection holds (NO WAIT transaction).
    bool IsLockConflict() const;
    // The connection to the server or the engine was lost.
    bool IsConnectionLost() const;
    // The database's own exception of that name (a procedure or trigger refused).
    bool IsException(const QString& name) const;

private:
    QString detail_;
    QVector<long> codes_;
};

namespace fb {

// Owns one reference of a reference-counted Firebird interface.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    void reset(T* p = nullptr)
    {
        if (p_)
            p_->release();
        p_ = p;
    }
    // Calls that end an interface (commit, rollback, detach, close, free)
    // release it themselves when they succeed.
    void forget() { p_ = nullptr; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Owns one disposable object (status vector, parameter block builder).
template <class T>
class Owned {
public:
    explicit Owned(T* p = nullptr) : p_(p) {}
    ~Owned()
    {
        if (p_)
            p_->dispose();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_;
};

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// The embedded engine shuts itself down on SIGTERM and SIGINT, leaving the
// program without its database. From this call on, the engine asks first,
// is told no, and onSignal (which must be async-signal-safe) gets the request
// instead; the program then detaches and calls ShutdownEngine itself.
void TakeOverShutdownSignals(void (*onSignal)());
// Ends every attachment still open and the engine; no database call works
// afterwards. Never throws.
void ShutdownEngine() noexcept;

// A status vector for one call sequence; failures throw Firebird::FbException.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// Where a database lives. "host:/path", "host/port:/path" and "inet://..."
// name a server; anything else is a file for the embedded engine.
struct TDatabaseLocation {
    bool remote = false;
    QString host;
    int port = 0;          // 0: the server's default
    QString path;          // file path (on the server for a remote location)
    QString connectString; // what the client library is given
};
// Throws kx::DatabaseError for an empty location or an invalid port.
TDatabaseLocation ParseDatabaseLocation(const QString& location);

// Turns an engine status into a DatabaseError with a readable message.
DatabaseError TranslateError(const Firebird::IStatus* status, const QString& location = {});
DatabaseError TranslateError(const Firebird::FbException& e, const QString& location = {});

// Named parameters, matched without regard to case. A byte-array value goes
// to a blob parameter as it is.
class TParams {
public:
    void Set(const QString& name, const QVariant& value);
    // The whole content of the stream (from its start), as a blob.
    void SetStream(const QString& name, QIODevice& stream);
    void Clear() { values_.clear(); }
    bool Has(const QString& name) const { return values_.contains(name.toUpper()); }
    QVariant Value(const QString& name) const { return values_.value(name.toUpper()); }

private:
    QHash<QString, QVariant> values_;
};

// SQL text with ":Name" markers turned into "?" and the names in order.
// Markers inside quoted literals, quoted identifiers and comments are text.
struct TParsedSql {
    QString sql;
    QStringList names;
};
TParsedSql ParseNamedParameters(const QString& text);

class TConnection;

// One prepared statement of a connection, its cursor and its current row.
class TStatement {
public:
    TStatement(TConnection& connection, const QString& text);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    const QStringList& ParameterNames() const { return parsed_.names; }
    const QStringList& ColumnNames() const { return columns_; }
    bool IsSelect() const { return isSelect_; }

    // Runs a statement that returns no cursor; output values (EXECUTE
    // PROCEDURE with returns) become the single row of Row().
    void Execute(const TParams& params);
    // Opens the cursor; rows come with Fetch.
    void Open(const TParams& params);
    // Next row into row; false at the end (the cursor is then closed).
    bool Fetch(QVector<QVariant>& row);
    void CloseCursor() noexcept;
    bool CursorOpen() const { return static_cast<bool>(cursor_); }
    const QVector<QVariant>& OutputRow() const { return outputRow_; }

private:
    void Bind(const TParams& params, std::vector<unsigned char>& buffer);
    void ReadRow(const unsigned char* buffer, QVector<QVariant>& row);
    QVariant ReadBlob(const ISC_QUAD& id, bool text);
    ISC_QUAD WriteBlob(const QByteArray& bytes);

    TConnection& connection_;
    TParsedSql parsed_;
    Ref<Firebird::IStatement> statement_;
    Ref<Firebird::IMessageMetadata> input_;
    Ref<Firebird::IMessageMetadata> output_;
    Ref<Firebird::IResultSet> cursor_;
    std::vector<unsigned char> outBuffer_;
    QStringList columns_;
    QVector<QVariant> outputRow_;
    bool isSelect_ = false;
};

// Parameters of the connection's one transaction: read committed, record
// version, no wait (a lock conflict fails at once).
std::vector<unsigned char> TransactionParameters();

// One attachment and its single transaction.
class TConnection {
public:
    TConnection() = default;
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Attaches with the embedded engine or the server the location names.
    void Attach(const QString& location, const QString& user, const QString& password);
    // Rolls back and detaches; never throws (a lost server just drops the handles).
    void Detach() noexcept;
    bool Attached() const { return static_cast<bool>(attachment_); }
    // A database information request answered.
    bool Ping() noexcept;

    void StartTransaction();
    bool InTransaction() const { return static_cast<bool>(transaction_); }
    void Commit();
    void Rollback();

    Firebird::IAttachment* Attachment() const { return attachment_.get(); }
    // The open transaction; throws when there is none.
    Firebird::ITransaction* Transaction() const;
    const QString& Location() const { return location_; }

private:
    QString location_;
    Ref<Firebird::IAttachment> attachment_;
    Ref<Firebird::ITransaction> transaction_;
};

// Builds a database parameter block for attach and create. forcedWrites:
// -1 leaves the database's setting, 0 turns synchronous writes off, 1 on.
std::vector<unsigned char> DatabaseParameters(const TDatabaseLocation& where, const QString& user,
                                              const QString& password, bool create, int forcedWrites = -1);

// Runs a creation script (isql conventions: ";" ends a statement, SET TERM
// changes the terminator, COMMIT commits) on the attachment, committing
// after every statement.
void RunScript(Firebird::IAttachment* attachment, const QString& script);
// Splits a script into statements the way RunScript does.
QStringList SplitScript(const QString& script);

} // namespace fb
} // namespace kx
