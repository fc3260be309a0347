// vatchange_sql <database> <select>: prints the first column of the first row (for test scripts).
#include "FDConnection.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    try {
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), QString::fromLocal8Bit(argv[1]));
        conx.setConnected(true);
        TFDQuery q(conx);
        q.setSQL(QString::fromLocal8Bit(argv[2]));
        q.Open();
        std::printf("%s\n", q.Eof() ? "" : q.fieldAsText(0).toUtf8().constData());
        q.Close();
    } catch (const PlimsollError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
