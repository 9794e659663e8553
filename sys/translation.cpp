#include "sys/translation.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace translation {
namespace {

constexpr const char* Domain = "pellucor";

// The one catalogue the program ships tells a folder of its catalogues from
// a system's folder that merely exists.
bool HoldsTheCatalogue(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "ru" / "LC_MESSAGES" / "pellucor.mo", error);
}

// Installed, the catalogues lie beside the program's bin/ (in ../share/locale),
// wherever the package was unpacked; not yet installed, in the build tree;
// else where the build would install them.
std::string CatalogueFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = program.parent_path().parent_path() / "share" / "locale";
        if (HoldsTheCatalogue(beside)) {
            return beside.string();
        }
    }
    return HoldsTheCatalogue(PELLUCOR_BUILD_LOCALEDIR) ? PELLUCOR_BUILD_LOCALEDIR
                                                       : PELLUCOR_INSTALL_LOCALEDIR;
}

bool IsTheCLocale(const char* name) {
    return name == nullptr || std::string_view(name) == "C" || std::string_view(name) == "POSIX";
}

}  // namespace

void SpeakTheUsersLanguage() {
    std::setlocale(LC_ALL, "");
    // A number a machine reads (JSON, CSV, Prometheus, the stored results)
    // keeps its decimal point in every language.
    std::setlocale(LC_NUMERIC, "C");
    bindtextdomain(Domain, CatalogueFolder().c_str());
    bind_textdomain_codeset(Domain, "UTF-8");
}

void SpeakRussian() {
    SpeakTheUsersLanguage();
    // gettext ignores LANGUAGE where the messages' locale is "C", as it is
    // when LANG is unset; C.UTF-8 is glibc's own and present everywhere,
    // unlike a generated ru_RU.UTF-8.
    if (IsTheCLocale(std::setlocale(LC_MESSAGES, nullptr))) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    setenv("LANGUAGE", "ru", 1);
}

}  // namespace translation
