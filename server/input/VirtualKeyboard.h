#pragma once

#include "KeyboardLayout.h"
#include "UinputDevice.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

// The virtual keyboard: types keysyms with the keys of the desktop's layout. Modifiers pressed
// to type a symbol go up right after its key goes down, and a modifier key that a binding
// holds is left as it is.
class VirtualKeyboard {
public:
    static const UinputDevice::Identity Identity;

    // Throws std::runtime_error as UinputDevice does.
    VirtualKeyboard(std::unique_ptr<KeyboardLayout> layout,
                    const std::string& node = UinputDevice::DefaultNode);
    // Lets go of every key before the device goes.
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Presses or releases the key that types the keysym; false, sending nothing, when the
    // layout has no key for it.
    bool Send(int32_t keysym, bool press);
    void ReleaseAll();

    const KeyboardLayout& GetLayout() const { return *layout; }

private:
    void Key(unsigned int code, bool press);

    std::unique_ptr<KeyboardLayout> layout;
    UinputDevice device;
    // Keys down through Send, which typing never lets go of.
    std::set<unsigned int> held;
};
