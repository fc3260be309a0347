// plimsoll-undo: puts back the VAT codes that a committed VAT change wrote, from its audit file.
#include "UndoProgram.h"

int main(int argc, char **argv)
{
    return runUndoProgram(argc, argv);
}
