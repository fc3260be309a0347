/*
 * Times one start of the program as a process of its own and sets up the registry folder that
 * start reads. writeStartRegistry points PLIMSOLL_REGISTRY at the folder only while the registry
 * is written, then puts the variable back as it was. runStartOnce hands the folder to the child
 * through its environment, waits for it to end, and then reads the one-line ready report the child
 * left in a scratch folder.
 */
#include "StartBench.h"

#include "Errors.h"
#include "InputFile.h"
#include "ShopMaker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <stdexcept>

namespace {

std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toStdString());
}

qint64 monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}   // namespace

void writeStartRegistry(const QString &folder, const QString &database)
{
    QDir().mkpath(folder);
    // Both the old value and whether it was set are kept, so a variable that was unset goes back
    // to unset rather than to empty.
    const QByteArray before = qgetenv("PLIMSOLL_REGISTRY");
    const bool hadBefore = qEnvironmentVariableIsSet("PLIMSOLL_REGISTRY");
    qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(folder));
    try {
        shop::RegistrySpec reg;
        reg.localPath = database;
        reg.serverPath = database;   // the embedded engine
        shop::writeRegistry(reg);
    } catch (...) {
        // Restored before the rethrow, so a failed write leaves the environment as it found it.
        hadBefore ? qputenv("PLIMSOLL_REGISTRY", before) : qunsetenv("PLIMSOLL_REGISTRY");
        throw;
    }
    hadBefore ? qputenv("PLIMSOLL_REGISTRY", before) : qunsetenv("PLIMSOLL_REGISTRY");
}

StartRun runStartOnce(const QString &program, const QString &registryFolder, int timeoutMs)
{
    // The scratch folder and the ready file inside it are removed when this function returns.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw failure(QStringLiteral("cannot make a temporary folder: ") + scratch.errorString());
    const QString readyFile = scratch.filePath(QStringLiteral("ready"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PLIMSOLL_REGISTRY"), registryFolder);
    env.insert(QStringLiteral("PLIMSOLL_READY_FILE"), readyFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess plimsoll;
    plimsoll.setProcessEnvironment(env);
    plimsoll.setProcessChannelMode(QProcess::MergedChannels);
    // Taken before start() and on the steady clock, so the time includes launching the process;
    // the report's microseconds are subtracted from it.
    const qint64 started = monotonicMicroseconds();
    plimsoll.start(program, {});
    if (!plimsoll.waitForStarted(timeoutMs))
        throw failure(QStringLiteral("%1 did not start: %2").arg(program, plimsoll.errorString()));
    if (!plimsoll.waitForFinished(timeoutMs)) {
        plimsoll.kill();
        // After the kill, waiting reaps the process before its output is read for the message.
        plimsoll.waitForFinished(10000);
        throw failure(QStringLiteral("%1 was not ready within %2 s (a message waiting for an answer?)\n%3")
                          .arg(program)
                          .arg(timeoutMs / 1000)
                          .arg(QString::fromLocal8Bit(plimsoll.readAll())));
    }
    const QString output = QString::fromLocal8Bit(plimsoll.readAll());
    if (plimsoll.exitStatus() != QProcess::NormalExit || plimsoll.exitCode() != 0)
        throw failure(
            QStringLiteral("%1 ended with exit code %2\n%3").arg(program).arg(plimsoll.exitCode()).arg(output));

    QByteArray ready;
    try {
        ready = readPlainFile(readyFile, QStringLiteral("The ready report"), 4096, false).bytes;
    } catch (const PlimsollError &e) {
        throw failure(QStringLiteral("%1 ended without its ready report (%2)\n%3").arg(program, e.message(), output));
    }
    // Expected as "ready <us> <kb> <rows>"; started 4200000 and "ready 5000000 81234 312" give
    // startMs 800.0.
    const QStringList fields = QString::fromUtf8(ready).trimmed().split(u' ');
    bool okTime = false, okPeak = false, okRows = false;
    StartRun run;
    const qint64 readyUs = fields.value(1).toLongLong(&okTime);
    run.peakKb = fields.value(2).toLongLong(&okPeak);
    run.rows = fields.value(3).toInt(&okRows);
    // A missing field reads as empty and fails its conversion; the size check rejects extra
    // fields.
    if (fields.size() != 4 || fields[0] != QLatin1String("ready") || !okTime || !okPeak || !okRows)
        throw failure(
            QStringLiteral("%1 wrote a ready report that cannot be read: %2").arg(program, fields.join(u' ')));
    run.startMs = double(readyUs - started) / 1000.0;
    return run;
}
