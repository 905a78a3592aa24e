// Where keysyms sit in keyboard layouts that libxkbcommon compiles from their names, where
// the desktop's layout comes from, and which way input is injected.

#include "InputRoute.h"
#include "KeyNames.h"
#include "KeyboardLayout.h"

#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Stroke = KeyboardLayout::Stroke;

// One lookup and its expected answer. The stroke holds evdev codes from linux/input.h, which name
// a key by its place on a US keyboard, and nullopt means that Find must return nothing.
struct Placement {
    const char* layout;
    const char* variant;
    int32_t keysym;
    std::optional<Stroke> stroke;
};

TEST(KeyboardLayoutTest, FindsTheKeyAndModifiersOfEachKeysymInItsLayout) {
    // For example, German swaps Y and Z, so typing z there takes the key that evdev calls KEY_Y,
    // and French has z where a US keyboard has W.
    const std::vector<Placement> placements = {
        {"us", "", XKB_KEY_z, Stroke{KEY_Z, {}}},
        {"de", "", XKB_KEY_z, Stroke{KEY_Y, {}}},
        {"fr", "", XKB_KEY_z, Stroke{KEY_W, {}}},
        // Upper-case letters, as key names give them, are their keys alone.
        {"us", "", XKB_KEY_Z, Stroke{KEY_Z, {}}},
        {"de", "", XKB_KEY_Z, Stroke{KEY_Y, {}}},
        {"fr", "", XKB_KEY_A, Stroke{KEY_Q, {}}},
        {"de", "", XKB_KEY_Adiaeresis, Stroke{KEY_APOSTROPHE, {}}},
        // The keypad's digits are its keys, whatever Num Lock says.
        {"us", "", XKB_KEY_KP_5, Stroke{KEY_KP5, {}}},
        {"us", "", XKB_KEY_KP_0, Stroke{KEY_KP0, {}}},
        {"us", "", XKB_KEY_KP_Decimal, Stroke{KEY_KPDOT, {}}},
        {"fr", "", XKB_KEY_KP_9, Stroke{KEY_KP9, {}}},
        {"us", "", XKB_KEY_Return, Stroke{KEY_ENTER, {}}},
        {"us", "", XKB_KEY_exclam, Stroke{KEY_1, {KEY_LEFTSHIFT}}},
        // French digits are shifted.
        {"fr", "", XKB_KEY_1, Stroke{KEY_1, {KEY_LEFTSHIFT}}},
        {"fr", "", XKB_KEY_ampersand, Stroke{KEY_1, {}}},
        // AltGr: the German @ and euro sign.
        {"de", "", XKB_KEY_at, Stroke{KEY_Q, {KEY_RIGHTALT}}},
        {"de", "", XKB_KEY_EuroSign, Stroke{KEY_E, {KEY_RIGHTALT}}},
        {"de", "", XKB_KEY_adiaeresis, Stroke{KEY_APOSTROPHE, {}}},
        {"de", "nodeadkeys", XKB_KEY_asciicircum, Stroke{KEY_GRAVE, {}}},
        // Modifiers themselves, as a binding may hold them.
        {"us", "", XKB_KEY_Shift_L, Stroke{KEY_LEFTSHIFT, {}}},
        {"us", "", XKB_KEY_Control_R, Stroke{KEY_RIGHTCTRL, {}}},
        // What the layout lacks.
        {"us", "", XKB_KEY_adiaeresis, std::nullopt},
        {"us", "", XKB_KEY_EuroSign, std::nullopt},
        {"de", "", XKB_KEY_Greek_alpha, std::nullopt},
        {"us", "", 0, std::nullopt},
        {"us", "", -1, std::nullopt},
    };
    for (const Placement& placement : placements) {
        SCOPED_TRACE(std::string(placement.layout) + " " + placement.variant + " " +
                     std::to_string(placement.keysym));
        const auto layout =
            KeyboardLayout::FromNames({"", "", placement.layout, placement.variant, ""});
        const auto found = layout->Find(placement.keysym);
        // Stops the test on a mismatch, so that inside the branch below both optionals are known
        // to hold a stroke.
        ASSERT_EQ(found.has_value(), placement.stroke.has_value());
        if (found) {
            EXPECT_EQ(found->key, placement.stroke->key);
            EXPECT_EQ(found->modifiers, placement.stroke->modifiers);
        }
    }
}

