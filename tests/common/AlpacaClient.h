/*
 * Sends HTTP requests to a server on the loopback address and returns the answer with its JSON
 * already read. A request has two halves: one sends it and hands back the pending reply, the other
 * waits for that reply, copies out what a test needs and gives it up for deletion. The plain calls
 * join both halves; a test that wants several requests open at once uses them apart.
 */
#pragma once

#include "TimeLimits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrl>

// An Alpaca client for tests: one request at a time, waited for in an event loop of its
// own, so that the server, the panel and the wheel go on meanwhile.
class AlpacaClient {
public:
    struct Reply {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QJsonObject json;
        // A missing or non-numeric ErrorNumber gives -1, so that a body without one does not pass
        // for success, which is 0.
        int error() const { return json.value(QStringLiteral("ErrorNumber")).toInt(-1); }
        QJsonValue value() const { return json.value(QStringLiteral("Value")); }
        QString message() const { return json.value(QStringLiteral("ErrorMessage")).toString(); }
    };

    explicit AlpacaClient(quint16 port) : m_port(port) {
        m_network.setProxy(QNetworkProxy::NoProxy);
    }

    Reply send(const QByteArray& verb, const QString& pathAndQuery, const QByteArray& body = {}) {
        return finish(start(verb, pathAndQuery, body));
    }

    // A request sent, its answer waited for later (finish): meanwhile the test asks other
    // things, as another program would.
    QNetworkReply* start(const QByteArray& verb, const QString& pathAndQuery,
                         const QByteArray& body = {}) {
        // The path is filled in last, so a percent escape in it such as %20 is not taken for a
        // marker.
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery)));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        return m_network.sendCustomRequest(request, verb, body);
    }
    QNetworkReply* startPut(const QString& member, const QByteArray& body = {}) {
        return start("PUT", QStringLiteral("/api/v1/filterwheel/0/") + member, body);
    }

    Reply finish(QNetworkReply* reply) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply already finished will not signal again, and waiting for it would use up the
        // whole limit. If no response came in time, the status is 0.
        if (!reply->isFinished())
            finished.wait(vektest::limit(10000));
        Reply taken;
        taken.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        taken.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        taken.body = reply->readAll();
        taken.json = QJsonDocument::fromJson(taken.body).object();
        // A reply can be finished once: it is deleted when the event loop turns.
        reply->deleteLater();
        return taken;
    }

    Reply get(const QString& member, const QString& query = {}) {
        return send("GET", QStringLiteral("/api/v1/filterwheel/0/") + member +
                               (query.isEmpty() ? QString() : u'?' + query));
    }
    Reply put(const QString& member, const QByteArray& body = {}) {
        return send("PUT", QStringLiteral("/api/v1/filterwheel/0/") + member, body);
    }

private:
    quint16 m_port;
    QNetworkAccessManager m_network;
};
