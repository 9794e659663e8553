/*
 * Starts the window program in steps that each may end it with an exit code. RunWindowProgram
 * handles the arguments, checks that the environment names a display, and only then lets
 * OpenDisplay construct QApplication under a temporary message handler that turns Qt's fatal
 * message into one line and an exit. Language, style, palette and translator follow, because they
 * need the application object, and the machine's topology is read last before the form is built
 * and the event loop runs.
 */
#include "app/entry.h"

#include <fmt/format.h>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QTranslator>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "bench/build_info.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "sys/translation.h"
#include "ui/Unit1.h"
#include "ui/windowfont.h"

namespace entry {
namespace {

// N_ only marks the text for translation, since a constant cannot call the translator;
// HandleArguments translates it with _ when the language is known.
constexpr const char* Description =
    N_("Opens Pellucor's benchmark window. Its Test button runs ten timed runs of a\n"
       "fixed x87 extended-precision matrix workload and shows their mean time in\n"
       "milliseconds; smaller is faster. pellucor-cli runs the same benchmark in a\n"
       "terminal.\n");

// An unset variable and one set to nothing both give an empty view, so callers test only for
// empty. The view points into the environment and is valid only while that variable is unchanged.
std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

// The variables by which Qt chose the display that it failed to open.
std::string DisplaySettings() {
    std::string settings;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const std::string_view value = Variable(name); !value.empty()) {
            // With QT_QPA_PLATFORM=xcb and DISPLAY=:0 set, the result is "QT_QPA_PLATFORM=xcb,
            // DISPLAY=:0".
            settings +=
                (settings.empty() ? "" : ", ") + std::string(name) + "=" + std::string(value);
        }
    }
    return settings;
}

// Set by OpenDisplay and read by ExitOnFatalMessage; a global because Qt takes a plain function
// pointer, which can carry no state.
QtMessageHandler previousHandler = nullptr;

void ExitOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        previousHandler(type, context, message);
        return;
    }
    std::cerr << fmt::format(fmt::runtime(_("pellucor: cannot open the display ({}); run "
                                            "pellucor-cli for the console benchmark")),
                             DisplaySettings())
              << std::endl;
    // Qt aborts once a handler returns from a fatal message, so this one must not return. _Exit
    // also skips static destructors and exit handlers, which should not run in the middle of
    // QApplication's construction.
    std::_Exit(cli::Failed);
}

// The window speaks Russian, as its form does, so Qt's own buttons and
// dialogs do too; without Debian's qt6-translations-l10n they stay English.
void SpeakRussian(QTranslator& translator) {
    if (translator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&translator);
    }
}

}  // namespace

std::optional<int> HandleArguments(std::span<const std::string_view> args, std::ostream& out,
                                   std::ostream& err) {
    CLI::App app(_(Description), "pellucor");
    app.set_version_flag("--version", std::string("pellucor ") + bench::Version,
                         _("Print the version and exit"));
    if (const auto exitCode = cli::ParseOrExit(app, args, out, err)) {
        return *exitCode;
    }
    return std::nullopt;
}

std::optional<std::string> MissingDisplayMessage() {
    // QT_QPA_PLATFORM alone is enough, since a platform such as offscreen needs no display server.
    if (!Variable("QT_QPA_PLATFORM").empty() || !Variable("DISPLAY").empty() ||
        !Variable("WAYLAND_DISPLAY").empty()) {
        return std::nullopt;
    }
    return _(
        "pellucor: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); run "
        "pellucor-cli for the console benchmark");
}

std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv) {
    previousHandler = qInstallMessageHandler(ExitOnFatalMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // The special handler covers only the constructor; a fatal message later on has nothing to do
    // with opening the display and goes to the earlier handler.
    qInstallMessageHandler(previousHandler);
    return application;
}

int RunWindowProgram(int argc, char* argv[],
                     const std::function<measure::Machine(const sys::Topology&)>& machineOf) {
    // What the program says on the console, before there is a window, is in
    // the user's language.
    translation::SpeakTheUsersLanguage();
    // Taken before QApplication is constructed, because Qt removes the options it recognises from
    // argv.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (const auto exitCode = HandleArguments(args, std::cout, std::cerr)) {
        return *exitCode;
    }
    if (const auto missing = MissingDisplayMessage()) {
        std::cerr << *missing << '\n';
        return cli::Failed;
    }
    const auto application = OpenDisplay(argc, argv);
    // Qt has just taken the user's locale, numbers too; the window's words
    // are Russian whatever it is.
    translation::SpeakRussian();
    // The classic Windows look that the window was drawn in, whatever the desktop's theme.
    QApplication::setStyle(QStringLiteral("Windows"));
    // standardPalette belongs to the style just set, so this has to follow setStyle.
    QApplication::setPalette(QApplication::style()->standardPalette());
    windowfont::Register();
    // installTranslator takes no ownership, so the translator must live here until exec returns.
    QTranslator qtTranslator;
    SpeakRussian(qtTranslator);
    // Optional so that it can be filled inside the try and still outlive it. Declared before the
    // form, it is destroyed after it, which keeps the reference given to machineOf valid for the
    // form's whole life.
    std::optional<sys::Topology> topology;
    try {
        topology.emplace(sys::Topology::OfThisMachine());
    } catch (const std::exception& error) {
        std::cerr << "pellucor: " << error.what() << '\n';
        return cli::Failed;
    }
    TForm1 Form1(machineOf(*topology));
    Form1.show();
    return QApplication::exec();
}

}  // namespace entry
