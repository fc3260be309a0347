/*
 * Reads and writes the product's settings below one key of the registry-style store, in the
 * machine-wide hive when the process may write there and in the per-user hive otherwise.
 * ReadString is the core read: every typed read goes through it, and it writes back the value it
 * returns, creating the key when it is missing. Integers (mode 1) and floats (mode 2) are stored
 * natively but pass through text, and WriteString checks that text before writing. The database
 * list, the command mailbox, fonts stored as "family;points;style;colour" and the site switches
 * are built on these reads and writes.
 */
#include "uNV32Reg.h"

#include "uLog.h"
#include "uUtils.h"

#include <QFileInfo>
#include <QLocale>

#include <limits>

namespace {

const QString kProductKey = QStringLiteral("SOFTWARE\\Norvane\\NV32");

QString asciiUpper(QString text)
{
    for (QChar &c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 0x20);
    return text;
}

bool asciiSameText(const QString &a, const QString &b)
{
    return asciiUpper(a) == asciiUpper(b);
}

// The text form of a double: at most 15 significant digits, trailing zeros dropped, exponent
// form ("1.5E20", "1E-5") for very large or very small values, the locale's decimal separator.
QString floatToText(double value)
{
    // The exponent part is normalised: "1e-05" becomes "1E-5" and "1.5e+20" becomes "1.5E20",
    // since sign and leading zeros are stripped.
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        QString exponent = text.mid(e + 1);
        const bool negative = exponent.startsWith(u'-');
        if (exponent.startsWith(u'-') || exponent.startsWith(u'+'))
            exponent.remove(0, 1);
        while (exponent.size() > 1 && exponent.startsWith(u'0'))
            exponent.remove(0, 1);
        text = text.left(e) + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    // This runs after the exponent step, so only the mantissa's point is replaced.
    return text.replace(u'.', QLocale().decimalPoint());
}

std::optional<double> textToFloat(const QString &text)
{
    const QString point = QLocale().decimalPoint();
    QString t = text.trimmed();
    // The text must be in the locale's form. Under a comma locale "1,5" reads as 1.5, while "1.5"
    // is refused rather than read.
    if (point != u"." && t.contains(u'.'))
        return std::nullopt;
    t.replace(point, QStringLiteral("."));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

QString ownProgramName()
{
    return QFileInfo(exeFileName()).fileName();
}

int fontStyle(const QFont &font)
{
    return (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
}

int fontPoints(const QFont &font)
{
    if (font.pointSize() > 0)
        return font.pointSize();
    if (font.pixelSize() > 0)
        return qRound(font.pixelSize() * 72.0 / 96.0);   // the screen's usual 96 dots per inch
    return 0;
}

}   // namespace

TNV32Reg::TNV32Reg()
{
    // The settings live below HKEY_LOCAL_MACHINE for whoever may write there, otherwise below
    // HKEY_CURRENT_USER. Any failure of the probe (a hive that cannot be read included) leaves
    // HKEY_CURRENT_USER.
    fRKEY = reg::Root::CurrentUser;
    try {
        if (auto key = reg::Key::open(reg::Root::LocalMachine, kProductKey, reg::Access::All, true))
            fRKEY = reg::Root::LocalMachine;
    } catch (const std::exception &) {
    }
}

TNV32Reg::~TNV32Reg() = default;

std::optional<reg::Key> TNV32Reg::openSectionKey(const QString &section, bool readOnly)
{
    // An empty section means the product key itself.
    const QString path = section.isEmpty() ? kProductKey : kProductKey + u'\\' + section;
    // A read-only open never creates anything; a write open creates the missing path.
    return reg::Key::open(fRKEY, path, readOnly ? reg::Access::Read : reg::Access::All, !readOnly);
}

QString TNV32Reg::ReadString(const QString &section, const QString &key, const QString &defaultValue, int mode)
{
    QString result = defaultValue;
    {
        const auto k = openSectionKey(section, true);
        if (k && k->valueExists(key)) {
            if (mode == 1)
                result = QString::number(k->readInteger(key));
            else if (mode == 2)
                result = floatToText(k->readDouble(key));
            else
                result = k->readString(key);
        }
    }
    // The value is written back even when it is only the default, so one read leaves the setting
    // in place. The read key's scope ends before the write opens its own.
    WriteString(section, key, result, mode);
    return result;
}

void TNV32Reg::WriteString(const QString &section, const QString &key, const QString &value, int mode)
{
    auto k = openSectionKey(section, false);
    // When the key cannot be opened, the write is skipped without an error.
    if (!k)
        return;
    if (mode == 1) {
        bool ok = false;
        const qint32 v = value.toInt(&ok);
        // In mode 1 the text must parse as a 32-bit integer; otherwise PlimsollError is thrown and
        // nothing is written.
        if (!ok)
            throw PlimsollError(QStringLiteral("'%1' is not a valid integer value").arg(value));
        k->writeInteger(key, v);
    } else if (mode == 2) {
        const auto v = textToFloat(value);
        if (!v)
            throw PlimsollError(QStringLiteral("'%1' is not a valid floating point value").arg(value));
        k->writeDouble(key, *v);
    } else {
        k->writeString(key, value);
    }
}

qint32 TNV32Reg::ReadInteger(const QString &section, const QString &key, qint32 defaultValue)
{
    // The default travels as text and comes back as a number. A text that does not parse gives
    // defaultValue.
    const QString text = ReadString(section, key, QString::number(defaultValue), 1);
    bool ok = false;
    const qint32 v = text.toInt(&ok);
    return ok ? v : defaultValue;
}

void TNV32Reg::WriteInteger(const QString &section, const QString &key, qint32 value)
{
    WriteString(section, key, QString::number(value), 1);
}

double TNV32Reg::readFloat(const QString &section, const QString &key)
{
    // A missing value reads as "0", and an unreadable one also gives 0.0.
    return textToFloat(ReadString(section, key, QStringLiteral("0"), 2)).value_or(0.0);
}

void TNV32Reg::writeFloat(const QString &section, const QString &key, double value)
{
    WriteString(section, key, floatToText(value), 2);
}

int TNV32Reg::getDBDetails(QStringList &pathList, const QString &separator, const QString &defaultDB)
{
    // The result is the index in pathList of the wanted entry. When defaultDB is given and not
    // found the result is -1. When defaultDB is empty and the entry is not found, it is 0, even
    // for an empty list.
    int result = defaultDB.isEmpty() ? 0 : -1;
    pathList.clear();
    // The last-used database is read, and so written back, even when defaultDB is given.
    const QString lastUsed = GetlastUsedDB();
    const QString wanted = defaultDB.isEmpty() ? lastUsed : defaultDB;

    // Listing needs only read access: a user who may not write the settings still sees the
    // databases.
    const QString listPath = kProductKey + QStringLiteral("\\Database\\List");
    const auto list = reg::Key::open(fRKEY, listPath, reg::Access::Read, false);
    if (!list || list->subKeyCount() == 0)
        return result;
    for (const QString &name : list->subKeyNames()) {
        const auto entry = reg::Key::open(fRKEY, listPath + u'\\' + name, reg::Access::Read, false);
        if (!entry)
            continue;
        const QString localPath = entry->readString(QStringLiteral("LocalPath"));
        const QString serverPath = entry->readString(QStringLiteral("ServerPath"));
        qint32 colour = 0;
        // A Colour that cannot be read as an integer counts as 0 rather than stopping the listing.
        try {
            if (entry->valueExists(QStringLiteral("Colour")))
                colour = entry->readInteger(QStringLiteral("Colour"));
        } catch (const ERegistryException &) {
            colour = 0;
        }
        pathList << name + separator + localPath + separator + serverPath + separator + QString::number(colour);
        // Compares ASCII letters without regard to case, so "shop" matches "SHOP". When several
        // names match, the last one's index is kept.
        if (asciiSameText(name, wanted))
            result = int(pathList.size()) - 1;
    }
    return result;
}

QString TNV32Reg::getLastUsedDBPath(bool server)
{
    // The section is built from the upper-cased DefaultDatabase. Both reads write their values
    // back.
    return ReadString(QStringLiteral("Database\\List\\") + GetlastUsedDB(),
                      server ? QStringLiteral("ServerPath") : QStringLiteral("LocalPath"), QString(), 0);
}

QString TNV32Reg::GetlastUsedDB()
{
    return asciiUpper(ReadString(QStringLiteral("Database"), QStringLiteral("DefaultDatabase"), QString(), 0));
}

void TNV32Reg::SetlastUsedDB(const QString &value)
{
    WriteString(QStringLiteral("Database"), QStringLiteral("DefaultDatabase"), value, 0);
}

QString TNV32Reg::GetlastUser()
{
    return ReadString(QString(), QStringLiteral("LastUser"), QString(), 0);
}

void TNV32Reg::SetlastUser(const QString &value)
{
    WriteString(QString(), QStringLiteral("LastUser"), value, 0);
}

void TNV32Reg::ReadFont(const QString &section, const QString &key, QFont &aFont)
{
    qint32 colour = 0;
    ReadFont(section, key, aFont, colour);
}

void TNV32Reg::ReadFont(const QString &section, const QString &key, QFont &aFont, qint32 &colour)
{
    // Every error is swallowed; what was applied before it stays. A size that is not above 0
    // is not applied (QFont has no default-size value to give it).
    try {
        // The stored text is "family;points;style;colour".
        const QString text = ReadString(section, key, QString(), 0);
        if (text.isEmpty())
            return;
        const QString sep = QStringLiteral(";");
        aFont.setFamily(tokenAt(0, text, sep));
        const qint64 size = textToInt64(tokenAt(1, text, sep), 0);
        // Sizes that are not above 0, or that are too large for an int, are skipped, and the font
        // keeps its current size.
        if (size > 0 && size <= std::numeric_limits<int>::max())
            aFont.setPointSize(int(size));
        // Only the low byte is used. Its bits 1, 2, 4 and 8 mean bold, italic, underline and
        // strike-out, the same bits fontStyle writes.
        const int style = int(textToInt64(tokenAt(2, text, sep), 0) & 0xff);
        aFont.setBold(style & 1);
        aFont.setItalic(style & 2);
        aFont.setUnderline(style & 4);
        aFont.setStrikeOut(style & 8);
        // The colour keeps only the low 32 bits, so "4294967295" reads as -1.
        colour = qint32(quint32(quint64(textToInt64(tokenAt(3, text, sep), 0)) & 0xffffffffu));
    } catch (const std::exception &) {
    }
}

void TNV32Reg::writeFont(const QString &section, const QString &key, const QFont &aFont)
{
    writeFont(section, key, aFont, 0);
}

void TNV32Reg::writeFont(const QString &section, const QString &key, const QFont &aFont, qint32 colour)
{
    const QString value =
        QStringLiteral("%1;%2;%3;%4").arg(aFont.family()).arg(fontPoints(aFont)).arg(fontStyle(aFont)).arg(colour);
    WriteString(section, key, value, 0);
}

void TNV32Reg::deleteKey(const QString &section, const QString &key)
{
    if (auto k = openSectionKey(section, false))
        k->deleteValue(key);
}

void TNV32Reg::deleteSection(const QString &section)
{
    const QString sep = QStringLiteral("\\");
    // The last part of the section path is the subkey to delete. When it comes out empty, nothing
    // is deleted.
    const QString last = tokenAt(tokenCount(section, sep) - 1, section, sep);
    if (last.isEmpty())
        return;
    // The parent is everything up to and including the last '\'. For "Debug" the parent is empty,
    // meaning the product key, and the subkey "Debug" is deleted.
    const QString parent = section.left(section.lastIndexOf(u'\\') + 1);
    if (auto k = openSectionKey(parent, false))
        k->deleteSubKey(last);
}

QString TNV32Reg::GetCommandSequence(const QString &moduleName)
{
    // The command is taken out of the mailbox that was read, so that reading another program's
    // mailbox never throws away a command waiting for this one.
    const QString name = moduleName.isEmpty() ? ownProgramName() : moduleName;
    // ReadString writes the command back, and the call below then empties it, so a second call
    // returns an empty text.
    QString command = ReadString(QStringLiteral("IDEx\\") + name, QStringLiteral("COMMAND"), QString(), 0);
    SetCommandSequence(name, QString());
    return command;
}

void TNV32Reg::SetCommandSequence(const QString &target, const QString &command)
{
    WriteString(QStringLiteral("IDEx\\") + target, QStringLiteral("COMMAND"), command, 0);
}

void TNV32Reg::GetValueNames(const QString &section, QStringList &list)
{
    if (const auto k = openSectionKey(section, true))
        list = k->valueNames();
}

void TNV32Reg::GetKeyNames(const QString &section, QStringList &list)
{
    if (const auto k = openSectionKey(section, true))
        list = k->subKeyNames();
}

qint32 readRegInteger(const QString &key, const QString &section, qint32 defaultValue)
{
    TNV32Reg settings;
    return settings.ReadInteger(section, key, defaultValue);
}

std::optional<QString> siteSettingsNotTrusted()
{
    // A temporary settings object makes the same hive choice that every TNV32Reg makes.
    return reg::hiveNotTrustedReason(TNV32Reg().root());
}

bool siteNvOffice()
{
    // Only a value above 0 switches it on; 0, a negative value or a missing value leaves it off.
    const bool nvOffice = readRegInteger(QStringLiteral("NVOffice"), QString(), 0) > 0;
    if (!nvOffice)
        return false;
    // Even when NVOffice is switched on, settings that others could change turn it off, and the
    // reason is logged.
    if (const std::optional<QString> why = siteSettingsNotTrusted()) {
        writeLog(QStringLiteral("NVOffice is above 0 in settings that others could have changed (%1): the date "
                                "gate and the backup stay")
                     .arg(*why));
        return false;
    }
    return true;
}

qint32 siteDebugLevel()
{
    // Reads DebugLevel from the Debug section, with 0 as the default, which is also written back
    // when it is missing.
    return TNV32Reg().ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0);
}
