// Where the audit file goes: beside the program when that folder can be written, otherwise the
// operator's state folder; when neither can be written, no file is made and the error names both.
#include "Errors.h"
#include "LogFolder.h"
#include "VatAudit.h"
#include "uUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AuditFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A plain file named usr takes the place of a folder, so any program path under usr/bin
        // stands for a program folder that cannot be written.
        QFile blocker(m_dir.filePath(QStringLiteral("usr")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));   // nothing can be made below it
        // Both the value and whether it was set are kept, because qgetenv gives an empty array
        // both for an unset variable and for one set to empty.
        m_oldState = qgetenv("XDG_STATE_HOME");
        m_hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    }
    void TearDown() override
    {
        // An empty name clears the program-path override, so later tests see the real program
        // again.
        setExeFileNameForTesting(QString());
        if (m_hadState)
            qputenv("XDG_STATE_HOME", m_oldState);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QByteArray m_oldState;
    bool m_hadState = false;
};

TEST_F(AuditFolderTest, AuditFileFollowsTheLogFolder)
{
    // Each expected folder ends in a slash, the same form that TVatAudit::folder() returns.
    const struct {
        const char *label;
        QString program;
        QString folder;
    } cases[] = {
        {"beside the program", path(QStringLiteral("opt/bin/plimsoll")), path(QStringLiteral("opt/bin/logs/"))},
        {"program folder unwritable", path(QStringLiteral("usr/bin/plimsoll")),
         path(QStringLiteral("state/plimsoll/logs/"))},
    };
    // Set once for every case; only the second case falls back to it, giving state/plimsoll/logs/.
    qputenv("XDG_STATE_HOME", path(QStringLiteral("state")).toLocal8Bit());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        setExeFileNameForTesting(c.program);
        EXPECT_EQ(TVatAudit::folder(), c.folder);
        TVatAudit audit(QStringLiteral("127.0.0.1:/srv/shop.fdb"), 5);
        // QFileInfo::path() drops the trailing slash, so one is added before comparing.
        EXPECT_EQ(QFileInfo(audit.fileName()).path() + u'/', c.folder);
        EXPECT_TRUE(QFileInfo(audit.fileName()).fileName().startsWith(QStringLiteral("VatChange-")));
        // The file is read only after flushing, so its first line must already start with run,.
        audit.flushToDisk();
        QFile file(audit.fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readLine().startsWith("run,"));
    }
}

TEST_F(AuditFolderTest, NoWritableFolderRaisesTheFoldersTried)
{
    setExeFileNameForTesting(path(QStringLiteral("usr/bin/plimsoll")));
    // The state folder also lies under the blocking file, so neither candidate can be made.
    qputenv("XDG_STATE_HOME", path(QStringLiteral("usr/state")).toLocal8Bit());
    try {
        TVatAudit audit(QStringLiteral("/srv/shop.fdb"), 5);
        // Reached only when the constructor returns instead of throwing.
        FAIL() << "an audit file was made: " << audit.fileName().toStdString();
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.message().contains(path(QStringLiteral("usr/bin/logs/")))) << e.what();
        EXPECT_TRUE(e.message().contains(path(QStringLiteral("usr/state/plimsoll/logs/")))) << e.what();
    }
}

}   // namespace
