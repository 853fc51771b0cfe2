#include "SettingsFile.h"

#include "ListenAddress.h"
#include "text/Printable.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>

namespace {

// Why the file is not read at all: anything but a regular file (a FIFO would hold start-up
// until something writes to it), or one far larger than any settings file.
QString refusal(const QFileInfo& file) {
    const QString path = printable(file.filePath());
    if (!file.isFile())
        return QStringLiteral("%1 is not a regular file; it is ignored.").arg(path);
    if (file.size() > MaxSettingsFileSize)
        return QStringLiteral("%1 is %2 bytes, more than a settings file can be (%3 bytes); it "
                              "is ignored.")
            .arg(path)
            .arg(file.size())
            .arg(MaxSettingsFileSize);
    return QString();
}

void readPorts(QSettings& file, const QString& shownPath, UserSettings& settings) {
    file.beginGroup(QStringLiteral("ports"));
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int port = key.toInt(&ok);
        const QString device = file.value(key).toString();
        if (ok && port >= 1 && !device.isEmpty())
            settings.ports.insert(port, device);
        else
            settings.problems.append(
                QStringLiteral("%1: [ports] %2=%3 ignored: a port number from 1 and a device "
                               "path are needed")
                    .arg(shownPath, printable(key), printable(device)));
    }
    file.endGroup();
}

// A DNS name (letters, digits, hyphens, dots; an IPv4 address is one too), as a client's Host
// header names this computer. Addresses of its own count already.
bool mayNameHost(const QString& name) {
    static const QRegularExpression form(
        QStringLiteral("^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.?)+$"));
    return name.size() <= 253 && form.match(name).hasMatch();
}

void readAlpaca(const QSettings& file, const QString& shownPath, UserSettings& settings) {
    const QString listen = file.value(QStringLiteral("alpaca/listen")).toString();
    QString error;
    if (listen.isEmpty() || parseListenAddress(listen, &error))
        settings.alpacaListen = listen;
    else
        settings.problems.append(
            QStringLiteral("%1: [alpaca] listen ignored: %2").arg(shownPath, error));
    for (const QString& entry : file.value(QStringLiteral("alpaca/host-names")).toStringList()) {
        const QString name = entry.trimmed();
        if (mayNameHost(name))
            settings.hostNames.append(name);
        else if (!name.isEmpty())
            settings.problems.append(
                QStringLiteral("%1: [alpaca] host-names: '%2' ignored: a host name is needed")
                    .arg(shownPath, printable(name)));
    }
}

void readIndi(const QSettings& file, const QString& shownPath, UserSettings& settings) {
    const QString listen = file.value(QStringLiteral("indi/listen")).toString();
    QString error;
    if (listen.isEmpty() || parseListenAddress(listen, &error))
        settings.indiListen = listen;
    else
        settings.problems.append(
            QStringLiteral("%1: [indi] listen ignored: %2").arg(shownPath, error));
    const QVariant device = file.value(QStringLiteral("indi/device"));
    if (!device.isValid())
        return;
    if (mayNameIndiDevice(device.toString()))
        settings.indiDevice = device.toString();
    else
        settings.problems.append(
            QStringLiteral("%1: [indi] device=%2 ignored: a name of 1 to %3 printable characters, "
                           "without '@' or blanks around it, is needed")
                .arg(shownPath, printable(device.toString()))
                .arg(MaxIndiDeviceName));
}

void readService(const QSettings& file, const QString& shownPath, UserSettings& settings) {
    const QVariant connect = file.value(QStringLiteral("service/connect"));
    if (!connect.isValid())
        return;
    const QString text = connect.toString().trimmed().toLower();
    if (text == u"true" || text == u"false")
        settings.connectAtStart = text == u"true";
    else
        settings.problems.append(
            QStringLiteral("%1: [service] connect=%2 ignored: true or false is needed")
                .arg(shownPath, printable(connect.toString())));
}

// A value QSettings split at its commas is joined again: the front-end reads it as written.
void readSections(QSettings& file, UserSettings& settings) {
    for (const QString& group : file.childGroups()) {
        file.beginGroup(group);
        QMap<QString, QString>& section = settings.sections[group];
        for (const QString& key : file.childKeys()) {
            const QVariant value = file.value(key);
            section.insert(key, value.typeId() == QMetaType::QStringList
                                    ? value.toStringList().join(u',')
                                    : value.toString());
        }
        file.endGroup();
    }
}

} // namespace

bool mayNameIndiDevice(const QString& name) {
    if (name.isEmpty() || name.size() > MaxIndiDeviceName || name != name.trimmed())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isPrint() && c != u'@'; });
}

UserSettings readUserSettings(const QString& path) {
    UserSettings settings;
    const QFileInfo info(path);
    if (!info.exists())
        return settings;
    if (const QString refused = refusal(info); !refused.isEmpty()) {
        settings.problems.append(refused);
        return settings;
    }
    const QString shownPath = printable(path);
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        settings.problems.append(
            QStringLiteral("%1 cannot be read as a settings file").arg(shownPath));
    readPorts(file, shownPath, settings);
    readSections(file, settings);
    readAlpaca(file, shownPath, settings);
    readIndi(file, shownPath, settings);
    readService(file, shownPath, settings);
    return settings;
}
