/*
 * Builds every text the operator reads during "Proceed" and shows it through the program's message
 * dialogs. TVatDialogs implements IVatOperator by passing one text builder's result to ShowError,
 * ShowInfo or ShowWarning. Only confirm uses AskYesNo. The builders are free functions: the
 * dialogs and anything else calling them get the same wording.
 */
#include "VatDialogs.h"

#include "AdvDialogs.h"
#include "TriggerRecord.h"
#include "VatWork.h"

QString vatQuestionText()
{
    // The middle literal ends in CR, a character of code 0 and CR LF: the dialog shows an empty
    // line between the two sentences.
    return QStringLiteral("All ") + QStringLiteral("checked departments and products")
        + QStringLiteral(" will change their sales VAT to 0%.\r") + QChar(0) + QStringLiteral("\r\n")
        + QStringLiteral("Do you wish to proceed?");
}

QString vatDoneText()
{
    return QStringLiteral(
        "Done.\r\n\r\nPlease check that the your vat rates are now correct\r\nthen check your "
        "wholesaler VAT rates\r\nand then send full product file to the till");
}

QString vatNoTargetText()
{
    return QStringLiteral(
        "No VAT code of type 2 (0%) is valid on 31 Dec 2022 in this database.\r\n\r\n"
        "The VAT change cannot be made; nothing has been changed.\r\n"
        "Please set up the 0% VAT code first and then run this tool again.");
}

// The general text for a rolled-back change, with the database's message appended verbatim; the
// VatEnd overload falls back to it for every cause it does not name.
QString vatNotMadeText(const QString &databaseMessage)
{
    return QStringLiteral(
               "The VAT change was NOT made: the database reported an error, so every change of "
               "this run has been undone and nothing was changed.\r\n\r\nDatabase message:\r\n")
        + databaseMessage;
}

QString vatBackupFailedText(const QString &reason)
{
    const QString failed = QStringLiteral("Backup failed");
    // A reason that is empty or only whitespace leaves the bare "Backup failed"; otherwise the
    // trimmed reason follows after a blank line, so "  disk full\n" gives "Backup
    // failed\r\n\r\ndisk full".
    return reason.trimmed().isEmpty() ? failed : failed + QStringLiteral("\r\n\r\n") + reason.trimmed();
}

QString vatNotLoadedText(const QString &loadError)
{
    // %1 receives the trimmed load error, or "(none was given)" when nothing but whitespace was
    // passed, so the reason line is never blank.
    return QStringLiteral(
               "The VAT change cannot be made: the shop's data could not be loaded when Plimsoll started, so "
               "it cannot tell what to change.\r\n\r\nThe reason:\r\n%1\r\n\r\nNothing has been backed up "
               "or changed. Please remove the cause and start Plimsoll again.")
        .arg(loadError.trimmed().isEmpty() ? QStringLiteral("(none was given)") : loadError.trimmed());
}

QString vatNotMadeText(VatEnd end, const QString &message)
{
    switch (end) {
    case VatEnd::AuditFileFailed:
        return QStringLiteral(
                   "The VAT change was NOT made: its audit file could not be written, so every change of this "
                   "run has been undone and nothing was changed.\r\n\r\nMessage:\r\n")
            + message;
    case VatEnd::TriggerOnFailed:
        return QStringLiteral(
                   "The VAT change was NOT made: the database trigger TAU_DEPT could not be switched on again "
                   "with the change, so every change of this run has been undone and nothing was changed."
                   "\r\n\r\nDatabase message:\r\n")
            + message;
    case VatEnd::CommitFailed:
        return QStringLiteral(
                   "The VAT change was NOT made: the database did not accept its commit, so every change of "
                   "this run has been undone and nothing was changed.\r\n\r\nDatabase message:\r\n")
            + message;
    // Any other VatEnd value, including the plain database error, gets the general text without a
    // named cause.
    default:
        return vatNotMadeText(message);
    }
}

QString vatNoAuditFolderText(const QString &why)
{
    return QStringLiteral(
               "The VAT change cannot start: no folder for its audit file can be written, so nothing has been "
               "done.\r\n\r\n")
        + why;
}

QString vatCheckFailedText(const QStringList &mismatches, qint32 target, const QString &auditFile)
{
    // At most ten rows are listed, to keep the dialog short. With 13 mismatches the first ten are
    // shown plus "... and 3 more (see the log)", while the heading still counts all 13.
    QStringList shown = mismatches.mid(0, 10);
    if (mismatches.size() > 10)
        shown << QStringLiteral("... and %1 more (see the log)").arg(mismatches.size() - 10);
    return QStringLiteral(
               "The VAT change was committed, but when read back %1 row(s) are not as the change to "
               "VAT code %2 should have left them:\r\n\r\n")
               .arg(mismatches.size())
               .arg(target)
        + shown.join(QStringLiteral("\r\n"))
        + (auditFile.isEmpty() ? QString() : QStringLiteral("\r\n\r\nAudit file: ") + auditFile);
}

void TVatDialogs::refuseNoTarget()
{
    ShowError(vatNoTargetText());
}

void TVatDialogs::refuseTooEarly()
{
    // The refusal reuses the gate's own text from VatGate.h, so the dialog and the gate describe
    // the same cut-off.
    ShowError(vatGateText());
}

bool TVatDialogs::confirm()
{
    // Yes is recognised only by AskYesNo returning 6; every other value it returns counts as No.
    return AskYesNo(vatQuestionText()) == 6;
}

void TVatDialogs::noAuditFolder(const QString &why)
{
    ShowError(vatNoAuditFolderText(why));
}

void TVatDialogs::backupFailed(const QString &reason)
{
    // A failed backup is shown as information, not as an error, with the reason text built above.
    ShowInfo(vatBackupFailedText(reason));
}

void TVatDialogs::notMade(VatEnd end, const QString &message)
{
    ShowError(vatNotMadeText(end, message));
}

void TVatDialogs::triggerLeftOff(const QString &database, const QString &error)
{
    // The advice text, naming the database and the error, comes from triggerLeftOffAdvice and is
    // shown as a warning.
    ShowWarning(triggerLeftOffAdvice(database, error));
}

void TVatDialogs::checkFailed(const QStringList &mismatches, qint32 target, const QString &auditFile)
{
    ShowError(vatCheckFailedText(mismatches, target, auditFile));
}

void TVatDialogs::done()
{
    ShowInfo(vatDoneText());
}

void TVatDialogs::notice(const QString &text)
{
    ShowWarning(text);
}
