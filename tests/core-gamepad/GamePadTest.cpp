/*
 * Checks the button hit test, the button list of a pad and what survives clearing and reloading
 * it. The first tests build buttons and pads in memory. The last one uses the PackageFolder
 * fixture, under the alias GamePadLoad, to write packages into a temporary folder and load them
 * through FileDataSource into one pad in turn.
 */
#include "FileDataSource.h"
#include "GamePad.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

using namespace Joyvane;

namespace {

struct HitCase {
    int px;
    int py;
    bool inside;
};

TEST(GamePadButton, EdgesBelongToTheZone) {
    GamePadButton button;
    button.x = 10;
    button.y = 20;
    button.width = 30;
    button.height = 40;
    // The zone runs from x to x + width inclusive, here 10 to 40 and 20 to 60, so (40, 60) is a
    // hit while 41 or 61 misses.
    const HitCase cases[] = {
        {10, 20, true}, {40, 60, true},  {40, 20, true},  {10, 60, true},  {25, 40, true},
        {9, 40, false}, {41, 40, false}, {25, 19, false}, {25, 61, false}, {41, 61, false},
    };
    for (const HitCase& c : cases) {
        EXPECT_EQ(button.Contains(c.px, c.py), c.inside) << c.px << "," << c.py;
    }
}

TEST(GamePadButton, NewButtonHasNoKeysAndNoImage) {
    GamePadButton button;
    EXPECT_EQ(button.keys, (std::array<int32_t, 3>{NoKey, NoKey, NoKey}));
    EXPECT_EQ(button.image, nullptr);
    EXPECT_FALSE(button.trackpad);
}

TEST(GamePad, ButtonsKeepTheirOrderAndShareImages) {
    GamePad pad("No name");
    EXPECT_EQ(pad.GetName(), "No name");
    EXPECT_EQ(pad.GetUUID(), UUID{});
    EXPECT_EQ(pad.GetNumButtons(), 0);

    GamePadButton button;
    button.image = std::make_shared<Image>(40, 30);
    button.x = 1;
    pad.AddButton(button);
    // Changing the local button after adding it shows that the pad holds its own copy: button 0
    // must still have x 1. The image pointer stays shared.
    button.x = 2;
    pad.AddButton(button);
    ASSERT_EQ(pad.GetNumButtons(), 2);
    EXPECT_EQ(pad.GetButton(0).x, 1);
    EXPECT_EQ(pad.GetButton(1).x, 2);
    EXPECT_EQ(pad.GetButton(0).image, button.image);
}

TEST(GamePad, GetButtonRefusesIndicesOutsideTheList) {
    GamePad pad("pad");
    pad.AddButton(GamePadButton());
    // With one button only index 0 is valid, so 1 is the first index past the end.
    for (int index : {-1, 1, 2, INT_MAX, INT_MIN}) {
        try {
            pad.GetButton(index);
            ADD_FAILURE() << "index " << index << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "No button by that index.\n");
        }
    }
    EXPECT_NO_THROW(pad.GetButton(0));
}

using GamePadLoad = PackageFolder;

TEST_F(GamePadLoad, ClearAndLoadKeepTheUUID) {
    const std::string uuidText = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    WriteFile("first.gamepad",
              TextPackage("Tag: GP11\nName: First\nUUID: " + uuidText + "\nButton: 0,0,10,10\n"));
    // This package has no UUID or Name line, so after the second load the UUID must be the one
    // from the first, while the name stays empty.
    WriteFile("second.gamepad", TextPackage("Tag: GP11\n"));
    GamePad pad("No name");
    FileDataSource first(Path("first.gamepad"));
    pad.Load(first, false);
    EXPECT_EQ(pad.GetName(), "First");
    EXPECT_EQ(pad.GetUUID(), ParseUUID(uuidText));

    pad.Clear();
    EXPECT_EQ(pad.GetName(), "");
    EXPECT_EQ(pad.GetNumButtons(), 0);
    EXPECT_EQ(pad.GetUUID(), ParseUUID(uuidText));

    FileDataSource second(Path("second.gamepad"));
    pad.Load(second, false);
    EXPECT_EQ(pad.GetUUID(), ParseUUID(uuidText));
    EXPECT_EQ(pad.GetName(), "");
}

} // namespace
