#pragma once
#include <QString>

namespace kx {

// Whether the machine has a route to the outside world: a default route
// (IPv4 or IPv6) through an interface other than loopback. Reads the kernel's
// routing tables only, so it opens no connection and never blocks.
bool HasInternetConnection(const QString& ipv4RouteFile = QStringLiteral("/proc/net/route"),
                           const QString& ipv6RouteFile = QStringLiteral("/proc/net/ipv6_route"));

} // namespace kx
