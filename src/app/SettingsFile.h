#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The settings file (the user's, or the service's own), read once at start, here only, and
// never written:
//   [ports]    n=PATH, the port map (see PortMap)
//   [service]  connect=true, for the service to connect to the wheel at start
// Every other section is a front-end's, served with it: listen=[ADDRESS:]PORT asks for it to be
// served there ([alpaca], [indi]); the front-end reads and checks its other keys itself
// (host-names= under [alpaca], device= under [indi], serve= under [panel]).
struct UserSettings {
    QMap<int, QString> ports;
    // The front-ends' sections that give where to listen, by name: as written, and readable.
    QMap<QString, QString> listen;
    bool connectAtStart = false;
    // Every section as written, key by key: a front-end is served with its own.
    QMap<QString, QMap<QString, QString>> sections;
    QStringList problems; // what in the file was not understood, and ignored; quoted printable
};

// Far above any settings file written by hand; a larger one is refused unread.
constexpr qint64 MaxSettingsFileSize = 1024 * 1024;

// Nothing, without a problem, when there is no file. Only a regular file of at most
// MaxSettingsFileSize bytes is read; anything else is reported and ignored as a whole.
UserSettings readUserSettings(const QString& path);
