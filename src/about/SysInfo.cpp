#include "SysInfo.h"

#include "control/Toolkit.h"

namespace {

// Read control with the six key rights query value, set value, create subkey, enumerate
// subkeys, notify and create link. That is more than reading needs: a key that the user
// may only read does not open, and the tool then counts as not found.
constexpr quint32 KeyAccessMask = 0x2003F;
constexpr quint32 BufferSize = 1024;

const QString PathKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString PathValue = QStringLiteral("PATH");
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString LocationValue = QStringLiteral("MSINFO");
const QString ProgramFile = QStringLiteral("\\MSINFO32.EXE");

class OpenKey {
public:
    explicit OpenKey(Registry& registry, Registry::Handle handle)
        : m_registry(registry), m_handle(handle) {}
    ~OpenKey() { m_registry.closeKey(m_handle); }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

private:
    Registry& m_registry;
    Registry::Handle m_handle;
};

// A REG_DWORD as "&h" and the hex digits of each byte from the last to the first, each
// byte without leading zeros: bytes 26, 0, 0 give "&h001A". This is not the number's hex
// form, and it is left as it is rather than read back as a number: callers only use the
// text as a program path or a folder, which it never names either way.
void appendNumberText(const QByteArray& data, QString& valueText) {
    for (qsizetype i = data.size() - 1; i >= 0; --i)
        valueText += QString::number(quint8(data.at(i)), 16).toUpper();
    valueText.prepend(QStringLiteral("&h"));
}

} // namespace

bool getKeyValue(Registry& registry, quint32 root, const QString& keyPath, const QString& valueName,
                 QString& valueText) {
    Registry::Handle handle = 0;
    if (registry.openKey(root, keyPath, 0, KeyAccessMask, handle) != Registry::Success) {
        valueText.clear();
        return false;
    }
    const OpenKey key(registry, handle);

    QByteArray buffer(BufferSize, '\0');
    quint32 size = BufferSize;
    quint32 type = 0;
    if (registry.queryValue(handle, valueName, type, buffer, size) != Registry::Success) {
        valueText.clear();
        return false;
    }

    QByteArray data = buffer.left(size);
    // Data without a single byte has no last byte to look at: an error, not a false read,
    // so that the caller gives up rather than trying its next place.
    if (data.isEmpty())
        throw RegistryValueError("registry value " + valueName.toStdString() + " is empty");
    // Texts are usually stored with their terminating zero, sometimes without.
    if (data.back() == '\0')
        data.chop(1);

    if (type == Registry::TypeText)
        valueText = QString::fromLatin1(data); // one character per byte, codes 0 to 255
    else if (type == Registry::TypeNumber)
        appendNumberText(data, valueText);
    return true;
}

const QString SysInfoStarter::UnavailableMessage =
    QStringLiteral("System Information Is Unavailable At This Time");

SysInfoStarter::SysInfoStarter(Registry& registry, StartProgram start, FileExists fileExists,
                               Toolkit& toolkit)
    : m_registry(registry), m_start(std::move(start)), m_fileExists(std::move(fileExists)),
      m_toolkit(toolkit) {}

// Every failure on the way, a value of size 0 included, ends in the same message.
void SysInfoStarter::startSysInfo() {
    try {
        if (startFound())
            return;
    } catch (const std::exception&) {
    }
    m_toolkit.messageBox(UnavailableMessage);
}

// The PATH value names the program itself; once it is found, a failed start is final and
// the folder of the second value is not tried. A false read empties path, so the second
// read starts from "".
bool SysInfoStarter::startFound() {
    QString path;
    if (getKeyValue(m_registry, Registry::LocalMachine, PathKey, PathValue, path))
        return m_start(path);
    if (getKeyValue(m_registry, Registry::LocalMachine, LocationKey, LocationValue, path) &&
        m_fileExists(path + ProgramFile))
        return m_start(path + ProgramFile);
    return false;
}
