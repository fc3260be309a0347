#pragma once
// A registry of its own for one test: both hives in a fresh temporary folder, named by
// PLIMSOLL_REGISTRY while the object lives.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempRegistry {
public:
    TempRegistry() : m_old(qgetenv("PLIMSOLL_REGISTRY")), m_hadOld(qEnvironmentVariableIsSet("PLIMSOLL_REGISTRY"))
    {
        qputenv("PLIMSOLL_REGISTRY", m_dir.path().toLocal8Bit());
    }
    ~TempRegistry()
    {
        if (m_hadOld)
            qputenv("PLIMSOLL_REGISTRY", m_old);
        else
            qunsetenv("PLIMSOLL_REGISTRY");
    }
    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;

    QString folder() const { return m_dir.path(); }
    QString hklm() const { return m_dir.filePath(QStringLiteral("HKLM.reg")); }
    QString hkcu() const { return m_dir.filePath(QStringLiteral("HKCU.reg")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld;
};
