// The apply step on its own: vatchange-apply-bench [products] (default 200000).
#include "ApplyBench.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QApplication>

// A median apply time of 0 ms gives exit code 1, and so does any run that measured nothing.
int main(int argc, char **argv)
{
    // This is set before QApplication is made, so Qt takes the offscreen platform and the run
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An argument that is not a whole number becomes 0 products through toInt.
    const int products = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;
    QTemporaryDir folder;
    QTextStream out(stdout);
    const ApplyBenchResult r = runApplyBench(products, folder.path(), out);
    out.flush();
    return r.applyMs > 0 ? 0 : 1;
}
