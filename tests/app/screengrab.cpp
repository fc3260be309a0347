// Saves the X screen (or a part of it) as a PNG: screengrab <file.png> [x y width height].
// Used by the Xvfb test to keep pictures of the windows as build artefacts.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 6) {
        std::fprintf(stderr, "usage: screengrab <file.png> [x y width height]\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screengrab: no screen\n");
        return 1;
    }
    QPixmap picture = args.size() == 6
        ? screen->grabWindow(0, args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt())
        : screen->grabWindow(0);
    if (picture.isNull() || !picture.save(args[1], "PNG")) {
        std::fprintf(stderr, "screengrab: cannot save %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
