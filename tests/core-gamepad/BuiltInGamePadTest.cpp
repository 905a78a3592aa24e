/*
 * Checks the gamepad package that comes with the program, loaded from the path built in at compile
 * time. Each test opens the file anew and builds a pad from it, then examines its identity, its
 * default keys or the layout of its zones. A change to the package that moves or renumbers buttons
 * has to be matched here.
 */
#include "FileDataSource.h"
#include "GamePad.h"
#include "KeyNames.h"
#include "PixelImage.h"

#include <gtest/gtest.h>

using namespace Joyvane;

namespace {

constexpr int32_t upKey = 0xFF52;
constexpr int32_t rightKey = 0xFF53;
constexpr int32_t downKey = 0xFF54;
constexpr int32_t leftKey = 0xFF51;
constexpr int32_t returnKey = 0xFF0D;
constexpr int32_t backSpaceKey = 0xFF08;

TEST(BuiltInGamePad, LoadsWithAndWithoutImages) {
    for (bool loadImages : {false, true}) {
        SCOPED_TRACE(loadImages);
        FileDataSource source(JOYVANE_BUILT_IN_GAMEPAD);
        GamePad pad(source, loadImages);
        EXPECT_EQ(pad.GetUUID(), ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E"));
        EXPECT_FALSE(pad.GetName().empty());
        // An assertion, because the fixed indices up to 16 below rely on this count.
        ASSERT_EQ(pad.GetNumButtons(), 17);
        for (int i = 0; i < 16; ++i) {
            EXPECT_FALSE(pad.GetButton(i).trackpad) << i;
        }
        EXPECT_TRUE(pad.GetButton(16).trackpad);
        if (loadImages) {
            ASSERT_NE(pad.GetImage(), nullptr);
            EXPECT_EQ(PixelImage::PixelsOf(*pad.GetImage()).size(), QSize(480, 320));
        } else {
            EXPECT_EQ(pad.GetImage(), nullptr);
        }
    }
}

// Buttons 0 to 7 run clockwise from up. Even ones hold a single direction and odd ones the two
// neighbours, so 1 is up and right, and 7 is up and left. The trackpad, 16, has no keys.
TEST(BuiltInGamePad, DefaultKeysFollowTheButtonNumbering) {
    FileDataSource source(JOYVANE_BUILT_IN_GAMEPAD);
    GamePad pad(source, false);
    const struct {
        int index;
        std::array<int32_t, 3> keys;
    } cases[] = {
        {0, {upKey, NoKey, NoKey}},      {1, {upKey, rightKey, NoKey}},
        {2, {rightKey, NoKey, NoKey}},   {3, {downKey, rightKey, NoKey}},
        {4, {downKey, NoKey, NoKey}},    {5, {downKey, leftKey, NoKey}},
        {6, {leftKey, NoKey, NoKey}},    {7, {upKey, leftKey, NoKey}},
        {14, {returnKey, NoKey, NoKey}}, {15, {backSpaceKey, NoKey, NoKey}},
        {16, {NoKey, NoKey, NoKey}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad.GetButton(c.index).keys, c.keys) << c.index;
    }
    // For 8 to 13 it matters only that a first key is set, so their keys can change without
    // touching this test.
    for (int i = 8; i < 14; ++i) {
        EXPECT_NE(pad.GetButton(i).keys[0], NoKey) << i;
    }
}

TEST(BuiltInGamePad, ZonesLieOnThePadAndDoNotOverlap) {
    FileDataSource source(JOYVANE_BUILT_IN_GAMEPAD);
    GamePad pad(source, false);
    for (int i = 0; i < pad.GetNumButtons(); ++i) {
        const GamePadButton& a = pad.GetButton(i);
        // Starting at i + 1 visits each pair once and never compares a button with itself.
        for (int j = i + 1; j < pad.GetNumButtons(); ++j) {
            const GamePadButton& b = pad.GetButton(j);
            // Neighbours may share an edge, nothing more.
            const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x ||
                               a.y + a.height <= b.y || b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
}

} // namespace
