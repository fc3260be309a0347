/*
 * Writes CSV fields and reads CSV text back into records. csvText marks a text that could start a
 * spreadsheet formula by putting one "'" before it, and csvTextValue removes that mark again when
 * the file is read. TCsvReader walks the text one character at a time, keeping its position and
 * line number between calls to next(). csvRecords reads every record and refuses a text that ends
 * inside a quoted field.
 */
#include "Csv.h"

namespace {

bool isFormulaStart(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Whether the text begins with any number of "'" and then a character a spreadsheet starts a
// formula with.
bool needsMark(const QString &text, qsizetype quotes)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u'\'')
        ++i;
    // quotes is the least number of leading "'" that must be there: 0 when writing, 1 when
    // reading. Round trip: "'+1" is written as "''+1", and reading that (i=2, then '+') takes
    // exactly one mark off.
    return i >= quotes && i < text.size() && isFormulaStart(text.at(i));
}

}   // namespace

QString csvField(const QString &text)
{
    // An empty text also goes out as it is, so it becomes an empty field.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvText(const QString &text)
{
    // The mark goes on before any quoting, so "=a,b" is written as "\"'=a,b\"".
    return csvField(needsMark(text, 0) ? QLatin1Char('\'') + text : text);
}

QString csvTextValue(const QString &field)
{
    return needsMark(field, 1) ? field.mid(1) : field;
}

CsvRecord TCsvReader::next()
{
    CsvRecord record;
    // The record's line is taken before line breaks inside quoted fields move m_line on.
    record.line = m_line;
    QString field;
    bool quoted = false;       // inside a quoted field
    bool afterQuote = false;   // a quoted field has closed: only "," or the line end may follow
    bool fieldStart = true;
    const qsizetype size = m_text.size();
    while (m_at < size) {
        const QChar c = m_text.at(m_at++);
        if (quoted) {
            if (c == u'"') {
                // Inside quotes, a doubled quote is one literal quote and the field stays open.
                if (m_at < size && m_text.at(m_at) == u'"') {
                    field += u'"';
                    ++m_at;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // A line break inside quotes belongs to the field but is still counted, so later
                // errors name the right line.
                if (c == u'\n')
                    ++m_line;
                field += c;
            }
            continue;
        }
        // (a carriage return at the very end may be a line end cut short)
        if (c == u'\r' && m_at < size && m_text.at(m_at) != u'\n')
            throw ECsvFormat(m_line,
                             QStringLiteral("a line ends in a carriage return without a line feed: the file "
                                            "is damaged"));
        // A lone "\r" as the text's last character matches neither case; it is kept as field text
        // and the record comes back cutOff.
        if (c == u'\n' || (c == u'\r' && m_at < size && m_text.at(m_at) == u'\n')) {
            if (c == u'\r')
                ++m_at;
            ++m_line;
            // The last field is added at the line end, so an empty line gives one empty field.
            record.fields.append(field);
            return record;
        }
        // A comma clears afterQuote, so the next field may be quoted again.
        if (c == u',') {
            record.fields.append(field);
            field.clear();
            afterQuote = false;
            fieldStart = true;
            continue;
        }
        if (afterQuote)
            throw ECsvFormat(m_line, QStringLiteral("text after the closing quote of a field"));
        // A quote opens a quoted field only as a field's first character; "a\"b" throws.
        if (c == u'"') {
            if (!fieldStart)
                throw ECsvFormat(m_line, QStringLiteral("a quote inside a field that is not quoted"));
            quoted = true;
            fieldStart = false;
            continue;
        }
        fieldStart = false;
        field += c;
    }
    // The text ended before the line did (inside a quoted field, too).
    record.fields.append(field);
    record.cutOff = true;
    record.openQuote = quoted;
    return record;
}

QList<QStringList> csvRecords(const QString &text)
{
    QList<QStringList> records;
    TCsvReader reader(text);
    // A text ending in "\n" leaves the reader at its end, so no empty record follows the last one.
    while (!reader.atEnd()) {
        CsvRecord record = reader.next();
        // A record cut off outside quotes is kept as it was read; only an unclosed quote is
        // refused.
        if (record.openQuote)
            throw ECsvFormat(record.line, QStringLiteral("a quoted field is never closed: the file is damaged"));
        records << record.fields;
    }
    return records;
}
