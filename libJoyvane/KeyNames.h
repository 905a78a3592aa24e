#pragma once

#include <cstdint>
#include <string>

namespace Joyvane {

// A key code: -1 no key, 1000-1002 mouse buttons, 1003-1008 pointer directions,
// PadKeyBase + PadOutput a controller output, anything else an X11 keysym.
constexpr int32_t NoKey = -1;
constexpr int32_t LeftButtonKey = 1000;
constexpr int32_t RightButtonKey = 1001;
constexpr int32_t MiddleButtonKey = 1002;
constexpr int32_t MouseUpKey = 1003;
constexpr int32_t MouseDownKey = 1004;
constexpr int32_t MouseLeftKey = 1005;
constexpr int32_t MouseRightKey = 1006;
constexpr int32_t InertDirectionKey1 = 1007;
constexpr int32_t InertDirectionKey2 = 1008;

// Above every X11 keysym, so that no stored binding changes meaning.
constexpr int32_t PadKeyBase = 0x20000000;

// The controller outputs in the order of their codes: buttons, the D-pad, each stick pushed
// all the way one way, each trigger pulled all the way.
enum class PadOutput : int32_t {
    A,
    B,
    X,
    Y,
    LB,
    RB,
    Back,
    Start,
    Guide,
    L3,
    R3,
    Up,
    Down,
    Left,
    Right,
    LeftStickUp,
    LeftStickDown,
    LeftStickLeft,
    LeftStickRight,
    RightStickUp,
    RightStickDown,
    RightStickLeft,
    RightStickRight,
    LeftTrigger,
    RightTrigger,
};
constexpr int32_t PadOutputCount = 25;

constexpr int32_t PadKey(PadOutput output) {
    return PadKeyBase + static_cast<int32_t>(output);
}
constexpr bool IsPadKey(int32_t code) {
    return code >= PadKeyBase && code < PadKeyBase + PadOutputCount;
}
constexpr bool IsMouseButtonKey(int32_t code) {
    return code >= LeftButtonKey && code <= MiddleButtonKey;
}
constexpr bool IsPointerDirectionKey(int32_t code) {
    return code >= MouseUpKey && code <= InertDirectionKey2;
}

std::string KeyToName(int32_t code);
// The keysym's name exactly as the X11 library spells it ("Return", "U20AC"), without a
// display; empty when it has none.
std::string KeysymName(int32_t keysym);
// The keysym that the X11 library reads from a name, 0 for none.
int32_t KeysymFromName(const std::string& name);
int32_t NameToKey(const std::string& name);

} // namespace Joyvane
