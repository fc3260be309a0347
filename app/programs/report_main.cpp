// plimsoll-report: the page of a roll-out, made from the reports of plimsoll-apply --report-json
// (RolloutReportPage.h), and its shops as JUnit XML (RolloutJUnit.h). Qt Core only.
#include "CommandLineStyle.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"
#include "RolloutJUnit.h"
#include "RolloutNextStep.h"
#include "RolloutReportInput.h"
#include "RolloutReportPage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace {

// Used for the application name, the help, the version text of the page and the prefix of error
// messages.
const char *const kProgram = "plimsoll-report";

ProgramHelp reportHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    help.usage = {QStringLiteral("[-o FILE.html] [--junit FILE.xml] [--allow-mixed] REPORT.json...")};
    help.description = QStringLiteral(
        "Makes the page of a roll-out from the reports of plimsoll-apply --report-json (of a desk, of a scheduled "
        "run, or gathered from a chain): one HTML file with everything inside it, which asks for nothing outside "
        "it. It shows the selection and the target code, the planned moment, the totals by outcome (and by group), "
        "the shops that need action with the command of their next step, a timeline of the shops against the "
        "planned moment and not_after, what changed per table and per VAT code, and every shop in a table to sort "
        "and filter.\n\n"
        "REPORT.json is a report of plimsoll-apply; several reports of one selection (a run and its --resume run) "
        "show each shop as the newest report left it.");
    help.options = {
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("FILE.html"),
         QStringLiteral("write the page to FILE (default: standard output)")},
        {{QStringLiteral("junit")},
         QStringLiteral("FILE.xml"),
         QStringLiteral("also write one JUnit test case per shop (a failure for each shop that needs action)")},
        {{QStringLiteral("allow-mixed")},
         QString(),
         QStringLiteral("put reports of different selections on one page, each on its own")},
    };
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 the page was written and no shop needs action.\n\n"
                                     "1 it was written and some shop needs action.\n\n"
                                     "2 a bad command line, a damaged or foreign report, reports of different "
                                     "selections without --allow-mixed, or a file that cannot be written (nothing "
                                     "is written then).")}};
    return help;
}

// Writes in the local 8-bit encoding and flushes at once, so a message is not held in the buffer
// when the program ends.
void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// Whether two names are one file (also through a link); a file that does not exist yet is none of
// the inputs.
bool sameFile(const QString &a, const QString &b)
{
    // canonicalFilePath is empty for a file that does not exist yet, and the isEmpty test keeps
    // two such names from ever counting as one file.
    const QString x = QFileInfo(a).canonicalFilePath();
    return !x.isEmpty() && x == QFileInfo(b).canonicalFilePath();
}

// Returns 0 or 1 from the shops' outcomes. Every case that should exit with 2 is thrown instead:
// ECommandLineRefused for usage errors, PlimsollError for files that cannot be used.
int run(const TProgramCommandLine &line)
{
    const QStringList inputs = line.positional();
    if (inputs.isEmpty())
        throw ECommandLineRefused(QStringLiteral("no report given"));
    // "output" is the long name of -o. When it is empty, the page goes to standard output.
    const QString page = line.value(QStringLiteral("output"));
    const QString xml = line.value(QStringLiteral("junit"));
    if (line.isSet(QStringLiteral("output")) && page.isEmpty())
        throw ECommandLineRefused(QStringLiteral("-o needs a file name"));
    if (line.isSet(QStringLiteral("junit")) && xml.isEmpty())
        throw ECommandLineRefused(QStringLiteral("--junit needs a file name"));
    // Nothing written replaces a report it reads, nor the other file written.
    for (const QString &out : {page, xml}) {
        if (out.isEmpty())
            continue;
        // A folder is thrown as a PlimsollError, not a usage refusal, so main prints it with the
        // program's prefix and exits with 2.
        if (QFileInfo(out).isDir())
            throw PlimsollError(QStringLiteral("%1 is a folder").arg(out));
        for (const QString &input : inputs)
            if (sameFile(out, input) || QFileInfo(out).absoluteFilePath() == QFileInfo(input).absoluteFilePath())
                throw PlimsollError(
                    QStringLiteral("%1 would replace the report %2, which it is made from").arg(out, input));
    }
    // Uses the same two comparisons, this time between the two outputs.
    if (!page.isEmpty() && !xml.isEmpty()
        && (sameFile(page, xml) || QFileInfo(page).absoluteFilePath() == QFileInfo(xml).absoluteFilePath()))
        throw ECommandLineRefused(QStringLiteral("-o and --junit name the same file"));

    QList<RolloutReport> reports;
    for (const QString &input : inputs) {
        // A report given twice under two names, such as through a link, is refused before it can
        // be counted twice on the page.
        for (const RolloutReport &earlier : std::as_const(reports))
            if (sameFile(earlier.source, input))
                throw PlimsollError(QStringLiteral("the report %1 is given twice").arg(input));
        reports << readRolloutReport(input);
    }
    // Without --allow-mixed, reports of different selections are refused here, before anything is
    // written.
    const QList<Rollout> rollouts = combineRolloutReports(reports, line.isSet(QStringLiteral("allow-mixed")));
    RolloutPageOptions options;
    options.made = QDateTime::currentDateTime();
    options.madeBy = versionText(QString::fromLatin1(kProgram)).trimmed();
    // Both the page and the XML are fully built before any file is replaced, so a fault while
    // building them leaves every output untouched.
    const QByteArray html = rolloutPageHtml(rollouts, options);
    const QByteArray junitXml = xml.isEmpty() ? QByteArray() : rolloutJUnitXml(rollouts);
    if (!xml.isEmpty())
        replaceFile(xml, junitXml, 0640, QStringLiteral("The JUnit file"));
    if (page.isEmpty()) {
        std::fwrite(html.constData(), 1, size_t(html.size()), stdout);
        // A failed flush, such as a closed pipe, is reported as an error and exits with 2, not
        // ignored.
        if (std::fflush(stdout) != 0)
            throw PlimsollError(QStringLiteral("the page cannot be written to standard output"));
    } else {
        replaceFile(page, html, 0640, QStringLiteral("The page"));
    }
    // Checked only after everything is written: a shop that needs action still gets its page, and
    // only the exit code changes to 1.
    for (const Rollout &r : rollouts)
        for (const RolloutShop &s : r.shops)
            if (rolloutNeedsAction(s))
                return 1;
    return 0;
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    TProgramCommandLine line(reportHelp());
    if (const std::optional<int> code = line.parse(QCoreApplication::arguments()))
        return *code;
    try {
        return run(line);
    } catch (const ECommandLineRefused &e) {
        return line.refuse(e.message());
    } catch (const PlimsollError &e) {
        print(stderr, QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgram), e.message()));
        return 2;
    }
}
