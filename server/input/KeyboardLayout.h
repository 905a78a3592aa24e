#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct xkb_keymap;

// Where each keysym sits in a keyboard layout, as libxkbcommon compiles the layout: the evdev
// key code that types it at its lowest level and the modifier keys (Shift, AltGr) to hold
// meanwhile. An upper-case letter is its key alone, as XTest sends it; a keypad keysym is its
// keypad key, whatever Num Lock. Read once; lookups afterwards are safe from any thread.
class KeyboardLayout {
public:
    struct Stroke {
        unsigned int key = 0;
        // Modifier keys to press before the key and release after it, evdev codes.
        std::vector<unsigned int> modifiers;

        bool operator==(const Stroke&) const = default;
    };
    // The names that libxkbcommon compiles a keymap from; empty ones take its defaults.
    struct Names {
        std::string rules;
        std::string model;
        std::string layout;
        std::string variant;
        std::string options;
    };

    // The layout of these names. Throws std::runtime_error when libxkbcommon cannot compile it.
    static std::unique_ptr<KeyboardLayout> FromNames(const Names& names);
    // The X display's live layout (an X11 session, or XWayland under a Wayland one); null
    // without a display.
    static std::unique_ptr<KeyboardLayout> FromDisplay();
    // The desktop's layout: the display's, else the XKB_DEFAULT_* variables', else that of
    // the defaultsFile (/etc/default/keyboard), else US.
    static std::unique_ptr<KeyboardLayout> FromDesktop(const std::string& defaultsFile);

    // How to type the keysym; nothing when no key of the layout types it.
    std::optional<Stroke> Find(int32_t keysym) const;
    // Which layout this is, for messages: "the layout de (nodeadkeys)".
    const std::string& GetDescription() const { return description; }

private:
    KeyboardLayout(xkb_keymap* keymap, std::string description);

    std::unordered_map<int32_t, Stroke> strokes;
    std::string description;
};
