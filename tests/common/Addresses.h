#pragma once

#include <QHostAddress>
#include <QTcpServer>

// Where tests listen and where their clients come from, on this machine alone.
namespace vektest {

// A TCP port of the loopback address that nothing listens on now; 0 if none was found.
inline quint16 freeTcpPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

// The loopback address 127.0.0.n: a client from there comes from another address, as another
// machine's would.
inline QHostAddress loopback(int n) {
    return QHostAddress(quint32(0x7f000000 + n));
}

} // namespace vektest
