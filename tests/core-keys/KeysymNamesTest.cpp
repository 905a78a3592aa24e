// The names of keysyms, read without a display, against the X11 library's own: every keysym
// that has a name, and every name that reads as a keysym, exactly as before.

#include "KeyNames.h"

#include <gtest/gtest.h>
// After GoogleTest, whose names the X11 macros would replace.
#include <X11/Xlib.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <utility>
#include <vector>
#include <string>

namespace {

using Joyvane::KeysymFromName;
using Joyvane::KeysymName;

std::string X11Name(int32_t keysym) {
    char* name = XKeysymToString(static_cast<KeySym>(keysym));
    if (name == nullptr) {
        return {};
    }
    std::string copy(name);
    // Unicode names without an entry of their own are made for the caller, the others are not.
    if (copy[0] == 'U' && (keysym & 0xFF000000) == 0x01000000 && copy.size() >= 5 &&
        copy.find_first_not_of("0123456789ABCDEF", 1) == std::string::npos) {
        XFree(name);
    }
    return copy;
}

int32_t X11Keysym(const std::string& name) {
    return static_cast<int32_t>(XStringToKeysym(name.c_str()));
}

// Every keysym the X11 headers define, the vendors' included.
std::vector<int32_t> HeaderKeysyms() {
    std::vector<int32_t> keysyms;
    const std::regex definition(R"(#define\s+\w*XK_\w+\s+(_EVDEVK\()?0x([0-9a-fA-F]+))");
    for (const char* header : {"keysymdef.h", "XF86keysym.h", "Sunkeysym.h", "DECkeysym.h",
                               "HPkeysym.h", "ap_keysym.h"}) {
        std::ifstream file(std::string("/usr/include/X11/") + header);
        EXPECT_TRUE(file) << header;
        for (std::string line; std::getline(file, line);) {
            std::smatch match;
            if (std::regex_search(line, match, definition)) {
                const auto value = static_cast<int32_t>(std::stoul(match[2], nullptr, 16));
                keysyms.push_back(match[1].matched ? 0x10081000 + value : value);
            }
        }
    }
    return keysyms;
}

// Where the named keysyms lie: Latin and the function keys, Unicode, the vendors'; and those
// the headers define anywhere else.
std::vector<int32_t> KeysymsToCompare() {
    std::vector<int32_t> keysyms = HeaderKeysyms();
    for (const auto& [first, last] : {std::pair{0x0, 0x1FFFF}, std::pair{0x1000000, 0x110FFFF},
                                      std::pair{0x10000000, 0x1010FFFF}}) {
        for (int32_t keysym = first; keysym <= last; ++keysym) {
            keysyms.push_back(keysym);
        }
    }
    keysyms.insert(keysyms.end(), {-1, INT32_MIN, 0x1FFFFFFF, 0x20000000, INT32_MAX});
    return keysyms;
}

// What NameToKey asks for: the first letter as written, the rest in lower case.
std::string LowerTail(std::string name) {
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

std::string Upper(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

TEST(KeysymNames, SpelledAsTheX11LibrarySpellsThem) {
    const std::vector<int32_t> keysyms = KeysymsToCompare();
    ASSERT_GT(keysyms.size(), 2000000u);
    int named = 0;
    for (int32_t keysym : keysyms) {
        const std::string expected = X11Name(keysym);
        named += expected.empty() ? 0 : 1;
        ASSERT_EQ(KeysymName(keysym), expected) << std::hex << keysym;
    }
    EXPECT_GT(named, 1000000);
}

TEST(KeysymNames, ReadAsTheX11LibraryReadsThem) {
    int compared = 0;
    for (int32_t keysym : KeysymsToCompare()) {
        const std::string name = X11Name(keysym);
        if (name.empty()) {
            continue;
        }
        // Every name, as written, as a key name writes it, and as NameToKey passes it on.
        for (const std::string& text : {name, Upper(name), LowerTail(Upper(name))}) {
            ASSERT_EQ(KeysymFromName(text), X11Keysym(text)) << text;
            ++compared;
        }
    }
    EXPECT_GT(compared, 3000000);
    // Hex, Unicode and odd forms, and what is no name at all.
    for (const char* text : {"0x41",
                             "0x0",
                             "0x1fffffff",
                             "0x20000000",
                             "0xffffffff",
                             "0x",
                             "0x-1",
                             "0x 41",
                             " 0x41",
                             "0X41",
                             "00x1",
                             "U0",
                             "U20",
                             "U7f",
                             "U80",
                             "U100",
                             "Uffffff",
                             "U110000",
                             "U10ffff",
                             "U+20ac",
                             "U-1",
                             "U 20ac",
                             "Ug",
                             "U",
                             "u20ac",
                             "1",
                             "12",
                             "123",
                             "",
                             "NoSymbol",
                             "Nosymbol",
                             "VoidSymbol",
                             "Voidsymbol",
                             "XF86_Switch_VT_1",
                             "Xf86_switch_vt_1",
                             "é"}) {
        EXPECT_EQ(KeysymFromName(text), X11Keysym(text)) << text;
    }
}

} // namespace
