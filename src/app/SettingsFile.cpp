/*
 * Reads an INI settings file into a UserSettings, keeping what is usable and adding a sentence to
 * its problems for what is refused. The file is checked before QSettings opens it; then the port
 * map, the raw sections, the front-ends' listen addresses and the service's own setting are taken
 * in turn. The listen addresses come from the sections already collected, so that order matters. A
 * bad entry never stops the reading: its setting stays as it was and the rest still counts.
 */
#include "SettingsFile.h"

#include "ListenAddress.h"
#include "text/Printable.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// The program's own sections; every other is a front-end's.
const QStringList ProgramSections{QStringLiteral("ports"), QStringLiteral("service")};

// Why the file is not read at all: anything but a regular file (a FIFO would hold start-up
// until something writes to it), or one far larger than any settings file.
QString refusal(const QFileInfo& file) {
    const QString path = printable(file.filePath());
    if (!file.isFile())
        return QStringLiteral("%1 is not a regular file; it is ignored.").arg(path);
    // A file of exactly the limit is still read.
    if (file.size() > MaxSettingsFileSize)
        return QStringLiteral("%1 is %2 bytes, more than a settings file can be (%3 bytes); it "
                              "is ignored.")
            .arg(path)
            .arg(file.size())
            .arg(MaxSettingsFileSize);
    return QString();
}

void readPorts(QSettings& file, const QString& shownPath, UserSettings& settings) {
    // Until endGroup, key names are relative to [ports]; left open, the group would make the later
    // readers look inside it.
    file.beginGroup(QStringLiteral("ports"));
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int port = key.toInt(&ok);
        const QString device = file.value(key).toString();
        // Refuses a key that is not a number, a number below 1 and an empty path: "0=/dev/ttyS0"
        // and "2=" both end up among the problems.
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

// A front-end's listen=, whichever front-end's section it is in.
void readListen(const QString& section, const QMap<QString, QString>& keys,
                const QString& shownPath, UserSettings& settings) {
    const QString listen = keys.value(QStringLiteral("listen"));
    QString error;
    if (listen.isEmpty())
        return;
    // Parsed only as a check: the map keeps the text as written, and text that does not parse
    // never gets into it.
    if (parseListenAddress(listen, &error))
        settings.listen.insert(section, listen);
    else
        settings.problems.append(QStringLiteral("%1: [%2] listen ignored: %3")
                                     .arg(shownPath, printable(section), error));
}

void readService(const QSettings& file, const QString& shownPath, UserSettings& settings) {
    const QVariant connect = file.value(QStringLiteral("service/connect"));
    if (!connect.isValid())
        return;
    // Case and outer spaces do not count, so "True" is accepted; "yes" or "1" is reported and
    // leaves connectAtStart alone.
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
    // This takes in [ports] and [service] too, so code that wants only front-ends must skip those.
    for (const QString& group : file.childGroups()) {
        file.beginGroup(group);
        QMap<QString, QString>& section = settings.sections[group];
        for (const QString& key : file.childKeys()) {
            // For 1,2,3 QSettings gives a list of three strings, and toString on such a list would
            // return an empty text.
            const QVariant value = file.value(key);
            section.insert(key, value.typeId() == QMetaType::QStringList
                                    ? value.toStringList().join(u',')
                                    : value.toString());
        }
        file.endGroup();
    }
}

} // namespace

UserSettings readUserSettings(const QString& path) {
    UserSettings settings;
    const QFileInfo info(path);
    // A missing file is no problem: the defaults go back without a message.
    if (!info.exists())
        return settings;
    if (const QString refused = refusal(info); !refused.isEmpty()) {
        settings.problems.append(refused);
        return settings;
    }
    const QString shownPath = printable(path);
    QSettings file(path, QSettings::IniFormat);
    // This does not end the reading: the steps below still run on whatever QSettings took in.
    if (file.status() != QSettings::NoError)
        settings.problems.append(
            QStringLiteral("%1 cannot be read as a settings file").arg(shownPath));
    readPorts(file, shownPath, settings);
    readSections(file, settings);
    for (auto section = settings.sections.cbegin(); section != settings.sections.cend(); ++section)
        if (!ProgramSections.contains(section.key()))
            readListen(section.key(), section.value(), shownPath, settings);
    readService(file, shownPath, settings);
    return settings;
}
