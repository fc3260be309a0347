#pragma once
// Private to the database layer. The values bound to a statement's parameters by position and
// the input message built from them for each run.

#include "FbHandles.h"
#include "SqlText.h"

#include <firebird/Interface.h>

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace dblayer {

struct ParamValue {
    enum Kind { Unset, Null, Int, Text } kind = Unset;
    qint32 i = 0;
    QString text;
};

class InputMessage {
public:
    void reset(qsizetype count);       // count parameters, none set
    ParamValue &value(int position);   // raises EDatabaseError for a position out of range

    // Fills the message for the "?" markers of parsed: integers as INTEGER, texts as VARCHAR in
    // the character set the statement declares for that parameter (the server converts them to
    // the parameter's type). Raises EDatabaseError for a parameter without a value. A statement
    // run again and again with values of the same kinds reuses the message and allocates nothing.
    void build(const ParsedSql &parsed, Firebird::IMessageMetadata *declared);
    // The statement was prepared afresh: its declared character sets may differ.
    void forgetShape();

    Firebird::IMessageMetadata *metadata() const { return m_meta.get(); }   // null without parameters
    unsigned char *buffer() { return m_buffer.data(); }

private:
    std::vector<ParamValue> m_values;
    fb::Ref<Firebird::IMessageMetadata> m_meta;   // built for the kinds of the bound values
    std::vector<std::pair<int, unsigned>> m_shape;
    std::vector<unsigned> m_offsets;   // of each value in m_buffer, read once per m_meta
    std::vector<unsigned> m_nullOffsets;
    std::vector<unsigned char> m_buffer;
    // build()'s scratch, kept between runs.
    std::vector<QByteArray> m_texts;
    std::vector<std::pair<int, unsigned>> m_shapeScratch;
};

}   // namespace dblayer
