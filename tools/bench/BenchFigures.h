#pragma once
// The figures of one benchmark run with their targets, for a script to check: each table adds its
// measured figures (one per figure and shop size) and the run writes them as UTF-8 JSON,
//   {"figures": [{"name": "load-ratio", "products": 200000, "value": 1.23, "target": 1.5, "met": true}, ...]}
// Every target is a ceiling: a figure meets it when its value is at most the target. A figure that
// has no target is written with "target": null and "met": null.

#include <QList>
#include <QString>
#include <optional>

struct BenchFigure {
    QString name;
    int products = 0;
    double value = 0;
    std::optional<double> target;
    std::optional<bool> met() const { return target ? std::optional<bool>(value <= *target) : std::nullopt; }
};

class BenchFigures {
public:
    // Raises std::invalid_argument for a value or target that is not a finite number.
    void add(const QString &name, int products, double value, double target);
    void addUntargeted(const QString &name, int products, double value);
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
