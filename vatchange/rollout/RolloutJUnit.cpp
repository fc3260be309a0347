/*
 * Turns roll-out reports into one JUnit XML document: a testsuites root with totals over every
 * shop of every roll-out, then, per roll-out, one testsuite for each group and one testcase per
 * shop in it. countsOf counts a list of shops the same way for the root and for each suite. A dry
 * run whose check passed is reported as skipped, a shop that rolloutNeedsAction flags as a
 * failure, and errors is always 0. Free text goes through xmlText before it is written.
 */
#include "RolloutJUnit.h"

#include "RolloutNextStep.h"

#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

// XML 1.0 has no place for most control characters: they become U+FFFD.
QString xmlText(const QString &text)
{
    // Each UTF-16 unit is checked on its own: tab, newline and carriage return stay, other units
    // below 0x20 and the noncharacters 0xFFFE and 0xFFFF become U+FFFD; surrogates pass untouched,
    // so pairs stay whole.
    QString out = text;
    for (QChar &c : out)
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') || c.unicode() == 0xFFFE
            || c.unicode() == 0xFFFF)
            c = QChar(0xFFFD);
    return out;
}

// The figures a suite's attributes carry; seconds is the sum of the shops' own times, not the wall
// time of the run.
struct Counts {
    int tests = 0;
    int failures = 0;
    int skipped = 0;
    double seconds = 0;
};

Counts countsOf(const QList<const RolloutShop *> &shops)
{
    Counts c;
    for (const RolloutShop *s : shops) {
        ++c.tests;
        c.seconds += s->seconds;
        // A passed dry run counts only as skipped, never as a failure, whatever rolloutNeedsAction
        // would say; the testcase loop below makes the same test in the same order, so the counts
        // match the skipped and failure elements written.
        if (s->outcome == QLatin1String("dry-run") && !s->checkFailed)
            ++c.skipped;
        else if (rolloutNeedsAction(*s))
            ++c.failures;
    }
    return c;
}

}   // namespace

QByteArray rolloutJUnitXml(const QList<Rollout> &rollouts)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // The root's totals are counted over all shops before any suite, since its attributes must be
    // written before its child elements.
    QList<const RolloutShop *> all;
    for (const Rollout &r : rollouts)
        for (const RolloutShop &s : r.shops)
            all << &s;
    const Counts total = countsOf(all);
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("plimsoll roll-out"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(total.tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(total.failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(total.skipped));
    xml.writeAttribute(QStringLiteral("time"), QString::number(total.seconds, 'f', 2));
    for (const Rollout &r : rollouts) {
        // A suite takes the file name of the first selection; with none it is named "selection "
        // plus the first 12 characters of the selection's SHA-256.
        const QString name = r.selections.isEmpty() ? QStringLiteral("selection ") + r.selectionSha256.left(12)
                                                    : QFileInfo(r.selections.first()).fileName();
        QStringList groups = r.groups;
        // An extra suite for the empty group is added when the roll-out lists no groups or any
        // shop has none, so ungrouped shops still get a testcase; the empty group matches only
        // shops whose group is empty.
        bool ungrouped = groups.isEmpty();
        for (const RolloutShop &s : r.shops)
            ungrouped = ungrouped || s.group.isEmpty();
        if (ungrouped)
            groups << QString();
        for (const QString &group : std::as_const(groups)) {
            QList<const RolloutShop *> shops;
            for (const RolloutShop &s : r.shops)
                if (s.group == group)
                    shops << &s;
            const Counts c = countsOf(shops);
            const QString suite = group.isEmpty() ? name : name + QStringLiteral(" / ") + group;
            xml.writeStartElement(QStringLiteral("testsuite"));
            xml.writeAttribute(QStringLiteral("name"), xmlText(suite));
            xml.writeAttribute(QStringLiteral("tests"), QString::number(c.tests));
            xml.writeAttribute(QStringLiteral("failures"), QString::number(c.failures));
            xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
            xml.writeAttribute(QStringLiteral("skipped"), QString::number(c.skipped));
            xml.writeAttribute(QStringLiteral("time"), QString::number(c.seconds, 'f', 2));
            // The timestamp is left out when the roll-out has no valid first start.
            const QDateTime first = r.firstStart();
            if (first.isValid())
                xml.writeAttribute(QStringLiteral("timestamp"), first.toString(Qt::ISODate));
            xml.writeStartElement(QStringLiteral("properties"));
            // Empty values write no property, so a roll-out without --at or --not-after carries no
            // at or not_after property.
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
            for (const RolloutShop *s : std::as_const(shops)) {
                xml.writeStartElement(QStringLiteral("testcase"));
                xml.writeAttribute(QStringLiteral("classname"),
                                   xmlText(group.isEmpty() ? QStringLiteral("plimsoll.rollout")
                                                           : QStringLiteral("plimsoll.rollout.") + group));
                xml.writeAttribute(QStringLiteral("name"), xmlText(s->database));
                xml.writeAttribute(QStringLiteral("time"), QString::number(s->seconds, 'f', 2));
                const QString command = rolloutCommandOf(*s, r);
                // %4 adds a Command line only when rolloutCommandOf gives one; these details
                // become the failure's text.
                const QString details =
                    QStringLiteral("Outcome: %1\nCause: %2\nNext step: %3%4")
                        .arg(s->outcome, rolloutCauseOf(*s), rolloutNextStepOf(*s),
                             command.isEmpty() ? QString() : QStringLiteral("\nCommand: ") + command);
                if (s->outcome == QLatin1String("dry-run") && !s->checkFailed) {
                    xml.writeStartElement(QStringLiteral("skipped"));
                    xml.writeAttribute(QStringLiteral("message"), QStringLiteral("a dry run: nothing was written"));
                    xml.writeEndElement();
                } else if (rolloutNeedsAction(*s)) {
                    xml.writeStartElement(QStringLiteral("failure"));
                    // A failed read-back check is typed check-failed whatever the outcome;
                    // otherwise the outcome word is the type.
                    xml.writeAttribute(QStringLiteral("type"),
                                       s->checkFailed ? QStringLiteral("check-failed") : s->outcome);
                    xml.writeAttribute(QStringLiteral("message"),
                                       xmlText(QStringLiteral("%1: %2").arg(s->outcome, rolloutCauseOf(*s))));
                    xml.writeCharacters(xmlText(details));
                    xml.writeEndElement();
                }
                // Every testcase's system-out carries its outcome and tries; the other lines
                // appear only when their text is non-empty.
                QStringList out{QStringLiteral("outcome %1").arg(s->outcome)};
                if (!s->startedText.isEmpty())
                    out << QStringLiteral("started %1").arg(s->startedText);
                if (!s->endedText.isEmpty())
                    out << QStringLiteral("ended %1").arg(s->endedText);
                out << QStringLiteral("tries %1").arg(s->tries);
                if (!s->backup.isEmpty())
                    out << QStringLiteral("backup %1").arg(s->backup);
                if (!s->audit.isEmpty())
                    out << QStringLiteral("audit %1").arg(s->audit);
                if (!s->message.isEmpty())
                    out << QStringLiteral("message %1").arg(s->message);
                xml.writeTextElement(QStringLiteral("system-out"), xmlText(out.join(QLatin1Char('\n'))));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}
