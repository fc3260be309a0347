#pragma once
// Attaching to and creating databases: the one place that builds a database parameter block,
// with the back-office product's account (ProductAccount.h) unless a caller names another.

#include "FbHandles.h"

#include <firebird/Interface.h>

#include <QString>

namespace fb {

// A new database; a local path goes through the embedded engine, "host:path" through a server.
struct NewDatabase {
    int pageSize = 8192;
    int dialect = 3;
    // Off: no synchronous writes (sample and test databases fill ten times faster). On: the
    // engine's default.
    bool forcedWrites = true;
};

// Raise EDatabaseError with the client library's message.
Ref<Firebird::IAttachment> attachDatabase(const QString &database);
Ref<Firebird::IAttachment> attachDatabase(const QString &database, const QString &user, const QString &password);
Ref<Firebird::IAttachment> createDatabase(const QString &database, const NewDatabase &options = {});
// Detaches; the handle is let go also when the detach fails.
void detach(Ref<Firebird::IAttachment> &attachment);

}   // namespace fb
