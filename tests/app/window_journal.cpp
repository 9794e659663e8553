// The window program, except that once its window is up it prints what the
// message of a stress test that ended abruptly says, if it shows one, and
// closes.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <iostream>

#include "app/entry.h"
#include "measure/machine.h"
#include "ui/result_dialogs.h"

namespace {

void PrintTheMessageAndQuit() {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (const auto* box = window->findChild<QMessageBox*>(resultdialogs::AbruptStressEndName)) {
            std::cout << box->text().toStdString() << std::endl;
        }
    }
    QApplication::quit();
}

}  // namespace

int main(int argc, char* argv[]) {
    return entry::RunWindowProgram(argc, argv, [](const sys::Topology& topology) {
        // Called before the window is made: its own call, made as it is
        // made, comes before the second.
        QTimer::singleShot(0, [] { QTimer::singleShot(0, PrintTheMessageAndQuit); });
        return measure::ThisMachine(topology);
    });
}
