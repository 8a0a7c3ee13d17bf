#pragma once
// The one pattern of every record operation on the shared query IBOperation:
// close it, set the text and the parameters, then run it (writes) or open it
// and read a column of the first row (reads: 0 or "" without rows).
#include "UfrmDataModule.h"

#include <QString>
#include <QVariant>
#include <initializer_list>
#include <utility>

namespace kx::detail {

using TParamList = std::initializer_list<std::pair<const char*, QVariant>>;

inline TIBDataSet& PrepareOperation(TDMPrincipal& dm, const QString& sql, TParamList params)
{
    TIBDataSet& q = dm.IBOperation;
    q.Close();
    q.ClearSQL();
    q.ClearParams();
    q.SetSQL(sql);
    for (const auto& [name, value] : params)
        q.SetParam(QString::fromLatin1(name), value);
    return q;
}

// Runs a write and commits it.
inline void ExecuteAndCommit(TDMPrincipal& dm, const QString& sql, TParamList params)
{
    PrepareOperation(dm, sql, params).ExecSQL();
    dm.PCommitDataBase();
}

// Runs a write inside the open transaction without committing it: the backup
// marks, which the backup commits once all of them are set.
inline void ExecuteWithoutCommit(TDMPrincipal& dm, const QString& sql, TParamList params)
{
    TIBDataSet& q = PrepareOperation(dm, sql, params);
    q.ExecSQL();
    q.Close();
}

inline int ReadInteger(TDMPrincipal& dm, const QString& sql, const QString& column, TParamList params = {})
{
    TIBDataSet& q = PrepareOperation(dm, sql, params);
    q.Open();
    return q.FieldAsInteger(column);
}

inline QString ReadText(TDMPrincipal& dm, const QString& sql, const QString& column, TParamList params = {})
{
    TIBDataSet& q = PrepareOperation(dm, sql, params);
    q.Open();
    return q.FieldAsString(column);
}

} // namespace kx::detail
