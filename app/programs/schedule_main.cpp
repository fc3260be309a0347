// plimsoll-schedule: a roll-out set up for the moment a rate changes (ScheduleProgram.h).
#include "ScheduleProgram.h"

int main(int argc, char **argv)
{
    return runScheduleProgram(argc, argv);
}
