#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

// The three advapi32 registry calls that the search for System Information needs, with
// their semantics: each returns 0 on success, otherwise a Windows error code.
class Registry {
public:
    using Handle = quintptr; // an HKEY

    static constexpr quint32 LocalMachine = 0x80000002; // HKEY_LOCAL_MACHINE
    static constexpr long Success = 0;
    static constexpr long FileNotFound = 2;  // ERROR_FILE_NOT_FOUND: no such key or value
    static constexpr long InvalidHandle = 6; // ERROR_INVALID_HANDLE
    static constexpr long MoreData = 234;    // ERROR_MORE_DATA: the buffer is too small
    static constexpr quint32 TypeText = 1;   // REG_SZ
    static constexpr quint32 TypeNumber = 4; // REG_DWORD, little-endian

    virtual ~Registry() = default;

    // RegOpenKeyExA: on success handle is the opened key, to be closed with closeKey.
    virtual long openKey(quint32 root, const QString& path, quint32 options, quint32 accessMask,
                         Handle& handle) = 0;
    // RegQueryValueExA: copies at most size bytes of the value into buffer and sets type and
    // size to the value's. MoreData when the value is longer than size, FileNotFound when
    // there is no such value.
    virtual long queryValue(Handle key, const QString& valueName, quint32& type, QByteArray& buffer,
                            quint32& size) = 0;
    // RegCloseKey.
    virtual long closeKey(Handle key) = 0;
};

// The Windows registry; elsewhere a registry without keys, so that every openKey fails.
std::unique_ptr<Registry> systemRegistry();
