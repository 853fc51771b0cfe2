#include "Registry.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

#ifdef Q_OS_WIN

// The predefined root keys are sign-extended 32-bit values: HKEY_LOCAL_MACHINE is
// 0xFFFFFFFF80000002 in a 64-bit process.
HKEY rootKey(quint32 root) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root)));
}

HKEY openedKey(Registry::Handle key) {
    return reinterpret_cast<HKEY>(key);
}

// Names go to the "A" functions in the ANSI code page, which toLocal8Bit uses on Windows;
// data comes back as the bytes stored, and the caller turns them into text.
class WindowsRegistry final : public Registry {
public:
    long openKey(quint32 root, const QString& path, quint32 options, quint32 accessMask,
                 Handle& handle) override {
        const QByteArray ansiPath = path.toLocal8Bit();
        HKEY key = nullptr;
        const LONG result = RegOpenKeyExA(rootKey(root), ansiPath.constData(), DWORD(options),
                                          REGSAM(accessMask), &key);
        handle = result == ERROR_SUCCESS ? reinterpret_cast<Handle>(key) : 0;
        return result;
    }

    long queryValue(Handle key, const QString& valueName, quint32& type, QByteArray& buffer,
                    quint32& size) override {
        const QByteArray ansiName = valueName.toLocal8Bit();
        DWORD valueType = 0;
        // Never let the call write past the end of the buffer, whatever size says.
        DWORD dataSize = DWORD(qMin<qsizetype>(size, buffer.size()));
        const LONG result =
            RegQueryValueExA(openedKey(key), ansiName.constData(), nullptr, &valueType,
                             reinterpret_cast<LPBYTE>(buffer.data()), &dataSize);
        type = quint32(valueType);
        size = quint32(dataSize);
        return result;
    }

    long closeKey(Handle key) override { return RegCloseKey(openedKey(key)); }
};

#else

// No registry here: there is nothing to open, so no System Information tool is found.
class NoRegistry final : public Registry {
public:
    long openKey(quint32, const QString&, quint32, quint32, Handle& handle) override {
        handle = 0;
        return FileNotFound;
    }
    long queryValue(Handle, const QString&, quint32&, QByteArray&, quint32&) override {
        return InvalidHandle;
    }
    long closeKey(Handle) override { return InvalidHandle; }
};

#endif

} // namespace

std::unique_ptr<Registry> systemRegistry() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsRegistry>();
#else
    return std::make_unique<NoRegistry>();
#endif
}
