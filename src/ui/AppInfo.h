#pragma once

#include <QString>

// The application title and version that boxes and the About box show.
namespace appinfo {
inline constexpr int VersionMajor = VEK_VERSION_MAJOR;
inline constexpr int VersionMinor = VEK_VERSION_MINOR;
inline constexpr int VersionRevision = VEK_VERSION_REVISION;
QString title();
QString versionText(); // "Version 1.0.35"
} // namespace appinfo
