#include "BenchFigures.h"

#include "Errors.h"
#include "OutputFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <cmath>
#include <stdexcept>

void BenchFigures::add(const QString &name, int products, double value, double target)
{
    // JSON has no NaN or infinity: a figure that is not a number was not measured.
    if (!std::isfinite(value) || !std::isfinite(target))
        throw std::invalid_argument("figure " + name.toStdString() + " is not a finite number");
    m_figures.append({name, products, value, target});
}

void BenchFigures::addUntargeted(const QString &name, int products, double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("figure " + name.toStdString() + " is not a finite number");
    m_figures.append({name, products, value, std::nullopt});
}

QByteArray BenchFigures::toJson() const
{
    QJsonArray list;
    for (const BenchFigure &f : m_figures) {
        const std::optional<bool> met = f.met();
        list.append(QJsonObject{{QStringLiteral("name"), f.name},
                                {QStringLiteral("products"), f.products},
                                {QStringLiteral("value"), f.value},
                                {QStringLiteral("target"), f.target ? QJsonValue(*f.target) : QJsonValue()},
                                {QStringLiteral("met"), met ? QJsonValue(*met) : QJsonValue()}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("figures"), list}}).toJson(QJsonDocument::Indented);
}

void BenchFigures::write(const QString &path) const
{
    try {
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
        return e.message();
    }
}
