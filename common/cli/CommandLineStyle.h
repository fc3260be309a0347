#pragma once
// The command-line conventions every program of ours keeps, in one style: --help prints the usage
// on standard output and --version "<program> <version>" (exit code 0); a command line that cannot
// be used ends before any work with one message on standard error,
//   <program>: <why>
//   Try '<program> --help' for more information.
// and exit code 2. The programs parse with QCommandLineParser; this says its refusals in words.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// Why the parser refused the arguments: "unknown option '--fast'" (the argument as it was
// typed, "--database=/x.fdb" included), "--jobs needs a value", "--dry-run takes no value".
QString parserRefusal(const QCommandLineParser &parser, const QStringList &arguments);

// The whole message of a refused command line, with its line end.
QString commandLineRefusal(const QString &program, const QString &why);

// "<program> 2023.1", with its line end.
QString versionText(const QString &program);
