// joyvane-client runs where there is no display and no GUI library: what the dynamic linker
// loads for it, directly or through another library, names none of them.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The libraries the dynamic linker loads for the program, by their file names.
std::vector<std::string> LoadedLibraries(const std::string& program) {
    const ProcessResult result = RunProcess({"/usr/bin/ldd", program});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) {
            names.push_back(name);
        }
    }
    return names;
}

bool Loads(const std::vector<std::string>& libraries, const std::string& prefix) {
    for (const std::string& name : libraries) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(ClientLinks, NeitherTheDisplayNorQtsGuiModule) {
    const std::vector<std::string> libraries = LoadedLibraries(ClientPath());
    // What it does need shows that the list was read at all.
    for (const char* needed : {"libQt6Core.so", "libxkbcommon.so", "libpng16.so"}) {
        EXPECT_TRUE(Loads(libraries, needed)) << needed;
    }
    for (const char* refused : {"libX11.so", "libxcb.so", "libXtst.so", "libQt6Gui.so",
                                "libQt6Widgets.so", "libGL", "libEGL"}) {
        EXPECT_FALSE(Loads(libraries, refused)) << refused;
    }
}

} // namespace
