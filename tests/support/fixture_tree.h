// A /sys or /proc tree written for one test into a temporary folder of its
// own, removed when the test ends. The folder is named after the test and
// the process, so that tests running side by side, in one build folder or
// in several, never write into or remove each other's trees.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sys/files.h"

class FixtureTree {
public:
    // `owner` keeps the trees of tests of the same name in different
    // programs apart, and two trees of one test.
    explicit FixtureTree(std::string_view owner) : root_(FolderFor(owner)) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~FixtureTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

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
    static std::filesystem::path FolderFor(std::string_view owner) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(owner) + "-" + test->test_suite_name() + "-" + test->name() +
                           "-" + std::to_string(getpid());
        std::ranges::replace(name, '/', '-');
        return std::filesystem::path(testing::TempDir()) / name;
    }

    std::filesystem::path root_;
};
