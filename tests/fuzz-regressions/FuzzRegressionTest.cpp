/*
 * Replays saved inputs through the fuzz entries as ordinary tests. Each target becomes one
 * parameterized test that feeds every file of its own folder to its entry, as raw bytes, and
 * expects 0 back.
 */
#include "FuzzEntries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The name selects the input folder and, without its hyphens, names the test.
struct Target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

// GoogleTest prints parameters with this operator; without it a target would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Target& target) {
    return out << target.name;
}

class FuzzRegressionTest : public ::testing::TestWithParam<Target> {};

// A finding aborts inside the entry (a sanitizer report or a broken rule), which fails the test.
TEST_P(FuzzRegressionTest, SavedInputsPass) {
    std::filesystem::path folder =
        std::filesystem::path(JOYVANE_TEST_DATA) / "fuzz-regressions" / GetParam().name;
    // A target without a folder is skipped, but a folder that exists and holds no files fails on
    // the count below.
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "no saved inputs for " << GetParam().name;
    }
    int fed = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The stream
        // buffer iterators keep whitespace bytes, which formatted reading would drop.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().string());
        EXPECT_EQ(GetParam().entry(bytes.data(), bytes.size()), 0);
        ++fed;
    }
    EXPECT_GT(fed, 0) << folder;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest,
                         ::testing::Values(Target{"gamepad-text", Fuzz::GamePadText},
                                           Target{"gamepad-images", Fuzz::GamePadImages},
                                           Target{"configuration", Fuzz::ConfigurationFile},
                                           Target{"key-names", Fuzz::KeyNames},
                                           Target{"control", Fuzz::ControlConnection},
                                           Target{"datagrams", Fuzz::InputDatagrams},
                                           Target{"device-access", Fuzz::DeviceAccessFiles},
                                           Target{"web-messages", Fuzz::WebMessages},
                                           Target{"web-port", Fuzz::WebPortStream},
                                           Target{"web-tls", Fuzz::WebTlsHandshake},
                                           Target{"keyboard-defaults", Fuzz::KeyboardDefaults}),
                         [](const auto& info) {
                             // Hyphens are not allowed in GoogleTest names, so "web-tls" becomes
                             // "webtls".
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
