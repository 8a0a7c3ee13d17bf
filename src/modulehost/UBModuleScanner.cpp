#include "UBModuleScanner.h"

#include "UBInfoDLL.h"
#include "UBVersionInfo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kx {

namespace {

QStringList ModuleFileNames(const QString& folder)
{
    QDir dir(folder);
    dir.setNameFilters({QString::fromLatin1(kModuleFilePattern)});
    // Files only (symbolic links followed): directories, sockets, fifos and
    // devices named like modules are not modules.
    dir.setFilter(QDir::Files | QDir::Hidden);
    QStringList names;
    for (const QFileInfo& entry : dir.entryInfoList())
        if (entry.isFile())
            names << entry.fileName();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

QString TypeLine(const QString& line)
{
    if (line == QLatin1String("1"))
        return QStringLiteral("Simples");
    if (line == QLatin1String("2"))
        return QStringLiteral("Wizard");
    return QString();
}

} // namespace

QStringList ScanModules(const QString& folder)
{
    QStringList moduleList;
    const QStringList names = ModuleFileNames(folder);
    const TBVersionInfo versionInfo;
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const QString path = QDir(folder).filePath(*name);
        TBInfoDLL info;
        if (!info.Load(path, 1))
            continue;
        const QStringList lines = info.InfoMapa();
        if (lines.size() >= 3)
            moduleList << lines.at(0) << TypeLine(lines.at(1)) << lines.at(2)
                       << versionInfo.FileVersionText(path);
        // info releases the module here, before the next name.
    }
    return moduleList;
}

QStringList ReadProcessingModuleInfo(const QString& path)
{
    TBInfoDLL info;
    if (!info.Load(path, 2))
        return {};
    return info.Info();
}

} // namespace kx
