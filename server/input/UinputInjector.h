#pragma once

#include "Injector.h"
#include "KeyboardLayout.h"
#include "VirtualKeyboard.h"
#include "VirtualMouse.h"

#include <cstdint>
#include <memory>
#include <string>

// Synthetic input through a virtual keyboard and mouse, which the desktop reads like real
// ones in any session, Wayland included. Both devices are made at once and kept to the end:
// desktops take a moment to take up a new device. Everything held is let go before they go.
class UinputInjector : public Injector {
public:
    // Throws std::runtime_error with UinputDevice's message when the devices cannot be made.
    explicit UinputInjector(std::unique_ptr<KeyboardLayout> layout,
                            const std::string& node = UinputDevice::DefaultNode);

    void SendKeyEvent(int32_t keysym, int32_t value) override;
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override;
    // Each event already went to the kernel as it was sent.
    void Flush() override {}
    bool CanType(int32_t keysym) const override;
    std::string GetLayoutDescription() const override;

private:
    VirtualKeyboard keyboard;
    VirtualMouse mouse;
};
