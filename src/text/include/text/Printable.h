#pragma once

#include <QString>

// Texts that come from outside (a settings file, a path, a device's answer) are quoted in
// messages on the terminal and in boxes. A control character in them could move the cursor,
// clear the screen or forge a line of its own, so what is not printable is written as an
// escape: \r \n \t \\ as such, other control characters as \xNN, and characters that no
// font draws (formats, unpaired surrogates, non-characters) as \u{N}.
QString printable(const QString& text);
