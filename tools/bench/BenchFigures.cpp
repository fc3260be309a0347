#include "BenchFigures.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray json = toJson();
    if (file.write(json) != json.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

QString BenchFigures::cannotWrite(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(path);
    // A save file in the same folder is what write() needs; it is dropped unless committed.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    probe.cancelWriting();
    return {};
}
