// Plimsoll: the program's entry. It takes no arguments and reads no environment variables.
#include "Startup.h"

int main(int argc, char **argv)
{
    return runPlimsoll(argc, argv);
}
