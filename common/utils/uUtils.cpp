#include "uUtils.h"

#include "OutputFile.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

// The program-wide separator stack; its top is the current separator.
QStringList &separatorStack()
{
    static QStringList stack;
    return stack;
}

// Keeps the stack as it was around a call with an explicit separator, also when the call throws.
class SeparatorScope {
public:
    explicit SeparatorScope(const QString &separator) { pushSeparator(separator); }
    ~SeparatorScope() { separatorStack().removeLast(); }
    SeparatorScope(const SeparatorScope &) = delete;
    SeparatorScope &operator=(const SeparatorScope &) = delete;
};

// First occurrence of separator in text; -1 when there is none. An empty
// separator occurs nowhere.
qsizetype findSeparator(const QString &text, const QString &separator)
{
    return separator.isEmpty() ? -1 : text.indexOf(separator, 0, Qt::CaseSensitive);
}

QString &testExeFileName()
{
    static QString path;
    return path;
}

// Milliseconds since the system started, as the platform's tick count (32 bits, wrapping).
quint32 tickCount()
{
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    const quint64 ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u;
    return quint32(ms);
}

// Decimal digits of a non-negative value rounded to 18 significant digits:
// value = 0.digits * 10^(exponent + 1). Zero gives no digits.
struct DecimalDigits {
    QByteArray digits;
    int exponent = 0;
};

DecimalDigits toDecimal(long double value)
{
    DecimalDigits result;
    if (value == 0.0L)
        return result;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17Le", value);   // d.ddddddddddddddddde±xx
    const char *p = buffer;
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9')
            result.digits.append(*p);
        ++p;
    }
    if (*p == 'e')
        result.exponent = std::atoi(p + 1);
    while (!result.digits.isEmpty() && result.digits.endsWith('0'))
        result.digits.chop(1);
    return result;
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return int(c - u'0');
    if (c >= u'a' && c <= u'f')
        return int(c - u'a' + 10);
    if (c >= u'A' && c <= u'F')
        return int(c - u'A' + 10);
    return -1;
}

}   // namespace

void pushSeparator(const QString &separator)
{
    separatorStack().append(separator);
}

void popSeparator()
{
    auto &stack = separatorStack();
    if (stack.isEmpty())
        throw PlimsollError(QStringLiteral("List index out of bounds (-1)"));
    stack.removeLast();
}

QString currentSeparator()
{
    const auto &stack = separatorStack();
    return stack.isEmpty() ? QStringLiteral("@") : stack.last();
}

int tokenCount(const QString &text)
{
    const QString separator = currentSeparator();
    int count = 1;
    if (separator.isEmpty())
        return count;
    // Every position counts, so occurrences may overlap ("::" is found twice in ":::").
    for (qsizetype p = 0; p + separator.size() <= text.size(); ++p) {
        if (QStringView(text).mid(p, separator.size()) == separator)
            ++count;
    }
    return count;
}

int tokenCount(const QString &text, const QString &separator)
{
    SeparatorScope scope(separator);
    return tokenCount(text);
}

QString tokenAt(int index, const QString &text)
{
    if (index >= tokenCount(text))
        return QString();
    const QString separator = currentSeparator();
    QString rest = text;
    for (int i = 0; i < index; ++i) {
        const qsizetype at = findSeparator(rest, separator);
        if (at >= 0)
            rest = rest.mid(at + separator.size());
    }
    const qsizetype at = findSeparator(rest, separator);
    return at >= 0 ? rest.left(at) : rest;
}

QString tokenAt(int index, const QString &text, const QString &separator)
{
    SeparatorScope scope(separator);
    return tokenAt(index, text);
}

QString padRight(const QString &text, int length, QChar fill, bool truncate)
{
    if (fill.unicode() == 0)
        fill = QLatin1Char(' ');
    QString result = text;
    if (result.size() < length)
        result.append(QString(length - result.size(), fill));
    // A length below 0 keeps nothing of a text that is cut.
    if (truncate && result.size() > length)
        result.truncate(qMax(0, length));
    return result;
}

QString padLeft(const QString &text, int length, QChar fill, bool truncate)
{
    QString result = text;
    if (truncate && result.size() > length)
        result.truncate(qMax(0, length));
    if (result.size() < length)
        result.prepend(QString(length - result.size(), fill));
    return result;
}

