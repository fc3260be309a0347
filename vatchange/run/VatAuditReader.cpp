#include "VatAuditReader.h"

#include "Csv.h"
#include "InputFile.h"

#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

QString VatAuditFile::headerValue(const QString &name) const
{
    for (const auto &[key, value] : header)
        if (key == name)
            return value;
    return QString();
}

namespace {

// A whole number of 32 bits as the writer writes it: decimal digits with an optional minus.
bool parseKey(const QString &text, qint32 &value)
{
    const std::optional<VatCode> code = parseVatCode(text);
    if (!code || code->isNull)
        return false;
    value = code->value;
    return true;
}

QString shown(const QString &text)
{
    QString cut = text.left(40);
    for (QChar &c : cut)
        if (c.unicode() < 0x20 || c.isSurrogate())
            c = u'?';
    return QLatin1Char('"') + cut + (text.size() > 40 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

VatCode codeField(const CsvRecord &r, int index, const char *column)
{
    const std::optional<VatCode> code = parseVatCode(r.fields[index]);
    if (!code)
        throw EVatAuditFormat(r.line,
                              QStringLiteral("%1 %2 is not a VAT code (a whole number or \"null\")")
                                  .arg(QLatin1String(column), shown(r.fields[index])));
    return *code;
}

bool isTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

const QString kColumns = QStringLiteral("table,key,vat_before,purch_vat_before,vat_after");
const QString kColumnsWithPurchAfter = kColumns + QStringLiteral(",purch_vat_after");

}   // namespace

namespace {

// The file's text; raises EVatAuditFormat naming the line of the first byte that is not UTF-8.
QString decodedText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw EVatAuditFormat(0, QStringLiteral("the file is empty"));
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (!decoder.hasError())
        return text;
    qsizetype line = 1;
    for (const QByteArray &piece : data.split('\n')) {
        QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = one.decode(piece);   // decodes when it becomes a text
        if (one.hasError())
            break;
        ++line;
    }
    throw EVatAuditFormat(line, QStringLiteral("the text is not UTF-8"));
}

// Reads the file's records one after another into `file`. A record that the data ends in, where
// it cannot be whole, is a write cut short: reading stops there (cutOffLine), nothing after it is
// read.
class AuditParser {
public:
    explicit AuditParser(const QString &text) : m_records(text) {}

    VatAuditFile parse()
    {
        if (!readRunLine() || m_records.atEnd() || !readColumns())
            return m_file;
        while (!m_records.atEnd()) {
            const CsvRecord r = m_records.next();
            if (!readRecord(r))
                return m_file;
        }
        return m_file;
    }

private:
    bool cutOffAt(const CsvRecord &r)
    {
        m_file.cutOffLine = r.line;
        return false;
    }

    // The run's line. The data ending inside it is a write cut short at once: nothing to read.
    bool readRunLine()
    {
        const CsvRecord run = m_records.next();
        if (run.cutOff)
            return cutOffAt(run);
        if (run.fields.value(0) != QLatin1String("run") || run.fields.size() < 4 || run.fields.size() % 2 != 0
            || run.fields[2] != QLatin1String("database"))
            throw EVatAuditFormat(run.line,
                                  QStringLiteral("the first line must read \"run,<time>,database,<database>\" "
                                                 "followed by name, value pairs"));
        if (!isTime(run.fields[1]))
            throw EVatAuditFormat(run.line,
                                  QStringLiteral("the run's time %1 is not a date and time").arg(shown(run.fields[1])));
        m_file.runTime = run.fields[1];
        m_file.database = csvTextValue(run.fields[3]);
        for (qsizetype i = 4; i + 1 < run.fields.size(); i += 2)
            m_file.header.append({run.fields[i], csvTextValue(run.fields[i + 1])});
        return true;
    }

    // The column names (a file that ends before them was cut short after its first line).
    bool readColumns()
    {
        const CsvRecord columns = m_records.next();
        if (columns.cutOff)
            return cutOffAt(columns);
        const QString names = columns.fields.join(QLatin1Char(','));
        if (names != kColumns && names != kColumnsWithPurchAfter)
            throw EVatAuditFormat(columns.line,
                                  QStringLiteral("the column names must read \"%1\" (with "
                                                 "\",purch_vat_after\" in the audit file of an undo)")
                                      .arg(kColumns));
        m_file.purchAfterColumn = names == kColumnsWithPurchAfter;
        return true;
    }

    // One record after the column names; false once reading stops.
    bool readRecord(const CsvRecord &r)
    {
        const QString &first = r.fields[0];
        // The writer quotes no field of a row and no time: a quote that stays open to the end
        // swallowed lines of the file, which no write cut short does (but the reason of a
        // rolled-back run, the last field written, may be cut inside its quotes).
        if (r.openQuote && !(first == QLatin1String("rolled back") && r.fields.size() == 3))
            throw EVatAuditFormat(r.line, QStringLiteral("a quoted field is never closed: the file is damaged"));
        if (m_file.ending != VatAuditFile::Ending::None && m_file.ending != VatAuditFile::Ending::Committing) {
            if (r.fields.size() == 1 && first.isEmpty())
                return true;   // blank lines after the last line are let be
            throw EVatAuditFormat(r.line,
                                  QStringLiteral("nothing may follow the file's last line (line %1)").arg(r.line - 1));
        }
        if (first == QLatin1String("committing"))
            return readCommitting(r);
        const bool ending = first == QLatin1String("complete") || first == QLatin1String("rolled back");
        if (m_committing && !ending) {
            if (r.cutOff)
                return cutOffAt(r);
            throw EVatAuditFormat(r.line,
                                  QStringLiteral("only \"complete,<time>\" or \"rolled back,<time>,<reason>\" "
                                                 "may follow the commit line"));
        }
        return ending ? readEnding(r) : readRow(r);
    }

    bool readCommitting(const CsvRecord &r)
    {
        if (m_committing)
            throw EVatAuditFormat(r.line, QStringLiteral("the commit line \"committing,<time>\" is there twice"));
        if (r.fields.size() != 2 || !isTime(r.fields[1])) {
            if (r.cutOff)
                return cutOffAt(r);
            throw EVatAuditFormat(r.line, QStringLiteral("the commit line must read \"committing,<time>\""));
        }
        m_committing = true;
        m_file.ending = VatAuditFile::Ending::Committing;
        m_file.committingTime = r.fields[1];
        return true;
    }

    bool readEnding(const CsvRecord &r)
    {
        const bool complete = r.fields[0] == QLatin1String("complete");
        if (r.fields.size() != (complete ? 2 : 3) || !isTime(r.fields[1])) {
            if (r.cutOff)
                return cutOffAt(r);
            throw EVatAuditFormat(r.line,
                                  complete ? QStringLiteral("the last line must read \"complete,<time>\"")
                                           : QStringLiteral("the last line must read \"rolled back,<time>,"
                                                            "<reason>\""));
        }
        m_file.ending = complete ? VatAuditFile::Ending::Complete : VatAuditFile::Ending::RolledBack;
        m_file.endTime = r.fields[1];
        if (!complete)
            m_file.rolledBackReason = csvTextValue(r.fields[2]);
        return true;
    }

    // A row. One that the data ends in is a write cut short: the run was never committed.
    bool readRow(const CsvRecord &r)
    {
        try {
            const VatAuditRow row = rowOf(r);
            if (r.cutOff)
                return cutOffAt(r);
            m_file.rows.append(row);
            return true;
        } catch (const EVatAuditFormat &) {
            if (!r.cutOff)
                throw;
            return cutOffAt(r);
        }
    }

    VatAuditRow rowOf(const CsvRecord &r)
    {
        const qsizetype width = m_file.purchAfterColumn ? 6 : 5;
        if (r.fields.size() != width)
            throw EVatAuditFormat(r.line,
                                  QStringLiteral("a row has %1 fields, not %2").arg(r.fields.size()).arg(width));
        const std::optional<VatTable> table = vatTableNamed(r.fields[0]);
        if (!table)
            throw EVatAuditFormat(r.line,
                                  QStringLiteral("%1 is not a table the VAT change writes").arg(shown(r.fields[0])));
        VatAuditRow row;
        row.line = r.line;
        row.row.table = *table;
        if (!parseKey(r.fields[1], row.row.id))
            throw EVatAuditFormat(r.line, QStringLiteral("the key %1 is not a whole number").arg(shown(r.fields[1])));
        row.before.vat = codeField(r, 2, "vat_before");
        row.after.vat = codeField(r, 4, "vat_after");
        if (*table == VatTable::Products) {
            if (!r.fields[3].isEmpty() || (m_file.purchAfterColumn && !r.fields[5].isEmpty()))
                throw EVatAuditFormat(r.line,
                                      QStringLiteral("a product has no purchase VAT code: its purch_vat "
                                                     "fields must be empty"));
        } else {
            row.before.purch = codeField(r, 3, "purch_vat_before");
            row.after.purch = m_file.purchAfterColumn ? codeField(r, 5, "purch_vat_after") : row.after.vat;
        }
        const auto known = m_seen.constFind(row.row);
        if (known != m_seen.constEnd())
            throw EVatAuditFormat(r.line,
                                  QStringLiteral("%1 is listed twice (line %2 and line %3)")
                                      .arg(vatRowText(row.row))
                                      .arg(known.value())
                                      .arg(r.line));
        m_seen.insert(row.row, r.line);
        return row;
    }

    TCsvReader m_records;
    VatAuditFile m_file;
    QHash<VatRow, qsizetype> m_seen;
    bool m_committing = false;
};

VatAuditFile parseRecords(const QByteArray &bytes)
{
    const QString text = decodedText(bytes);
    return AuditParser(text).parse();
}

}   // namespace

VatAuditFile parseVatAudit(const QByteArray &bytes)
{
    try {
        return parseRecords(bytes);
    } catch (const ECsvFormat &e) {
        throw EVatAuditFormat(e.line(), e.problem());
    }
}

VatAuditFile readVatAudit(const QString &fileName)
{
    // It says which database is changed and what its rows get: trusted as every such input.
    const InputFile file = readTrustedInput(fileName, QStringLiteral("The audit file"));
    try {
        return parseVatAudit(file.bytes);
    } catch (const EVatAuditFormat &e) {
        throw EVatAuditFormat(e.line(), e.problem(), fileName);
    }
}
