/*
 * Builds the JUnit XML of one or more combined roll-outs. rolloutJUnitXml first gathers every shop
 * for the totals on the root testsuites element, then writes one testsuite per roll-out and group.
 * Each suite carries its counts, the earliest start of the roll-out, the roll-out's settings as
 * properties, and one testcase per shop. A shop's verdict and its failure text come from
 * RolloutNextStep: a dry run whose check did not fail is skipped, a shop that needs action is a
 * failure, and the rest pass with no verdict element. Text taken from a report goes through
 * xmlText before it is written.
 */
#include "RolloutJUnit.h"

#include "RolloutNextStep.h"

#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

// XML 1.0 has no place for most control characters: they become U+FFFD.
QString xmlText(const QString &text)
{
    // Each UTF-16 unit is replaced in place, one for one, so the text keeps its length. Tab,
    // newline and carriage return are kept because XML 1.0 allows them. Example: "a", U+0001, "b"
    // becomes "a", U+FFFD, "b".
    QString out = text;
    for (QChar &c : out)
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') || c.unicode() == 0xFFFE
            || c.unicode() == 0xFFFF)
            c = QChar(0xFFFD);
    return out;
}

// The figures written on a testsuite or testsuites element. There is no count of errors:
// writeCounts always writes 0, so every shop that needs action is counted under failures.
struct Counts {
    int tests = 0;
    int failures = 0;
    int skipped = 0;
    double seconds = 0;
};

// Applies the same test, in the same order, as writeVerdict. The dry-run test comes first because
// rolloutNeedsAction counts a dry run as needing action, and the dry run would otherwise be
// counted as a failure. Example: shops done, unreachable and dry-run give tests 3, failures 1,
// skipped 1, and their seconds summed.
Counts countsOf(const QList<const RolloutShop *> &shops)
{
    Counts c;
    for (const RolloutShop *s : shops) {
        ++c.tests;
        c.seconds += s->seconds;
        if (s->outcome == QLatin1String("dry-run") && !s->checkFailed)
            ++c.skipped;
        else if (rolloutNeedsAction(*s))
            ++c.failures;
    }
    return c;
}

// Writes attributes only, so it must be called right after writeStartElement and before any child
// element. Time has two decimals: 3.14159 seconds becomes "3.14".
void writeCounts(QXmlStreamWriter &xml, const Counts &c)
{
    xml.writeAttribute(QStringLiteral("tests"), QString::number(c.tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(c.failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(c.skipped));
    xml.writeAttribute(QStringLiteral("time"), QString::number(c.seconds, 'f', 2));
}

// A roll-out's groups, with one without a name when a shop has no group.
QStringList suiteGroupsOf(const Rollout &r)
{
    // Starts from the named groups. One empty entry is added when no group is named at all or any
    // shop lacks one, so that ungrouped shops get a suite of their own. Example: groups [north]
    // with one shop in north and one without gives [north, ""].
    QStringList groups = r.groups;
    bool ungrouped = groups.isEmpty();
    for (const RolloutShop &s : r.shops)
        ungrouped = ungrouped || s.group.isEmpty();
    if (ungrouped)
        groups << QString();
    return groups;
}

// Writes only the properties that have a value, so a suite for ungrouped shops has no group
// property. Several selection files are joined with ", ".
void writeProperties(QXmlStreamWriter &xml, const Rollout &r, const QString &group)
{
    xml.writeStartElement(QStringLiteral("properties"));
    const auto property = [&](const QString &key, const QString &value) {
        if (value.isEmpty())
            return;
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), key);
        xml.writeAttribute(QStringLiteral("value"), xmlText(value));
        xml.writeEndElement();
    };
    property(QStringLiteral("selection_sha256"), r.selectionSha256);
    property(QStringLiteral("selection"), r.selections.join(QStringLiteral(", ")));
    property(QStringLiteral("target"), r.target);
    property(QStringLiteral("at"), r.atText);
    property(QStringLiteral("not_after"), r.notAfterText);
    property(QStringLiteral("group"), group);
    xml.writeEndElement();
}

