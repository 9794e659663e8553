// A /sys or /proc tree written for one test into a temporary folder of its
// own (see TempFolder), removed when the test ends, so that tests running
// side by side, in one build folder or in several, never write into or
// remove each other's trees.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "sys/files.h"
#include "tests/support/temp_folder.h"

class FixtureTree {
public:
    // `owner` names what the tree stands for ("host", "conditions").
    explicit FixtureTree(const std::string& owner) : folder_(owner), root_(folder_.path()) {}

    // Also to change a file that the test wrote before.
    void File(const std::filesystem::path& relative, const std::string& content) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << content;
    }

    // Also in place of a file, where a test makes one unreadable: the
    // tests may run as root, whom no file mode stops.
    void Folder(const std::filesystem::path& relative) const {
        std::filesystem::remove_all(root_ / relative);
        std::filesystem::create_directories(root_ / relative);
    }

    void Remove(const std::filesystem::path& relative) const {
        std::filesystem::remove_all(root_ / relative);
    }

    const sys::Root& root() const { return root_; }

private:
    TempFolder folder_;
    sys::Root root_;
};
