#include "BoundedTcpServer.h"

#include "ClientFrames.h"

#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <string_view>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A request line begins with its method, a token; blank lines before it are allowed. A TLS
// hello (0x16) or any other binary protocol fails here at its first byte.
bool mayBeginRequest(char c) {
    static constexpr std::string_view tokenMarks = "!#$%&'*+-.^_`|~";
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           tokenMarks.find(c) != std::string_view::npos || c == '\r' || c == '\n';
}

// Blank lines before a request line are allowed, and are no part of the request's head.
QByteArrayView withoutLeadingLineEnds(QByteArrayView bytes) {
    while (!bytes.isEmpty() && (bytes.front() == '\r' || bytes.front() == '\n'))
        bytes = bytes.sliced(1);
    return bytes;
}

// Where the head of a request ends (after its empty line), or -1 while it has not.
qsizetype headEnd(const QByteArray& head) {
    qsizetype end = -1;
    for (const QByteArrayView blankLine : {QByteArrayView("\n\r\n"), QByteArrayView("\n\n")}) {
        const qsizetype at = head.indexOf(blankLine);
        if (at >= 0 && (end < 0 || at + blankLine.size() < end))
            end = at + blankLine.size();
    }
    return end;
}

// HTTP/1.1 keeps the connection for the next request unless the request says
// "Connection: close"; HTTP/1.0 keeps it only when it says "Connection: keep-alive".
bool asksToClose(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const bool http11 = lines.value(0).trimmed().endsWith(" HTTP/1.1");
    QList<QByteArray> options;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& option : line.mid(colon + 1).split(','))
            options.append(option.trimmed().toLower());
    }
    return options.contains("close") || (!http11 && !options.contains("keep-alive"));
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 503:
        return "Service Unavailable";
    }
    return "Refused";
}

// The whole answer to a request refused at its head (an upgrade, a body too large): the reason
// as plain text, and the end of the connection, since what the client meant to send on it is
// not read.
QByteArray refusalAnswer(const BoundedTcpServer::Refusal& refusal) {
    const QByteArray body = refusal.reason.toUtf8() + '\n';
    return "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + reasonPhrase(refusal.status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// A close frame from the server (unmasked, as a server's are): the status and a short reason.
QByteArray closeFrame(quint16 status, QByteArrayView reason) {
    QByteArray frame;
    frame.append(char(0x88));
    frame.append(char(2 + reason.size()));
    frame.append(char(status >> 8));
    frame.append(char(status & 0xff));
    frame.append(reason);
    return frame;
}

constexpr quint16 ProtocolError = 1002;
const QByteArray UnmaskedReason = "A client masks every frame it sends.";

} // namespace

QList<QByteArray> BoundedTcpServer::RequestHead::values(QByteArrayView name) const {
    QList<QByteArray> found;
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    return found;
}

QString BoundedTcpServer::RequestHead::path() const {
    return QUrl(QString::fromLatin1(target)).path();
}

