// The files of plimsoll-apply, tried as another user of the machine and a busy back office
// would: inputs that someone else could have changed or swapped, a review row or a report named
// over a file of ours or over the shop's own database, a resumed report that does not say which
// selection it was made for, texts that a spreadsheet would run. The cases that need another
// user's files give them to the user nobody when the test runs as root.
#include "ApplyFixture.h"
#include "Csv.h"
#include "VatWork.h"

#include <QRegularExpression>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

using namespace applytest;

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

uid_t nobody()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

class ApplyFiles : public ApplyProgram {
protected:
    ApplyFiles()
    {
        SavedSelection news;
        news.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        selection = writeSelection(QStringLiteral("news.json"), news);
    }
    QString selection;
};

// How an input is spoiled, and the reason the refusal gives.
struct SpoiledCase {
    const char *name;
    const char *input;   // "selection", "shops", "resume"
    const char *how;     // "writable", "folder", "link", "pipe", "theirs"
    const char *reason;
    friend void PrintTo(const SpoiledCase &c, std::ostream *os) { *os << c.name; }
};

class SpoiledInput : public ApplyFiles, public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledInput, IsRefusedBeforeAnyShopIsContacted)
{
    const SpoiledCase &c = GetParam();
    if (QByteArray(c.how) == "theirs" && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    const TestShop shop = makeTestShop(false, 60, 6, 301);
    const QString before = dump(shop.database());
    // The input in a folder of its own, as the attack needs it.
    const QString inputs = folder.filePath(QStringLiteral("inputs"));
    QDir().mkpath(inputs);
    ::chmod(QFile::encodeName(inputs).constData(), QByteArray(c.how) == "folder" ? 0777 : 0700);
    const QString file = inputs + QStringLiteral("/input");
    const QByteArray bytes = QByteArray(c.input) == "selection" ? contentsOf(selection)
        : QByteArray(c.input) == "shops"                        ? shop.database().toUtf8() + '\n'
                                                                : QByteArray(TApplyReport::kHeader) + '\n';
    const QString how = QString::fromLatin1(c.how);
    if (how == QLatin1String("pipe")) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (how == QLatin1String("link")) {
        const QString real = inputs + QStringLiteral("/real");
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(file).constData()), 0);
    } else {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(file).constData(), how == QLatin1String("writable") ? 0666 : 0600);
        if (how == QLatin1String("theirs")) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody(), gid_t(-1)), 0);
        }
    }
    QStringList args{QStringLiteral("--selection"), QByteArray(c.input) == "selection" ? file : selection};
    if (QByteArray(c.input) == "shops")
        args << QStringLiteral("--shops") << file;
    else
        args << shop.database();
    if (QByteArray(c.input) == "resume")
        args << QStringLiteral("--resume") << file;

    const ProgramRun r = run(args, 60000);
    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral(" is not used: ")) && r.err.contains(QString::fromUtf8(c.reason)))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(dump(shop.database()), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SpoiledInput,
    ::testing::Values(
        SpoiledCase{"SelectionEveryoneMayWrite", "selection", "writable", "can be written by every user"},
        SpoiledCase{"SelectionInAFolderOthersMayWrite", "selection", "folder", "can be written by every user"},
        SpoiledCase{"SelectionThroughALink", "selection", "link", "is a symbolic link"},
        // A pipe could answer the check one selection and the run another.
        SpoiledCase{"SelectionFromAPipe", "selection", "pipe", "is not a regular file"},
        SpoiledCase{"SelectionOfAnotherUser", "selection", "theirs", "belongs to nobody"},
        SpoiledCase{"ShopsFileEveryoneMayWrite", "shops", "writable", "can be written by every user"},
        SpoiledCase{"ShopsFileOfAnotherUser", "shops", "theirs", "belongs to nobody"},
        SpoiledCase{"ResumedReportEveryoneMayWrite", "resume", "writable", "can be written by every user"},
        SpoiledCase{"ResumedReportThroughALink", "resume", "link", "is a symbolic link"}),
    [](const auto &info) { return std::string(info.param.name); });