QString formatAmount(int digits, bool thousands, bool parentheses, qint64 value)
{
    digits = qBound(0, digits, 18);
    const QLocale locale;
    const QString group = locale.groupSeparator();
    const QString point = locale.decimalPoint();

    // A tenth of the smallest unit is added before scaling, so boundary values round upward.
    const long double x = (static_cast<long double>(value) + 0.1L) / 10000.0L;
    const bool negative = x < 0;
    DecimalDigits d = toDecimal(negative ? -x : x);

    // Round the 18 significant digits to `digits` decimals, half away from zero.
    QByteArray kept;                              // digits of the result, integer part first
    int integerDigits = -digits;                  // how many of `kept` lie before the decimal point
    const int wanted = d.exponent + 1 + digits;   // significant digits that survive
    if (!d.digits.isEmpty() && wanted >= 0) {
        QByteArray all = d.digits;
        if (all.size() < wanted)
            all.append(QByteArray(wanted - all.size(), '0'));
        const bool roundUp = all.size() > wanted && all.at(wanted) >= '5';
        kept = all.left(wanted);
        integerDigits = d.exponent + 1;
        if (roundUp) {
            int i = int(kept.size()) - 1;
            for (; i >= 0; --i) {
                if (kept[i] == '9') {
                    kept[i] = '0';
                } else {
                    kept[i] = char(kept[i] + 1);
                    break;
                }
            }
            if (i < 0) {
                kept.prepend('1');
                ++integerDigits;
            }
        }
    }
    // Leading zeros when the value is below one.
    if (integerDigits <= 0) {
        kept.prepend(QByteArray(1 - integerDigits, '0'));
        integerDigits = 1;
    }
    const bool isZero = std::all_of(kept.cbegin(), kept.cend(), [](char c) { return c == '0'; });

    const QString integerPart = QString::fromLatin1(kept.left(integerDigits));
    const QString fraction = QString::fromLatin1(kept.mid(integerDigits));

    QString result;
    for (qsizetype i = 0; i < integerPart.size(); ++i) {
        if (i > 0 && (integerPart.size() - i) % 3 == 0)
            result.append(group);
        result.append(integerPart.at(i));
    }
    if (digits > 0)
        result.append(point).append(fraction);
    // A value that rounds to zero is written without a sign.
    if (negative && !isZero)
        result.prepend(QLatin1Char('-'));

    if (parentheses && value < 0) {
        const qsizetype minus = result.indexOf(QLatin1Char('-'));
        if (minus >= 0) {
            result.replace(minus, 1, QLatin1Char('('));
            result.append(QLatin1Char(')'));
        }
    }
    if (!thousands && !group.isEmpty())
        result.remove(group);
    return result;
}

QString int64ToText(qint64 value)
{
    return QString::number(value);
}

qint64 textToInt64(const QString &text, qint64 defaultValue)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return defaultValue;

    quint64 magnitude = 0;
    if (hex) {
        // Up to 16 hexadecimal digits: the 64-bit pattern ($FFFFFFFFFFFFFFFF is -1).
        for (; i < n; ++i) {
            const int digit = hexDigit(text.at(i).unicode());
            if (digit < 0 || magnitude > (~quint64(0) >> 4))
                return defaultValue;
            magnitude = (magnitude << 4) | quint64(digit);
        }
        return negative ? qint64(0 - magnitude) : qint64(magnitude);
    }

    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return defaultValue;
        const quint64 digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return defaultValue;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

QString trimControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString boolToYN(bool flag)
{
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}

bool ynToBool(const QString &text)
{
    return text.size() == 1 && (text.at(0) == QLatin1Char('Y') || text.at(0) == QLatin1Char('y'));
}

QString folderPath(const QString &path, bool create)
{
    QString result = path;
    if (!result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    if (create && !QFileInfo(result).isDir()) {
        try {
            openFolderForWriting(result, true, 0755);
        } catch (const EInOutError &) {
            // Whoever writes there next says why it cannot.
        }
    }
    return result;
}

QString tempFileName(const QString &folder, const QString &extension)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &info) != 0)
        throw EPlimsollOSError(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        throw EPlimsollOSError(QString::fromLocal8Bit(std::strerror(ENOTDIR)));

    quint32 unique = tickCount();
    if (unique == 0)
        unique = 1;   // a zero number would ask the service to create the file
    // As the Windows service names it: upper-case hexadecimal of the low 16 bits, no padding.
    const QString name = QString::number(unique & 0xFFFFu, 16).toUpper();
    return folderPath(folder, false) + name + extension;
}

QString exeFileName()
{
    const QString &forced = testExeFileName();
    if (!forced.isEmpty())
        return forced;
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

void setExeFileNameForTesting(const QString &path)
{
    testExeFileName() = path;
}
