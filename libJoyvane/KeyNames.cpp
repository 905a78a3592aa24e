#include "KeyNames.h"
#include "StringUtilities.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace Joyvane {

namespace {

using NamedKey = std::pair<const char*, int32_t>;

// Names that both directions know.
constexpr NamedKey fixedNames[] = {
    {"LBUTTON", LeftButtonKey},    {"RBUTTON", RightButtonKey},
    {"MBUTTON", MiddleButtonKey},  {"MOUSEUP", MouseUpKey},
    {"MOUSEDOWN", MouseDownKey},   {"MOUSELEFT", MouseLeftKey},
    {"MOUSERIGHT", MouseRightKey}, {"SPACE", 0xFF80},
    {"NUMPAD_ENTER", 0xFF8D},      {"NUMPAD_MULTIPLY", 0xFFAA},
    {"NUMPAD_PLUS", 0xFFAB},       {"NUMPAD_MINUS", 0xFFAD},
    {"NUMPAD_DIVIDE", 0xFFAF},     {"NUMPAD0", 0xFFB0},
    {"NUMPAD1", 0xFFB1},           {"NUMPAD2", 0xFFB2},
    {"NUMPAD3", 0xFFB3},           {"NUMPAD4", 0xFFB4},
    {"NUMPAD5", 0xFFB5},           {"NUMPAD6", 0xFFB6},
    {"NUMPAD7", 0xFFB7},           {"NUMPAD8", 0xFFB8},
    {"NUMPAD9", 0xFFB9},           {"SHIFT", 0xFFE1},
    {"CONTROL", 0xFFE3},           {"ALT", 0xFFE9},
};

// Indexed by PadOutput.
constexpr const char* padNames[PadOutputCount] = {
    "PAD_A",       "PAD_B",       "PAD_X",        "PAD_Y",        "PAD_LB",
    "PAD_RB",      "PAD_BACK",    "PAD_START",    "PAD_GUIDE",    "PAD_L3",
    "PAD_R3",      "PAD_UP",      "PAD_DOWN",     "PAD_LEFT",     "PAD_RIGHT",
    "PAD_LS_UP",   "PAD_LS_DOWN", "PAD_LS_LEFT",  "PAD_LS_RIGHT", "PAD_RS_UP",
    "PAD_RS_DOWN", "PAD_RS_LEFT", "PAD_RS_RIGHT", "PAD_LT",       "PAD_RT",
};

// Names that KeyToName makes from X11 keysym names but the X11 library cannot read back
// once NameToKey has lower-cased them.
constexpr NamedKey readOnlyNames[] = {
    {"BACKSPACE", 0xFF08}, {"PERIOD", 0x2E},     {"COMMA", 0x2C},       {"SLASH", 0x2F},
    {"SEMICOLON", 0x3B},   {"APOSTROPHE", 0x27}, {"BRACKETLEFT", 0x5B}, {"BRACKETRIGHT", 0x5D},
};

std::string UpperCase(const char* text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

// Names that the X11 library gives but this libxkbcommon does not know yet.
constexpr NamedKey newerX11Names[] = {
    {"XF86EmojiPicker", 0x10081249},
    {"XF86Dictate", 0x1008124A},
};

} // namespace

// libxkbcommon knows the X11 library's names and needs no display; where the X11 library has
// no name it makes one up ("0x…", "NoSymbol").
std::string KeysymName(int32_t keysym) {
    for (const auto& [name, value] : newerX11Names) {
        if (value == keysym) {
            return name;
        }
    }
    char name[64];
    if (keysym <= 0 ||
        xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysym), name, sizeof name) < 0 ||
        std::strncmp(name, "0x", 2) == 0) {
        return {};
    }
    return name;
}

int32_t KeysymFromName(const std::string& name) {
    for (const auto& [newerName, value] : newerX11Names) {
        if (name == newerName) {
            return value;
        }
    }
    return static_cast<int32_t>(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
}

std::string KeyToName(int32_t code) {
    if (IsPadKey(code)) {
        return padNames[code - PadKeyBase];
    }
    for (const auto& [name, value] : fixedNames) {
        if (value == code) {
            return name;
        }
    }
    if (const std::string name = KeysymName(code); !name.empty()) {
        return UpperCase(name.c_str());
    }
    return std::to_string(code);
}

int32_t NameToKey(const std::string& name) {
    for (const auto& [fixedName, value] : fixedNames) {
        if (name == fixedName) {
            return value;
        }
    }
    for (const auto& [readOnlyName, value] : readOnlyNames) {
        if (name == readOnlyName) {
            return value;
        }
    }
    for (int32_t n = 0; n < PadOutputCount; ++n) {
        if (name == padNames[n]) {
            return PadKeyBase + n;
        }
    }

    std::string x11Name = name;
    if (!x11Name.empty()) {
        std::transform(x11Name.begin() + 1, x11Name.end(), x11Name.begin() + 1, AsciiLower);
    }
    if (const int32_t keysym = KeysymFromName(x11Name); keysym != 0) {
        return keysym;
    }

    // Checked on the whole string: a zero byte inside makes it no number.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !std::all_of(name.begin(), name.end(), isDigit)) {
        return NoKey;
    }
    // A digit string too large for a code names nothing.
    errno = 0;
    const long value = ReadLong(name.c_str(), 10);
    if (errno == ERANGE || value > std::numeric_limits<int32_t>::max()) {
        return NoKey;
    }
    return static_cast<int32_t>(value);
}

} // namespace Joyvane
