// Second process for the registry tests, working on the hives named by PLIMSOLL_REGISTRY:
//   plimsoll_reg_helper set <section> <name> <text>     one text value through TNV32Reg
//   plimsoll_reg_helper fill <section> <prefix> <count> values <prefix>0 .. <prefix><count-1>,
//                                                       each a change of its own
#include "uNV32Reg.h"

#include <QString>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s set|fill <section> <name|prefix> <text|count>\n", argv[0]);
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString section = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const QString arg = QString::fromLocal8Bit(argv[4]);
    try {
        if (command == u"set") {
            TNV32Reg settings;
            settings.WriteString(section, name, arg, 0);
            return 0;
        }
        if (command == u"fill") {
            const int count = arg.toInt();
            for (int i = 0; i < count; ++i) {
                TNV32Reg settings;
                settings.WriteInteger(section, name + QString::number(i), i);
            }
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
