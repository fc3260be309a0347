// mkshop: makes a sample back-office shop database and points the registry at it.
//   mkshop --database /srv/shops/demo.fdb [--products N] [--departments N] [--seed N]
//          [--registry DIR] [--name NAME] [--server HOST] [--preselect-newspapers] [--force]

#include "ShopMaker.h"

#include "CommandLineStyle.h"
#include "Errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <pwd.h>
#include <unistd.h>

namespace {

// A command line that cannot be carried out as written: exit code 2, nothing done.
class UsageError : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

int positive(const QCommandLineParser &args, const QString &name, int fallback)
{
    if (!args.isSet(name))
        return fallback;
    bool ok = false;
    const int v = args.value(name).toInt(&ok);
    if (!ok || v < 0)
        throw UsageError(QStringLiteral("--%1 needs a whole number, not '%2'").arg(name, args.value(name)));
    return v;
}

// A file the embedded engine made for root cannot be opened by the server's own user.
void handToServer(const QString &path)
{
    if (::geteuid() != 0)
        return;
    if (const passwd *fb = ::getpwnam("firebird")) {
        if (::chown(QFile::encodeName(path).constData(), fb->pw_uid, fb->pw_gid) != 0)
            throw PlimsollError(QStringLiteral("Cannot give %1 to the user firebird").arg(path));
    }
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mkshop"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Makes a sample Norvane back-office shop database."));
    args.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    args.addOption(version);
    args.addOptions({
        {QStringLiteral("database"), QStringLiteral("The database file to create."), QStringLiteral("PATH")},
        {QStringLiteral("products"), QStringLiteral("Number of products (default 400)."), QStringLiteral("N")},
        {QStringLiteral("departments"), QStringLiteral("Number of departments (default 16)."), QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the generated data."), QStringLiteral("N")},
        {QStringLiteral("registry"), QStringLiteral("Registry folder to write the shop's entries into."),
         QStringLiteral("DIR")},
        {QStringLiteral("name"), QStringLiteral("Name of the database entry (default SHOP)."), QStringLiteral("NAME")},
        {QStringLiteral("server"), QStringLiteral("Host of the database server for the entry's ServerPath."),
         QStringLiteral("HOST")},
        {QStringLiteral("preselect-newspapers"), QStringLiteral("Set FORCE_HIERARCHY and WHS_ID to 1.")},
        {QStringLiteral("force"), QStringLiteral("Replace an existing database file.")},
    });
    // Parsed by hand rather than with process(): a command line it cannot use ends with exit
    // code 2 and the reason on standard error, as every program of ours does.
    if (!args.parse(app.arguments())) {
        err << commandLineRefusal(QStringLiteral("mkshop"), parserRefusal(args, app.arguments()));
        return 2;
    }
    if (args.isSet(QStringLiteral("help"))) {
        out << args.helpText();
        return 0;
    }
    if (args.isSet(version)) {
        out << versionText(QStringLiteral("mkshop"));
        return 0;
    }

    try {
        if (!args.positionalArguments().isEmpty())
            throw UsageError(QStringLiteral("unexpected argument '%1'").arg(args.positionalArguments().first()));
        if (!args.isSet(QStringLiteral("database")))
            throw UsageError(QStringLiteral("--database PATH is required"));
        // Every number is checked before anything is made.
        shop::ShopRecipe recipe;
        recipe.products = positive(args, QStringLiteral("products"), recipe.products);
        recipe.departments = positive(args, QStringLiteral("departments"), recipe.departments);
        recipe.seed = quint32(positive(args, QStringLiteral("seed"), int(recipe.seed % 0x7fffffff)));
        const QString path = QFileInfo(args.value(QStringLiteral("database"))).absoluteFilePath();
        if (QFileInfo::exists(path)) {
            if (!args.isSet(QStringLiteral("force")))
                throw PlimsollError(QStringLiteral("%1 exists already (use --force to replace it)").arg(path));
            if (!QFile::remove(path))
                throw PlimsollError(QStringLiteral("Cannot remove %1").arg(path));
        }
        QDir().mkpath(QFileInfo(path).path());

        recipe.database = path;
        recipe.preselectNewspapers = args.isSet(QStringLiteral("preselect-newspapers"));
        const shop::ShopSummary summary = shop::makeShop(recipe);

        const QString host = args.value(QStringLiteral("server"));
        if (!host.isEmpty())
            handToServer(path);

        out << "Created " << path << ": " << summary.departments << " departments, " << summary.subDepartments
            << " sub-departments, " << summary.l3Departments << " level-3 departments, " << summary.products
            << " products, " << summary.vatCodes << " VAT codes in " << summary.fillMilliseconds << " ms\n";

        if (args.isSet(QStringLiteral("registry"))) {
            const QString dir = QFileInfo(args.value(QStringLiteral("registry"))).absoluteFilePath();
            QDir().mkpath(dir);
            qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(dir));
            shop::RegistrySpec reg;
            if (args.isSet(QStringLiteral("name")))
                reg.name = args.value(QStringLiteral("name"));
            reg.localPath = path;
            reg.serverPath = host.isEmpty() ? path : host + u':' + path;
            shop::writeRegistry(reg);
            out << "Registry in " << dir << ": entry " << reg.name << ", ServerPath " << reg.serverPath << "\n";
        }
    } catch (const UsageError &e) {
        err << commandLineRefusal(QStringLiteral("mkshop"), e.message());
        return 2;
    } catch (const PlimsollError &e) {
        err << "mkshop: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
