#pragma once
// The program needs a graphical session. While the application object starts, a window system
// that cannot be reached (no display, or one that does not answer) ends the program with a word
// of its own on standard error and exit code 2, instead of the toolkit's advice to reinstall the
// application and an abort. What the toolkit said on the way is shown below that word; when the
// start succeeds, it goes on to where the toolkit's messages go anyway.

#include <QtGlobal>

class TGraphicalSessionCheck {
public:
    // program names the program in its message ("plimsoll").
    explicit TGraphicalSessionCheck(const char *program);
    ~TGraphicalSessionCheck();   // the toolkit's own message handling again

    TGraphicalSessionCheck(const TGraphicalSessionCheck &) = delete;
    TGraphicalSessionCheck &operator=(const TGraphicalSessionCheck &) = delete;

    static constexpr int kExitCode = 2;

private:
    QtMessageHandler m_previous;
};
