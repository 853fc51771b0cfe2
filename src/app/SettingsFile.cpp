#include "SettingsFile.h"

#include "ListenAddress.h"
#include "link/PortMap.h"

#include <QFileInfo>
#include <QSettings>

UserSettings readUserSettings(const QString& path) {
    UserSettings settings;
    settings.ports = PortMap::readSettingsFile(path, &settings.problems);
    if (!QFileInfo::exists(path))
        return settings;
    const QString listen =
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("alpaca/listen")).toString();
    QString error;
    if (listen.isEmpty() || parseListenAddress(listen, &error))
        settings.alpacaListen = listen;
    else
        settings.problems.append(
            QStringLiteral("%1: [alpaca] listen ignored: %2").arg(path, error));
    return settings;
}
