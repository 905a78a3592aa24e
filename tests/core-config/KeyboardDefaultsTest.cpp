// Reading the system's keyboard layout from /etc/default/keyboard.

#include "KeyboardDefaults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Joyvane::KeyboardDefaults;
using Joyvane::ParseKeyboardDefaults;

TEST(KeyboardDefaultsTest, ReadsTheFourNamesAndNothingAShellWouldExpand) {
    const struct {
        // A std::string with an explicit length, so the row with a null byte keeps its 16 bytes:
        // ten up to the equals sign, two quotes, d, the null, e and the line feed.
        std::string text;
        // Order of the fields: model, layout, variant, options. A refused value leaves its field
        // empty, and when a name is assigned twice, as with us and then gb, the later one wins.
        KeyboardDefaults expected;
    } cases[] = {
        {"# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\n"
         "XKBVARIANT=\"nodeadkeys\"\nXKBOPTIONS=\"grp:alt_shift_toggle,compose:ralt\"\n"
         "BACKSPACE=\"guess\"\n",
         {"pc105", "de", "nodeadkeys", "grp:alt_shift_toggle,compose:ralt"}},
        {"XKBLAYOUT=fr\r\n  XKBVARIANT='oss' \n", {"", "fr", "oss", ""}},
        {"XKBLAYOUT=\"us\"\nXKBLAYOUT=\"gb\"\n", {"", "gb", "", ""}},
        {"XKBLAYOUT=\"$(reboot)\"\nXKBVARIANT=\"a b\"\nXKBMODEL=\"pc105\n", {}},
        {"#XKBLAYOUT=\"de\"\nexport XKBLAYOUT=\"de\"\nXKBLAYOUTS=\"de\"\n=de\n", {}},
        {"XKBLAYOUT=\"\"\n", {}},
        {std::string("XKBLAYOUT=\"d\0e\"\n", 16), {}},
        {"", {}},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.text);
        EXPECT_EQ(ParseKeyboardDefaults(file.text), file.expected);
    }
}

} // namespace
