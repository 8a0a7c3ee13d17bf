#include "UBReachability.h"

#include "UBErrors.h"
#include "UBSafeFile.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

namespace kx {

namespace {

constexpr unsigned kRouteUp = 0x1;

QStringList readLines(const QString& path)
{
    // The routing tables are small; a FIFO, a device or a bigger file in
    // their place is taken as no route, so a strange file cannot make the
    // start-up wait.
    QByteArray data;
    try {
        if (!TryReadRegularFile(path, 1 << 20, data))
            return {};
    } catch (const Error&) {
        return {};
    }
    return QString::fromLatin1(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool hasIpv4Default(const QString& path)
{
    const QStringList lines = readLines(path);
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (cols.size() < 8 || cols[0] == QLatin1String("lo"))
            continue;
        bool okDest = false, okFlags = false, okMask = false;
        const unsigned dest = cols[1].toUInt(&okDest, 16);
        const unsigned flags = cols[3].toUInt(&okFlags, 16);
        const unsigned mask = cols[7].toUInt(&okMask, 16);
        if (okDest && okFlags && okMask && dest == 0 && mask == 0 && (flags & kRouteUp))
            return true;
    }
    return false;
}

bool hasIpv6Default(const QString& path)
{
    // Columns: dest destlen src srclen nexthop metric refcnt use flags iface
    for (const QString& line : readLines(path)) {
        const QStringList cols = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (cols.size() < 10 || cols[9] == QLatin1String("lo"))
            continue;
        bool okFlags = false;
        const unsigned flags = cols[8].toUInt(&okFlags, 16);
        if (cols[0] == QString(32, QLatin1Char('0')) && cols[1] == QLatin1String("00") && okFlags
            && (flags & kRouteUp))
            return true;
    }
    return false;
}

} // namespace

bool HasInternetConnection(const QString& ipv4RouteFile, const QString& ipv6RouteFile)
{
    return hasIpv4Default(ipv4RouteFile) || hasIpv6Default(ipv6RouteFile);
}

} // namespace kx
