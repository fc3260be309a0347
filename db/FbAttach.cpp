/*
 * Opens and creates Firebird databases through the master's dispatcher provider, each time with a
 * parameter block that accountDpb fills with a user name and a password. The one-argument
 * attachDatabase uses the product account's constants, and createDatabase always does, adding page
 * size, dialect and the forced-writes flag. Every client call reports into one fb::Status, whose
 * check raises EDatabaseError before a failed result is used.
 */
#include "FbAttach.h"

#include "FbClient.h"
#include "ProductAccount.h"

#include <ibase.h>

using namespace Firebird;

namespace fb {

namespace {

Unique<IXpbBuilder> accountDpb(Status &status, const QString &user, const QString &password)
{
    // The builder starts empty, because no initial bytes are passed.
    Unique<IXpbBuilder> dpb(util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    status.check();
    // Each toUtf8() temporary lives until its insert call ends, so constData() stays valid for
    // that call.
    dpb->insertString(&status, isc_dpb_user_name, user.toUtf8().constData());
    dpb->insertString(&status, isc_dpb_password, password.toUtf8().constData());
    status.check();
    return dpb;
}

QString productUser()
{
    return QString::fromLatin1(product::kDatabaseUser);
}

QString productPassword()
{
    return QString::fromLatin1(product::kDatabasePassword);
}

}   // namespace

Ref<IAttachment> attachDatabase(const QString &database)
{
    return attachDatabase(database, productUser(), productPassword());
}

Ref<IAttachment> attachDatabase(const QString &database, const QString &user, const QString &password)
{
    Status status;
    const Unique<IXpbBuilder> dpb = accountDpb(status, user, password);
    const Ref<IProvider> provider(master()->getDispatcher());
    const QByteArray name = database.toUtf8();
    // The block's length and bytes are read from the builder as call arguments, and name keeps the
    // UTF-8 path alive until the call returns.
    Ref<IAttachment> attachment(
        provider->attachDatabase(&status, name.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status)));
    status.check();
    return attachment;
}

Ref<IAttachment> createDatabase(const QString &database, const NewDatabase &options)
{
    Status status;
    const Unique<IXpbBuilder> dpb = accountDpb(status, productUser(), productPassword());
    dpb->insertInt(&status, isc_dpb_page_size, options.pageSize);
    dpb->insertInt(&status, isc_dpb_sql_dialect, options.dialect);
    if (!options.forcedWrites)
        dpb->insertInt(&status, isc_dpb_force_write, 0);
    status.check();
    const Ref<IProvider> provider(master()->getDispatcher());
    const QByteArray name = database.toUtf8();
    Ref<IAttachment> attachment(
        provider->createDatabase(&status, name.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status)));
    status.check();
    return attachment;
}

void detach(Ref<IAttachment> &attachment)
{
    if (!attachment)
        return;
    Status status;
    attachment->detach(&status);
    // On failure the holder is emptied before the error is raised, so the caller's Ref ends up
    // empty whether or not the detach worked.
    if (status.failed()) {
        attachment.reset();
        status.check();
    }
    attachment.release();   // a successful detach released the handle
}

}   // namespace fb
