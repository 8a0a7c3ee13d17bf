#include "UBDadosCone.h"

#include "UBErrors.h"
#include "UBModuleLibrary.h"
#include "kestrax_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kx {

TDadosCone CarregaDadosConeModulo(const QString& caminhoModulo, const QString& tipoCone, double z0)
{
    const QFileInfo arquivo(caminhoModulo);
    const QString nome = arquivo.fileName();
    if (caminhoModulo.isEmpty() || !arquivo.exists())
        throw Error(QStringLiteral("Módulo de dados do cone não encontrado: %1").arg(caminhoModulo));
    // A fifo or a device with the module's name would block dlopen.
    if (!arquivo.isFile())
        throw Error(QStringLiteral("%1 não é um arquivo de módulo.").arg(caminhoModulo));

    // The module is loaded for this one call; its own handle leaves any other
    // holder of the same file untouched.
    TBModuleLibrary biblioteca;
    switch (biblioteca.Load(caminhoModulo)) {
    case TBModuleLibrary::TLoadStatus::Loaded:
        break;
    case TBModuleLibrary::TLoadStatus::NotLoaded:
        throw Error(QStringLiteral("O módulo de dados do cone %1 não carregou: %2").arg(caminhoModulo, biblioteca.ErrorText()));
    case TBModuleLibrary::TLoadStatus::Refused:
        throw Error(biblioteca.ErrorText());
    }
    const auto carrega = biblioteca.Entry<kx_CarregaDadosCone_fn>("CarregaDadosCone");
    if (!carrega)
        throw Error(QStringLiteral("O módulo %1 não tem a função CarregaDadosCone.").arg(nome));

    kx_cone_data dados{};
    const QByteArray tipo = tipoCone.toUtf8();
    const int32_t resultado = carrega(&dados, tipo.constData(), z0);
    if (resultado != 1)
        throw Error(QStringLiteral("O módulo %1 não forneceu os dados do cone \"%2\" com Z0 = %3 (resposta %4).")
                        .arg(nome, tipoCone)
                        .arg(z0)
                        .arg(resultado));
    if (dados.count < 1 || dados.count > KX_CONE_MAX_RINGS)
        throw Error(QStringLiteral("O módulo %1 informou %2 anéis no cone \"%3\"; são aceitos de 1 a %4.")
                        .arg(nome)
                        .arg(dados.count)
                        .arg(tipoCone)
                        .arg(KX_CONE_MAX_RINGS));

    TDadosCone cone;
    cone.PosAxial.assign(dados.PosAxial, dados.PosAxial + dados.count);
    cone.PosRadial.assign(dados.PosRadial, dados.PosRadial + dados.count);
    for (int32_t k = 0; k < dados.count; ++k) {
        if (!std::isfinite(cone.PosAxial[static_cast<size_t>(k)]) || !std::isfinite(cone.PosRadial[static_cast<size_t>(k)]))
            throw Error(QStringLiteral("O módulo %1 informou uma posição inválida para o anel %2 do cone \"%3\".")
                            .arg(nome)
                            .arg(k + 1)
                            .arg(tipoCone));
    }
    return cone;
}

TFonteDadosCone FonteDadosConeModulo(const QString& caminhoModulo)
{
    return [caminhoModulo](const QString& tipoCone, double z0) {
        return CarregaDadosConeModulo(caminhoModulo, tipoCone, z0);
    };
}

QString CaminhoModuloConeInstalado()
{
    // Without an application object there is no executable folder to start from.
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../lib/kestrax/modules/InfoCone.so")));
}

TFonteDadosCone FonteDadosConeInstalada()
{
    return [](const QString& tipoCone, double z0) {
        const QString caminho = CaminhoModuloConeInstalado();
        if (caminho.isEmpty())
            throw Error(QStringLiteral("Módulo de dados do cone não encontrado: a pasta do programa é desconhecida."));
        return CarregaDadosConeModulo(caminho, tipoCone, z0);
    };
}

} // namespace kx
