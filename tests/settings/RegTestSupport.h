#pragma once
// Small helpers shared by the settings tests: hive files written and read as bytes, and the
// second-process helper program.
#include "TempRegistry.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

// A limit on the size of the files this process writes, while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldSignal)(int);
};

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A hive file in the format the stand-in writes (UTF-8), from lines joined by "\n".
inline void writeHive(const QString &path, const QStringList &lines)
{
    writeBytes(path, (QStringLiteral("Windows Registry Editor Version 5.00\n\n") + lines.join(u'\n') + u'\n').toUtf8());
}

// No write bit at all: read-only for the stand-in even when the tests run as root.
inline void makeReadOnly(const QString &path)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
}

inline QString helperProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll_reg_helper");
}

// Runs the helper with the current environment (PLIMSOLL_REGISTRY included) and waits.
inline void runHelper(const QStringList &args)
{
    QProcess p;
    p.start(helperProgram(), args);
    ASSERT_TRUE(p.waitForFinished(30000)) << "helper did not finish";
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}
