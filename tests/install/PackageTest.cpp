// The Debian package of this build, made by cpack into a scratch folder and unpacked with
// dpkg-deb into a scratch root: every file where it belongs, dependencies derived from the
// binaries, and the unpacked client validating the unpacked built-in gamepad.

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using JoyvaneTest::ReadFile;

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratchFolder = std::make_unique<JoyvaneTest::TempFolder>("joyvane-package");
        scratch = scratchFolder->Path();
        built = RunProcess({JOYVANE_CPACK, "-G", "DEB", "--config", JOYVANE_CPACK_CONFIG, "-B",
                            (scratch / "out").string()},
                           {}, std::chrono::seconds(150));
        for (const auto& entry : fs::directory_iterator(scratch / "out")) {
            if (entry.path().extension() == ".deb") {
                package = entry.path();
            }
        }
        if (!package.empty()) {
            unpacked =
                RunProcess({JOYVANE_DPKG_DEB, "-x", package.string(), (scratch / "root").string()});
        }
    }

    static void TearDownTestSuite() { scratchFolder.reset(); }

    void SetUp() override {
        ASSERT_TRUE(built.finished);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        ASSERT_FALSE(package.empty()) << built.out;
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }

    static fs::path Root(const std::string& absolute) {
        return scratch / "root" / absolute.substr(1);
    }
    static std::string Prefix(const std::string& relative) {
        return std::string(JOYVANE_INSTALL_PREFIX) + "/" + relative;
    }

    static std::string Field(const std::string& name) {
        const ProcessResult result = RunProcess({JOYVANE_DPKG_DEB, "-f", package.string(), name});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    static inline std::unique_ptr<JoyvaneTest::TempFolder> scratchFolder;
    static inline fs::path scratch;
    static inline fs::path package;
    static inline ProcessResult built;
    static inline ProcessResult unpacked;
};

TEST_F(PackageTest, InstallsEveryFileWhereItBelongs) {
    for (const std::string program : {"bin/joyvane-server", "bin/joyvane-client"}) {
        const fs::path path = Root(Prefix(program));
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    }
    const std::string gamePad = std::string(JOYVANE_SHARE_DIR) + "/Default.gamepad";
    EXPECT_EQ(ReadFile(Root(gamePad)), ReadFile(JOYVANE_BUILT_IN_GAMEPAD));
    // The server reads the built-in gamepad from the folder compiled into it.
    EXPECT_NE(ReadFile(Root(Prefix("bin/joyvane-server"))).find(JOYVANE_SHARE_DIR),
              std::string::npos);

    const std::string desktop = ReadFile(Root(Prefix("share/applications/joyvane-server.desktop")));
    EXPECT_NE(desktop.find("\nExec=joyvane-server\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=joyvane-server\n"), std::string::npos) << desktop;
    const std::string icon =
        ReadFile(Root(Prefix("share/icons/hicolor/scalable/apps/joyvane-server.svg")));
    EXPECT_NE(icon.find("<svg"), std::string::npos);
}

TEST_F(PackageTest, DeclaresThePackageAndItsLibraries) {
    EXPECT_EQ(Field("Package"), "joyvane-server\n");
    const std::string depends = Field("Depends");
    for (const std::string library :
         {"libqt6widgets6", "libqt6gui6", "libx11-6", "libxtst6", "libuuid1"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    }
}

TEST_F(PackageTest, UnpackedClientValidatesTheUnpackedGamePad) {
    const ProcessResult result =
        RunProcess({Root(Prefix("bin/joyvane-client")).string(), "validate",
                    Root(std::string(JOYVANE_SHARE_DIR) + "/Default.gamepad").string()});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Name: Default Gamepad\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Buttons: 17\n"), std::string::npos) << result.out;
}

} // namespace
