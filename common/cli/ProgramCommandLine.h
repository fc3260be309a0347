#pragma once
// The command line of every program of ours, set up one way: its options are declared once with
// their words, the help is laid out from them at 80 columns (the usage lines, what the program
// does, the options in a column, then sections such as the exit codes), --help and --version are
// answered, and a command line that cannot be used is refused before any work:
//   <program>: <why>
//   Try '<program> --help' for more information.
// with exit code 2 (CommandLineStyle.h). The same option has the same words in every program
// (the options below). Qt Core only.

#include "Errors.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <utility>

// A command line that cannot be used: message() is why ("--jobs needs a value").
class ECommandLineRefused : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

struct ProgramOption {
    QStringList names;     // "o", "output": the one-letter name first when there is one
    QString valueName;     // "FILE"; empty for an option without a value
    QString help;          // in words, without a full stop at its end
    bool hidden = false;   // taken, but not listed (the window system's own options)
};

// The options that several programs take, each in the same words everywhere.
namespace options {
ProgramOption selection();   // --selection FILE
ProgramOption shops();       // --shops FILE
ProgramOption dryRun(const QString &help);
ProgramOption at(const QString &what);         // --at TIME: what happens at that moment
ProgramOption notAfter(const QString &what);   // --not-after TIME
ProgramOption jobs();
ProgramOption retry(int byDefault);
ProgramOption json(const QString &what);   // --json: one JSON document on standard output
}   // namespace options

struct ProgramHelp {
    QString program;                               // "plimsoll-apply"
    QStringList usage;                             // what follows the program's name on each usage line
    QString description;                           // paragraphs separated by an empty line
    QList<ProgramOption> options;                  // --help and --version come last by themselves
    QList<std::pair<QString, QString>> sections;   // a title ("Exit codes") and its paragraphs
};

class TProgramCommandLine {
public:
    explicit TProgramCommandLine(ProgramHelp help);

    enum class Asked { Run, Help, Version };
    // Reads the arguments (the program's name first) and says what they ask for, printing nothing;
    // raises ECommandLineRefused when they cannot be used.
    Asked read(const QStringList &arguments);
    // Reads the arguments (the program's name first). Nothing when the program is to run; the exit
    // code when it ends here: 0 after --help or --version (printed to out), 2 after a refusal
    // (printed to err).
    std::optional<int> parse(const QStringList &arguments, std::FILE *out = stdout, std::FILE *err = stderr);

    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList values(const QString &name) const { return m_parser.values(name); }
    std::optional<QString> optionalValue(const QString &name) const;
    // The option's value, none when it is not given; raises ECommandLineRefused when it is given
    // empty ("--database needs a value").
    std::optional<QString> nonEmptyValue(const QString &name) const;
    QStringList positional() const { return m_parser.positionalArguments(); }
    // The option's whole number from low to high; raises ECommandLineRefused ("--jobs needs a
    // whole number from 1 to 64, not 'x'").
    int wholeNumber(const QString &name, int low, int high, int byDefault) const;

    // The help as --help prints it.
    QString helpText() const;
    // Prints the refusal of why on err and returns 2.
    int refuse(const QString &why, std::FILE *err = stderr) const;
    const QString &program() const { return m_help.program; }

private:
    ProgramHelp m_help;
    QCommandLineParser m_parser;
};

// Text wrapped at width columns, each line after the first indented by indent spaces (the first
// line starts at column firstColumn). Words are never split; a word longer than a line stands
// alone.
QString wrapText(const QString &text, int width, int indent, int firstColumn = 0);
// A usage line wrapped at width columns after its prefix ("Usage: plimsoll-apply "): broken only
// between whole words and whole bracketed groups ("[--at TIME [--not-after TIME]]" stays whole
// when it fits on a line), continuation lines aligned under the first argument.
QString wrapUsage(const QString &prefix, const QString &arguments, int width);