// A report named over the shop's own database (by its path, or by the path its server opens)
// would replace the shop with a CSV file: refused before the shop is opened.
TEST_F(ApplyFiles, AReportOverTheShopsDatabaseIsRefusedBeforeTheShopIsOpened)
{
    for (const bool viaServer : {false, true}) {
        if (viaServer && qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
            continue;
        const TestShop shop = makeTestShop(viaServer, 60, 6, 302);
        const QString file = shop.folder() + QStringLiteral("/shop.fdb");
        const QByteArray before = contentsOf(file);
        for (const QString &option : {QStringLiteral("--report"), QStringLiteral("--report-json")}) {
            const ProgramRun r = run(
                {QStringLiteral("--selection"), selection, QStringLiteral("--dry-run"), shop.database(), option, file});
            EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("the report %1 would replace the database %2, which this run "
                                                      "opens")
                                           .arg(file, shop.database())))
                << r.err.toStdString();
            EXPECT_EQ(contentsOf(file), before);
        }
    }
}

TEST_F(ApplyFiles, AShopsFileThatHoldsAPasswordIsRefusedWithoutShowingIt)
{
    const TestShop shop = makeTestShop(false, 60, 6, 303);
    const QString shops =
        writeFile(QStringLiteral("shops.txt"), shop.database().toUtf8() + "\nhost:/srv/x.fdb password=hunter2\n");
    ::chmod(QFile::encodeName(shops).constData(), 0600);
    const ProgramRun r = run({QStringLiteral("--selection"), selection, QStringLiteral("--shops"), shops});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("line 2 of the shops file %1 holds a password").arg(shops)))
        << r.err.toStdString();
    EXPECT_FALSE((r.out + r.err + logText()).contains(QStringLiteral("hunter2")));
}

// The review rows of a dry run: a link planted where a shop's file goes is replaced, never
// written through; a folder that is missing is made, readable by its owner and group alone.
TEST_F(ApplyFiles, ReviewRowsNeverGoThroughALinkAndTheirFolderIsMade)
{
    const TestShop shop = makeTestShop(false, 60, 6, 304);
    const QString rows = folder.filePath(QStringLiteral("rows/night"));
    const ProgramRun first = run({QStringLiteral("--selection"), selection, QStringLiteral("--dry-run"),
                                  QStringLiteral("--rows"), rows, shop.database()});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(rows).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0750));
    const QStringList files = QDir(rows).entryList({QStringLiteral("*.csv")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);

    const QString victim = writeFile(QStringLiteral("victim"), "root's own file");
    const QString planted = rows + u'/' + files.first();
    QFile::remove(planted);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    const ProgramRun second = run({QStringLiteral("--selection"), selection, QStringLiteral("--dry-run"),
                                   QStringLiteral("--rows"), rows, shop.database()});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(contentsOf(victim), QByteArray("root's own file"));
    EXPECT_FALSE(QFileInfo(planted).isSymLink());
    EXPECT_TRUE(contentsOf(planted).startsWith("table,key,description"));
}

// A report resumed only when it says, in every row, which selection it was made for.
TEST_F(ApplyFiles, AResumedReportThatDoesNotNameItsSelectionIsRefused)
{
    const TestShop shop = makeTestShop(false, 60, 6, 305);
    const QString report = folder.filePath(QStringLiteral("first.csv"));
    ASSERT_EQ(
        run({QStringLiteral("--selection"), selection, QStringLiteral("--report"), report, shop.database()}).exitCode,
        0);
    const QList<QStringList> records = csvRecords(QString::fromUtf8(contentsOf(report)));
    ASSERT_EQ(records.size(), 2);
    const qsizetype sha = records[0].indexOf(QStringLiteral("selection_sha256"));
    ASSERT_GE(sha, 0);
    const auto line = [](const QStringList &fields) { return fields.join(u',') + u'\n'; };
    const auto without = [&](QStringList fields) {
        fields.removeAt(sha);
        return fields;
    };
    QStringList blank = records[1];
    blank[sha].clear();
    const struct {
        const char *name;
        QString text;
        const char *says;
    } cases[] = {
        {"blank hash", line(records[0]) + line(blank), "names no selection in line 2"},
        {"no hash column", line(without(records[0])) + line(without(records[1])), "it has no selection_sha256 column"},
        {"damaged", line(records[0]) + line(records[1]).left(20) + QStringLiteral(",\"never closed\n"), "is damaged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString spoiled = writeFile(QStringLiteral("spoiled.csv"), c.text.toUtf8());
        ::chmod(QFile::encodeName(spoiled).constData(), 0600);
        const ProgramRun r = run({QStringLiteral("--selection"), selection, QStringLiteral("--resume"), spoiled,
                                  QStringLiteral("--dry-run"), shop.database()});
        EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says))) << r.err.toStdString();
    }
}

