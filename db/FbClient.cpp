#include "FbClient.h"

#include <ibase.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace Firebird;

namespace fb {

IMaster *master()
{
    static IMaster *const m = fb_get_master_interface();
    return m;
}

IUtil *util()
{
    static IUtil *const u = master()->getUtilInterface();
    return u;
}

Status::Status() : m_status(master()->getStatus()), m_wrapper(m_status.get())
{}

bool Status::failed() const
{
    return (m_status->getState() & IStatus::STATE_ERRORS) != 0;
}

void Status::check()
{
    if (failed()) {
        EDatabaseError e = error();
        clear();
        throw e;
    }
}

// Whether the vector says that the host's operating system found no such file: its own error code
// on this machine (the embedded engine), or the server's text of it, which a server sends in its
// place.
static bool saysFileNotFound(const intptr_t *errors)
{
    if (!errors)
        return false;
    static const char *const kTexts[] = {"No such file or directory", "The system cannot find the file specified",
                                         "The system cannot find the path specified"};
    for (const intptr_t *arg = errors; *arg != isc_arg_end;) {
        switch (arg[0]) {
        case isc_arg_unix:
            if (arg[1] == ENOENT)
                return true;
            break;
        case isc_arg_win32:
            if (arg[1] == 2 || arg[1] == 3)   // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
                return true;
            break;
        case isc_arg_interpreted:
        case isc_arg_string:
            for (const char *text : kTexts)
                if (std::strncmp(reinterpret_cast<const char *>(arg[1]), text, std::strlen(text)) == 0)
                    return true;
            break;
        case isc_arg_cstring:
            ++arg;   // a length before the text
            break;
        default:
            break;
        }
        arg += 2;
    }
    return false;
}

static EDatabaseError errorOf(IStatus *status)
{
    // formatStatus joins every message of the vector, one per line, as isql shows them.
    std::vector<char> buffer(4096);
    util()->formatStatus(buffer.data(), unsigned(buffer.size()), status);
    QString message = QString::fromLocal8Bit(buffer.data()).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("Unknown database error");

    const intptr_t *errors = status->getErrors();
    int code = 0;
    if (errors && errors[0] == isc_arg_gds)
        code = int(errors[1]);
    char state[6] = {};
    if (errors)
        fb_sqlstate(state, errors);
    return EDatabaseError(message, code, QString::fromLatin1(state, int(qstrnlen(state, 5))),
                          code == isc_io_error && saysFileNotFound(errors));
}

EDatabaseError Status::error() const
{
    return errorOf(m_status.get());
}

void raise(IStatus *status)
{
    throw errorOf(status);
}

// Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1. Undefined bytes keep
// their C1 control code points, as Windows' own conversion does.
static const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

namespace {

// Every byte's character, built once: decoding is one table read per byte.
struct Cp1252Table {
    char16_t map[256]{};
    Cp1252Table()
    {
        for (int b = 0; b < 256; ++b)
            map[b] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
    }
};

const Cp1252Table &cp1252Table()
{
    static const Cp1252Table table;
    return table;
}

}   // namespace

void fromWindows1252(const char *bytes, int length, QChar *out)
{
    const char16_t *map = cp1252Table().map;
    for (int i = 0; i < length; ++i)
        out[i] = QChar(map[static_cast<unsigned char>(bytes[i])]);
}

QString fromWindows1252(const char *bytes, int length)
{
    QString text(length, Qt::Uninitialized);
    fromWindows1252(bytes, length, text.data());
    return text;
}

void appendDecodedText(QString &to, const char *bytes, int length, unsigned charSet)
{
    switch (charSet & 0xFF) {
    case CsUtf8:
    case CsUnicodeFss:
        to.append(QString::fromUtf8(bytes, length));
        return;
    case CsIso8859_1:
    case CsOctets:
        to.append(QLatin1StringView(bytes, length));
        return;
    default: {
        const qsizetype at = to.size();
        to.resize(at + length);
        fromWindows1252(bytes, length, to.data() + at);
        return;
    }
    }
}

QByteArray toWindows1252(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            bytes.append(char(u));
            continue;
        }
        char mapped = '?';
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == u) {
                mapped = char(0x80 + i);
                break;
            }
        }
        bytes.append(mapped);
    }
    return bytes;
}

QString decodeText(const char *bytes, int length, unsigned charSet)
{
    switch (charSet & 0xFF) {
    case CsUtf8:
    case CsUnicodeFss:
        return QString::fromUtf8(bytes, length);
    case CsIso8859_1:
    case CsOctets:
        return QString::fromLatin1(bytes, length);
    default:
        // ASCII, NONE and WIN1252, and the other single-byte code pages of the Windows product:
        // Windows-1252 is the closest guess.
        return fromWindows1252(bytes, length);
    }
}

QByteArray encodeText(const QString &text, unsigned charSet)
{
    switch (charSet & 0xFF) {
    case CsUtf8:
    case CsUnicodeFss:
        return text.toUtf8();
    case CsIso8859_1:
    case CsOctets:
        return text.toLatin1();
    default:
        return toWindows1252(text);
    }
}

}   // namespace fb
