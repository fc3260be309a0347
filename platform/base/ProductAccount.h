#pragma once
// The back-office product's fixed database account. Every attachment of ours uses it: the
// program's connection, the backup component's service manager and attachments, the sample
// shops, the benchmark and the tests. (tools/firebird/server.sh sets the same password on the
// test server.)

namespace product {

inline constexpr char kDatabaseUser[] = "sysdba";
inline constexpr char kDatabasePassword[] = "pinecrest";

}   // namespace product
