#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The per-user settings file, read once at start and never written:
//   [ports]   n=PATH, the port map (see PortMap)
//   [alpaca]  listen=[ADDRESS:]PORT, to serve the panel on the network
struct UserSettings {
    QMap<int, QString> ports;
    QString alpacaListen; // empty: not served
    QStringList problems; // what in the file was not understood, and ignored
};

UserSettings readUserSettings(const QString& path);
