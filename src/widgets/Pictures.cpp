/*
 * Decodes pictures from the program's resources in a format the caller names; a failed read gives
 * a null pixmap.
 */
#include "Pictures.h"

#include <QImageReader>

namespace pictures {

QPixmap builtIn(const QString& path, const char* format) {
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon programIcon() {
    return QIcon(builtIn(QStringLiteral(":/vek-controller.png"), "png"));
}

} // namespace pictures
