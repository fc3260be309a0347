#include "BareFetch.h"

#include "FbClient.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>

#include <stdexcept>
#include <vector>

using namespace Firebird;

qint64 bareFetch(const QString &database, const QStringList &statements)
{
    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper status(master->getStatus());
    IProvider *provider = master->getDispatcher();
    IXpbBuilder *dpb = nullptr;
    IAttachment *attachment = nullptr;
    ITransaction *transaction = nullptr;
    qint64 rows = 0;
    qint64 decoded = 0;   // characters decoded (kept so that the decoding is not left out)
    try {
        dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&status, isc_dpb_user_name, "sysdba");
        dpb->insertString(&status, isc_dpb_password, "pinecrest");
        const QByteArray path = database.toLocal8Bit();
        attachment =
            provider->attachDatabase(&status, path.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
        transaction = attachment->startTransaction(&status, 0, nullptr);
        for (const QString &sql : statements) {
            const QByteArray text = sql.toUtf8();
            IResultSet *cursor = attachment->openCursor(&status, transaction, 0, text.constData(), 3, nullptr, nullptr,
                                                        nullptr, nullptr, 0);
            IMessageMetadata *meta = cursor->getMetadata(&status);
            std::vector<unsigned char> buffer(meta->getMessageLength(&status));
            // The text columns are decoded into texts as any program has to; numbers are
            // read where they lie.
            struct TextColumn {
                unsigned offset, nullOffset, length, charSet;
                bool varying;
            };
            std::vector<TextColumn> texts;
            for (unsigned i = 0, n = meta->getCount(&status); i < n; ++i) {
                const unsigned type = meta->getType(&status, i) & ~1u;
                if (type == SQL_TEXT || type == SQL_VARYING)
                    texts.push_back({meta->getOffset(&status, i), meta->getNullOffset(&status, i),
                                     meta->getLength(&status, i), meta->getCharSet(&status, i), type == SQL_VARYING});
            }
            while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK) {
                ++rows;
                for (const TextColumn &c : texts) {
                    if (*reinterpret_cast<const short *>(buffer.data() + c.nullOffset))
                        continue;
                    const char *data = reinterpret_cast<const char *>(buffer.data() + c.offset);
                    unsigned short length = static_cast<unsigned short>(c.length);
                    if (c.varying) {
                        std::memcpy(&length, data, sizeof length);
                        data += sizeof length;
                    }
                    const QString text = fb::decodeText(data, length, c.charSet);
                    decoded += text.size();
                }
            }
            cursor->close(&status);
            meta->release();
        }
        transaction->commit(&status);
        transaction = nullptr;
        attachment->detach(&status);
        attachment = nullptr;
        dpb->dispose();
    } catch (const FbException &e) {
        char message[1024];
        master->getUtilInterface()->formatStatus(message, sizeof message, e.getStatus());
        if (transaction)
            transaction->release();
        if (attachment)
            attachment->release();
        if (dpb)
            dpb->dispose();
        status.dispose();
        provider->release();
        throw std::runtime_error(message);
    }
    status.dispose();
    provider->release();
    return decoded >= 0 ? rows : -1;
}
