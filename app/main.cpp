#include <QApplication>
#include <QStyle>

#include <iostream>
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "ui/Unit1.h"
#include "ui/windowfont.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (const auto exitCode = entry::HandleArguments(args, std::cout, std::cerr)) {
        return *exitCode;
    }
    if (const auto missing = entry::MissingDisplayMessage()) {
        std::cerr << *missing << '\n';
        return entry::NoDisplay;
    }
    const auto application = entry::OpenDisplay(argc, argv);
    // The classic Windows look that the window was drawn in, whatever the desktop's theme.
    QApplication::setStyle(QStringLiteral("Windows"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    windowfont::Register();
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
