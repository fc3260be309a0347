// A second process for the tests of "one Plimsoll at a time": it holds what it is told to hold
// until its standard input ends (or it is killed), as another copy of the program would.
//   plimsoll_test_holder [--lock-folder DIR] [--run-lock DATABASE] [--attach DATABASE] [--hold SQL]
//   --run-lock   takes the database's run lock (exit 3 when another process has it)
//   --attach     attaches to the database (a copy named plimsoll-undo shows up in the database's
//                monitoring table as a Plimsoll program)
//   --hold       runs an update in a transaction of that attachment: the rows it touches stay
//                locked until the holder ends (the transaction is rolled back)
// Prints "ready" once everything is held; usage errors end with exit 2.
#include "FDConnection.h"
#include "RunLock.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help"))) {
        std::printf(
            "usage: plimsoll_test_holder [--lock-folder DIR] [--run-lock DATABASE] [--attach DATABASE] "
            "[--hold SQL]\n");
        return 0;
    }
    QString lockFolder, runLock, attach, hold;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "plimsoll_test_holder: %s needs a value\n", qPrintable(args[i]));
            return 2;
        }
        const QString &value = args[i + 1];
        if (args[i] == u"--lock-folder")
            lockFolder = value;
        else if (args[i] == u"--run-lock")
            runLock = value;
        else if (args[i] == u"--attach")
            attach = value;
        else if (args[i] == u"--hold")
            hold = value;
        else {
            std::fprintf(stderr, "plimsoll_test_holder: unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (!hold.isEmpty() && attach.isEmpty()) {
        std::fprintf(stderr, "plimsoll_test_holder: --hold needs --attach\n");
        return 2;
    }
    try {
        if (!lockFolder.isEmpty())
            setRunLockFolderForTesting(lockFolder);
        TRunLock lock;
        if (!runLock.isEmpty()) {
            lock = TRunLock::tryTake(runLock);
            if (!lock.held()) {
                std::fprintf(stderr, "plimsoll_test_holder: the run lock is taken\n");
                return 3;
            }
        }
        std::optional<TFDConnection> conx;
        std::optional<TFDQuery> q;
        if (!attach.isEmpty()) {
            conx.emplace();
            conx->setParam(QStringLiteral("Database"), attach);
            conx->setConnected(true);
            if (!hold.isEmpty()) {
                conx->StartTransaction();
                q.emplace(*conx);
                q->setSQL(hold);
                q->ExecSQL();
            }
        }
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        if (conx && conx->InTransaction())
            conx->Rollback();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "plimsoll_test_holder: %s\n", e.what());
        return 1;
    }
    return 0;
}
