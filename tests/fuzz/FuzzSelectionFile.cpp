// Fuzz target: the selection file reader. Selection files are written by hand and passed around
// a chain; whatever the bytes, reading must end either with a selection or with an
// ESelectionFileError whose message says something, and must never crash, hang or leak. A
// selection that was read names something, and the text the writer makes of it must read back
// to the same selection and the same text, or saving a selection in the window would change it.
#include "FuzzTarget.h"

#include "SelectionFile.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "selectionfile: %s\n%s\n", what, detail.constData());
    std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SavedSelection selection;
    try {
        selection = parseSelection(bytes);
    } catch (const ESelectionFileError &e) {
        if (e.message().trimmed().isEmpty())
            fail("refused without a message", bytes);
        return 0;
    } catch (const std::exception &e) {
        fail("an error of another kind", QByteArray(e.what()));
    }
    if (selection.isEmpty())
        fail("a selection that names nothing was read", bytes);

    const QByteArray text = selectionText(selection);
    SavedSelection again;
    try {
        again = parseSelection(text);
    } catch (const ESelectionFileError &e) {
        fail("the writer's text is refused", text + "\n" + e.message().toUtf8());
    }
    if (!(again == selection))
        fail("the writer's text reads back as another selection", text);
    if (selectionText(again) != text)
        fail("the writer's text changes when written again", text);
    return 0;
}
