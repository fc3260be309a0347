#include "Startup.h"

#include "AdvDialogs.h"
#include "Application.h"
#include "Com.h"
#include "EndWithMainWindow.h"
#include "Glyphs.h"
#include "GraphicalSession.h"
#include "MessageForm.h"
#include "ReadyFile.h"
#include "TerminationSignals.h"
#include "fmMain.h"
#include "uLocations.h"
#include "uLog.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <memory>

namespace {

// The program's modules, started in this order and ended in the reverse one: the file
// locations (the back-office program's folder), COM for this thread, the log. A module that
// fails to start leaves those before it to be ended.
// (The utilities' separator stack needs no start: it begins empty.)
struct LocationsModule {
    LocationsModule() { initLocations(); }
    ~LocationsModule() { finalLocations(); }
};
struct ComModule {
    ComModule() { CoInitialize(nullptr); }
    ~ComModule() { CoUninitialize(); }
};
struct LogModule {
    LogModule()
    {
        setDebugLevelSource(siteDebugLevel);
        initLog();
    }
    ~LogModule()
    {
        finalLog();
        setDebugLevelSource({});
    }
};
struct ProgramModules {
    LocationsModule locations;
    ComModule com;
    LogModule log;
};

}   // namespace

// The resources of a static library are registered by hand (outside any namespace).
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

bool applyStyle(const QString &name)
{
    initAppResources();
    QFile file(QStringLiteral(":/styles/%1.qss").arg(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ShowError(QStringLiteral("Style '%1' not found.").arg(name));
        return false;
    }
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

bool loadApplicationIcon()
{
    const QString path = QFileInfo(exeFileName()).absolutePath() + QStringLiteral("/Res/NV32.ico");
    if (QFileInfo::exists(path)) {
        const QIcon icon(path);
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            QApplication::setWindowIcon(icon);
            return true;
        }
    }
    QApplication::setWindowIcon(builtInIcon());
    return false;
}

int runPlimsoll(int argc, char **argv)
{
    // Before any thread exists, so that every thread inherits the block (TerminationSignals.h).
    blockTerminationSignals();
    // The toolkit comes first here: files, fonts and icons need the application object. A session
    // without a display ends the program here (GraphicalSession.h).
    auto sessionCheck = std::make_unique<TGraphicalSessionCheck>("plimsoll");
    TApplication app(argc, argv);
    sessionCheck.reset();
    QApplication::setApplicationName(QStringLiteral("plimsoll"));
    // Every box has the program's title, those of the modules' start included.
    setApplicationTitle(QStringLiteral("Plimsoll 2023"));

    std::unique_ptr<ProgramModules> modules;
    try {
        modules = std::make_unique<ProgramModules>();
    } catch (...) {
        // A module that cannot start ends the program, as it would before any window.
        TApplication::showException(std::current_exception());
        return 1;
    }
    loadApplicationIcon();

    installFontSubstitutes();
    QApplication::setFont(designFont(13));
    applyStyle(QStringLiteral("Carbon"));

    int exitCode = 0;
    QApplication::setQuitOnLastWindowClosed(false);
    {
        TfmMain mainWindow;
        TEndWithMainWindow quitter(&mainWindow);
        // SIGTERM and SIGINT end the program as "Close" does; also while it loads.
        TTerminationSignals terminations;
        QObject::connect(&terminations, &TTerminationSignals::received, &mainWindow, [&mainWindow](int signal) {
            mainWindow.requestEnd(TTerminationSignals::nameOf(signal) + QStringLiteral(" received"));
        });
        if (mainWindow.showMain()) {
            quitter.arm();
            reportReadyWhenShown(mainWindow);   // PLIMSOLL_READY_FILE (plimsoll-bench)
            exitCode = app.exec();
        } else {
            exitCode = mainWindow.exitCode();   // the start refused, or the program asked to end
        }
    }   // FormDestroy; the connection closes and commits what is still open
    modules.reset();
    return exitCode;
}
