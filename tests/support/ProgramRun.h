#pragma once
// A program of ours run by a test as a person or a script runs it: its exit code and what it
// printed. A program that does not end in time is a failure of the test, and is killed.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

struct ProgramRun {
    int exitCode = -1;   // -1: it crashed or was killed
    QString out;
    QString err;
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

// Waits for a started program to end; what it printed before (read while it ran) comes first.
inline ProgramRun finishProgram(QProcess &p, int timeoutMs = 180000, const QString &errBefore = {})
{
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << p.program().toStdString() << " still runs";
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = errBefore + QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Runs a program in a folder (empty: this one) with the environment p has been given.
inline ProgramRun runProgram(QProcess &p, const QString &program, const QStringList &args,
                             const QString &workingDirectory = {}, int timeoutMs = 180000)
{
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start: " << p.errorString().toStdString();
        return {};
    }
    return finishProgram(p, timeoutMs);
}

inline ProgramRun runProgram(const QString &program, const QStringList &args, const QString &workingDirectory = {},
                             int timeoutMs = 180000)
{
    QProcess p;
    return runProgram(p, program, args, workingDirectory, timeoutMs);
}
