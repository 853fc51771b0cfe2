#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The program's own small state files (focus offsets, saved choices): read only when they are
// plainly this program's size and kind, and written whole or not at all.
namespace statefile {

struct Contents {
    bool exists = false;
    QByteArray bytes;
    QString problem; // why it could not be read, as part of a sentence; empty when read
};

// whatItIs names the kind of file in a problem: "a focus offsets file".
Contents read(const QString& path, qint64 maxSize, const QString& whatItIs);

// The error; empty when written. A write cut short (a full disk) leaves the old file as it was.
QString writeWhole(const QString& path, const QJsonObject& document);

} // namespace statefile
