/*
 * Turns QCommandLineParser's refusals into short lower-case reasons, then frames them as the full
 * refusal message; it also builds the version line.
 */
#include "CommandLineStyle.h"

namespace {

// The option named in one of the parser's own messages ("Missing value after '--jobs'.").
QString quotedIn(const QString &text)
{
    // Takes the text between the first and last single quote, or empty when there are fewer than
    // two. Example: "Missing value after '--jobs'." gives --jobs.
    const qsizetype open = text.indexOf(QLatin1Char('\''));
    const qsizetype close = text.lastIndexOf(QLatin1Char('\''));
    return open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : QString();
}

}   // namespace

QString parserRefusal(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString &name = unknown.first();
        // The parser reports names without dashes: one letter gets one dash, longer names two, so
        // "j" becomes "-j" and "fast" becomes "--fast". mid(1) skips the program's name.
        const QString dashed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        // As it was typed, a value given with "=" included.
        for (const QString &argument : arguments.mid(1))
            if (argument == dashed || argument.startsWith(dashed + QLatin1Char('=')))
                return QStringLiteral("unknown option '%1'").arg(argument);
        // When no argument matches the reported name, the dashed name alone is quoted.
        return QStringLiteral("unknown option '%1'").arg(dashed);
    }
    const QString text = parser.errorText();
    if (text.startsWith(QLatin1String("Missing value after")))
        return QStringLiteral("%1 needs a value").arg(quotedIn(text));
    if (text.startsWith(QLatin1String("Unexpected value after")))
        return QStringLiteral("%1 takes no value").arg(quotedIn(text));
    // Any other parser message is kept but fitted to the style: the final full stop is dropped and
    // the first letter lowered, so it reads after "<program>: ".
    QString why = text;
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    return why;
}

QString commandLineRefusal(const QString &program, const QString &why)
{
    // %1 appears twice, so the program's name fills both the prefix and the help hint.
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, why);
}

QString versionText(const QString &program)
{
    return program + QLatin1Char(' ') + QStringLiteral(PLIMSOLL_VERSION) + QLatin1Char('\n');
}
