#include "VirtualKeyboard.h"

#include <linux/input.h>

namespace {

// Every key code of a full keyboard, below the buttons of mice and game controllers.
std::vector<std::pair<unsigned int, unsigned int>> KeyboardKeys() {
    std::vector<std::pair<unsigned int, unsigned int>> codes;
    for (unsigned int key = KEY_ESC; key < BTN_MISC; ++key) {
        codes.emplace_back(EV_KEY, key);
    }
    return codes;
}

} // namespace

const UinputDevice::Identity VirtualKeyboard::Identity = {
    "Joyvane Virtual Keyboard", BUS_VIRTUAL, 0, 0, 1, KeyboardKeys(), {}, 0,
};

VirtualKeyboard::VirtualKeyboard(std::unique_ptr<KeyboardLayout> layout, const std::string& node)
    : layout(std::move(layout)), device(Identity, node) {}

VirtualKeyboard::~VirtualKeyboard() {
    ReleaseAll();
}

bool VirtualKeyboard::Send(int32_t keysym, bool press) {
    const auto stroke = layout->Find(keysym);
    if (!stroke) {
        return false;
    }
    if (!press) {
        Key(stroke->key, false);
        held.erase(stroke->key);
        return true;
    }
    std::vector<unsigned int> pressed;
    for (unsigned int modifier : stroke->modifiers) {
        if (!held.count(modifier)) {
            Key(modifier, true);
            pressed.push_back(modifier);
        }
    }
    Key(stroke->key, true);
    held.insert(stroke->key);
    for (auto modifier = pressed.rbegin(); modifier != pressed.rend(); ++modifier) {
        Key(*modifier, false);
    }
    return true;
}

void VirtualKeyboard::ReleaseAll() {
    for (unsigned int key : held) {
        Key(key, false);
    }
    held.clear();
}

void VirtualKeyboard::Key(unsigned int code, bool press) {
    // One report per key, so that a desktop applies the modifiers before the key they change.
    device.Write(EV_KEY, code, press ? 1 : 0);
    device.Sync();
}
