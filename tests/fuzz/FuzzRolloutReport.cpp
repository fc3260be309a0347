// Fuzz target: the reports of a roll-out as plimsoll-report reads them, and the page and JUnit XML
// it makes of them. Reports are gathered from desks and from a chain by other tools; whatever the
// bytes, reading must end with a report or with an ERolloutInput that names the file, and never
// crash, hang or leak. A report that was read must make a page whose only scripts are its own and
// its data blocks (nothing of the report became markup), whose data hold every shop, and a JUnit
// file that is well-formed XML with one test case per shop.
#include "FuzzTarget.h"

#include "RolloutJUnit.h"
#include "RolloutReportInput.h"
#include "RolloutReportPage.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "rolloutreport: %s\n%s\n", what, detail.constData());
    std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    RolloutReport report;
    try {
        report = parseRolloutReport(bytes, QStringLiteral("night.json"));
    } catch (const ERolloutInput &e) {
        if (!e.message().startsWith(QStringLiteral("night.json: ")) || e.message().size() < 16)
            fail("refused without the file's name and why", e.message().toUtf8());
        return 0;
    } catch (const std::exception &e) {
        fail("an error of another kind", QByteArray(e.what()));
    }
    const QList<Rollout> rollouts = combineRolloutReports({report}, false);
    RolloutPageOptions options;
    options.madeBy = QStringLiteral("fuzz");
    const QString page = QString::fromUtf8(rolloutPageHtml(rollouts, options));
    if (page.count(QStringLiteral("<script")) != 2 || page.count(QStringLiteral("</script")) != 2)
        fail("a report's text became a script element", bytes);
    if (page.contains(QStringLiteral("<img")) || page.contains(QStringLiteral("<iframe")))
        fail("a report's text became an element", bytes);
    const qsizetype block = page.indexOf(QStringLiteral("class=\"shop-data\""));
    const qsizetype open = page.indexOf(u'>', block) + 1;
    const QByteArray json = page.mid(open, page.indexOf(QStringLiteral("</script>"), open) - open).toUtf8();
    if (QJsonDocument::fromJson(json).array().size() != report.shops.size())
        fail("the page's data do not hold every shop", bytes);
    QXmlStreamReader xml(rolloutJUnitXml(rollouts));
    qsizetype cases = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
            ++cases;
    if (xml.hasError())
        fail("the JUnit file is no XML", xml.errorString().toUtf8() + "\n" + bytes);
    if (cases != report.shops.size())
        fail("the JUnit file does not have one case per shop", bytes);
    return 0;
}
