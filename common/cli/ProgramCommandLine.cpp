/*
 * Declares a program's options to QCommandLineParser, answers --help and --version, and refuses
 * command lines that cannot be used. The constructor appends help and version to the declared
 * options and registers every name with the parser. read parses and classifies the arguments, and
 * parse turns that into an exit code or nothing. The value accessors assume parse has already run.
 * helpText lays out the usage lines, description paragraphs, option column and sections; both
 * wrapText and wrapUsage feed their pieces into joinWrapped.
 */
#include "ProgramCommandLine.h"

#include "CommandLineStyle.h"

namespace {

// The help is 80 columns wide. Option help starts at column 24, so option names wider than 22
// columns get a line of their own.
constexpr int kWidth = 80;
constexpr int kOptionColumn = 24;   // where an option's words start

void print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// A one-letter name gets one dash and a longer name two; the names are joined by commas and
// followed by the value name. Example: {"o","output"} with FILE gives "-o, --output FILE".
QString namesOf(const ProgramOption &o)
{
    QStringList shown;
    for (const QString &name : o.names)
        shown << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString text = shown.join(QStringLiteral(", "));
    if (!o.valueName.isEmpty())
        text += QLatin1Char(' ') + o.valueName;
    return text;
}

// The words of a usage line: whole words and whole bracketed groups.
QStringList usageGroups(const QString &arguments)
{
    // Spaces split groups only outside brackets, so "[--at TIME [--not-after TIME]] FILE" gives
    // two groups. A stray ] cannot push depth below zero, and runs of spaces produce no empty
    // group.
    QStringList groups;
    QString group;
    int depth = 0;
    for (const QChar c : arguments) {
        if (c == u' ' && depth == 0) {
            if (!group.isEmpty())
                groups << group;
            group.clear();
            continue;
        }
        if (c == u'[')
            ++depth;
        else if (c == u']' && depth > 0)
            --depth;
        group += c;
    }
    if (!group.isEmpty())
        groups << group;
    return groups;
}

}   // namespace

