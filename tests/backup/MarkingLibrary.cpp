// A library that marks, when it is loaded, that its code ran: its constructor writes the file
// PLIMSOLL_TEST_MARK names. It offers no class.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoaded()
{
    if (const char *mark = std::getenv("PLIMSOLL_TEST_MARK")) {
        if (std::FILE *f = std::fopen(mark, "w"))
            std::fclose(f);
    }
}

}   // namespace
