// Per-thread membership, kept apart from object creation so that a program that only joins
// the object layer does not pull in the registry.
#include "Com.h"

namespace com {

namespace {
thread_local int t_initCount = 0;
}

HRESULT CoInitialize(void *)
{
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

int coInitializeCount()
{
    return t_initCount;
}

}   // namespace com
