// Makes the README's pictures on a demo shop of its own (400 products, NEWSPAPERS preselected):
// the main window with the count line in its button bar, the find window searching "cafe" with
// two of its products ticked, and the review of what is ticked then.
//   plimsoll_readme_shots <folder>     (writes screenshot-main.png, screenshot-find.png and
//                                       screenshot-review.png, and prints the count line and the
//                                       review's heading)
// The shop is demo/shop.fdb, as the review names it (a path relative to the program's folder).
#include "AdvDialogs.h"
#include "Application.h"
#include "FindWindow.h"
#include "MessageForm.h"
#include "ReviewWindow.h"
#include "ShopMaker.h"
#include "Startup.h"
#include "fmMain.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plimsoll_readme_shots <folder>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);
    // The shop is the demo's, demo/shop.fdb, opened from a folder of its own: the pictures name
    // it so, never by a temporary folder's path.
    QTemporaryDir work;
    qputenv("PLIMSOLL_REGISTRY", work.filePath(QStringLiteral("registry")).toLocal8Bit());
    QDir(work.path()).mkpath(QStringLiteral("demo"));
    QDir::setCurrent(work.path());
    TApplication app(argc, argv);

    shop::ShopRecipe recipe;
    recipe.database = QStringLiteral("demo/shop.fdb");
    recipe.products = 400;
    recipe.preselectNewspapers = true;
    shop::makeShop(recipe);
    shop::RegistrySpec reg;
    reg.localPath = recipe.database;
    reg.serverPath = recipe.database;
    shop::writeRegistry(reg);

    installFontSubstitutes();
    QApplication::setFont(designFont(13));
    applyStyle(QStringLiteral("Carbon"));
    setApplicationTitle(QStringLiteral("Plimsoll 2023"));

    int result = 0;
    {
        TfmMain w;
        w.showMain();
        if (!QTest::qWaitForWindowExposed(&w))
            return 1;
        w.openFindWindow();
        TFindWindow *find = w.findWindow();
        QTest::keyClicks(find->search(), QStringLiteral("cafe"));
        find->toggleRow(0);
        find->toggleRow(2);
        find->list()->setCurrentIndex(find->model()->index(2, TFoundProducts::Product));
        QTest::qWait(200);
        if (!w.grab().save(folder + QStringLiteral("/screenshot-main.png"))
            || !find->grab().save(folder + QStringLiteral("/screenshot-find.png")))
            result = 1;
        find->close();
        w.openReview();
        TReviewWindow *review = w.reviewWindow();
        if (!review || !QTest::qWaitForWindowExposed(review))
            return 1;
        QTest::qWait(200);
        if (!review->grab().save(folder + QStringLiteral("/screenshot-review.png")))
            result = 1;
        // What the pictures say of the shop, for a look without opening them.
        std::printf("%s\n%s\n", qPrintable(w.lbTicked->text()), qPrintable(review->counts()->text()));
    }
    shop::dropDatabase(recipe.database);
    return result;
}
