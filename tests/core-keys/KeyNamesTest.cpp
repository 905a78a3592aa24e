#include "KeyNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Joyvane::KeyToName;
using Joyvane::NameToKey;

struct NamedCode {
    const char* name;
    int32_t code;
};

// Every fixed name: both directions agree.
const NamedCode fixedNames[] = {
    {"LBUTTON", 1000},           {"RBUTTON", 1001},       {"MBUTTON", 1002},
    {"MOUSEUP", 1003},           {"MOUSEDOWN", 1004},     {"MOUSELEFT", 1005},
    {"MOUSERIGHT", 1006},        {"SPACE", 0xFF80},       {"NUMPAD_ENTER", 0xFF8D},
    {"NUMPAD_MULTIPLY", 0xFFAA}, {"NUMPAD_PLUS", 0xFFAB}, {"NUMPAD_MINUS", 0xFFAD},
    {"NUMPAD_DIVIDE", 0xFFAF},   {"NUMPAD0", 0xFFB0},     {"NUMPAD1", 0xFFB1},
    {"NUMPAD2", 0xFFB2},         {"NUMPAD3", 0xFFB3},     {"NUMPAD4", 0xFFB4},
    {"NUMPAD5", 0xFFB5},         {"NUMPAD6", 0xFFB6},     {"NUMPAD7", 0xFFB7},
    {"NUMPAD8", 0xFFB8},         {"NUMPAD9", 0xFFB9},     {"SHIFT", 0xFFE1},
    {"CONTROL", 0xFFE3},         {"ALT", 0xFFE9},
};

// Names that KeyToName makes from the X11 name and that NameToKey knows from its own table.
const NamedCode readOnlyNames[] = {
    {"BACKSPACE", 0xFF08}, {"PERIOD", 0x2E},     {"COMMA", 0x2C},       {"SLASH", 0x2F},
    {"SEMICOLON", 0x3B},   {"APOSTROPHE", 0x27}, {"BRACKETLEFT", 0x5B}, {"BRACKETRIGHT", 0x5D},
};

// The controller outputs, 0x20000000 + n in this order.
const char* const padNames[] = {
    "PAD_A",       "PAD_B",       "PAD_X",        "PAD_Y",        "PAD_LB",
    "PAD_RB",      "PAD_BACK",    "PAD_START",    "PAD_GUIDE",    "PAD_L3",
    "PAD_R3",      "PAD_UP",      "PAD_DOWN",     "PAD_LEFT",     "PAD_RIGHT",
    "PAD_LS_UP",   "PAD_LS_DOWN", "PAD_LS_LEFT",  "PAD_LS_RIGHT", "PAD_RS_UP",
    "PAD_RS_DOWN", "PAD_RS_LEFT", "PAD_RS_RIGHT", "PAD_LT",       "PAD_RT",
};

TEST(KeyNames, PadNamesGoBothWays) {
    int32_t code = 0x20000000;
    for (const char* name : padNames) {
        EXPECT_EQ(KeyToName(code), name) << code;
        EXPECT_EQ(NameToKey(name), code) << name;
        EXPECT_TRUE(Joyvane::IsPadKey(code)) << name;
        ++code;
    }
    // Just past the last output there is no controller output any more.
    EXPECT_FALSE(Joyvane::IsPadKey(code));
    EXPECT_EQ(KeyToName(code), "536870937");
    EXPECT_EQ(NameToKey("536870937"), code);
    EXPECT_FALSE(Joyvane::IsPadKey(0x1FFFFFFF));
    for (const char* name : {"pad_a", "Pad_A", "PAD_A ", "PAD_", "PAD_LS", "PAD_Z"}) {
        EXPECT_EQ(NameToKey(name), -1) << '"' << name << '"';
    }
}

TEST(KeyNames, FixedNamesGoBothWays) {
    for (const auto& [name, code] : fixedNames) {
        EXPECT_EQ(KeyToName(code), name) << name;
        EXPECT_EQ(NameToKey(name), code) << name;
    }
}

TEST(KeyNames, ReadOnlyNamesComeBack) {
    for (const auto& [name, code] : readOnlyNames) {
        EXPECT_EQ(KeyToName(code), name) << name;
        EXPECT_EQ(NameToKey(name), code) << name;
    }
}

TEST(KeyNames, NameToKey) {
    const NamedCode cases[] = {
        {"A", 0x41},
        {"a", 0x61},
        {"5", 0x35},
        {"65", 65},
        {"1007", 1007},
        {"007", 7},
        {"2147483647", 2147483647},
        {"RETURN", 0xFF0D},
        {"F12", 0xFFC9},
        {"ESCAPE", 0xFF1B},
        {"SHIFT_L", -1},
        {"shift", -1},
        {"Shift", -1},
        {"SHIFT_R", -1},
        {"", -1},
        {"-1", -1},
        {"12a", -1},
        {" 12", -1},
        {"2147483648", -1},
        {"99999999999999999999999999999999", -1},
        {"NOSUCHKEY", -1},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(NameToKey(name), code) << '"' << name << '"';
    }
}

TEST(KeyNames, NameWithZeroByteIsNoNumber) {
    EXPECT_EQ(NameToKey(std::string("12\0"
                                    "3",
                                    4)),
              -1);
}

TEST(KeyNames, KeyToName) {
    const NamedCode cases[] = {
        {"A", 0x61},     {"A", 0x41},     {"RETURN", 0xFF0D},
        {"F12", 0xFFC9}, {"SPACE", 0x20}, {"SHIFT_R", 0xFFE2},
        {"-1", -1},      {"1008", 1008},  {"-2147483648", INT32_MIN},
        {"0", 0},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(KeyToName(code), name) << code;
    }
}

TEST(KeyNames, RoundTripQuirks) {
    // Lower-case letters come back as their upper-case keysym, on the same key.
    EXPECT_EQ(NameToKey(KeyToName(0x61)), 0x41);
    // The space bar's name is taken by the keypad space.
    EXPECT_EQ(NameToKey(KeyToName(0x20)), 0xFF80);
    // An X11 name with an inner capital does not survive the lower-casing.
    EXPECT_EQ(NameToKey(KeyToName(0xFFE2)), -1);
    // Codes without a name come back from their decimal form.
    EXPECT_EQ(NameToKey(KeyToName(1008)), 1008);
    EXPECT_EQ(NameToKey(KeyToName(-1)), -1);
}

} // namespace