// Every key name the program offers, in three layouts, checked against libxkbcommon: the
// stroke types the keysym (a letter: its lower case, as XTest's key alone does; a keypad key:
// its digit with Num Lock on), letters and keypad keys come without modifiers, and only what
// no key of the layout types is missing.
TEST(KeyboardLayoutTest, EveryKeyNameTypesItsKeysymInEachLayout) {
    // The names of the fixed table, and those the dialog makes from the keys a user presses.
    std::vector<std::string> names = {
        "SPACE",         "NUMPAD_ENTER", "NUMPAD_MULTIPLY", "NUMPAD_PLUS", "NUMPAD_MINUS",
        "NUMPAD_DIVIDE", "SHIFT",        "CONTROL",         "ALT",         "BACKSPACE",
        "PERIOD",        "COMMA",        "SLASH",           "SEMICOLON",   "APOSTROPHE",
        "BRACKETLEFT",   "BRACKETRIGHT"};
    // Keysyms rather than names: KeyToName turns them into names further down, as it would for a
    // pressed key.
    std::vector<int32_t> pressed = {
        XKB_KEY_Return, XKB_KEY_Escape, XKB_KEY_Tab,    XKB_KEY_Up,  XKB_KEY_Down,
        XKB_KEY_Left,   XKB_KEY_Right,  XKB_KEY_Home,   XKB_KEY_End, XKB_KEY_Prior,
        XKB_KEY_Next,   XKB_KEY_Insert, XKB_KEY_Delete,
    };
    // Letter keysyms are consecutive, so XKB_KEY_A + 25 is XKB_KEY_Z. Upper case is used because
    // key names stand for upper-case letters.
    for (int32_t n = 0; n < 26; ++n) {
        pressed.push_back(XKB_KEY_A + n);
    }
    // Both runs of digits are consecutive too. The top row and the keypad have separate keysyms,
    // and so need separate names.
    for (int32_t n = 0; n <= 9; ++n) {
        pressed.push_back(XKB_KEY_0 + n);
        pressed.push_back(XKB_KEY_KP_0 + n);
    }
    for (int32_t n = 0; n < 12; ++n) {
        pressed.push_back(XKB_KEY_F1 + n);
    }
    for (int32_t keysym : pressed) {
        names.push_back(Joyvane::KeyToName(keysym));
        // The name must lead back to the same keysym, because the checks below start from names
        // alone and would otherwise test a different key.
        ASSERT_EQ(Joyvane::NameToKey(names.back()), keysym) << names.back();
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    for (const char* name : {"us", "de", "fr"}) {
        const auto layout = KeyboardLayout::FromNames({"", "", name, "", ""});
        // A second keymap, compiled directly with libxkbcommon, gives the expected answers, so
        // KeyboardLayout is not checked against itself.
        const xkb_rule_names rules = {nullptr, nullptr, name, nullptr, nullptr};
        xkb_keymap* keymap =
            xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap, nullptr);
        // An index, not a mask: it is shifted into a bit where Num Lock is switched on below.
        const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
        for (const std::string& keyName : names) {
            SCOPED_TRACE(std::string(name) + " " + keyName);
            const int32_t keysym = Joyvane::NameToKey(keyName);
            // Zero is XKB_KEY_NoSymbol, and a negative value would turn into a huge keysym in the
            // cast that follows.
            ASSERT_GT(keysym, 0);
            const auto wanted = static_cast<xkb_keysym_t>(keysym);
            // Only an upper-case letter changes when lowered: A (0x41) becomes a (0x61), while a
            // digit or Shift_L stays as it is.
            const bool letter = xkb_keysym_to_lower(wanted) != wanted;
            const bool keypad = keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
            // Whether any key types it at any level, as XTest finds a key for it.
            bool somewhere = false;
            // XKB keycodes are evdev codes plus 8, so 9 is the first real key (KEY_ESC, 1) and 255
            // is the highest keycode X allows. Both loops end at the first match.
            for (xkb_keycode_t key = 9; key < 256 && !somewhere; ++key) {
                for (xkb_level_index_t level = 0;
                     level < xkb_keymap_num_levels_for_key(keymap, key, 0) && !somewhere; ++level) {
                    const xkb_keysym_t* symbols = nullptr;
                    // The count is compared first, since a level without symbols has no symbols[0]
                    // to read. Only the first layout group, 0, is searched.
                    somewhere =
                        xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &symbols) == 1 &&
                        symbols[0] == wanted;
                }
            }
            const auto stroke = layout->Find(keysym);
            // Checks both directions: Find may neither miss a keysym that the scan found nor
            // return a stroke for one that no key carries.
            ASSERT_EQ(stroke.has_value(), somewhere);
            if (!stroke) {
                continue;
            }
            // A fresh state for each name, so that modifiers pressed for one stroke are not still
            // held for the next.
            xkb_state* state = xkb_state_new(keymap);
            if (keypad) {
                // The fourth argument is the locked modifiers. Without Num Lock the keypad's 0 key
                // would give KP_Insert instead of KP_0.
                xkb_state_update_mask(state, 0, 0, 1u << numLock, 0, 0, 0);
            }
            for (unsigned int modifier : stroke->modifiers) {
                // Modifiers go down before the key is read, because the state picks the level from
                // them. For 1 in French, KEY_LEFTSHIFT (42) is pressed as keycode 50, then KEY_1
                // (2) is read as keycode 10 and gives 1 instead of ampersand.
                xkb_state_update_key(state, modifier + 8, XKB_KEY_DOWN);
            }
            const xkb_keysym_t typed = xkb_state_key_get_one_sym(state, stroke->key + 8);
            xkb_state_unref(state);
            // The stroke for the name A holds no Shift, so the key alone gives a, and the lower
            // case is what must match.
            EXPECT_EQ(typed, letter ? xkb_keysym_to_lower(wanted) : wanted);
            if (letter || keypad) {
                EXPECT_TRUE(stroke->modifiers.empty());
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
}

TEST(KeyboardLayoutTest, AnUnknownLayoutIsAnError) {
    // FromNames reports a layout that does not compile by throwing, whereas FromDesktop, tested
    // below, falls back to us when the defaults file names the same layout.
    EXPECT_THROW(KeyboardLayout::FromNames({"", "", "no-such-layout", "", ""}), std::runtime_error);
}

// Sets or clears variables for one test and puts them back after it.
class Environment {
public:
    // An empty value unsets the variable. The old value is copied before the change, as getenv's
    // pointer may not survive setenv. List a name only once: values are put back in list order, so
    // a repeated name would end up with its first change instead of its original value.
    Environment(const std::vector<std::pair<std::string, std::string>>& changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved) {
            // A variable that was unset is removed again instead of being set to an empty string,
            // which getenv would report differently.
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(KeyboardLayoutTest, TheDesktopLayoutComesFromTheVariablesThenTheDefaultsFileThenUs) {
    const JoyvaneTest::TempFolder folder("joyvane-layout");
    const std::string french = folder.Path() + "/french";
    // The form of Debian's /etc/default/keyboard: a comment line, then shell-style assignments
    // with quoted values.
    JoyvaneTest::WriteFile(french, "# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\n"
                                   "XKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\n");
    const std::string unknown = folder.Path() + "/unknown";
    JoyvaneTest::WriteFile(unknown, "XKBLAYOUT=\"no-such-layout\"\n");
    // Only the path is made, never the file, to cover a defaults file that does not exist.
    const std::string missing = folder.Path() + "/missing";
    const struct {
        std::string variable;
        std::string file;
        // The key that types z is enough to tell the three layouts apart: KEY_Y in de, KEY_W in fr
        // and KEY_Z in us. In the first case the file says fr, yet the variable's de wins.
        unsigned int zKey;
        std::string description;
    } cases[] = {
        {"de", french, KEY_Y, "the layout de"},
        {"", french, KEY_W, "the layout fr"},
        {"", unknown, KEY_Z, "the layout us"},
        {"", missing, KEY_Z, "the layout us"},
    };
    for (const auto& source : cases) {
        SCOPED_TRACE(source.variable + " " + source.file);
        // Must be in place before FromDesktop runs. It is undone at the end of the pass, so the
        // next case starts from the original environment. DISPLAY is unset to keep the machine's
        // own display out of the result.
        const Environment environment({{"DISPLAY", ""}, {"XKB_DEFAULT_LAYOUT", source.variable}});
        const auto layout = KeyboardLayout::FromDesktop(source.file);
        EXPECT_EQ(layout->Find(XKB_KEY_z)->key, source.zKey);
        EXPECT_EQ(layout->GetDescription(), source.description);
    }
}

TEST(InputRouteTest, ChoosesTheWayFromTheEnvironment) {
    using Way = InputRoute::Way;
    // An input of exactly xtest or uinput decides alone, even against the session. Anything else,
    // such as XTEST or an empty string, is passed over: then an x11 or unset session with a
    // non-empty display gives XTest, and the remaining cases give uinput. A null pointer stands
    // for an unset variable.
    const struct {
        const char* input;
        const char* session;
        const char* display;
        Way way;
    } cases[] = {
        {"xtest", "wayland", nullptr, Way::XTest}, {"uinput", "x11", ":0", Way::Uinput},
        {nullptr, "wayland", ":0", Way::Uinput},   {nullptr, "x11", ":0", Way::XTest},
        {nullptr, nullptr, ":0", Way::XTest},      {nullptr, "x11", nullptr, Way::Uinput},
        {nullptr, "tty", "", Way::Uinput},         {"", "x11", ":0", Way::XTest},
        {"XTEST", "wayland", ":0", Way::Uinput},   {"other", "x11", ":1", Way::XTest},
    };
    for (const auto& environment : cases) {
        // A std::string cannot be built from a null pointer, so unset variables are spelled out in
        // the trace.
        SCOPED_TRACE(std::string(environment.input ? environment.input : "(unset)") + " " +
                     (environment.session ? environment.session : "(unset)") + " " +
                     (environment.display ? environment.display : "(unset)"));
        EXPECT_EQ(InputRoute::Choose(environment.input, environment.session, environment.display),
                  environment.way);
    }
}

TEST(InputRouteTest, SaysWhereInputGoesAndWhyUinputIsNotUsed) {
    // A device path that does not exist makes the uinput way fail on any machine, whatever its
    // permissions or loaded modules.
    const std::string missing = "/nonexistent/uinput";
    const struct {
        std::string input;
        std::string display;
        // Fragments that must occur somewhere in the line, so wording around them can change
        // freely.
        std::vector<std::string> parts;
    } cases[] = {
        {"xtest", ":5", {"Input goes to the X display (XTest)."}},
        {"uinput",
         ":5",
         {"Input goes to the X display (XTest). The virtual keyboard and mouse (uinput) cannot "
          "be made. /nonexistent/uinput does not exist",
          "modprobe uinput"}},
        {"uinput", "", {"Input goes nowhere: there is no X display either.", "modprobe uinput"}},
        {"sideways", ":5", {"JOYVANE_INPUT=sideways is neither xtest nor uinput.", "(XTest)"}},
    };
    for (const auto& environment : cases) {
        SCOPED_TRACE(environment.input + " " + environment.display);
        // The empty XDG_SESSION_TYPE unsets it, so the session the tests run in cannot sway the
        // choice. With sideways passed over, display :5 alone then leads to XTest.
        const Environment changes({{"JOYVANE_INPUT", environment.input},
                                   {"DISPLAY", environment.display},
                                   {"XDG_SESSION_TYPE", ""}});
        const InputRoute route = InputRoute::FromEnvironment(missing);
        // An injector is expected even where input goes nowhere, and it must still claim that it
        // can type z, so callers need no special case for a missing route.
        ASSERT_NE(route.injector, nullptr);
        EXPECT_TRUE(route.injector->CanType(XKB_KEY_z));
        for (const std::string& part : environment.parts) {
            EXPECT_NE(route.line.find(part), std::string::npos) << route.line;
        }
    }
}

} // namespace
