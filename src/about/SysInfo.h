#pragma once

#include "Registry.h"

#include <QString>
#include <functional>
#include <stdexcept>

class Toolkit;

// Raised by getKeyValue for a value whose query succeeded with no data at all.
class RegistryValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one registry value into valueText. False, with valueText emptied, when the key
// cannot be opened or the value is missing or longer than 1024 bytes. Throws
// RegistryValueError for a value of size 0. The key is closed on every way out.
bool getKeyValue(Registry& registry, quint32 root, const QString& keyPath, const QString& valueName,
                 QString& valueText);

// Finds the System Information tool through the registry and starts it, or says that it
// is unavailable.
class SysInfoStarter {
public:
    // Both take the program's path; start is false when the program could not be started.
    using StartProgram = std::function<bool(const QString&)>;
    using FileExists = std::function<bool(const QString&)>;

    explicit SysInfoStarter(Registry& registry, StartProgram start, FileExists fileExists,
                            Toolkit& toolkit);

    void startSysInfo();

    static const QString UnavailableMessage;

private:
    bool startFound();

    Registry& m_registry;
    StartProgram m_start;
    FileExists m_fileExists;
    Toolkit& m_toolkit;
};
