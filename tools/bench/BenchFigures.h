#pragma once
// The figures of one benchmark run with their targets, for a script to check: each table adds its
// measured figures (one per figure and shop size) and the run writes them as UTF-8 JSON,
//   {"figures": [{"name": "load-ratio", "products": 200000, "value": 1.23, "target": 1.5, "met": true}, ...]}
// Every target is a ceiling: a figure meets it when its value is at most the target. A figure that
// has no target is written with "target": null and "met": null. A ratio measured from pairs of runs
// (PairedRatio) is written with its median as the value and its spread beside it:
//   {"name": "apply-ratio", "products": 200000, "value": 1.04, "min": 1.01, "max": 1.09, "pairs": 3, ...}

#include <QList>
#include <QString>
#include <optional>

// One pair of runs in which the floor and the program took turns (the floor first), in ms.
struct RunPair {
    double floorMs = 0;
    double programMs = 0;
};

// A ratio of the program against its floor measured from pairs: each pair gives one ratio
// (program / floor), the figure is their median and the spread is their lowest and highest. One
// run of either side varies with the machine (a ratio of 1.19 in one run, 1.58 in the next on the
// same quiet machine); the floor measured beside the program cancels the machine's state of the
// moment, and the median of the pairs is not moved by one disturbed pair.
struct PairedRatio {
    double median = 0;
    double min = 0;
    double max = 0;
    int pairs = 0;
};

// The median and spread of the pairs' ratios; of an even count the median is the mean of the two
// middle ratios. Raises std::invalid_argument for no pairs, or a time that is not a finite number
// or a floor that is not above 0 (a ratio of nothing measured).
PairedRatio pairedRatio(const QList<RunPair> &pairs);

// The median of values (the mean of the two middle ones of an even count); raises
// std::invalid_argument when there are none.
double medianOf(QList<double> values);

struct BenchFigure {
    QString name;
    int products = 0;
    double value = 0;
    std::optional<double> target;
    std::optional<PairedRatio> spread;   // a ratio from pairs; value is its median
    std::optional<bool> met() const { return target ? std::optional<bool>(value <= *target) : std::nullopt; }
};

class BenchFigures {
public:
    // Raises std::invalid_argument for a value or target that is not a finite number.
    void add(const QString &name, int products, double value, double target);
    void addUntargeted(const QString &name, int products, double value);
    // A ratio from pairs: its median is the value the target is judged on.
    void add(const QString &name, int products, const PairedRatio &ratio, double target);
    const QList<BenchFigure> &figures() const { return m_figures; }

    // The JSON text of every figure added, in the order they were added.
    QByteArray toJson() const;
    // Writes toJson() to path (replacing the file as a whole); raises std::runtime_error naming the
    // file and the cause when it cannot.
    void write(const QString &path) const;
    // Whether path can be written, checked before any measurement so that a run does not end its
    // work unable to write; the error text when it cannot, empty when it can. Leaves no file behind.
    static QString cannotWrite(const QString &path);

private:
    QList<BenchFigure> m_figures;
};
