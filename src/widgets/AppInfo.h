#pragma once

#include "Version.h"

#include <QString>

// The application title and version that boxes, the About box and --version show.
namespace appinfo {
inline constexpr int VersionMajor = version::Major;
inline constexpr int VersionMinor = version::Minor;
inline constexpr int VersionRevision = version::Revision;
QString title();
QString versionNumber(); // "1.0.35"
QString versionText();   // "Version 1.0.35"

// Gives the running application the program's name, version, window icon and style, before
// its first window is built.
void applyToApplication();
} // namespace appinfo
