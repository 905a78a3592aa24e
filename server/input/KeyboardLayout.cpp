#include "KeyboardLayout.h"

#include "KeyboardDefaults.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <xcb/xcb.h>

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// evdev numbers keys from 0, X and XKB from 8.
constexpr xkb_keycode_t EvdevOffset = 8;

// A key the virtual keyboard has: one of a keyboard's keys, below the buttons, that the kernel
// names. Layouts also put modifiers on codes that no keyboard sends (AltGr on 84), which a
// desktop with a keymap of its own may read otherwise.
bool IsKeyboardKey(xkb_keycode_t key) {
    return key > EvdevOffset && key - EvdevOffset < BTN_MISC &&
           libevdev_event_code_get_name(EV_KEY, key - EvdevOffset) != nullptr;
}

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

Context NewContext(xkb_context_flags flags) {
    Context context(xkb_context_new(flags));
    if (!context) {
        throw std::runtime_error("libxkbcommon cannot start");
    }
    return context;
}

// For each modifier, the first key that holds it while it is down and leaves nothing behind
// when it is up: Shift_L for Shift, ISO_Level3_Shift (AltGr) for the level-three modifier.
// Lock keys (Caps Lock, Num Lock) are no such key.
std::unordered_map<xkb_mod_mask_t, xkb_keycode_t> ModifierKeys(xkb_keymap* keymap) {
    std::unordered_map<xkb_mod_mask_t, xkb_keycode_t> keys;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
        if (!IsKeyboardKey(key)) {
            continue;
        }
        State state(xkb_state_new(keymap));
        xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
        const xkb_mod_mask_t held = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
        xkb_state_update_key(state.get(), key, XKB_KEY_UP);
        const xkb_mod_mask_t left = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE);
        if (std::popcount(held) == 1 && left == 0 && !keys.count(held)) {
            keys.emplace(held, key);
        }
    }
    return keys;
}

bool IsKeypad(int32_t keysym) {
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Describe(const KeyboardLayout::Names& names) {
    std::string text = "the layout " + (names.layout.empty() ? std::string("us") : names.layout);
    if (!names.variant.empty()) {
        text += " (" + names.variant + ")";
    }
    return text;
}

} // namespace

KeyboardLayout::KeyboardLayout(xkb_keymap* keymap, std::string description)
    : description(std::move(description)) {
    const auto modifierKeys = ModifierKeys(keymap);
    // Each keysym goes to the key that needs the fewest modifiers, then the lowest code.
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
        if (!IsKeyboardKey(key)) {
            continue;
        }
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* symbols = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &symbols) != 1) {
                continue;
            }
            xkb_mod_mask_t masks[16];
            std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks, std::size(masks));
            // The first level is where a key's type leads when no modifier is down.
            if (level == 0 && count == 0) {
                masks[count++] = 0;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const int32_t keysym = static_cast<int32_t>(symbols[0]);
                Stroke stroke{key - EvdevOffset, {}};
                bool typeable = true;
                for (xkb_mod_mask_t bit = 1; bit != 0 && typeable; bit <<= 1) {
                    if ((masks[i] & bit) != 0) {
                        const auto found = modifierKeys.find(bit);
                        // A keypad key's digit needs Num Lock, a lock no key holds: the key
                        // alone is what a keypad sends, and the desktop's Num Lock decides.
                        typeable = found != modifierKeys.end() || IsKeypad(keysym);
                        if (found != modifierKeys.end()) {
                            stroke.modifiers.push_back(found->second - EvdevOffset);
                        }
                    }
                }
                const auto known = strokes.find(keysym);
                if (typeable && (known == strokes.end() ||
                                 stroke.modifiers.size() < known->second.modifiers.size())) {
                    strokes[keysym] = stroke;
                }
            }
        }
    }
    // A letter's key names are upper case: sent like XTest does, as the key alone, so that
    // no Shift reaches a game or types a capital.
    for (auto& [keysym, stroke] : strokes) {
        const auto lower = strokes.find(
            static_cast<int32_t>(xkb_keysym_to_lower(static_cast<xkb_keysym_t>(keysym))));
        if (lower != strokes.end() && lower->first != keysym && lower->second.key == stroke.key) {
            stroke.modifiers = lower->second.modifiers;
        }
    }
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::FromNames(const Names& names) {
    const Context context = NewContext(XKB_CONTEXT_NO_FLAGS);
    const auto field = [](const std::string& text) {
        return text.empty() ? nullptr : text.c_str();
    };
    const xkb_rule_names ruleNames = {field(names.rules), field(names.model), field(names.layout),
                                      field(names.variant), field(names.options)};
    const Keymap keymap(
        xkb_keymap_new_from_names(context.get(), &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        throw std::runtime_error("The keyboard layout " + Describe(names) +
                                 " is unknown to libxkbcommon");
    }
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(keymap.get(), Describe(names)));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::FromDisplay() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::unique_ptr<KeyboardLayout> layout;
    if (xcb_connection_has_error(connection) == 0 &&
        xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
        const Context context = NewContext(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        const Keymap keymap(xkb_x11_keymap_new_from_device(context.get(), connection, device,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (keymap) {
            layout.reset(new KeyboardLayout(keymap.get(), "the X display's layout"));
        }
    }
    xcb_disconnect(connection);
    return layout;
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::FromDesktop(const std::string& defaultsFile) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        if (auto layout = FromDisplay()) {
            return layout;
        }
    }
    const Names environment = {Variable("XKB_DEFAULT_RULES"), Variable("XKB_DEFAULT_MODEL"),
                               Variable("XKB_DEFAULT_LAYOUT"), Variable("XKB_DEFAULT_VARIANT"),
                               Variable("XKB_DEFAULT_OPTIONS")};
    if (!(environment.rules + environment.model + environment.layout + environment.variant +
          environment.options)
             .empty()) {
        return FromNames(environment);
    }
    const Joyvane::KeyboardDefaults defaults =
        Joyvane::ParseKeyboardDefaults(ReadText(defaultsFile));
    if (!defaults.layout.empty()) {
        try {
            return FromNames(
                {"", defaults.model, defaults.layout, defaults.variant, defaults.options});
        } catch (const std::runtime_error&) {
            // A broken file is no reason to type nothing: US below.
        }
    }
    return FromNames({"", "", "us", "", ""});
}

std::optional<KeyboardLayout::Stroke> KeyboardLayout::Find(int32_t keysym) const {
    const auto found = strokes.find(keysym);
    if (found == strokes.end()) {
        return std::nullopt;
    }
    return found->second;
}
