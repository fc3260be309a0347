/*
 * Builds repeatable sample shop databases on Firebird and removes them again. createDatabase,
 * createSchema and createEmptyShop lay down the settings, VAT code, three-level department and
 * product tables. makeShop then has ShopFiller insert every row inside one transaction, using a
 * seeded generator, and reports the counts and key ids in a ShopSummary. runSql applies fixed
 * statements all-or-nothing. writeRegistry records a database entry and registers the vaultline
 * class ids. ScratchDatabase owns a temporary folder holding a throwaway database and drops that
 * database when it is destroyed.
 */
#include "ShopMaker.h"

#include "FDConnection.h"
#include "FbAttach.h"
#include "FbClient.h"
#include "Registry.h"
#include "uNV32Reg.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <array>

using namespace Firebird;

namespace shop {

namespace {

// Every connection opened in this file goes through here; the Database parameter must be set
// before setConnected(true) opens it.
void connect(TFDConnection &conx, const QString &database)
{
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
}

// A small deterministic generator (the standard distributions differ between libraries).
class Random {
public:
    // A xorshift state of zero would stay zero forever, so seed 0 is replaced by 1; seeds 0 and 1
    // therefore give the same sequence.
    explicit Random(quint32 seed) : m_state(seed ? seed : 1) {}
    // A 32-bit xorshift step with shifts 13, 17 and 5; the new state is also the result, and it
    // stays nonzero once it is nonzero.
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Maps one draw into 0 to n-1 by modulo, for example a draw of 1234 with n = 10 gives 4; n <=
    // 0 returns 0 without advancing the state, so later draws are not shifted.
    int below(int n) { return n > 0 ? int(next() % quint32(n)) : 0; }
    // Uses one draw; chance(8) is true when below(100) gives 0 to 7, that is for 8 of the 100
    // values.
    bool chance(int percent) { return below(100) < percent; }
    template <class C>
    const auto &pick(const C &c)
    {
        return c[size_t(below(int(std::size(c))))];
    }

private:
    quint32 m_state;
};

// One top-level department: its name, the VAT id used for its sales and purchase codes and for
// everything under it, and up to four sub-department names, where a nullptr ends the list early.
struct DeptTemplate {
    const char16_t *name;
    qint32 vat;
    std::array<const char16_t *, 4> subs;
};

// The departments of a forecourt shop, in the order they are numbered.
const DeptTemplate kDepartments[] = {
    {u"GROCERY", kReducedVat, {u"TINS & JARS", u"BREAKFAST CEREALS", u"TEA & COFFEE", u"BAKING"}},
    {u"CONFECTIONERY", kStandardVat, {u"CHOCOLATE BARS", u"SWEETS", u"CHEWING GUM", nullptr}},
    {u"NEWSPAPERS", kNewsVat, {u"NATIONAL DAILIES", u"SUNDAY PAPERS", u"LOCAL PAPERS", u"NEWSPAPERS"}},
    {u"FUEL", kStandardVat, {u"UNLEADED", u"DIESEL", u"KEROSENE", nullptr}},
    {u"DAIRY", kReducedVat, {u"MILK", u"YOGHURTS", u"CHEESE", u"BUTTER & SPREADS"}},
    {u"TOBACCO", kStandardVat, {u"CIGARETTES", u"ROLLING TOBACCO", u"CIGARS", nullptr}},
    {u"SOFT DRINKS", kStandardVat, {u"CARBONATED", u"WATER", u"ENERGY DRINKS", u"JUICES"}},
    {u"BEER & CIDER", kStandardVat, {u"LAGER", u"STOUT", u"CIDER", nullptr}},
    {u"WINES & SPIRITS", kStandardVat, {u"RED WINE", u"WHITE WINE", u"ROSÉ WINE", u"SPIRITS"}},
    {u"BAKERY", kReducedVat, {u"BREAD", u"CAKES", u"HOT FOOD_TO GO", nullptr}},
    {u"HOUSEHOLD", kStandardVat, {u"CLEANING", u"PAPER PRODUCTS", u"BATTERIES & BULBS", nullptr}},
    {u"HEALTH & BEAUTY", kStandardVat, {u"TOILETRIES", u"MEDICINES", u"BABY CARE", nullptr}},
    {u"MAGAZINES", kNewsVat, {u"WEEKLIES", u"MONTHLIES", u"PUZZLE BOOKS", nullptr}},
    {u"CAFÉ BAR", kReducedVat, {u"HOT DRINKS", u"DELI COUNTER", nullptr, nullptr}},
    {u"FROZEN FOOD", kReducedVat, {u"ICE CREAM", u"READY MEALS", nullptr, nullptr}},
    {u"CAR CARE", kStandardVat, {u"OILS & FLUIDS", u"SCREENWASH", u"ACCESSORIES", nullptr}},
    {u"LOTTERY & SERVICES", kExemptVat, {u"LOTTO", u"PHONE CREDIT", u"GIFT CARDS", nullptr}},
    {u"SNACKS & CRISPS", kStandardVat, {u"CRISPS", u"NUTS", u"POPCORN", nullptr}},
    {u"PET FOOD", kReducedVat, {u"DOG FOOD", u"CAT FOOD", nullptr, nullptr}},
    {u"STATIONERY", kStandardVat, {u"CARDS & WRAP", u"PENS", nullptr, nullptr}},
};

// The first two names go only to the national dailies sub-department of the newspapers department;
// every other level-3 department draws one of the remaining ten, indices 2 to 11.
const char16_t *const kL3Names[] = {u"BROADSHEETS", u"TABLOIDS",    u"IRISH EDITIONS", u"UK EDITIONS",
                                    u"MULTIPACKS",  u"SINGLES",     u"PROMOTIONS",     u"OWN BRAND",
                                    u"PREMIUM",     u"VALUE RANGE", u"SEASONAL",       u"IMPULSE"};

// Names of the products; accents, "&" and "_" as the shops typed them, and some longer than 30.
const char16_t *const kBrands[] = {u"Müller",       u"Kellogg’s",   u"Häagen-Dazs", u"Crème de la Crème",
                                   u"Smith & Sons", u"Ballygowan",  u"Brennans",    u"Cadbury",
                                   u"Tayto",        u"Nestlé",      u"Jacob’s",     u"Barry’s",
                                   u"Lyons",        u"Club",        u"Siúcra",      u"Château Margaux",
                                   u"Dr. Oetker",   u"Kerrygold",   u"Avonmore",    u"Brady’s",
                                   u"O’Hara’s",     u"Señor Nacho", u"Würth"};
const char16_t *const kItems[] = {u"Corner Strawberry",
                                  u"Corn Flakes",
                                  u"Vanilla Ice Cream",
                                  u"Brûlée Dessert",
                                  u"Firelighters",
                                  u"Still Water",
                                  u"Family Pan",
                                  u"Dairy Milk Bar",
                                  u"Cheese & Onion",
                                  u"Café Noir Biscuits",
                                  u"Cream Crackers",
                                  u"Gold Blend Tea",
                                  u"Orange Drink",
                                  u"Jalapeño Tortilla Chips",
                                  u"Rosé Wine",
                                  u"Pizza_Base",
                                  u"Mature Cheddar",
                                  u"Extra Large Family Pack Chocolate Digestive Biscuits",
                                  u"Gift Card £10",
                                  u"Euro Lotto €2 Play",
                                  u"Wholemeal Bread",
                                  u"Screenwash -20°C",
                                  u"Crisps Multipack 6×25g"};
// An empty entry adds no size to the product name.
const char16_t *const kSizes[] = {u"150g", u"500g", u"1L", u"2L", u"75cl", u"6 Pack", u"12×330ml", u"100g", u"", u"XL"};

// One record shape for all three hierarchy levels: parent is 0 for departments, the department id
// for sub-departments and the sub-department id for level-3 departments.
struct Node {
    qint32 id;
    qint32 parent;
    QString name;
};

}   // namespace

// Forwards to the Firebird helper so callers of this namespace can convert text to Windows-1252.
QByteArray windows1252(const QString &text)
{
    return fb::toWindows1252(text);
}

// Creates the file and detaches at once, so callers open their own connection to it afterwards.
void createDatabase(const QString &database)
{
    fb::NewDatabase options;
    // Sample and test databases need no synchronous writes; filling one goes ten times faster.
    options.forcedWrites = false;
    fb::Ref<IAttachment> attachment = fb::createDatabase(database, options);
    fb::detach(attachment);
}

// Attaches only to drop the file; the status is checked before the reference is released instead
// of detached, since after a drop there is no database left to detach from.
void dropDatabase(const QString &database)
{
    fb::Ref<IAttachment> attachment = fb::attachDatabase(database);
    fb::Status status;
    attachment->dropDatabase(&status);
    status.check();
    attachment.release();
}

// Runs the statements one at a time in list order; the tables come first because the indices and
// the trigger name them.
void createSchema(TFDConnection &conx)
{
    const QStringList ddl = {
        QStringLiteral("create table TBL_SETUP (\n"
                       "  SETUP_ID integer not null,\n"
                       "  FORCE_HIERARCHY varchar(10),\n"
                       "  WHS_ID varchar(10),\n"
                       "  SITE_NAME varchar(40) character set none,\n"
                       "  constraint PK_TBL_SETUP primary key (SETUP_ID))"),
        QStringLiteral("create table TBL_VAT_CODES (\n"
                       "  VAT_ID integer not null,\n"
                       "  VAT_TYPE smallint not null,\n"
                       "  VALID_FROM date not null,\n"
                       "  VALID_TO date not null,\n"
                       "  RATE numeric(9,4) not null,\n"
                       "  DESCRIPTION varchar(40) character set win1252,\n"
                       "  constraint PK_TBL_VAT_CODES primary key (VAT_ID))"),
        QStringLiteral("create table TBL_DEPARTMENTS (\n"
                       "  DEPT_ID integer not null,\n"
                       "  DESCRIPTION varchar(40) character set none,\n"
                       "  IS_ACTIVE char(1) default 'Y' not null,\n"
                       "  REPORT_GROUP integer default 0 not null,\n"
                       "  VAT_ID integer,\n"
                       "  PURCH_VAT integer,\n"
                       "  constraint PK_TBL_DEPARTMENTS primary key (DEPT_ID))"),
        QStringLiteral("create table TBL_SUB_DEPARTMENTS (\n"
                       "  SUB_DEPT integer not null,\n"
                       "  DEPT_ID integer not null,\n"
                       "  DESCRIPTION varchar(40) character set none,\n"
                       "  IS_ACTIVE char(1) default 'Y' not null,\n"
                       "  SALES_VID integer,\n"
                       "  PURCH_VID integer,\n"
                       "  constraint PK_TBL_SUB_DEPARTMENTS primary key (SUB_DEPT))"),
        QStringLiteral("create table TBL_L3DEPARTMENTS (\n"
                       "  L3DID integer not null,\n"
                       "  L2DID integer not null,\n"
                       "  DESCRIPTION varchar(40) character set none,\n"
                       "  IS_ACTIVE char(1) default 'Y' not null,\n"
                       "  SALES_VID integer,\n"
                       "  PURCH_VID integer,\n"
                       "  constraint PK_TBL_L3DEPARTMENTS primary key (L3DID))"),
        QStringLiteral("create table TBL_PRODUCTS (\n"
                       "  SID integer not null,\n"
                       "  DESCRIPTION varchar(60) character set none,\n"
                       "  DEPT_ID integer,\n"
                       "  SUB_DEPT integer,\n"
                       "  L3DID integer,\n"
                       "  VAT_ID integer,\n"
                       "  BARCODE varchar(20),\n"
                       "  SELL_PRICE numeric(15,2) default 0,\n"
                       "  COST_PRICE numeric(15,4) default 0,\n"
                       "  IS_ACTIVE char(1) default 'Y' not null,\n"
                       "  constraint PK_TBL_PRODUCTS primary key (SID))"),
        QStringLiteral("create index IDX_SUB_DEPARTMENTS_DEPT on TBL_SUB_DEPARTMENTS (DEPT_ID)"),
        QStringLiteral("create index IDX_L3DEPARTMENTS_L2 on TBL_L3DEPARTMENTS (L2DID)"),
        QStringLiteral("create index IDX_PRODUCTS_DEPT on TBL_PRODUCTS (DEPT_ID)"),
        QStringLiteral("create index IDX_PRODUCTS_SUB_DEPT on TBL_PRODUCTS (SUB_DEPT)"),
        QStringLiteral("create index IDX_PRODUCTS_L3DID on TBL_PRODUCTS (L3DID)"),
        QStringLiteral("create index IDX_PRODUCTS_DESCRIPTION on TBL_PRODUCTS (DESCRIPTION)"),
        QStringLiteral("create index IDX_PRODUCTS_BARCODE on TBL_PRODUCTS (BARCODE)"),
        // A department's new sales VAT code goes to all its products.
        QStringLiteral("create trigger TAU_DEPT for TBL_DEPARTMENTS\n"
                       "active after update position 0\n"
                       "as\n"
                       "begin\n"
                       "  if (new.VAT_ID is distinct from old.VAT_ID) then\n"
                       "    update TBL_PRODUCTS set VAT_ID = new.VAT_ID where DEPT_ID = new.DEPT_ID;\n"
                       "end"),
    };
    // A single query object is reused, and Close comes before setSQL so the previous statement is
    // finished before new text is set.
    TFDQuery q(conx);
    for (const QString &sql : ddl) {
        q.Close();
        q.setSQL(sql);
        q.ExecSQL();
    }
}

// The connection used for the schema closes when conx goes out of scope; makeShop opens a second
// one for the data.
void createEmptyShop(const QString &database)
{
    createDatabase(database);
    TFDConnection conx;
    connect(conx, database);
    createSchema(conx);
}

// Runs fixture statements all-or-nothing in one transaction; any failure rolls back the statements
// already run and rethrows. This includes a statement with parameters, which could not be bound
// here.
void runSql(TFDConnection &conx, const QStringList &statements)
{
    TFDQuery q(conx);
    conx.StartTransaction();
    try {
        for (const QString &sql : statements) {
            q.Close();
            q.setSQL(sql);
            // The check comes before ExecSQL, so no part of such a statement runs.
            if (q.paramCount() > 0)
                throw EDatabaseError(QStringLiteral("A fixture statement has parameters: ") + sql);
            q.ExecSQL();
        }
        q.Close();
        conx.Commit();
    } catch (...) {
        // A failing rollback is swallowed so that the caller sees the original exception rather
        // than the rollback's.
        try {
            conx.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// Opens its own connection, which closes when conx goes out of scope.
void runSql(const QString &database, const QStringList &statements)
{
    TFDConnection conx;
    connect(conx, database);
    runSql(conx, statements);
}

namespace {

// Fills a new shop in one transaction, table by table, from the recipe's random numbers (the
// order of the draws makes the shop: the same seed, the same shop).
class ShopFiller {
public:
    // The recipe is held by reference and must outlive the filler; makeShop uses the filler as a
    // temporary within one expression. The seed starts the generator, so every random choice
    // follows from it.
    ShopFiller(TFDConnection &conx, const ShopRecipe &recipe) : m_q(conx), m_recipe(recipe), m_rnd(recipe.seed) {}

    // The steps run in this order because each one reads the vectors filled by the step before:
    // subDepartments walks m_depts, l3Departments walks m_subs, and products uses them all.
    // Reordering the steps, or adding or removing a draw in any of them, changes every later
    // choice and so the whole shop for a given seed.
    ShopSummary fill()
    {
        vatCodes();
        setup();
        departments();
        subDepartments();
        l3Departments();
        products();
        m_q.Close();
        return m_summary;
    }

private:
    // Binds values by position, so the list must follow the placeholder order in sql. A null
    // QVariant, such as a product without a sub-department, binds SQL null; an int binds as an
    // integer; anything else goes as text for the server to convert, for example "13.5" to the
    // numeric RATE or "2012-01-01" to a date.
    void exec(const QString &sql, std::initializer_list<QVariant> values)
    {
        m_q.Close();
        m_q.setSQL(sql);   // unchanged text: the prepared statement is reused
        int i = 0;
        for (const QVariant &v : values) {
            if (v.isNull())
                m_q.setParamNull(i);
            else if (v.typeId() == QMetaType::Int)
                m_q.setParamInt(i, v.toInt());
            else
                m_q.setParamText(i, v.toString());
            ++i;
        }
        m_q.ExecSQL();
    }

    // VAT codes around 2022-12-31: exactly one of type 2 valid on that day.
    void vatCodes()
    {
        struct Vat {
            qint32 id;
            int type;
            const char *from;
            const char *to;
            const char *rate;
            const char16_t *text;
        };
        // Rows are inserted in the order listed; every id except 7 comes from a named constant,
        // and the dates and rates travel as text.
        const Vat vats[] = {
            {kStandardVat, 1, "2012-01-01", "2099-12-31", "23", u"Standard 23%"},
            {kReducedVat, 3, "2003-01-01", "2099-12-31", "13.5", u"Reduced 13.5%"},
            {kNewsVat, 3, "2011-07-01", "2022-12-31", "9", u"Second reduced 9% – newspapers"},
            {kOldZeroVat, 2, "2000-01-01", "2022-12-30", "0", u"Zero rated (old)"},
            {kTargetVat, 2, "2022-12-31", "2099-12-31", "0", u"Zero rated 0%"},
            {kExemptVat, 4, "2000-01-01", "2099-12-31", "0", u"Exempt"},
            {7, 1, "2020-09-01", "2022-12-31", "21", u"Standard 21% (temporary)"},
        };
        for (const Vat &v : vats) {
            exec(QStringLiteral("insert into TBL_VAT_CODES (VAT_ID, VAT_TYPE, VALID_FROM, VALID_TO, RATE, DESCRIPTION)"
                                " values (:VAT_ID, :VAT_TYPE, :VALID_FROM, :VALID_TO, :RATE, :DESCRIPTION)"),
                 {v.id, v.type, QString::fromLatin1(v.from), QString::fromLatin1(v.to), QString::fromLatin1(v.rate),
                  QString::fromUtf16(v.text)});
            ++m_summary.vatCodes;
        }
        // Tells callers which VAT id is the zero-rated code valid from 2022-12-31 on.
        m_summary.targetVatId = kTargetVat;
    }

    // Writes the single settings row, SETUP_ID 1; FORCE_HIERARCHY and WHS_ID are both "1" when the
    // recipe preselects newspapers and "0" otherwise.
    void setup()
    {
        const bool preselect = m_recipe.preselectNewspapers;
        exec(QStringLiteral("insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID, SITE_NAME)"
                            " values (1, :FH, :WHS, :SITE)"),
             {preselect ? QStringLiteral("1") : QStringLiteral("0"),
              preselect ? QStringLiteral("1") : QStringLiteral("0"),
              QStringLiteral("Plimsoll Demo Forecourt – Café & Shop")});
    }

    // Departments: the templates first, then numbered ones for a chain store.
    void departments()
    {
        // With at least four departments, template rows 2 (NEWSPAPERS) and 3 (FUEL) always exist,
        // so newspapersDeptId and fuelDeptId are always set.
        const int deptCount = std::max(m_recipe.departments, 4);
        const QString insertDept = QStringLiteral(
            "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP, VAT_ID, PURCH_VAT)"
            " values (:DEPT_ID, :DESCRIPTION, :IS_ACTIVE, :REPORT_GROUP, :VAT_ID, :PURCH_VAT)");
        // Department 0 is written but not added to m_depts, so m_depts[k] has id k + 1 and
        // m_deptVat[id - 1] gives a department's VAT id, which l3Departments relies on.
        exec(insertDept, {0, QStringLiteral("UNALLOCATED"), QStringLiteral("Y"), 0, kStandardVat, kStandardVat});
        ++m_summary.departments;
        for (int i = 0; i < deptCount; ++i) {
            const qint32 id = i + 1;
            const DeptTemplate &t = kDepartments[i % kTemplateCount];
            QString name = QString::fromUtf16(t.name);
            // Templates repeat after the last one with a number added: i = 20 gives "GROCERY 2"
            // and i = 41 gives "CONFECTIONERY 3".
            if (i >= kTemplateCount)
                name += QStringLiteral(" %1").arg(i / kTemplateCount + 1);
            // FUEL is the only department with REPORT_GROUP 1.
            const bool fuel = i == 3;
            // Because of the short-circuit, a number is drawn only for the numbered copies, so the
            // first template pass uses no random numbers; index 13 is always inactive.
            const bool inactive = i == 13 || (i >= kTemplateCount && m_rnd.chance(8));   // "CAFÉ BAR" was closed
            exec(insertDept,
                 {id, name, inactive ? QStringLiteral("N") : QStringLiteral("Y"), fuel ? 1 : 0, t.vat, t.vat});
            // Only the first NEWSPAPERS department, id 3, counts; its numbered copies are ordinary
            // departments.
            if (QString::fromUtf16(t.name) == QLatin1String("NEWSPAPERS") && i < kTemplateCount)
                m_summary.newspapersDeptId = id;
            if (fuel)
                m_summary.fuelDeptId = id;
            m_depts.push_back({id, 0, name});
            m_deptVat.push_back(t.vat);
            ++m_summary.departments;
        }
    }

    // Sub-departments: the template's, and for the numbered departments the same names again.
    void subDepartments()
    {
        // m_subsOfDept[d] collects indices into m_subs for the sub-departments of m_depts[d].
        m_subsOfDept.resize(m_depts.size());
        const QString insertSub = QStringLiteral(
            "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE, SALES_VID, PURCH_VID)"
            " values (:SUB_DEPT, :DEPT_ID, :DESCRIPTION, :IS_ACTIVE, :SALES_VID, :PURCH_VID)");
        for (size_t d = 0; d < m_depts.size(); ++d) {
            // Index d picks the same template as in departments(), so each department gets its own
            // template's sub-department names.
            const DeptTemplate &t = kDepartments[d % size_t(kTemplateCount)];
            for (const char16_t *sub : t.subs) {
                if (!sub)
                    break;
                // Ids run 1, 2, 3 and on across all departments in order.
                const qint32 id = qint32(m_subs.size()) + 1;
                // Sub-departments of the first three departments are always active and draw no
                // number; later ones are inactive with a 7% chance.
                const bool inactive = d > 2 && m_rnd.chance(7);
                exec(insertSub,
                     {id, m_depts[d].id, QString::fromUtf16(sub), inactive ? QStringLiteral("N") : QStringLiteral("Y"),
                      m_deptVat[d], m_deptVat[d]});
                m_subsOfDept[d].push_back(int(m_subs.size()));
                m_subs.push_back({id, m_depts[d].id, QString::fromUtf16(sub)});
            }
        }
        m_summary.subDepartments = int(m_subs.size());
    }

    // Level-3 departments: under the newspapers' dailies two fixed ones, elsewhere about one in
    // two sub-departments has one to three.
    void l3Departments()
    {
        // m_l3OfSub[s] collects indices into m_l3s for the level-3 departments under m_subs[s].
        m_l3OfSub.resize(m_subs.size());
        const QString insertL3 = QStringLiteral(
            "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE, SALES_VID, PURCH_VID)"
            " values (:L3DID, :L2DID, :DESCRIPTION, :IS_ACTIVE, :SALES_VID, :PURCH_VID)");
        for (size_t s = 0; s < m_subs.size(); ++s) {
            // Only the first NEWSPAPERS department matches; sub-departments of its numbered copies
            // take the random branch.
            const bool news = m_subs[s].parent == m_summary.newspapersDeptId;
            int n = 0;
            if (news)
                n = m_subs[s].name == QLatin1String("NATIONAL DAILIES") ? 2 : 0;
            else if (m_rnd.chance(50))
                n = 1 + m_rnd.below(3);
            for (int k = 0; k < n; ++k) {
                const qint32 id = qint32(m_l3s.size()) + 1;
                const QString name =
                    news ? QString::fromUtf16(kL3Names[k]) : QString::fromUtf16(kL3Names[2 + m_rnd.below(10)]);
                // Newspaper level-3 rows are always active; the others draw their name first and
                // then a 10% chance of being inactive.
                const bool inactive = !news && m_rnd.chance(10);
                // A level-3 department takes the VAT id of the department above its
                // sub-department, found through the id - 1 index rule.
                const qint32 vat = m_deptVat[size_t(m_subs[s].parent - 1)];
                exec(insertL3,
                     {id, m_subs[s].id, name, inactive ? QStringLiteral("N") : QStringLiteral("Y"), vat, vat});
                m_l3OfSub[s].push_back(int(m_l3s.size()));
                m_l3s.push_back({id, m_subs[s].id, name});
            }
        }
        m_summary.l3Departments = int(m_l3s.size());
    }

    // Products: spread over the departments, each in one of its sub-departments (when it has
    // any) and one of that one's level-3 departments (when it has any).
    void products()
    {
        const QString insertProduct = QStringLiteral(
            "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID, BARCODE, "
            "SELL_PRICE, COST_PRICE) values (:SID, :DESCRIPTION, :DEPT_ID, :SUB_DEPT, :L3DID, :VAT_ID, "
            ":BARCODE, :SELL_PRICE, :COST_PRICE)");
        for (int p = 0; p < m_recipe.products; ++p) {
            const qint32 sid = p + 1;
            // The first products go one to each department in order (product 1 to department 1 and
            // so on), so with at least as many products as departments every department gets one;
            // later products draw a department at random.
            const size_t d = size_t(p) < m_depts.size() ? size_t(p) : size_t(m_rnd.below(int(m_depts.size())));
            // Both stay null QVariants when the department has no sub-department, or the
            // sub-department has no level-3 department, and exec then binds SQL null.
            QVariant sub, l3;
            if (!m_subsOfDept[d].empty()) {
                const int s = m_subsOfDept[d][size_t(m_rnd.below(int(m_subsOfDept[d].size())))];
                sub = m_subs[size_t(s)].id;
                const std::vector<int> &ofSub = m_l3OfSub[size_t(s)];
                if (!ofSub.empty())
                    l3 = m_l3s[size_t(ofSub[size_t(m_rnd.below(int(ofSub.size())))])].id;
            }
            // Draws brand, then item, then size, for example "Tayto Cheese & Onion 150g".
            QString name = QString::fromUtf16(m_rnd.pick(kBrands)) + u' ' + QString::fromUtf16(m_rnd.pick(kItems));
            const QString size = QString::fromUtf16(m_rnd.pick(kSizes));
            if (!size.isEmpty())
                name += u' ' + size;
            // Cuts the name to 60 characters to fit DESCRIPTION varchar(60); the longest item with
            // a brand and size goes past that.
            name = name.left(60);
            // cents ranges from 49 to 4998, a sell price of 0.49 to 49.98.
            const int cents = 49 + m_rnd.below(4950);
            // The barcode is "50" plus the SID zero-padded to 11 digits, so SID 7 gives
            // "5000000000007". The sell price splits cents into units and two digits, so 1234
            // gives "12.34". The cost is 60% of that with three decimals: 1234 * 6 = 7404 gives
            // "7.404".
            exec(insertProduct,
                 {sid, name, m_depts[d].id, sub, l3, m_deptVat[d],
                  QStringLiteral("50%1").arg(sid, 11, 10, QLatin1Char('0')),
                  QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')),
                  QStringLiteral("%1.%2").arg(cents * 6 / 1000).arg(cents * 6 % 1000, 3, 10, QLatin1Char('0'))});
            ++m_summary.products;
        }
    }

    // Departments beyond this count reuse the templates modulo it.
    static constexpr int kTemplateCount = int(std::size(kDepartments));

    // The single query for all inserts; exec prepares it again only when the SQL text changes.
    TFDQuery m_q;
    const ShopRecipe &m_recipe;
    Random m_rnd;
    ShopSummary m_summary;
    std::vector<Node> m_depts;
    // Parallel to m_depts: the VAT id of the department at the same index.
    std::vector<qint32> m_deptVat;
    std::vector<Node> m_subs;
    std::vector<std::vector<int>> m_subsOfDept;
    std::vector<Node> m_l3s;
    std::vector<std::vector<int>> m_l3OfSub;
};

}   // namespace

// The timer covers file and schema creation as well as the inserts. All rows go in one transaction
// that is committed only after fill returns, so if fill throws, the file and schema exist but no
// rows are committed.
ShopSummary makeShop(const ShopRecipe &recipe)
{
    QElapsedTimer timer;
    timer.start();
    createEmptyShop(recipe.database);
    TFDConnection conx;
    connect(conx, recipe.database);
    conx.StartTransaction();
    ShopSummary summary = ShopFiller(conx, recipe).fill();
    conx.Commit();
    conx.Close();
    summary.fillMilliseconds = timer.elapsed();
    return summary;
}

// The class ids that writeRegistry points at the vaultline library.
QStringList vaultlineClassIds()
{
    return {QStringLiteral("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}"),
            QStringLiteral("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"),
            QStringLiteral("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}"),
            QStringLiteral("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}")};
}

// Without a QCoreApplication instance, applicationDirPath cannot be used, so the program's path
// comes from /proc/self/exe instead. The library is looked for in lib beside the program's folder:
// /opt/x/bin gives /opt/x/lib/libvaultline.so.
QString defaultVaultlinePath()
{
    const QString programDir = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/libvaultline.so"));
}

// Writes per-user settings for the named database, then sets the InprocServer32 default value of
// each class id to the library path.
void writeRegistry(const RegistrySpec &recipe)
{
    {
        // The settings object lives only in this block, so it is destroyed before the machine-wide
        // keys are written.
        TNV32Reg settings;
        const QString entry = QStringLiteral("Database\\List\\") + recipe.name;
        settings.WriteString(entry, QStringLiteral("LocalPath"), recipe.localPath, 0);
        settings.WriteString(entry, QStringLiteral("ServerPath"), recipe.serverPath, 0);
        settings.WriteInteger(entry, QStringLiteral("Colour"), recipe.colour);
        settings.SetlastUsedDB(recipe.name);
        settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0);
    }
    // An empty vaultlinePath falls back to the default library location.
    const QString library = recipe.vaultlinePath.isEmpty() ? defaultVaultlinePath() : recipe.vaultlinePath;
    for (const QString &clsid : vaultlineClassIds()) {
        auto key =
            reg::Key::open(reg::Root::LocalMachine,
                           QStringLiteral("SOFTWARE\\Classes\\CLSID\\") + clsid + QStringLiteral("\\InprocServer32"),
                           reg::Access::All, true);
        // A failure throws at that class id; keys written for earlier ids stay written.
        if (!key)
            throw ERegistryException(QStringLiteral("Cannot write the machine-wide registry at ")
                                     + reg::hivePath(reg::Root::LocalMachine));
        // An empty value name writes the key's default value.
        key->writeString(QString(), library);
    }
}

// Throws if the temporary folder could not be made; m_path only names a file in that folder and
// does not create it.
ScratchDatabase::ScratchDatabase(bool viaServer, const QString &fileName) : m_viaServer(viaServer)
{
    if (!m_dir.isValid())
        throw EDatabaseError(QStringLiteral("Cannot create a temporary folder: ") + m_dir.errorString());
    m_path = m_dir.filePath(fileName);
    // The server runs as its own user: it needs to create and remove the file in this folder.
    if (viaServer)
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 01777);
}

QString ScratchDatabase::connectionString() const
{
    return m_viaServer ? QStringLiteral("127.0.0.1:") + m_path : m_path;
}

ScratchDatabase::~ScratchDatabase()
{
    // Drops the database only if its file was created; errors are swallowed because a destructor
    // must not throw.
    if (QFileInfo::exists(m_path)) {
        try {
            dropDatabase(connectionString());
        } catch (...) {
            // The folder goes anyway; a file the engine still holds is removed with it.
        }
    }
}

}   // namespace shop
