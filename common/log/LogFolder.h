#pragma once
// The folder of the program's log files and audit files. An installed program (one below the
// installation prefix, /usr) never writes beside itself: root's files go to /var/log/plimsoll,
// an operator's to $XDG_STATE_HOME/plimsoll/logs (~/.local/state/plimsoll/logs when
// XDG_STATE_HOME is unset or not an absolute path). A program run from elsewhere (a build tree)
// writes to the folder "logs" beside it when it can, to that state folder otherwise. Whether a
// folder can be written is found out by trying it: the folder is created when missing (mode
// 0750), and a file is created in it and removed again. The files are made mode 0640.

#include <QString>
#include <QStringList>

// The folders in the order they are tried, each ending in "/".
QStringList logFolderCandidates();

// The installation prefix the programs were built for ("/usr" in the package), and whether a
// program file lies below it.
QString installPrefix();
bool isInstalledProgram(const QString &exe);

// Tries the candidates now and returns the first that works (ending in "/"). When none works,
// raises EInOutError whose text names every folder tried and why it failed (the system's
// message); nothing is left behind but folders that could be created.
QString chooseLogFolder();

// chooseLogFolder() once per process: the first call decides and later calls return the same
// folder, or raise the same error. Decided again only when the candidates change (the program's
// path or the environment that names the fallback, which only tests change).
QString logFolder();
// Forgets the decision of logFolder(), for tests that change what can be written.
void resetLogFolderForTesting();
