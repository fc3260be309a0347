#pragma once
// The main of a bench program that makes its shops first: its command line read through the one
// helper, the figures file tried before the shops are made (which takes minutes), then the bench;
// an error ends it on standard error with exit code 1. Command has the figures file's name in
// json; Bench is made from the command and answers run() with the exit code.

#include "BenchFigures.h"
#include "ProgramCommandLine.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

template <typename Bench, typename Command>
int runBenchMain(int argc, char **argv, const char *program, const ProgramHelp &help,
                 Command (*commandOf)(const TProgramCommandLine &))
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(program));
    TProgramCommandLine line(help);
    if (const std::optional<int> code = line.parse(QCoreApplication::arguments()))
        return *code;
    Command command;
    try {
        command = commandOf(line);
    } catch (const ECommandLineRefused &e) {
        return line.refuse(e.message());
    }
    if (!command.json.isEmpty()) {
        if (const QString why = BenchFigures::cannotWrite(command.json); !why.isEmpty()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, qPrintable(command.json), qPrintable(why));
            return 1;
        }
    }
    try {
        Bench bench(std::move(command));
        return bench.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
