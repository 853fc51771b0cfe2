#pragma once

#include <QHostAddress>
#include <QMap>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <functional>

// What an INDI peer sends, read as the stream of top-level elements it is, with Qt's XML reader
// fed as bytes arrive behind a root of the reader's own; written from the protocol document and
// from nothing of the program.
class IndiElements {
public:
    struct Got {
        QString tag;
        QMap<QString, QString> attributes;
        QString text;
        QList<Got> children;

        QString operator[](const QString& attribute) const { return attributes.value(attribute); }
        // The text of the member with that name, without the whitespace around it.
        QString value(const QString& member) const {
            for (const Got& child : children)
                if (child["name"] == member)
                    return child.text.trimmed();
            return QStringLiteral("(no member %1)").arg(member);
        }
        const Got* child(const QString& member) const {
            for (const Got& c : children)
                if (c["name"] == member)
                    return &c;
            return nullptr;
        }
    };
    using Match = std::function<bool(const Got&)>;

    IndiElements() { m_xml.addData("<stream>"); }

    // What the peer sent was no stream of elements.
    bool malformed() const {
        return m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError;
    }
    void take(const QByteArray& bytes) {
        m_xml.addData(bytes);
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (std::exchange(m_inStream, true))
                    open();
                break;
            case QXmlStreamReader::EndElement:
                close();
                break;
            case QXmlStreamReader::Characters:
                if (!m_open.isEmpty())
                    m_open.last().text += m_xml.text();
                break;
            default:
                break;
            }
        }
    }

    const QList<Got>& received() const { return m_got; }
    qsizetype mark() const { return m_got.size(); }
    // Those received since the mark that match, in order.
    QList<Got> since(qsizetype mark, const Match& match) const {
        QList<Got> found;
        for (qsizetype i = mark; i < m_got.size(); ++i)
            if (match(m_got[i]))
                found.append(m_got[i]);
        return found;
    }
    QList<Got> since(qsizetype mark, const QString& tag, const QString& name = {}) const {
        return since(mark, [&](const Got& got) {
            return got.tag == tag && (name.isEmpty() || got["name"] == name);
        });
    }
    // The states a vector went through since the mark, and the value of one member with each:
    // "Busy 1", "Ok 3".
    QStringList states(qsizetype mark, const QString& tag, const QString& name,
                       const QString& member) const {
        QStringList seen;
        for (const Got& got : since(mark, tag, name))
            seen.append(got["state"] + u' ' + got.value(member));
        return seen;
    }
    QStringList messages(qsizetype mark = 0) const {
        QStringList texts;
        for (const Got& got : since(mark, QStringLiteral("message")))
            texts.append(got["message"]);
        return texts;
    }

private:
    void open() {
        Got got{m_xml.name().toString(), {}, {}, {}};
        for (const QXmlStreamAttribute& attribute : m_xml.attributes())
            got.attributes.insert(attribute.name().toString(), attribute.value().toString());
        m_open.append(got);
    }
    void close() {
        if (m_open.isEmpty())
            return;
        const Got done = m_open.takeLast();
        if (m_open.isEmpty())
            m_got.append(done);
        else
            m_open.last().children.append(done);
    }

    QXmlStreamReader m_xml;
    bool m_inStream = false; // past the reader's own root
    QList<Got> m_open;
    QList<Got> m_got;
};

// An INDI client for tests: it writes its requests as text on a TCP socket and reads what
// comes back. It runs in the test's event loop, beside the server and the wheel.
class IndiClient : public IndiElements {
public:
    explicit IndiClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { take(m_socket.readAll()); });
        m_socket.bind(from);
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    QTcpSocket& socket() { return m_socket; }
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    void send(const QByteArray& xml) { m_socket.write(xml); }
    void getProperties(const QString& device = {}, const QString& name = {}) {
        QByteArray xml = "<getProperties version=\"1.7\"";
        if (!device.isEmpty())
            xml += " device=\"" + device.toUtf8() + '"';
        if (!name.isEmpty())
            xml += " name=\"" + name.toUtf8() + '"';
        send(xml + "/>\n");
    }
    void newVector(const QString& kind, const QString& device, const QString& vector,
                   const QList<QPair<QString, QString>>& members) {
        QByteArray xml = "<new" + kind.toUtf8() + "Vector device=\"" + device.toUtf8() +
                         "\" name=\"" + vector.toUtf8() + "\">\n";
        for (const auto& [name, value] : members)
            xml += "  <one" + kind.toUtf8() + " name=\"" + name.toUtf8() + "\">\n    " +
                   value.toHtmlEscaped().toUtf8() + "\n  </one" + kind.toUtf8() + ">\n";
        send(xml + "</new" + kind.toUtf8() + "Vector>\n");
    }

private:
    QTcpSocket m_socket;
};

// "tag name" of each element received since the mark, messages left out unless asked for.
inline QStringList heardVectors(const IndiElements& c, qsizetype mark, bool messages = false) {
    QStringList heard;
    for (const IndiElements::Got& got :
         c.since(mark, [&](const IndiElements::Got& g) { return messages || g.tag != u"message"; }))
        heard.append(got.tag == u"message" ? got.tag : got.tag + u' ' + got["name"]);
    return heard;
}

// The values of a vector's members, in order.
inline QStringList memberValues(const IndiElements::Got& vector) {
    QStringList values;
    for (const IndiElements::Got& member : vector.children)
        values.append(member.text.trimmed());
    return values;
}
