/*
 * Reads a small file into memory under a size limit, and replaces one with a JSON document in a
 * single step. Neither function takes a lock: a caller that must read and then write undisturbed
 * holds its own around both, as SavedConfig does.
 */
#include "StateFile.h"

#include "text/Printable.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace statefile {

Contents read(const QString& path, qint64 maxSize, const QString& whatItIs) {
    const QFileInfo info(path);
    const QString shown = printable(path);
    Contents contents;
    contents.exists = info.exists();
    if (!contents.exists)
        return contents;
    QFile file(path);
    if (!info.isFile())
        contents.problem = QStringLiteral("%1 is not a regular file").arg(shown);
    else if (info.size() > maxSize)
        contents.problem = QStringLiteral("%1 is larger than %2 can be (%3 bytes)")
                               .arg(shown, whatItIs, QString::number(maxSize));
    else if (!file.open(QIODevice::ReadOnly))
        contents.problem = QStringLiteral("%1 cannot be read: %2").arg(shown, file.errorString());
    else
        contents.bytes = file.read(maxSize + 1);
    return contents;
}

// Unbuffered, so that a write cut short is seen here: Qt's buffer would take the short write
// for a whole one and commit a file cut short.
QString writeWhole(const QString& path, const QJsonObject& document) {
    // Writes go to a temporary file that takes the place of path only at commit(); every earlier
    // return leaves path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    const QByteArray bytes = QJsonDocument(document).toJson();
    for (qint64 written = 0; written < bytes.size();) {
        // Goes on where the last write stopped: of 300 bytes with 100 taken, the next call offers
        // 200 from offset 100.
        const qint64 now = file.write(bytes.constData() + written, bytes.size() - written);
        // Zero counts as failure too, or the loop would never end.
        if (now <= 0) {
            const QString error = file.errorString();
            file.cancelWriting();
            return error;
        }
        written += now;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace statefile