// What a spreadsheet would run as a formula is written as a text in every CSV file people open,
// and read back exactly.
TEST_F(ApplyFiles, FormulasInTheShopsTextsStayTextsInEveryCsvFile)
{
    const TestShop shop = makeTestShop(false, 60, 6, 306);
    const QString sid = scalar(shop.database(), QStringLiteral("select min(SID) from TBL_PRODUCTS where DEPT_ID = 3"));
    const QString formula = QStringLiteral("=HYPERLINK(\"http://x.example/\",\"click\")");
    {
        TFDConnection conx;
        connect(conx, shop.database());
        TFDQuery q(conx);
        q.setSQL(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = :D where SID = :S"));
        q.setParamText(0, formula);
        q.setParamInt(1, sid.toInt());
        q.ExecSQL();
    }
    const QString rows = folder.filePath(QStringLiteral("rows"));
    ASSERT_EQ(run({QStringLiteral("--selection"), selection, QStringLiteral("--dry-run"), QStringLiteral("--rows"),
                   rows, shop.database()})
                  .exitCode,
              0);
    const QStringList files = QDir(rows).entryList({QStringLiteral("*.csv")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString text = QString::fromUtf8(contentsOf(rows + u'/' + files.first()));
    EXPECT_FALSE(text.contains(QStringLiteral(",=HYPERLINK"))) << text.toStdString();
    bool found = false;
    for (const QStringList &record : csvRecords(text))
        if (record.value(0) == QLatin1String("TBL_PRODUCTS") && record.value(1) == sid) {
            found = true;
            EXPECT_TRUE(record.value(2).startsWith(QStringLiteral("'="))) << record.value(2).toStdString();
            EXPECT_EQ(csvTextValue(record.value(2)), formula);
        }
    EXPECT_TRUE(found);
}

// A trigger that someone switched off by hand, with no note of a run of Plimsoll's, is named: by
// a dry run, by a shop that is up to date, and by the change that switches it on again.
TEST_F(ApplyFiles, ATriggerOffWithoutANoteOfOursIsNamed)
{
    const TestShop shop = makeTestShop(false, 60, 6, 307);
    const auto switchOff = [&] {
        TFDConnection conx;
        connect(conx, shop.database());
        TFDQuery q(conx);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
    };
    switchOff();
    const ProgramRun dry =
        run({QStringLiteral("--selection"), selection, QStringLiteral("--dry-run"), shop.database()});
    EXPECT_EQ(dry.exitCode, 0);
    EXPECT_TRUE(dry.out.contains(QStringLiteral("TAU_DEPT is off, and no run of Plimsoll left it so")))
        << dry.out.toStdString();
    EXPECT_FALSE(triggerActive(shop.database())) << "a dry run switched the trigger on";

    const ProgramRun change = run({QStringLiteral("--selection"), selection, shop.database()});
    EXPECT_EQ(change.exitCode, 0) << change.err.toStdString();
    EXPECT_TRUE(change.out.contains(QStringLiteral("TAU_DEPT was found off, and no run of Plimsoll left it so")))
        << change.out.toStdString();
    EXPECT_TRUE(triggerActive(shop.database()));

    switchOff();
    const ProgramRun again = run({QStringLiteral("--selection"), selection, shop.database()});
    EXPECT_TRUE(again.out.contains(shop.database() + QStringLiteral(": up-to-date: "))) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("no run of Plimsoll left it so"))) << again.out.toStdString();
}

// A target found by its type and a day must be valid on the day of the run too, as a target named
// by its id must.
TEST_F(ApplyFiles, ATargetFoundByTypeAndDayThatHasEndedIsRefused)
{
    const TestShop shop = makeTestShop(false, 60, 6, 308);
    SavedSelection recipe;
    recipe.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    // Type 2 on 30 Dec 2022: the old zero code, valid until that day.
    recipe.target = VatTargetRecipe::byType(2, QDate(2022, 12, 30));
    const QString file = writeSelection(QStringLiteral("old-zero.json"), recipe);
    const QString before = dump(shop.database());
    const ProgramRun r = run({QStringLiteral("--selection"), file, shop.database()});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral(": refused: the VAT code %1 of type 2 valid on 2022-12-30 is valid from "
                                              "2000-01-01 to 2022-12-30, not on ")
                                   .arg(shop::kOldZeroVat)))
        << r.out.toStdString();
    EXPECT_EQ(dump(shop.database()), before);
}

}   // namespace
