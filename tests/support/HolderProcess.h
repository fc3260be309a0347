#pragma once
// The holder (Holder.cpp) as a child process of a test: started, waited for until it holds what
// it was told to, and ended when the object goes (or killed, as a crash would end it).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>

class HolderProcess {
public:
    // asName: run a copy of the holder under that file name (say "plimsoll-undo"), as the
    // database server will see it.
    explicit HolderProcess(const QStringList &args, const QString &asName = {})
    {
        QString program = QStringLiteral(PLIMSOLL_TEST_HOLDER);
        if (!asName.isEmpty()) {
            program = m_copyDir.filePath(asName);
            QFile::copy(QStringLiteral(PLIMSOLL_TEST_HOLDER), program);
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // The child gets none of this process's open files: an embedded database's file among
        // them would keep the engine's lock on it after the test has let the database go.
        m_process.setChildProcessModifier([] {
            for (int fd = 3; fd < 1024; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        });
        m_process.start(program, args);
        m_process.waitForStarted(10000);
        while (m_process.state() == QProcess::Running && !m_process.canReadLine())
            m_process.waitForReadyRead(200);
        m_ready = m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }
    ~HolderProcess() { release(); }
    HolderProcess(const HolderProcess &) = delete;
    HolderProcess &operator=(const HolderProcess &) = delete;

    bool ready() const { return m_ready; }
    qint64 pid() const { return m_process.processId(); }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    // Ends it as a crash would (SIGKILL): nothing it held is let go in an orderly way.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // Ends it in an orderly way (its input closes).
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            kill();
    }

private:
    QTemporaryDir m_copyDir;
    QProcess m_process;
    bool m_ready = false;
};
