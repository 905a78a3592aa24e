// Key names and the built-in gamepad's keys read the same on a Turkish desktop as in the "C"
// locale, whose case rules for "I" and "i" differ from plain ASCII.

#include "TurkishLocale.h"

#include "FileDataSource.h"
#include "GamePad.h"
#include "KeyNames.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <array>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TurkishLocale;

namespace {

const TurkishLocale& Turkish() {
    static const TurkishLocale locale;
    return locale;
}

// Runs read once in the "C" locale and once in the Turkish one; the entries must match.
template <typename Result>
void ExpectSameInTurkish(const std::function<Result()>& read, Result& turkish) {
    ASSERT_EQ(Turkish().Error(), "");
    std::setlocale(LC_ALL, "C");
    const Result plain = read();
    ASSERT_TRUE(Turkish().Use()) << "the C library does not follow the Turkish case rules";
    turkish = read();
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(turkish.size(), plain.size());
    int reported = 0;
    for (std::size_t i = 0; i < plain.size() && reported < 10; ++i) {
        if (turkish[i] != plain[i]) {
            ADD_FAILURE() << "entry " << i << ": " << testing::PrintToString(turkish[i])
                          << " in Turkish, " << testing::PrintToString(plain[i]) << " in C";
            ++reported;
        }
    }
}

TEST(TurkishLocale, KeyNamesReadAsInTheCLocale) {
    // Every name KeyToName gives to the codes up to 0xFFFF and the mouse codes, read back,
    // and names typed by hand in every case.
    std::vector<std::string> names = {"RIGHT", "Right",     "rIGHT", "right", "INSERT",
                                      "PRINT", "MULTI_KEY", "I",     "i",     "İ",
                                      "ı",     "TAB",       "HOME",  "F1"};
    std::vector<int32_t> codes;
    for (int32_t code = 0; code <= 0xFFFF; ++code) {
        codes.push_back(code);
    }
    for (int32_t code = LeftButtonKey; code <= MouseRightKey; ++code) {
        codes.push_back(code);
    }
    using Table = std::vector<std::pair<std::string, int32_t>>;
    const std::function<Table()> read = [&] {
        Table table;
        for (int32_t code : codes) {
            const std::string name = KeyToName(code);
            table.emplace_back(name, NameToKey(name));
        }
        for (const std::string& name : names) {
            table.emplace_back(name, NameToKey(name));
        }
        return table;
    };
    Table turkish;
    ExpectSameInTurkish(read, turkish);

    const struct {
        const char* name;
        int32_t code;
    } expected[] = {{"RIGHT", XK_Right},
                    {"INSERT", XK_Insert},
                    {"PRINT", XK_Print},
                    {"I", XK_I},
                    {"TAB", XK_Tab}};
    for (const auto& [name, code] : expected) {
        ASSERT_LT(static_cast<std::size_t>(code), turkish.size());
        EXPECT_EQ(turkish[static_cast<std::size_t>(code)], std::make_pair(std::string(name), code));
    }
    // Lower-case letters are named by their capital, which reads back as the capital's code.
    EXPECT_EQ(turkish[XK_i], std::make_pair(std::string("I"), int32_t{XK_I}));
}

TEST(TurkishLocale, BuiltInGamePadKeepsItsKeys) {
    using Keys = std::vector<std::array<int32_t, 3>>;
    const std::function<Keys()> read = [] {
        FileDataSource source(JOYVANE_BUILT_IN_GAMEPAD);
        GamePad pad(source, false);
        Keys keys;
        for (int index = 0; index < pad.GetNumButtons(); ++index) {
            keys.push_back(pad.GetButton(index).keys);
        }
        return keys;
    };
    Keys turkish;
    ExpectSameInTurkish(read, turkish);
    const Keys expected = {
        {XK_Up, NoKey, NoKey},        {XK_Up, XK_Right, NoKey}, {XK_Right, NoKey, NoKey},
        {XK_Down, XK_Right, NoKey},   {XK_Down, NoKey, NoKey},  {XK_Down, XK_Left, NoKey},
        {XK_Left, NoKey, NoKey},      {XK_Up, XK_Left, NoKey},  {XK_Z, NoKey, NoKey},
        {XK_X, NoKey, NoKey},         {XK_A, NoKey, NoKey},     {XK_S, NoKey, NoKey},
        {XK_Q, NoKey, NoKey},         {XK_W, NoKey, NoKey},     {XK_Return, NoKey, NoKey},
        {XK_BackSpace, NoKey, NoKey}, {NoKey, NoKey, NoKey},
    };
    EXPECT_EQ(turkish, expected);
}

} // namespace
