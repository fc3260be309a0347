// The object layer: per-thread membership, creation through the registry, automation errors.
#include "BackupFixture.h"
#include "OleControl.h"
#include <ostream>

#include <QThread>

namespace {

TEST(ComInit, CountedPerThread)
{
    const int base = com::coInitializeCount();
    EXPECT_EQ(com::CoInitialize(), base == 0 ? com::S_OK : com::S_FALSE);
    EXPECT_EQ(com::CoInitialize(), com::S_FALSE);
    int otherThread = -1;
    com::HRESULT otherFirst = 99;
    std::unique_ptr<QThread> t(QThread::create([&] {
        otherFirst = com::CoInitialize();
        otherThread = com::coInitializeCount();
        com::CoUninitialize();
    }));
    t->start();
    t->wait();
    EXPECT_EQ(otherFirst, com::S_OK);
    EXPECT_EQ(otherThread, 1);
    EXPECT_EQ(com::coInitializeCount(), base + 2);
    com::CoUninitialize();
    com::CoUninitialize();
    com::CoUninitialize();   // one too many: ignored
    EXPECT_EQ(com::coInitializeCount(), 0);
}

TEST(ComVariant, NullStringIsNotAnEmptyOne)
{
    EXPECT_TRUE(com::Variant::fromText(QString()).isNullString());
    EXPECT_TRUE(com::Variant::fromText(QStringLiteral("")).isNullString());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")).isNullString());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")) == com::Variant::nullString());
    EXPECT_TRUE(com::Variant::fromString(QStringLiteral("")).stringValue().isEmpty());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")).stringValue().isNull());
    EXPECT_FALSE(com::Variant::fromInt(0) == com::Variant());
}

struct CreationCase {
    const char *label;
    const char *library;   // "script", "missing", "" (not registered), "notalibrary"
    // The case reads as its label in test listings.
    friend void PrintTo(const CreationCase &c, std::ostream *os) { *os << c.label; }
};

class ComCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(ComCreation, ClassNotRegistered)
{
    TempRegistry registry;
    const QString lib = QLatin1String(GetParam().library);
    if (lib == QLatin1String("missing"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, registry.folder() + QStringLiteral("/gone.so"));
    else if (lib == QLatin1String("notalibrary"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, registry.hklm());
    else if (lib == QLatin1String("otherclass"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    const QUuid asked = lib == QLatin1String("otherclass") ? QUuid::createUuid() : Vaultline_TLB::CLASS_FmBackupBackup;
    if (lib == QLatin1String("otherclass"))
        registerClass(asked, QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    try {
        TOleControl control(asked, nullptr);
        FAIL() << "created";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80040154u);
        EXPECT_EQ(e.message(), QStringLiteral("Class not registered"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ComCreation,
                         ::testing::Values(CreationCase{"NotRegistered", ""}, CreationCase{"LibraryMissing", "missing"},
                                           CreationCase{"NotALibrary", "notalibrary"},
                                           CreationCase{"LibraryWithoutTheClass", "otherclass"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ComAutomation, ErrorsOfTheControl)
{
    TempRegistry registry;
    registerComponent(QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    TOleControl control(Vaultline_TLB::CLASS_FmBackupBackup, nullptr);
    EXPECT_EQ(control.naturalSize(), QSize(300, 120));
    try {
        control.getProperty(999);
        FAIL();
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80020003u);
        EXPECT_EQ(e.message(), QStringLiteral("Member not found"));
    }
    control.setTextProperty(234, QStringLiteral("name"));
    try {
        control.getIntegerProperty(234);
        FAIL();
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80020005u);
        EXPECT_EQ(e.message(), QStringLiteral("Type mismatch"));
    }
    EXPECT_EQ(control.getStringProperty(234), QStringLiteral("name"));

    QWidget host;
    host.resize(500, 300);
    control.adoptInto(&host);
    EXPECT_EQ(control.parentWidget(), &host);
    EXPECT_EQ(control.geometry(), host.rect());
    control.releaseFromHost();
    EXPECT_EQ(control.parentWidget(), nullptr);
}

}   // namespace
