#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The settings file (the user's, or the service's own), read once at start, here only, and
// never written:
//   [ports]    n=PATH, the port map (see PortMap)
//   [alpaca]   listen=[ADDRESS:]PORT, to serve the wheel on the network; host-names=NAME,...
//              for the names besides its own by which clients reach this computer
//   [indi]     listen=[ADDRESS:]PORT and device=NAME, to serve it as an INDI device
//   [service]  connect=true, for the service to connect to the wheel at start
struct UserSettings {
    QMap<int, QString> ports;
    QString alpacaListen; // empty: not served
    QStringList hostNames;
    QString indiListen; // empty: not served
    QString indiDevice; // empty: the default name
    bool connectAtStart = false;
    // Every section as written, key by key: a front-end is served with its own.
    QMap<QString, QMap<QString, QString>> sections;
    QStringList problems; // what in the file was not understood, and ignored; quoted printable
};

// What an INDI device may be called: what clients show and indiserver chains by.
constexpr qsizetype MaxIndiDeviceName = 64;
// A name clients can show and a hub can chain as NAME@HOST:PORT: 1 to MaxIndiDeviceName
// printable characters, no '@', no blanks around it.
bool mayNameIndiDevice(const QString& name);

// Far above any settings file written by hand; a larger one is refused unread.
constexpr qint64 MaxSettingsFileSize = 1024 * 1024;

// Nothing, without a problem, when there is no file. Only a regular file of at most
// MaxSettingsFileSize bytes is read; anything else is reported and ignored as a whole.
UserSettings readUserSettings(const QString& path);
