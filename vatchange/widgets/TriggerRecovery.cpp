#include "TriggerRecord.h"

#include "AdvDialogs.h"

// The window's recovery at start-up tells the operator through the message dialogs, so it belongs
// to the library with the dialogs; the rest of the note's handling needs no widgets.
void recoverTriggers()
{
    recoverTriggers([](const QString &text) { ShowWarning(text); });
}
