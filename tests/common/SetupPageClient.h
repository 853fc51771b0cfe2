#pragma once

#include "TimeLimits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

// A client of the Alpaca server's setup pages that writes every header itself, as a browser or
// another site's page would, on a connection of its own for each request.
namespace setuppage {

struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

inline const QByteArray DevicePage = "/setup/v1/filterwheel/0/setup";

inline QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& host,
                          const QByteArray& headers = {}, const QByteArray& body = {}) {
    return method + ' ' + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One request, written as it stands, to the bench's server (its address, listen, and its web
// host's port); the event loop runs while the answer comes, so that the server in this process
// can give it.
template <typename Bench> RawReply send(const Bench& b, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(b.listen, b.web.httpPort());
    QByteArray received;
    socket.write(request);
    const bool closed = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        vektest::limit(10000));
    if (!closed)
        qWarning("the server did not end its answer: %s", received.constData());
    received += socket.readAll();
    RawReply reply;
    const qsizetype end = received.indexOf("\r\n\r\n");
    reply.head = received.left(end);
    reply.body = end < 0 ? QByteArray() : received.mid(end + 4);
    reply.status = received.mid(9, 3).toInt();
    return reply;
}

inline QByteArray offsetsForm(const QString& wheel, const QStringList& offsets) {
    QByteArray body = "change=offsets&wheel=" + wheel.toLatin1();
    for (int i = 0; i < offsets.size(); ++i)
        body += "&offset" + QByteArray::number(i + 1) + '=' + QUrl::toPercentEncoding(offsets[i]);
    return body;
}

inline QByteArray namesForm(const QStringList& names) {
    QByteArray body = "change=names";
    for (int i = 0; i < names.size(); ++i)
        body += "&name" + QByteArray::number(i + 1) + '=' + QUrl::toPercentEncoding(names[i]);
    return body;
}

// The page's line that says what came of the change.
inline QByteArray outcomeLine(const QByteArray& page) {
    const qsizetype start = page.indexOf("<p id=\"outcome\"");
    return start < 0 ? QByteArray() : page.mid(start, page.indexOf("</p>", start) - start);
}

} // namespace setuppage
