// A second process for the tests of "one Plimsoll at a time": it holds what it is told to hold
// until its standard input ends (or it is killed), as another copy of the program would.
//   plimsoll_test_holder [--lock-folder DIR] [--run-lock DATABASE] [--attach DATABASE]
//                        [--lock-product SID]
//   --run-lock      takes the database's run lock (exit 3 when another process has it)
//   --attach        attaches to the database (a copy named plimsoll-undo shows up in the
//                   database's monitoring table as a Plimsoll program)
//   --lock-product  in a transaction of that attachment, updates the product's row (holding it)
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
            "[--lock-product SID]\n");
        return 0;
    }
    QString lockFolder, runLock, attach;
    int product = 0;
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
        else if (args[i] == u"--lock-product")
            product = value.toInt();
        else {
            std::fprintf(stderr, "plimsoll_test_holder: unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (product && attach.isEmpty()) {
        std::fprintf(stderr, "plimsoll_test_holder: --lock-product needs --attach\n");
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
            if (product) {
                conx->StartTransaction();
                q.emplace(*conx);
                q->setSQL(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = DESCRIPTION where SID = :SID"));
                q->setParamInt(0, product);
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
