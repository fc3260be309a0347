#pragma once
// Sample back-office shop databases: the schema as the Norvane product has it (tables, keys,
// indexes, the trigger TAU_DEPT), a deterministic shop from a demo to a chain store, and the
// registry entries that point the program at it. Used by mkshop, the tests and the benchmarks.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class TFDConnection;

namespace shop {

struct ShopRecipe {
    QString database;   // a local path (embedded engine) or "host:path" (a server)
    int products = 400;
    int departments = 16;   // sub-departments and level-3 departments follow in proportion
    quint32 seed = 20221231;
    bool preselectNewspapers = false;   // TBL_SETUP: FORCE_HIERARCHY 1 and WHS_ID 1
};

struct ShopSummary {
    int departments = 0;   // rows of TBL_DEPARTMENTS (the id-0 "UNALLOCATED" row included)
    int subDepartments = 0;
    int l3Departments = 0;
    int products = 0;
    int vatCodes = 0;
    qint32 targetVatId = 0;   // the code of type 2 valid on 2022-12-31
    qint32 newspapersDeptId = 0;
    qint32 fuelDeptId = 0;   // the department with REPORT_GROUP 1
    qint64 fillMilliseconds = 0;
};

// The fixed VAT codes of every shop: ids and validity around 2022-12-31.
inline constexpr qint32 kStandardVat = 1;   // type 1, 23 %, always valid
inline constexpr qint32 kReducedVat = 2;    // type 3, 13.5 %
inline constexpr qint32 kNewsVat = 3;       // type 3, 9 %, valid until 2022-12-31
inline constexpr qint32 kOldZeroVat = 4;    // type 2, 0 %, ended 2022-12-30
inline constexpr qint32 kTargetVat = 5;     // type 2, 0 %, valid from 2022-12-31
inline constexpr qint32 kExemptVat = 6;     // type 4

// Creates an empty database (page size 8192, dialect 3, user sysdba). Raises EDatabaseError.
void createDatabase(const QString &database);
// The back-office tables, keys, indexes and the trigger TAU_DEPT (each statement committed).
void createSchema(TFDConnection &conx);
// A database with the schema and no rows, so that a test can insert its own.
void createEmptyShop(const QString &database);
// Runs hand-written statements (":NAME" parameters are not allowed) in one transaction.
void runSql(const QString &database, const QStringList &statements);
void runSql(TFDConnection &conx, const QStringList &statements);
// Creates the database, the schema and the shop's rows (one transaction).
ShopSummary makeShop(const ShopRecipe &recipe);
// Drops the database (the file goes); raises EDatabaseError when it cannot be attached.
void dropDatabase(const QString &database);

// The registry entries of a shop, written through the site settings of the current registry
// (PLIMSOLL_REGISTRY names its folder): "Database\List\<name>" with LocalPath, ServerPath and
// Colour, "Database\DefaultDatabase", "Debug\DebugLevel" 0, and the backup component's four
// classes registered to vaultlinePath.
struct RegistrySpec {
    QString name = QStringLiteral("SHOP");
    QString localPath;
    QString serverPath;
    qint32 colour = 0;
    QString vaultlinePath;   // empty: defaultVaultlinePath()
};
void writeRegistry(const RegistrySpec &recipe);
QString defaultVaultlinePath();   // <folder of the program>/../lib/libvaultline.so
QStringList vaultlineClassIds();

// Encodes text as the Windows product stored it in CHARACTER SET NONE columns (Windows-1252),
// for comparing with raw bytes.
QByteArray windows1252(const QString &text);

// A database in a fresh temporary folder, dropped (with its folder) when the object goes.
// viaServer creates it through the server on 127.0.0.1 (the folder is opened to the server's
// user); otherwise through the embedded engine.
class ScratchDatabase {
public:
    explicit ScratchDatabase(bool viaServer = false, const QString &fileName = QStringLiteral("shop.fdb"));
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    QString path() const { return m_path; }   // the file
    QString connectionString() const;         // path, or "127.0.0.1:path"
    QString folder() const { return m_dir.path(); }
    bool viaServer() const { return m_viaServer; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_viaServer;
};

}   // namespace shop
