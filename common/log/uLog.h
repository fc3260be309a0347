#pragma once
// Log files in the folder of logFolder() ("logs" beside the program file, or the user's state
// folder when that cannot be written): the process-wide weekly log gLog and the level-filtered
// writeLog. Logging never interrupts the program.

#include <QString>
#include <QtGlobal>
#include <functional>

class CLog {
public:
    CLog();   // raises EAbort when gLog already exists
    virtual ~CLog();
    // Destroy: refuses (EAbort) for an instance that is not gLog. The owner of gLog calls it.
    static void Destroy(CLog *log);

    // Appends one time-stamped entry to the weekly file; raises EInOutError(3) only when the
    // path is too long to open.
    void logMessage(const QString &text);

private:
    QString getLogFileName(const QString &baseName) const;
};

// The process-wide log object; null before initLog() and after finalLog().
extern CLog *gLog;

// Module initialisation and finalisation of the log (done once by the program's start-up,
// and by test fixtures).
void initLog();
void finalLog();

bool writeLog(const QString &text, qint32 level = 0, const QString &fileName = QString());
// Raises EInOutError when no log folder can be written.
QString getNamedLogFile(const QString &name);

// The site's debug level (a bit mask), read at every filtered write. The start-up hands in how it
// is read (the site settings); until then, and after an empty source, it is 0. A source may
// raise: getDebugLevel passes the error on, writeLog counts the level as 0.
using DebugLevelSource = std::function<qint32()>;
void setDebugLevelSource(DebugLevelSource source);
qint32 getDebugLevel();
bool debugLevelOn(qint32 level);
