#include "UDArquivos.h"

#include "UDOperation.h"

#include <QIODevice>

namespace kx::UDArquivos {

void AddExamPictures(TDMPrincipal& dm, int codigoExames, QIODevice& central, QIODevice& lateral)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm, QStringLiteral("Execute Procedure InsertArquivos  :Codigo_Exames,:Imagem_Central,:Imagem_Lateral"),
        {{"Codigo_Exames", codigoExames}});
    q.SetParamStream(QStringLiteral("Imagem_Central"), central);
    q.SetParamStream(QStringLiteral("Imagem_Lateral"), lateral);
    q.ExecSQL();
    dm.PCommitDataBase();
}

namespace {

void WriteAll(QIODevice& stream, const QByteArray& bytes)
{
    if (!stream.isOpen() && !stream.open(QIODevice::ReadWrite))
        throw Error(QStringLiteral("\r\rNão foi possível gravar a imagem do exame."));
    if (!bytes.isEmpty() && stream.write(bytes) != bytes.size())
        throw Error(QStringLiteral("\r\rNão foi possível gravar a imagem do exame."));
}

} // namespace

bool ReadExamPictures(TDMPrincipal& dm, int codExame, QIODevice& central, QIODevice& lateral)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm, QStringLiteral("SELECT Imagem_Central,Imagem_Lateral FROM Arquivos WHERE Codigo_Exames=:CodExame"),
        {{"CodExame", codExame}});
    q.Open();
    const bool found = !q.IsEmpty();
    const QByteArray c = q.FieldAsBytes(QStringLiteral("Imagem_Central"));
    const QByteArray l = q.FieldAsBytes(QStringLiteral("Imagem_Lateral"));
    q.Close();
    if (found) {
        WriteAll(central, c);
        WriteAll(lateral, l);
    }
    if (central.isOpen())
        central.seek(0);
    if (lateral.isOpen())
        lateral.seek(0);
    return found;
}

} // namespace kx::UDArquivos
