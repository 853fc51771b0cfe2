#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace pictures {

// A picture built into the program, read by the toolkit's own decoder for its format
// ("bmp", "png"). Left to find the format itself, the image reader loads every image-format
// plugin on the machine to ask each one, even for a format that it reads itself.
QPixmap builtIn(const QString& path, const char* format);

// The program's icon for its windows. The same picture as the icon file, from its PNG twin,
// which the toolkit decodes itself; the icon file needs the ICO plugin and a colour-space
// table for its transparency mask.
QIcon programIcon();

} // namespace pictures
