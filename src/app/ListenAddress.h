#pragma once

#include <QString>
#include <optional>

// Where the network device listens, as the user gave it. Read without the network library,
// which the program loads only when it serves.
struct ListenAddress {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 0;
};

// "[ADDRESS:]PORT": "11111", "192.168.1.20:11111", "[::1]:11111". The address must be a
// numeric IPv4 or IPv6 address. Nothing, with the reason in error, for anything else.
std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error);

// "http://127.0.0.1:11111/", "http://[::1]:11111/".
QString listenUrl(const ListenAddress& where);
