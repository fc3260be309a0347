#pragma once
// CSV as Plimsoll's files write and read it (the audit files, the reports, the review's rows):
// UTF-8, fields separated by ",", a field holding a comma, a quote or a line break written in
// quotes with its quotes doubled, records ending in "\n".
//
// A text that people may open in a spreadsheet is written so that it cannot run there as a
// formula: a text that begins with "=", "+", "-", "@", a tab or a carriage return (after any
// number of "'") gets one "'" before it, as spreadsheets themselves mark a text. Reading takes
// that "'" off again, so every text reads back exactly; a file written before texts were marked
// reads back the same unless one of its texts began with "'" followed by such a character.
// Qt Core only.

#include "Errors.h"

#include <QList>
#include <QString>
#include <QStringList>

// A field as it is: quoted when it must be. For numbers, times and names the program makes.
QString csvField(const QString &text);
// A text from elsewhere (a description, a path, a message), marked as a text and quoted.
QString csvText(const QString &text);
// A text field read back: its mark taken off.
QString csvTextValue(const QString &field);

// A CSV text that cannot be read: the line, and what is wrong.
class ECsvFormat : public PlimsollError {
public:
    ECsvFormat(qsizetype line, QString problem)
        : PlimsollError(QStringLiteral("line %1: %2").arg(line).arg(problem)), m_line(line),
          m_problem(std::move(problem))
    {}
    qsizetype line() const { return m_line; }
    const QString &problem() const { return m_problem; }

private:
    qsizetype m_line;
    QString m_problem;
};

// One record and the line it starts on.
struct CsvRecord {
    QStringList fields;
    qsizetype line = 0;
    bool cutOff = false;      // the text ended inside it, before its line end
    bool openQuote = false;   // ... inside a quoted field
};

// The records of a text one by one, strictly: a line that ends in a carriage return alone, text
// after a closing quote, or a quote inside a field that is not quoted raise ECsvFormat; a record
// that the text ends in says so (cutOff), so that each file can tell a write cut short from
// damage.
class TCsvReader {
public:
    explicit TCsvReader(const QString &text) : m_text(text) {}
    bool atEnd() const { return m_at >= m_text.size(); }
    CsvRecord next();

private:
    const QString &m_text;
    qsizetype m_at = 0;
    qsizetype m_line = 1;
};

// Every record of a whole text; raises ECsvFormat, also for a record the text ends in within a
// quoted field (a quote never closed). A last line without its line end is read as it is.
QList<QStringList> csvRecords(const QString &text);
