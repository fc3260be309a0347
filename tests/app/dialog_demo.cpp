// Shows one message dialog and exits with its result: the Xvfb test answers it through real X
// input and keeps a picture of it. dialog_demo [question]: AskYesNo instead of ShowInfo.
#include "AdvDialogs.h"
#include "MessageForm.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installFontSubstitutes();
    QApplication::setFont(designFont(13));
    applyStyle(QStringLiteral("Carbon"));
    setApplicationTitle(QStringLiteral("Plimsoll 2023"));
    if (app.arguments().contains(QStringLiteral("question"))) {
        return AskYesNo(QStringLiteral("All checked departments and products will change their sales VAT to 0%.\r")
                        + QChar(0) + QStringLiteral("\r\nDo you wish to proceed?"));
    }
    return ShowInfo(
        QStringLiteral("Done.\r\n\r\nPlease check that the your vat rates are now correct\r\nthen check "
                       "your wholesaler VAT rates\r\nand then send full product file to the till"));
}
