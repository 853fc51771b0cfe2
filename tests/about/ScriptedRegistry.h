#pragma once

#include "about/Registry.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// A registry held in memory: key path -> value name -> (type, stored bytes). It answers
// like advapi32 and records every call, so tests see the access mask asked for and
// whether each opened key was closed again.
class ScriptedRegistry : public Registry {
public:
    struct Value {
        quint32 type = TypeText;
        QByteArray bytes;
    };
    struct OpenCall {
        quint32 root;
        QString path;
        quint32 options;
        quint32 accessMask;
    };

    void set(const QString& keyPath, const QString& valueName, const Value& value) {
        m_keys[keyPath][valueName] = value;
    }
    // A key that exists without values.
    void addKey(const QString& keyPath) { m_keys[keyPath]; }

    long openKey(quint32 root, const QString& path, quint32 options, quint32 accessMask,
                 Handle& handle) override {
        m_opens.append({root, path, options, accessMask});
        if (root != LocalMachine || !m_keys.contains(path))
            return FileNotFound;
        handle = m_nextHandle++;
        m_handlePaths.insert(handle, path);
        return Success;
    }

    long queryValue(Handle key, const QString& valueName, quint32& type, QByteArray& buffer,
                    quint32& size) override {
        if (!m_handlePaths.contains(key))
            return InvalidHandle;
        const auto& values = m_keys[m_handlePaths[key]];
        if (!values.contains(valueName))
            return FileNotFound;
        const Value& value = values[valueName];
        const quint32 room = size;
        type = value.type;
        size = quint32(value.bytes.size());
        if (size > room || qsizetype(size) > buffer.size())
            return MoreData;
        std::copy(value.bytes.begin(), value.bytes.end(), buffer.begin());
        return Success;
    }

    long closeKey(Handle key) override {
        m_closed.append(key);
        return m_handlePaths.remove(key) ? Success : InvalidHandle;
    }

    const QList<OpenCall>& opens() const { return m_opens; }
    // Keys opened and not closed yet.
    int openKeys() const { return int(m_handlePaths.size()); }
    // Every closeKey call, including any for a handle that was never open.
    const QList<Handle>& closed() const { return m_closed; }

private:
    QMap<QString, QMap<QString, Value>> m_keys;
    QMap<Handle, QString> m_handlePaths;
    QList<OpenCall> m_opens;
    QList<Handle> m_closed;
    Handle m_nextHandle = 0x100;
};
