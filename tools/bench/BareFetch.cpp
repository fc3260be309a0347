#include "BareFetch.h"

#include <firebird/Interface.h>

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
    try {
        dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&status, isc_dpb_user_name, "sysdba");
        dpb->insertString(&status, isc_dpb_password, "pinecrest");
        const QByteArray path = database.toLocal8Bit();
        attachment = provider->attachDatabase(&status, path.constData(), dpb->getBufferLength(&status),
                                              dpb->getBuffer(&status));
        transaction = attachment->startTransaction(&status, 0, nullptr);
        for (const QString &sql : statements) {
            const QByteArray text = sql.toUtf8();
            IResultSet *cursor =
                attachment->openCursor(&status, transaction, 0, text.constData(), 3, nullptr, nullptr, nullptr, nullptr, 0);
            IMessageMetadata *meta = cursor->getMetadata(&status);
            std::vector<unsigned char> buffer(meta->getMessageLength(&status));
            while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK)
                ++rows;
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
    return rows;
}
