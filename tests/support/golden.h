// Golden files: what a renderer or the record format writes for a fixed
// result, kept beside the tests in fixtures/report/. PELLUCOR_UPDATE_GOLDEN=1
// writes them anew, for a change of format that is meant; the diff then
// shows it for review.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace golden {

inline std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// `file` is a name in fixtures/report/, "per_core.json" say.
inline void ExpectFile(const std::string& written, const std::string& file) {
    const auto path = std::filesystem::path(PELLUCOR_FIXTURES) / "report" / file;
    if (std::getenv("PELLUCOR_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << written;
    }
    EXPECT_EQ(written, Contents(path)) << path;
}

}  // namespace golden
