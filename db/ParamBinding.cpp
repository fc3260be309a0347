/*
 * Keeps one value per distinct parameter name and, for each run, writes them into an input message
 * whose layout it describes itself. Markers are mapped to names through parsed.markers, so a name
 * used twice fills both markers. Each marker's kind and length form a shape. Metadata, buffer and
 * offsets are rebuilt only when the shape differs from the last run or forgetShape has emptied
 * m_meta.
 */
#include "ParamBinding.h"

#include "Errors.h"
#include "FbClient.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

using namespace Firebird;

namespace dblayer {

namespace {

// Returns 0 (CsNone) without metadata, for an index past the declared count, or on failure;
// encodeText then falls back to Windows-1252.
unsigned declaredCharSet(IMessageMetadata *declared, unsigned index)
{
    fb::Status status;
    if (!declared || index >= declared->getCount(&status))
        return 0;
    const unsigned cs = declared->getCharSet(&status, index);
    return status.failed() ? 0 : cs;
}

}   // namespace

void InputMessage::reset(qsizetype count)
{
    // Every earlier value is replaced by Unset, so build raises until each name is bound again.
    m_values.assign(size_t(count), ParamValue{});
}

ParamValue &InputMessage::value(int position)
{
    if (position < 0 || size_t(position) >= m_values.size())
        throw EDatabaseError(
            QStringLiteral("Parameter index %1 out of range (%2 parameters)").arg(position).arg(m_values.size()));
    return m_values[size_t(position)];
}

void InputMessage::forgetShape()
{
    m_meta.reset();
    m_shape.clear();
    m_offsets.clear();
    m_nullOffsets.clear();
}

void InputMessage::build(const ParsedSql &parsed, IMessageMetadata *declared)
{
    const size_t count = parsed.markers.size();
    // Without markers metadata() returns null, and the statement is run with no input message.
    if (count == 0) {
        m_meta.reset();
        m_buffer.clear();
        return;
    }
    // Members are reused as scratch so that repeated runs do not allocate fresh vectors.
    std::vector<QByteArray> &texts = m_texts;
    std::vector<std::pair<int, unsigned>> &shape = m_shapeScratch;
    texts.resize(count);
    shape.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const int name = parsed.markers[i];
        const ParamValue &v = m_values[size_t(name)];
        if (v.kind == ParamValue::Unset)
            throw EDatabaseError(QStringLiteral("Parameter '%1' has no value").arg(parsed.names[name]));
        // A NULL value also takes this 4-byte length and is described as INTEGER below, with only
        // its null flag set.
        unsigned length = 4;
        if (v.kind == ParamValue::Text) {
            texts[i] = fb::encodeText(v.text, declaredCharSet(declared, unsigned(i)));
            // The length rounds up by doubling so that texts of similar size keep one shape: 100
            // bytes gives 128, and 40000 bytes doubles to 65536, is capped to 32765 and then
            // raises.
            length = 32;
            while (length < unsigned(texts[i].size()))
                length *= 2;
            length = std::min<unsigned>(length, 32765);
            if (unsigned(texts[i].size()) > length)
                throw EDatabaseError(QStringLiteral("Text of parameter '%1' is too long").arg(parsed.names[name]));
        }
        shape[i] = {int(v.kind), length};
    }
    if (!m_meta || shape != m_shape) {
        fb::Status status;
        const fb::Ref<IMetadataBuilder> builder(fb::master()->getMetadataBuilder(&status, unsigned(count)));
        status.check();
        for (size_t i = 0; i < count; ++i) {
            const unsigned idx = unsigned(i);
            if (shape[i].first == ParamValue::Text) {
                // The +1 on the SQL type code marks the field as nullable, which the null flag
                // written below needs.
                builder->setType(&status, idx, SQL_VARYING + 1);
                builder->setLength(&status, idx, shape[i].second);
                // The same character set that encodeText used for the bytes, so the server reads
                // them as they were encoded.
                builder->setCharSet(&status, idx, declaredCharSet(declared, idx));
            } else {
                builder->setType(&status, idx, SQL_LONG + 1);
                builder->setLength(&status, idx, 4);
            }
            builder->setScale(&status, idx, 0);
            builder->setSubType(&status, idx, 0);
        }
        fb::Ref<IMessageMetadata> meta(builder->getMetadata(&status));
        status.check();
        m_meta = std::move(meta);
        m_shape = shape;
        m_buffer.assign(m_meta->getMessageLength(&status), 0);
        m_offsets.resize(count);
        m_nullOffsets.resize(count);
        for (size_t i = 0; i < count; ++i) {
            m_offsets[i] = m_meta->getOffset(&status, unsigned(i));
            m_nullOffsets[i] = m_meta->getNullOffset(&status, unsigned(i));
        }
        status.check();
    }
    for (size_t i = 0; i < count; ++i) {
        const ParamValue &v = m_values[size_t(parsed.markers[i])];
        unsigned char *data = m_buffer.data() + m_offsets[i];
        // The null flag is a short: -1 for NULL, 0 otherwise. A NULL's data bytes are left as they
        // were.
        const short nullFlag = v.kind == ParamValue::Null ? -1 : 0;
        std::memcpy(m_buffer.data() + m_nullOffsets[i], &nullFlag, sizeof nullFlag);
        if (v.kind == ParamValue::Int) {
            std::memcpy(data, &v.i, sizeof v.i);
        } else if (v.kind == ParamValue::Text) {
            // A VARCHAR is a 2-byte length followed by the bytes. The cap at 32765 keeps the
            // length within unsigned short.
            const auto len = static_cast<unsigned short>(texts[i].size());
            std::memcpy(data, &len, sizeof len);
            std::memcpy(data + sizeof len, texts[i].constData(), len);
        }
    }
}

}   // namespace dblayer