namespace {

// The pieces one after the other, a space between two on one line, a new line indented by indent
// before a piece that would pass width; the first line starts at firstColumn.
QString joinWrapped(const QStringList &pieces, int width, int indent, int firstColumn)
{
    QString out;
    int column = firstColumn;
    bool lineStart = true;
    for (const QString &piece : pieces) {
        // A piece moves to a new line only when the line already holds something, so an over-long
        // piece stands alone instead of leaving an empty line. The +1 is the separating space.
        // Example: width 80, column 75, piece of 5 gives 75+1+5=81 > 80, so it wraps.
        if (!lineStart && column + 1 + piece.size() > width) {
            out += QLatin1Char('\n') + QString(indent, u' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += piece;
        column += int(piece.size());
        lineStart = false;
    }
    return out;
}

}   // namespace

QString wrapText(const QString &text, int width, int indent, int firstColumn)
{
    // Splitting on spaces and skipping empty parts collapses runs of spaces into one.
    return joinWrapped(text.split(u' ', Qt::SkipEmptyParts), width, indent, firstColumn);
}

QString wrapUsage(const QString &prefix, const QString &arguments, int width)
{
    // The prefix's length is both the first column and the indent of continuation lines, so
    // wrapped groups line up under the first argument.
    const int indent = int(prefix.size());
    return prefix + joinWrapped(usageGroups(arguments), width, indent, indent);
}

namespace options {

// Each builder fills names, value name and help in the order of ProgramOption's fields.
ProgramOption selection()
{
    return {
        {QStringLiteral("selection")}, QStringLiteral("FILE"), QStringLiteral("the saved selection (JSON) to apply")};
}

ProgramOption shops()
{
    return {{QStringLiteral("shops")},
            QStringLiteral("FILE"),
            QStringLiteral("more databases, one per line (blank lines and # comment lines allowed); a line [NAME] "
                           "puts the databases below it in the group NAME")};
}

ProgramOption dryRun(const QString &help)
{
    return {{QStringLiteral("dry-run")}, QString(), help};
}

ProgramOption at(const QString &what)
{
    return {{QStringLiteral("at")},
            QStringLiteral("TIME"),
            what + QStringLiteral(" (2023-01-01 00:00, local time, or ISO 8601 with an offset)")};
}

ProgramOption notAfter(const QString &what)
{
    return {{QStringLiteral("not-after")}, QStringLiteral("TIME"), what};
}

ProgramOption jobs()
{
    return {
        {QStringLiteral("jobs")}, QStringLiteral("N"), QStringLiteral("shops run at a time (default 1, at most 64)")};
}

ProgramOption retry(int byDefault)
{
    return {{QStringLiteral("retry")},
            QStringLiteral("N"),
            QStringLiteral("try an unreachable shop up to N times more (default %1)").arg(byDefault)};
}

ProgramOption json(const QString &what)
{
    return {{QStringLiteral("json")},
            QString(),
            QStringLiteral("write one JSON document on standard output instead of the text: ") + what};
}

}   // namespace options

// --help and --version are appended after the declared options, so they are listed last. Each
// option is registered with an empty description, because helpText lays out the help words from
// m_help instead.
TProgramCommandLine::TProgramCommandLine(ProgramHelp help) : m_help(std::move(help))
{
    m_help.options << ProgramOption{{QStringLiteral("h"), QStringLiteral("help")},
                                    QString(),
                                    QStringLiteral("show this text and exit")}
                   << ProgramOption{
                          {QStringLiteral("version")}, QString(), QStringLiteral("show the version and exit")};
    // A single-dash word such as -jobs is read as the long option, not as the letters -j -o -b -s.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const ProgramOption &o : std::as_const(m_help.options))
        m_parser.addOption(QCommandLineOption(o.names, QString(), o.valueName));
}

TProgramCommandLine::Asked TProgramCommandLine::read(const QStringList &arguments)
{
    // parse fails on unknown options and on missing or unexpected values; parserRefusal turns the
    // failure into words.
    if (!m_parser.parse(arguments))
        throw ECommandLineRefused(parserRefusal(m_parser, arguments));
    // Help wins over version when both are given, and either one wins over running.
    if (m_parser.isSet(QStringLiteral("help")))
        return Asked::Help;
    if (m_parser.isSet(QStringLiteral("version")))
        return Asked::Version;
    return Asked::Run;
}

std::optional<int> TProgramCommandLine::parse(const QStringList &arguments, std::FILE *out, std::FILE *err)
{
    try {
        switch (read(arguments)) {
        case Asked::Help:
            print(out, helpText());
            return 0;
        case Asked::Version:
            print(out, versionText(m_help.program));
            return 0;
        case Asked::Run:
            break;
        }
    } catch (const ECommandLineRefused &e) {
        // read prints nothing; a refusal is printed only here, and the exit code is 2.
        return refuse(e.message(), err);
    }
    return std::nullopt;
}

std::optional<QString> TProgramCommandLine::optionalValue(const QString &name) const
{
    // Returns the value when the option is set, even an empty one; nonEmptyValue is the variant
    // that refuses an empty value.
    return m_parser.isSet(name) ? std::optional(m_parser.value(name)) : std::nullopt;
}

std::optional<QString> TProgramCommandLine::nonEmptyValue(const QString &name) const
{
    if (!m_parser.isSet(name))
        return std::nullopt;
    const QString value = m_parser.value(name);
    // An option that is given but holds an empty value is refused rather than read as absent.
    if (value.isEmpty())
        throw ECommandLineRefused(QStringLiteral("--%1 needs a value").arg(name));
    return value;
}

int TProgramCommandLine::wholeNumber(const QString &name, int low, int high, int byDefault) const
{
    if (!m_parser.isSet(name))
        return byDefault;
    bool ok = false;
    const QString text = m_parser.value(name);
    const int n = text.toInt(&ok);
    // toInt fails on text that is not a number or does not fit an int; the range check does the
    // rest. Example: --jobs 65 with 1..64 raises "--jobs needs a whole number from 1 to 64, not
    // '65'".
    if (!ok || n < low || n > high)
        throw ECommandLineRefused(
            QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'").arg(name).arg(low).arg(high).arg(text));
    return n;
}

QString TProgramCommandLine::helpText() const
{
    QString text;
    for (qsizetype i = 0; i < m_help.usage.size(); ++i) {
        // The first usage line starts with "Usage: " and later ones with seven spaces of the same
        // width, so the program names line up.
        const QString prefix =
            (i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + m_help.program + QLatin1Char(' ');
        text += wrapUsage(prefix, m_help.usage[i], kWidth) + QLatin1Char('\n');
    }
    // Paragraphs are split at blank lines and simplified, so line breaks inside a paragraph become
    // spaces before the text is wrapped again.
    for (const QString &paragraph : m_help.description.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
        text += QLatin1Char('\n') + wrapText(paragraph.simplified(), kWidth, 0) + QLatin1Char('\n');
    text += QStringLiteral("\nOptions:\n");
    for (const ProgramOption &o : m_help.options) {
        if (o.hidden)
            continue;
        const QString names = QStringLiteral("  ") + namesOf(o);
        // The names plus a two-space gap must end before column 24; otherwise the help starts on
        // the next line at column 24. Example: "  --selection FILE" is 18 wide, so it stays on the
        // line, padded to 24.
        if (names.size() + 2 > kOptionColumn)
            text += names + QLatin1Char('\n') + QString(kOptionColumn, u' ');
        else
            text += names.leftJustified(kOptionColumn);
        // Help continues on later lines at column 24, under its first word.
        text += wrapText(o.help, kWidth, kOptionColumn, kOptionColumn) + QLatin1Char('\n');
    }
    for (const auto &[title, body] : m_help.sections) {
        text += QLatin1Char('\n') + title + QStringLiteral(":\n");
        // Section paragraphs start two spaces in, and their wrapped lines are indented four.
        for (const QString &paragraph : body.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
            text += QStringLiteral("  ") + wrapText(paragraph.simplified(), kWidth, 4, 2) + QLatin1Char('\n');
    }
    return text;
}

int TProgramCommandLine::refuse(const QString &why, std::FILE *err) const
{
    print(err, commandLineRefusal(m_help.program, why));
    // 2 is the exit code of every refused command line.
    return 2;
}