bool BoundedTcpServer::RequestHead::asksToUpgrade() const {
    if (values("upgrade").isEmpty())
        return false;
    for (const QByteArray& connection : values("connection"))
        for (const QByteArray& option : connection.split(','))
            if (option.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

bool BoundedTcpServer::RequestHead::expectsContinue() const {
    if (!version.startsWith("HTTP/") || version == "HTTP/1.0" || version == "HTTP/0.9")
        return false;
    for (const QByteArray& expect : values("expect"))
        for (const QByteArray& expectation : expect.split(','))
            if (expectation.trimmed().compare("100-continue", Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

qint64 BoundedTcpServer::RequestHead::contentLength() const {
    const QList<QByteArray> lengths = values("content-length");
    if (lengths.size() != 1)
        return -1;
    bool ok = false;
    const qint64 length = lengths.first().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

bool BoundedTcpServer::RequestHead::chunked() const {
    for (const QByteArray& encoding : values("transfer-encoding"))
        if (encoding.toLower().contains("chunked"))
            return true;
    return false;
}

std::optional<BoundedTcpServer::RequestHead> BoundedTcpServer::parseHead(QByteArrayView head) {
    QList<QByteArray> lines = head.toByteArray().split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> request = lines.value(0).split(' ');
    if (request.size() != 3 || request[0].isEmpty() || request[1].isEmpty() ||
        !request[2].startsWith("HTTP/"))
        return std::nullopt;
    RequestHead parsed{request[0], request[1], {}, request[2]};
    for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A field folded onto a second line is obsolete, and no client of this server's
        // sends one.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' ||
            line.left(colon).contains(' '))
            return std::nullopt;
        parsed.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return parsed;
}

// Sees the bytes of an upgraded connection while they are still the system's, before the socket
// reads them: an event filter on the socket's read notifier peeks at what waits, and the socket
// is then let read just that much, so that each byte is seen once, in order, before anyone in
// the program can read it. Qt's WebSocket takes unmasked frames as it takes masked ones; here
// the first unmasked one closes the connection, unread.
class BoundedTcpServer::FrameWatch : public QObject {
public:
    // The connection's frames begin with those already read behind the handshake.
    FrameWatch(QTcpSocket* socket, ClientFrames frames, std::function<void()> unmasked)
        : QObject(socket), m_socket(socket), m_frames(std::move(frames)),
          m_unmasked(std::move(unmasked)) {
        for (QSocketNotifier* notifier : socket->findChildren<QSocketNotifier*>())
            if (notifier->type() == QSocketNotifier::Read)
                m_notifier = notifier;
        if (m_notifier)
            m_notifier->installEventFilter(this);
    }

    // Without the notifier no byte could be seen first (a socket that no longer reads).
    bool watching() const { return !m_notifier.isNull(); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::SockAct)
            return false;
        if (m_frames.unmasked())
            return refuseToRead();
#ifdef Q_OS_UNIX
        m_peeked.resize(PeekLimit);
        const auto got = ::recv(int(m_socket->socketDescriptor()), m_peeked.data(), PeekLimit,
                                MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true; // nothing waits after all
        if (got <= 0) {
            m_socket->setReadBufferSize(0); // the end, or an error: the socket's to find
            return false;
        }
        if (!m_frames.take(QByteArrayView(m_peeked.constData(), got))) {
            QTimer::singleShot(0, this, &FrameWatch::close);
            return refuseToRead();
        }
        // The socket reads as much as its buffer may still take, and no more.
        m_socket->setReadBufferSize(m_socket->bytesAvailable() + got);
#endif
        return false;
    }

private:
    static constexpr qsizetype PeekLimit = 16 * 1024;

    bool refuseToRead() {
        m_notifier->setEnabled(false);
        return true;
    }

    void close() {
        m_socket->write(closeFrame(ProtocolError, UnmaskedReason));
        m_socket->disconnectFromHost();
        m_unmasked();
    }

    QTcpSocket* m_socket;
    ClientFrames m_frames;
    std::function<void()> m_unmasked;
    QPointer<QSocketNotifier> m_notifier;
    QByteArray m_peeked;
};

// Watches one connection: the request under way (its first byte, its size, its head) and
// the time since anything happened on it. Connected to the socket before the HTTP server is,
// so it sees new bytes first.
class BoundedTcpServer::Guard : public QObject {
public:
    Guard(QTcpSocket* socket, BoundedTcpServer* server)
        : QObject(socket), m_socket(socket), m_server(server), m_peer(socket->peerAddress()),
          m_lastActivity(Clock::now()), m_requestLimit(server->m_requestLimit) {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &Guard::drop);
        connect(socket, &QTcpSocket::readyRead, this, &Guard::arrived);
        connect(socket, &QTcpSocket::bytesWritten, this, &Guard::written);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        waitForRequest();
    }
    ~Guard() override {
        if (m_server)
            m_server->forget(this);
    }

    const QTcpSocket* socket() const { return m_socket; }
    const QHostAddress& peer() const { return m_peer; }
    bool upgraded() const { return m_upgraded; }
    Clock::time_point lastActivity() const { return m_lastActivity; }
    void detach() { m_server = nullptr; }

    // The answer held is written before answerGiven, so that written() follows it.
    void holdAnswer() {
        m_answerHeld = true;
        m_deadline.stop();
    }
    void answerGiven() { m_answerHeld = false; }

    // The HTTP server, connected after this guard, is not to read the dropped bytes.
    void drop() {
        if (m_server)
            m_server->forget(this);
        m_server = nullptr;
        m_deadline.stop();
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }

private:
    void waitForRequest() {
        m_inRequest = false;
        m_pending = 0;
        m_head.clear();
        m_headRead = false;
        m_closeAfterAnswer = false;
        m_deadline.start(BoundedTcpServer::IdleLimit);
    }

    // An upgraded connection speaks another protocol, which Qt's HTTP server takes over (it
    // leaves this guard nothing to hear); should anything reach the guard all the same, it is
    // none of its business.
    void arrived() {
        if (m_upgraded)
            return;
        m_lastActivity = Clock::now();
        const qint64 fresh = m_socket->bytesAvailable();
        if (fresh == 0)
            return;
        if (!m_inRequest && !beginRequest())
            return drop();
        m_pending += fresh;
        if (m_pending > BoundedTcpServer::MaxRequestBytes)
            return drop(); // far more than any request of the protocol
        if (!m_headRead)
            readHead(m_socket->peek(fresh));
    }

    bool beginRequest() {
        char first = 0;
        if (m_socket->peek(&first, 1) != 1 || !mayBeginRequest(first))
            return false;
        m_inRequest = true;
        m_deadline.start(m_requestLimit); // not restarted by later bytes
        return true;
    }

    void readHead(const QByteArray& fresh) {
        m_head += m_head.isEmpty() ? withoutLeadingLineEnds(fresh) : QByteArrayView(fresh);
        const qsizetype end = headEnd(m_head);
        if (end < 0)
            return;
        m_closeAfterAnswer = asksToClose(m_head.left(end));
        m_headRead = true;
        const std::optional<RequestHead> head = parseHead(m_head.left(end));
        const qint64 bodyCome = m_head.size() - end;
        const QByteArray behind = m_head.mid(end);
        m_head.clear();
        if (head && head->asksToUpgrade() && m_server && m_server->m_upgradeCheck)
            checkUpgrade(*head, behind);
        else if (head && head->expectsContinue())
            answerExpectation(*head, end, bodyCome);
    }

    // The client waits to hear before it sends its body: it hears at once, unless the body has
    // come whole with the head. A body larger than a request may bring is refused before it
    // comes, rather than read and dropped.
    void answerExpectation(const RequestHead& head, qint64 headSize, qint64 bodyCome) {
        const qint64 length = head.contentLength();
        if (length > BoundedTcpServer::MaxRequestBytes - headSize)
            return refuse({413, QStringLiteral("The request's body of %1 bytes is larger than "
                                               "this server takes (%2 bytes with the head).")
                                    .arg(length)
                                    .arg(BoundedTcpServer::MaxRequestBytes)});
        if (!head.chunked() && (length <= 0 || bodyCome >= length))
            return;
        static constexpr QByteArrayView Continue = "HTTP/1.1 100 Continue\r\n\r\n";
        m_interimUnwritten += Continue.size();
        m_socket->write(Continue.data(), Continue.size());
    }

    // What came behind the head is the protocol's already: the first of the client's frames.
    void checkUpgrade(const RequestHead& head, const QByteArray& behind) {
        if (const std::optional<Refusal> refusal = m_server->m_upgradeCheck(head))
            return refuse(*refusal);
        ClientFrames frames;
        if (!frames.take(behind))
            return refuse({400, QString::fromLatin1(UnmaskedReason) +
                                    QStringLiteral(" A frame that was not masked came behind the "
                                                   "handshake.")});
        const QPointer<BoundedTcpServer> server = m_server;
        const QHostAddress peer = m_peer;
        auto* watch = new FrameWatch(m_socket, std::move(frames), [server, peer] {
            if (server)
                emit server->unmaskedFrame(peer);
        });
        if (!watch->watching()) {
            delete watch;
            return refuse({503, QStringLiteral("This connection cannot be upgraded.")});
        }
        // From here on the connection is the protocol's, and its server bounds it.
        m_upgraded = true;
        m_deadline.stop();
    }

    // Neither the HTTP server nor this guard reads on: the answer goes, and the connection
    // with it, within the request limit that is still running.
    void refuse(const Refusal& refusal) {
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, nullptr);
        m_socket->write(refusalAnswer(refusal));
        m_socket->disconnectFromHost();
    }

    // The answer is out once nothing is left to write. The connection is closed from the
    // event loop, where no handler of the HTTP server is under way with its request. An
    // answer written while a later request's is held (pipelined behind it) leaves the
    // connection waiting for that one. "100 Continue" going out is no answer.
    void written(qint64 bytes) {
        if (m_upgraded)
            return;
        m_lastActivity = Clock::now();
        const qint64 interim = std::min(bytes, m_interimUnwritten);
        m_interimUnwritten -= interim;
        if (bytes == interim || m_socket->bytesToWrite() > 0 || m_answerHeld)
            return;
        if (m_closeAfterAnswer)
            QTimer::singleShot(0, m_socket, &QTcpSocket::disconnectFromHost);
        else
            waitForRequest();
    }

    QTcpSocket* m_socket;
    BoundedTcpServer* m_server;
    QHostAddress m_peer;
    Clock::time_point m_lastActivity;
    std::chrono::milliseconds m_requestLimit;
    QTimer m_deadline;
    bool m_inRequest = false;
    qint64 m_pending = 0;
    QByteArray m_head;
    bool m_headRead = false;
    bool m_closeAfterAnswer = false;
    bool m_answerHeld = false;
    bool m_upgraded = false;
    qint64 m_interimUnwritten = 0; // of "100 Continue"
};

BoundedTcpServer::~BoundedTcpServer() {
    for (Guard* guard : m_guards)
        guard->detach(); // the sockets, and their guards, go after this object's members
}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    makeRoomFor(socket->peerAddress());
    m_guards.push_back(new Guard(socket, this));
    addPendingConnection(socket);
}

BoundedTcpServer::Guard* BoundedTcpServer::guardOf(const QTcpSocket* socket) const {
    const auto found = std::find_if(m_guards.begin(), m_guards.end(), [socket](const Guard* guard) {
        return guard->socket() == socket;
    });
    return found == m_guards.end() ? nullptr : *found;
}

void BoundedTcpServer::holdAnswer(QTcpSocket* socket) {
    if (Guard* guard = guardOf(socket))
        guard->holdAnswer();
}

void BoundedTcpServer::answerGiven(QTcpSocket* socket) {
    if (Guard* guard = guardOf(socket))
        guard->answerGiven();
}

bool BoundedTcpServer::upgradeAdmitted(const QTcpSocket* socket) const {
    const Guard* guard = guardOf(socket);
    return guard && guard->upgraded();
}

int BoundedTcpServer::clients() const {
    return int(std::count_if(m_guards.begin(), m_guards.end(),
                             [](const Guard* guard) { return !guard->upgraded(); }));
}

// The newcomer counts as active now; the connection idle longest gives way to it.
void BoundedTcpServer::makeRoomFor(const QHostAddress& peer) {
    const auto idlest = [](const std::vector<Guard*>& guards) {
        return *std::min_element(guards.begin(), guards.end(), [](Guard* a, Guard* b) {
            return a->lastActivity() < b->lastActivity();
        });
    };
    std::vector<Guard*> http;
    std::copy_if(m_guards.begin(), m_guards.end(), std::back_inserter(http),
                 [](Guard* guard) { return !guard->upgraded(); });
    std::vector<Guard*> samePeer;
    std::copy_if(http.begin(), http.end(), std::back_inserter(samePeer),
                 [&](Guard* guard) { return guard->peer() == peer; });
    if (int(samePeer.size()) >= MaxClientsPerPeer)
        idlest(samePeer)->drop();
    else if (int(http.size()) >= MaxClients)
        idlest(http)->drop();
}

void BoundedTcpServer::forget(Guard* guard) {
    std::erase(m_guards, guard);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_BoundedTcpServer.cpp"
