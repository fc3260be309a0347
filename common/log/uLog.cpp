#include "uLog.h"

#include "Clock.h"
#include "Errors.h"
#include "LogFolder.h"
#include "OutputFile.h"
#include "uUtils.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <QLocale>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

CLog *gLog = nullptr;

namespace {

// Entries may come from more than one thread (a VAT change runs on a thread of its own): one at a
// time, so that lines never interleave.
std::recursive_mutex &logMutex()
{
    static std::recursive_mutex m;
    return m;
}

// The longest path the log opens; a longer one counts as "path not found" (code 3).
constexpr qsizetype kMaxLogPath = 259;

QString twoDigits(int value)
{
    return padLeft(QString::number(value), 2, QLatin1Char('0'));
}

// The time separator of the user's locale: what stands between hours and minutes in its
// time format ("HH:mm" gives ":", "H.mm" gives ".").
QString timeSeparator()
{
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format.at(i) != QLatin1Char('h') && format.at(i) != QLatin1Char('H'))
        ++i;
    while (i < format.size() && (format.at(i) == QLatin1Char('h') || format.at(i) == QLatin1Char('H')))
        ++i;
    QString separator;
    for (; i < format.size() && format.at(i) != QLatin1Char('m'); ++i) {
        if (format.at(i) != QLatin1Char('\''))
            separator.append(format.at(i));
    }
    if (separator.isEmpty() || i >= format.size())
        return QStringLiteral(":");
    return separator;
}

// "yy-mm-dd hh:nn:ss" with the locale's time separator.
QString weeklyStamp(const QDateTime &now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    const QString sep = timeSeparator();
    return twoDigits(d.year() % 100) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day())
        + QLatin1Char(' ') + twoDigits(t.hour()) + sep + twoDigits(t.minute()) + sep + twoDigits(t.second());
}

// "yymmdd hhnnss".
QString namedStamp(const QDateTime &now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    return twoDigits(d.year() % 100) + twoDigits(d.month()) + twoDigits(d.day()) + QLatin1Char(' ')
        + twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second());
}

// The path without the extension of its last component.
QString withoutExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.left(dot) : path;
}

// Opens a log file for appending, creating it when missing: readable by its owner and group
// alone (it names the shop's rows), and never through a link someone put in its place.
bool openLogForAppend(QFile &file)
{
    try {
        TFd fd = ::openForAppend(file.fileName(), 0640, QStringLiteral("The log"));
        if (!file.open(fd.get(), QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
            return false;
        fd.release();
        return true;
    } catch (const EInOutError &) {
        return false;
    }
}

}   // namespace

CLog::CLog()
{
    // The week's file is made at once, so that it is there even if nothing is ever logged.
    try {
        const QString name = getLogFileName(QString());
        if (name.size() <= kMaxLogPath && !QFileInfo::exists(name)) {
            QFile file(name);
            if (openLogForAppend(file))
                file.close();
        }
    } catch (const PlimsollError &) {
        // Creating the empty file is a courtesy; failing at it is not an error.
    }
    if (gLog)
        throw EAbort();
    gLog = this;
}

CLog::~CLog()
{
    // Never leave gLog pointing at a destroyed log.
    if (gLog == this)
        gLog = nullptr;
}

void CLog::Destroy(CLog *log)
{
    if (!log)
        return;
    if (log != gLog)
        throw EAbort();
    delete log;
}

QString CLog::getLogFileName(const QString &baseName) const
{
    int year = 0;
    const int week = Now().date().weekNumber(&year);
    const QString base = baseName.isEmpty() ? exeFileName() : baseName;
    return folderPath(logFolder(), true) + withoutExtension(QFileInfo(base).fileName()) + QLatin1Char('_')
        + padLeft(QString::number(year), 4, QLatin1Char('0')) + QLatin1Char('_')
        + padLeft(QString::number(week), 2, QLatin1Char('0')) + QStringLiteral(".log");
}

void CLog::logMessage(const QString &text)
{
    const std::lock_guard lock(logMutex());
    QString name;
    try {
        name = getLogFileName(QString());
    } catch (const EInOutError &) {
        return;   // no folder can be written: the entry is lost
    }
    if (name.size() > kMaxLogPath)
        throw EInOutError(QStringLiteral("Path not found"), 3);

    QFile file(name);
    if (!openLogForAppend(file))
        return;   // the entry is lost; logging never stops the program
    QString message = text;
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\r\n") + QString(18, QLatin1Char(' ')));
    const QString line = weeklyStamp(Now()) + QLatin1Char(' ') + trimControls(message) + QStringLiteral("\r\n");
    file.write(line.toUtf8());
    file.flush();
    file.close();
}

void initLog()
{
    if (!gLog)
        new CLog();   // registers itself as gLog
}

void finalLog()
{
    CLog::Destroy(gLog);
    gLog = nullptr;
}

bool writeLog(const QString &text, qint32 level, const QString &fileName)
{
    const std::lock_guard lock(logMutex());
    if (!gLog)
        return true;

    // The level is read at every call; a setting that cannot be read counts as level 0.
    qint32 debugLevel = 0;
    try {
        debugLevel = getDebugLevel();
    } catch (const PlimsollError &) {
        debugLevel = 0;
    }
    if (level != 0 && (level & debugLevel) != level)
        return true;

    if (fileName.isEmpty()) {
        try {
            gLog->logMessage(text);
        } catch (const PlimsollError &) {
            return false;
        }
        return true;
    }

    QString path;
    try {
        path = getNamedLogFile(fileName);
    } catch (const PlimsollError &) {
        return false;
    }
    if (path.size() > kMaxLogPath)
        return false;

    QFile file(path);
    if (!openLogForAppend(file))
        return false;   // closing a file that never opened is the reported error
    const QString stamp = namedStamp(Now());
    const QString entry = text.contains(QLatin1Char('\r')) ? stamp + QStringLiteral(": \r\n") + text
                                                           : stamp + QStringLiteral(": ") + text;
    file.write((entry + QStringLiteral("\r\n")).toUtf8());   // a failed write is swallowed
    const bool flushed = file.flush();
    file.close();
    return flushed;
}

QString getNamedLogFile(const QString &name)
{
    const QString exe = exeFileName();
    QString result = name.isEmpty() ? QFileInfo(exe).fileName() : name;
    result = folderPath(logFolder(), true) + result;
    if (!name.contains(QLatin1Char('_'))) {
        const QDate today = Now().date();
        result = withoutExtension(result) + QLatin1Char('_')
            + padLeft(QString::number(today.year()), 4, QLatin1Char('0')) + QLatin1Char('_')
            + padLeft(QString::number(today.weekNumber()), 2, QLatin1Char('0')) + QStringLiteral(".log");
    }
    return result;
}

namespace {

DebugLevelSource &debugLevelSource()
{
    static DebugLevelSource source;
    return source;
}

}   // namespace

void setDebugLevelSource(DebugLevelSource source)
{
    debugLevelSource() = std::move(source);
}

qint32 getDebugLevel()
{
    const DebugLevelSource &source = debugLevelSource();
    return source ? source() : 0;
}

bool debugLevelOn(qint32 level)
{
    return (level & getDebugLevel()) == level;
}