// A dry run's shop is skipped, a shop that needs action failed; the others passed.
void writeVerdict(QXmlStreamWriter &xml, const RolloutShop &s, const Rollout &r)
{
    // Tested before rolloutNeedsAction, which counts every dry run as needing action. A dry run
    // whose check failed falls through and is written as a failure.
    if (s.outcome == QLatin1String("dry-run") && !s.checkFailed) {
        xml.writeStartElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"), QStringLiteral("a dry run: nothing was written"));
        xml.writeEndElement();
        return;
    }
    if (!rolloutNeedsAction(s))
        return;
    // The command is empty for a failed check that has no audit file, and then the Command line is
    // left out. Example text: "Outcome: unreachable\nCause: the database could not be
    // reached\nNext step: …\nCommand: plimsoll-apply --selection …". The type is check-failed for
    // any failed check, whatever its outcome.
    const QString command = rolloutCommandOf(s, r);
    const QString details = QStringLiteral("Outcome: %1\nCause: %2\nNext step: %3%4")
                                .arg(s.outcome, rolloutCauseOf(s), rolloutNextStepOf(s),
                                     command.isEmpty() ? QString() : QStringLiteral("\nCommand: ") + command);
    xml.writeStartElement(QStringLiteral("failure"));
    xml.writeAttribute(QStringLiteral("type"), s.checkFailed ? QStringLiteral("check-failed") : s.outcome);
    xml.writeAttribute(QStringLiteral("message"), xmlText(QStringLiteral("%1: %2").arg(s.outcome, rolloutCauseOf(s))));
    xml.writeCharacters(xmlText(details));
    xml.writeEndElement();
}

// What the shop's row says, one "key value" a line.
QString systemOutOf(const RolloutShop &s)
{
    // Outcome and tries are always written; started, ended, backup, audit and message are written
    // only when their text is not empty.
    QStringList out{QStringLiteral("outcome %1").arg(s.outcome)};
    if (!s.startedText.isEmpty())
        out << QStringLiteral("started %1").arg(s.startedText);
    if (!s.endedText.isEmpty())
        out << QStringLiteral("ended %1").arg(s.endedText);
    out << QStringLiteral("tries %1").arg(s.tries);
    if (!s.backup.isEmpty())
        out << QStringLiteral("backup %1").arg(s.backup);
    if (!s.audit.isEmpty())
        out << QStringLiteral("audit %1").arg(s.audit);
    if (!s.message.isEmpty())
        out << QStringLiteral("message %1").arg(s.message);
    return out.join(QLatin1Char('\n'));
}

// A grouped shop's classname gets the group as a last part: group north gives
// plimsoll.rollout.north. The verdict element is written before system-out.
void writeTestCase(QXmlStreamWriter &xml, const RolloutShop &s, const Rollout &r, const QString &group)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(
        QStringLiteral("classname"),
        xmlText(group.isEmpty() ? QStringLiteral("plimsoll.rollout") : QStringLiteral("plimsoll.rollout.") + group));
    xml.writeAttribute(QStringLiteral("name"), xmlText(s.database));
    xml.writeAttribute(QStringLiteral("time"), QString::number(s.seconds, 'f', 2));
    writeVerdict(xml, s, r);
    xml.writeTextElement(QStringLiteral("system-out"), xmlText(systemOutOf(s)));
    xml.writeEndElement();
}

// One suite a group of a roll-out, named after its selection (and group).
void writeSuite(QXmlStreamWriter &xml, const Rollout &r, const QString &group)
{
    // Pointers into r.shops, which is not changed while they are in use. A shop is taken only when
    // its group equals the suite's group, so the empty group collects the ungrouped shops.
    QList<const RolloutShop *> shops;
    for (const RolloutShop &s : r.shops)
        if (s.group == group)
            shops << &s;
    // The suite is named after the first selection's file name without its folder, or after the
    // first 12 characters of the SHA-256 when no selection is named. Example: "/data/sel.json" in
    // group north gives "sel.json / north".
    const QString name = r.selections.isEmpty() ? QStringLiteral("selection ") + r.selectionSha256.left(12)
                                                : QFileInfo(r.selections.first()).fileName();
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), xmlText(group.isEmpty() ? name : name + QStringLiteral(" / ") + group));
    writeCounts(xml, countsOf(shops));
    // The timestamp is the earliest start of any shop of the roll-out, not only of this group. It
    // is left out when no shop has a valid start.
    const QDateTime first = r.firstStart();
    if (first.isValid())
        xml.writeAttribute(QStringLiteral("timestamp"), first.toString(Qt::ISODate));
    writeProperties(xml, r, group);
    for (const RolloutShop *s : std::as_const(shops))
        writeTestCase(xml, *s, r, group);
    xml.writeEndElement();
}

}   // namespace

QByteArray rolloutJUnitXml(const QList<Rollout> &rollouts)
{
    // The writer appends to bytes, which hold the whole document once writeEndDocument has closed
    // every element. The root's counts are taken over every shop of every roll-out at once.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    QList<const RolloutShop *> all;
    for (const Rollout &r : rollouts)
        for (const RolloutShop &s : r.shops)
            all << &s;
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("plimsoll roll-out"));
    writeCounts(xml, countsOf(all));
    for (const Rollout &r : rollouts)
        for (const QString &group : suiteGroupsOf(r))
            writeSuite(xml, r, group);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}
