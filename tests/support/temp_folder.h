// A folder of one test's own, under a name that no other test or program
// shares, so that tests may run side by side; removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

class TempFolder {
public:
    // `purpose` begins the folder's name, for a person looking at the
    // temporary folder while a test runs.
    explicit TempFolder(const std::string& purpose = "test") {
        std::string name =
            (std::filesystem::path(testing::TempDir()) / ("pellucor-" + purpose + "-XXXXXX"))
                .string();
        if (mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
        }
        path_ = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
