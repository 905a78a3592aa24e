/*
 * Feeds damaged packages to the gamepad loader, which must either build a usable pad or throw
 * runtime_error. A sound package is made once per test and then cut short, overwritten in places
 * or replaced by junk behind a valid start. One helper loads the resulting bytes with and without
 * images and checks the bounds of the buttons in whatever loads.
 */
#include "GamePad.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using namespace Joyvane;

namespace {

class DamagedPackages : public PackageFolder {
protected:
    // The main picture is also the trackpad's, so damage can strike a member that is used twice.
    void SetUp() override {
        WriteFile("gamepad.txt", "Tag: GP11\n"
                                 "Name: Damaged\n"
                                 "UUID: 3F2504E0-4F89-11D3-9A0C-0305E82C3301\n"
                                 "Image: pad.png\n"
                                 "Button: 0,0,40,30;b.png,1,2;UP,SPACE\n"
                                 "Trackpad: 0,100,480,320;pad.png\n");
        WriteFile("pad.png", Png(480, 320));
        WriteFile("b.png", Png(5, 3));
        package = PackWithAr({"gamepad.txt", "b.png", "pad.png"});
    }

    // Loading the bytes either works or throws runtime_error; anything else fails the test.
    void ExpectLoadsOrThrows(const std::string& bytes) {
        for (bool loadImages : {false, true}) {
            try {
                auto pad = Load(bytes, loadImages);
                for (int i = 0; i < pad->GetNumButtons(); ++i) {
                    const GamePadButton& button = pad->GetButton(i);
                    // A failed assertion leaves only this helper, so callers look at
                    // HasFatalFailure to stop their own loops.
                    ASSERT_GE(button.width, 1);
                    ASSERT_LE(button.x + button.width, 480);
                }
            } catch (const std::runtime_error&) {
            }
        }
    }

    std::string package;
};

// Proves the undamaged package good. If it never loaded, the other tests would pass on exceptions
// alone.
TEST_F(DamagedPackages, WholePackageLoads) {
    auto pad = Load(package, true);
    EXPECT_EQ(pad->GetNumButtons(), 2);
    ASSERT_NE(pad->GetImage(), nullptr);
    EXPECT_EQ(pad->GetButton(1).image, pad->GetImage());
}

TEST_F(DamagedPackages, TruncatedAtEveryByte) {
    for (size_t length = 0; length < package.size(); ++length) {
        SCOPED_TRACE(length);
        ExpectLoadsOrThrows(package.substr(0, length));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(DamagedPackages, RandomBytesOverwritten) {
    // The seed is fixed, so a failing round can be repeated by its traced number.
    std::mt19937 random(20240607);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = package;
        // Gives 1 to 8 overwritten bytes.
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Mostly the headers and the text, where the parser lives.
            const size_t limit = random() % 4 == 0 ? bytes.size() : 400;
            bytes[random() % limit] = static_cast<char>(random());
        }
        SCOPED_TRACE(round);
        ExpectLoadsOrThrows(bytes);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(DamagedPackages, BinaryJunkAfterTheArchiveHeader) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::string junk(static_cast<size_t>(random() % 5000), '\0');
        for (char& c : junk) {
            c = static_cast<char>(random());
        }
        // The junk stands first where a member header belongs, then behind a valid tag, so that
        // both the archive reader and the text parser meet it.
        ExpectLoadsOrThrows("!<arch>\n" + junk);
        ExpectLoadsOrThrows(TextPackage("Tag: GP11\n" + junk));
    }
}

} // namespace
