// mkshop: makes a sample back-office shop database and points the registry at it.
//   mkshop --database /srv/shops/demo.fdb [--products N] [--departments N] [--seed N]
//          [--registry DIR] [--name NAME] [--server HOST] [--preselect-newspapers] [--force]

#include "ShopMaker.h"

#include "Errors.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <pwd.h>
#include <unistd.h>

namespace {

// A file the embedded engine made for root cannot be opened by the server's own user.
void handToServer(const QString &path)
{
    // If the caller is not root, a file the engine just made already belongs to the caller, and
    // nothing is changed.
    if (::geteuid() != 0)
        return;
    // With no user named firebird, the owner is left as it is and no error is raised. Only a
    // failed chown raises.
    if (const passwd *fb = ::getpwnam("firebird")) {
        if (::chown(QFile::encodeName(path).constData(), fb->pw_uid, fb->pw_gid) != 0)
            throw PlimsollError(QStringLiteral("Cannot give %1 to the user firebird").arg(path));
    }
}

// The options listed here are the ones main and recipeOf later read by name. An empty placeholder
// marks a flag that takes no value.
ProgramHelp mkshopHelp()
{
    ProgramHelp help;
    help.program = QStringLiteral("mkshop");
    help.usage = {
        QStringLiteral("--database PATH [--products N] [--departments N] [--seed N] [--registry DIR] "
                       "[--name NAME] [--server HOST] [--preselect-newspapers] [--force]")};
    help.description = QStringLiteral(
        "Makes a sample Norvane back-office shop database, and points a registry "
        "folder's settings at it.");
    help.options = {
        {{QStringLiteral("database")}, QStringLiteral("PATH"), QStringLiteral("the database file to create")},
        {{QStringLiteral("products")}, QStringLiteral("N"), QStringLiteral("number of products (default 400)")},
        {{QStringLiteral("departments")}, QStringLiteral("N"), QStringLiteral("number of departments (default 16)")},
        {{QStringLiteral("seed")}, QStringLiteral("N"), QStringLiteral("seed of the generated data")},
        {{QStringLiteral("registry")},
         QStringLiteral("DIR"),
         QStringLiteral("registry folder to write the shop's entries into")},
        {{QStringLiteral("name")}, QStringLiteral("NAME"), QStringLiteral("name of the database entry (default SHOP)")},
        {{QStringLiteral("server")},
         QStringLiteral("HOST"),
         QStringLiteral("host of the database server for the entry's ServerPath")},
        {{QStringLiteral("preselect-newspapers")}, QString(), QStringLiteral("set FORCE_HIERARCHY and WHS_ID to 1")},
        {{QStringLiteral("force")}, QString(), QStringLiteral("replace an existing database file")},
    };
    return help;
}

// The recipe of the command line; every number is checked before anything is made. Raises
// ECommandLineRefused.
shop::ShopRecipe recipeOf(const TProgramCommandLine &line)
{
    // Any positional word is refused before anything is created.
    if (!line.positional().isEmpty())
        throw ECommandLineRefused(QStringLiteral("unexpected argument '%1'").arg(line.positional().first()));
    if (!line.isSet(QStringLiteral("database")))
        throw ECommandLineRefused(QStringLiteral("--database PATH is required"));
    shop::ShopRecipe recipe;
    // Zero is allowed for both counts, and a missing option keeps the recipe's default.
    recipe.products = line.wholeNumber(QStringLiteral("products"), 0, 100000000, recipe.products);
    recipe.departments = line.wholeNumber(QStringLiteral("departments"), 0, 100000, recipe.departments);
    // The default seed 20221231 is below 0x7fffffff, so the modulo leaves it unchanged and it fits
    // the int that wholeNumber takes.
    recipe.seed = quint32(line.wholeNumber(QStringLiteral("seed"), 0, 0x7fffffff, int(recipe.seed % 0x7fffffff)));
    // Made absolute so the database, the chown and the registry entries all use the same full
    // path. For example, "shop.fdb" becomes "<current folder>/shop.fdb".
    recipe.database = QFileInfo(line.value(QStringLiteral("database"))).absoluteFilePath();
    recipe.preselectNewspapers = line.isSet(QStringLiteral("preselect-newspapers"));
    return recipe;
}

// The shop's entry in the registry folder the command line names.
void writeShopRegistry(const TProgramCommandLine &line, const QString &path, const QString &host, QTextStream &out)
{
    const QString dir = QFileInfo(line.value(QStringLiteral("registry"))).absoluteFilePath();
    openFolderForWriting(dir, true, 0755);
    // writeRegistry finds its folder through PLIMSOLL_REGISTRY, so the variable must be set before
    // the call below.
    qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(dir));
    shop::RegistrySpec reg;
    if (line.isSet(QStringLiteral("name")))
        reg.name = line.value(QStringLiteral("name"));
    reg.localPath = path;
    // With --server db1 and the path /srv/shops/demo.fdb, ServerPath becomes
    // "db1:/srv/shops/demo.fdb". Without --server, it equals the local path.
    reg.serverPath = host.isEmpty() ? path : host + u':' + path;
    shop::writeRegistry(reg);
    out << "Registry in " << dir << ": entry " << reg.name << ", ServerPath " << reg.serverPath << "\n";
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mkshop"));
    QTextStream out(stdout);
    TProgramCommandLine line(mkshopHelp());
    // When parse gives an exit code, the program ends with it before anything is made.
    if (const std::optional<int> code = line.parse(app.arguments()))
        return *code;
    try {
        shop::ShopRecipe recipe = recipeOf(line);
        const QString &path = recipe.database;
        // An existing file is refused unless --force is given. With --force it is removed before
        // the new database is made.
        if (QFileInfo::exists(path)) {
            if (!line.isSet(QStringLiteral("force")))
                throw PlimsollError(QStringLiteral("%1 exists already (use --force to replace it)").arg(path));
            if (!removeFile(path))
                throw PlimsollError(QStringLiteral("Cannot remove %1").arg(path));
        }
        // The database's folder is created with mode 0755 before makeShop needs it.
        openFolderForWriting(QFileInfo(path).path(), true, 0755);
        const shop::ShopSummary summary = shop::makeShop(recipe);
        const QString host = line.value(QStringLiteral("server"));
        // The owner is changed only when a server will open the file, and only after makeShop has
        // created it.
        if (!host.isEmpty())
            handToServer(path);
        out << "Created " << path << ": " << summary.departments << " departments, " << summary.subDepartments
            << " sub-departments, " << summary.l3Departments << " level-3 departments, " << summary.products
            << " products, " << summary.vatCodes << " VAT codes in " << summary.fillMilliseconds << " ms\n";
        // The registry is written only after the database exists.
        if (line.isSet(QStringLiteral("registry")))
            writeShopRegistry(line, path, host, out);
    } catch (const ECommandLineRefused &e) {
        // A refused command line is reported through the parser's own refusal, which gives the
        // exit code.
        return line.refuse(e.message());
    } catch (const PlimsollError &e) {
        // Any other failure prints one line to stderr and exits with 1.
        QTextStream(stderr) << "mkshop: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
