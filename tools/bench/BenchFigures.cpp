/*
 * Reduces timed runs to figures and writes them for a script to check. medianOf and pairedRatio
 * turn the times into a median with its lowest and highest value. BenchFigures keeps named figures
 * in the order they were added, each with an optional target and spread. toJson and write put them
 * into one file, and cannotWrite tries the file's folder before any measuring starts. Errors from
 * the file helpers come back as std::runtime_error or as text.
 */
#include "BenchFigures.h"

#include "Errors.h"
#include "OutputFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <stdexcept>

// values is taken by copy, so sorting leaves the caller's list as it was. Take {3, 1, 2}: it sorts
// to 1, 2, 3, middle is 1, and the result is 2. Take {4, 1, 3, 2}: it sorts to 1, 2, 3, 4, middle
// is 2, and the result is (2 + 3) / 2 = 2.5.
double medianOf(QList<double> values)
{
    if (values.isEmpty())
        throw std::invalid_argument("the median of no values");
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

PairedRatio pairedRatio(const QList<RunPair> &pairs)
{
    if (pairs.isEmpty())
        throw std::invalid_argument("a ratio of no pairs of runs");
    QList<double> ratios;
    for (const RunPair &p : pairs) {
        // A floor of 0 would make the division infinite or NaN, so the pair is refused before
        // dividing. A floor of 50 ms and a program time of 60 ms give a ratio of 1.2.
        if (!std::isfinite(p.floorMs) || !std::isfinite(p.programMs) || p.floorMs <= 0)
            throw std::invalid_argument("a pair of runs without a floor to divide by");
        ratios.append(p.programMs / p.floorMs);
    }
    // The lowest and highest ratio are taken from the unsorted list, because medianOf sorts only
    // its own copy.
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {medianOf(ratios), *low, *high, int(pairs.size())};
}

void BenchFigures::add(const QString &name, int products, double value, double target)
{
    // JSON has no NaN or infinity: a figure that is not a number was not measured.
    if (!std::isfinite(value) || !std::isfinite(target))
        throw std::invalid_argument("figure " + name.toStdString() + " is not a finite number");
    m_figures.append({name, products, value, target, std::nullopt});
}

void BenchFigures::addUntargeted(const QString &name, int products, double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("figure " + name.toStdString() + " is not a finite number");
    m_figures.append({name, products, value, std::nullopt, std::nullopt});
}

void BenchFigures::add(const QString &name, int products, const PairedRatio &ratio, double target)
{
    // A default PairedRatio has 0 pairs, so it is refused here. The median and the target are then
    // checked by the other add.
    if (!std::isfinite(ratio.min) || !std::isfinite(ratio.max) || ratio.pairs < 1)
        throw std::invalid_argument("figure " + name.toStdString() + " has no pairs of runs");
    add(name, products, ratio.median, target);
    // last() is the figure that add has just appended.
    m_figures.last().spread = ratio;
}

QByteArray BenchFigures::toJson() const
{
    QJsonArray list;
    for (const BenchFigure &f : m_figures) {
        // met is empty when there is no target, and the JSON gets null through an empty
        // QJsonValue.
        const std::optional<bool> met = f.met();
        QJsonObject figure{{QStringLiteral("name"), f.name},
                           {QStringLiteral("products"), f.products},
                           {QStringLiteral("value"), f.value},
                           {QStringLiteral("target"), f.target ? QJsonValue(*f.target) : QJsonValue()},
                           {QStringLiteral("met"), met ? QJsonValue(*met) : QJsonValue()}};
        if (f.spread) {
            figure.insert(QStringLiteral("min"), f.spread->min);
            figure.insert(QStringLiteral("max"), f.spread->max);
            figure.insert(QStringLiteral("pairs"), f.spread->pairs);
        }
        list.append(figure);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("figures"), list}}).toJson(QJsonDocument::Indented);
}

void BenchFigures::write(const QString &path) const
{
    try {
        // PlimsollError becomes std::runtime_error with the same text, so runBenchMain's catch of
        // std::exception reports it and exits with code 1.
        replaceFile(path, toJson(), 0644, QStringLiteral("The figures"));
    } catch (const PlimsollError &e) {
        throw std::runtime_error(e.what());
    }
}

QString BenchFigures::cannotWrite(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(path);
    // write() makes a new file in the same folder first: a file of a name of its own made there
    // and removed again.
    try {
        const TFolder folder = openFolderForWriting(info.absolutePath());
        // Up to eight random hidden names beside the file are tried. The first one createFileIn
        // makes is removed at once, and success is returned as an empty text.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString probe =
                QStringLiteral(".%1.probe-%2").arg(info.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16);
            if (createFileIn(folder, probe, 0600)) {
                removeFileIn(folder, probe);
                return {};
            }
        }
        return QStringLiteral("%1 cannot be written: no new file can be made beside it").arg(path);
    } catch (const PlimsollError &e) {
        // A failure to open the folder, or to make or remove the probe, is returned as its message
        // rather than raised.
        return e.message();
    }
}
