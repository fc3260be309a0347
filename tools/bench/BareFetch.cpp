/*
 * Fetches rows with no layer above the Firebird client, to measure the lowest cost of the loader's
 * work. It attaches, starts one transaction and opens a dialect 3 cursor on each statement in
 * turn. Each row is read into one buffer laid out by the cursor's metadata, and every text column
 * that is not null is decoded into a QString. Rows are counted across all statements. The cursor
 * is closed, and the transaction committed, before the detach.
 */
#include "BareFetch.h"

#include "FbAttach.h"
#include "FbClient.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>
#include <vector>

using namespace Firebird;

qint64 bareFetch(const QString &database, const QStringList &statements)
{
    fb::Status status;
    fb::Ref<IAttachment> attachment = fb::attachDatabase(database);
    fb::Ref<ITransaction> transaction(attachment->startTransaction(&status, 0, nullptr));
    status.check();
    qint64 rows = 0;
    qint64 decoded = 0;   // characters decoded (kept so that the decoding is not left out)
    for (const QString &sql : statements) {
        const QByteArray text = sql.toUtf8();
        // A statement length of 0 makes the client read the text up to its terminating zero, and
        // QByteArray::constData supplies that zero.
        fb::Ref<IResultSet> cursor(attachment->openCursor(&status, transaction.get(), 0, text.constData(), 3, nullptr,
                                                          nullptr, nullptr, nullptr, 0));
        status.check();
        const fb::Ref<IMessageMetadata> meta(cursor->getMetadata(&status));
        status.check();
        std::vector<unsigned char> buffer(meta->getMessageLength(&status));
        // The text columns are decoded into texts as any program has to; numbers are
        // read where they lie.
        struct TextColumn {
            unsigned offset, nullOffset, length, charSet;
            bool varying;
        };
        std::vector<TextColumn> texts;
        for (unsigned i = 0, n = meta->getCount(&status); i < n; ++i) {
            // Clearing the low bit, which marks a column that may be null, lets a nullable CHAR or
            // VARCHAR match SQL_TEXT or SQL_VARYING.
            const unsigned type = meta->getType(&status, i) & ~1u;
            if (type == SQL_TEXT || type == SQL_VARYING)
                texts.push_back({meta->getOffset(&status, i), meta->getNullOffset(&status, i),
                                 meta->getLength(&status, i), meta->getCharSet(&status, i), type == SQL_VARYING});
        }
        // The metadata calls in the loop all write to one status, and it is checked only here,
        // after the loop.
        status.check();
        while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK) {
            ++rows;
            for (const TextColumn &c : texts) {
                // A non-zero null indicator means the column is NULL in this row, so there is
                // nothing to decode.
                if (*reinterpret_cast<const short *>(buffer.data() + c.nullOffset))
                    continue;
                const char *data = reinterpret_cast<const char *>(buffer.data() + c.offset);
                // A CHAR column is decoded at its full declared byte length. A VARCHAR column
                // starts with its actual length in two bytes, which replace this length, and the
                // text follows them.
                unsigned short length = static_cast<unsigned short>(c.length);
                if (c.varying) {
                    std::memcpy(&length, data, sizeof length);
                    data += sizeof length;
                }
                const QString text = fb::decodeText(data, length, c.charSet);
                decoded += text.size();
            }
        }
        status.check();
        cursor->close(&status);
        status.check();
        cursor.release();   // the close released it
    }
    transaction->commit(&status);
    status.check();
    transaction.release();
    fb::detach(attachment);
    // decoded can never be negative, so this always returns rows. The test keeps the result tied
    // to the decoding.
    return decoded >= 0 ? rows : -1;
}
