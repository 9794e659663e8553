// The window program, except that once its window is up it prints the Test
// button's tooltip and closes: the window's words, read where it shows them.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <iostream>

#include "app/entry.h"
#include "measure/machine.h"

namespace {

void PrintTheButtonsTooltipAndQuit() {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (const auto* button = window->findChild<QPushButton*>(QStringLiteral("Button1"))) {
            std::cout << button->toolTip().toStdString() << std::endl;
        }
    }
    QApplication::quit();
}

}  // namespace

int main(int argc, char* argv[]) {
    return entry::RunWindowProgram(argc, argv, [](const sys::Topology& topology) {
        // Called once the application is made, before its window is shown.
        QTimer::singleShot(0, PrintTheButtonsTooltipAndQuit);
        return measure::ThisMachine(topology);
    });
}
