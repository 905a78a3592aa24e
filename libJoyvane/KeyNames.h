#pragma once

#include <cstdint>
#include <string>

namespace Joyvane {

// A key code: -1 no key, 1000-1002 mouse buttons, 1003-1008 pointer directions,
// anything else an X11 keysym.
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

constexpr bool IsMouseButtonKey(int32_t code) {
    return code >= LeftButtonKey && code <= MiddleButtonKey;
}
constexpr bool IsPointerDirectionKey(int32_t code) {
    return code >= MouseUpKey && code <= InertDirectionKey2;
}

std::string KeyToName(int32_t code);
int32_t NameToKey(const std::string& name);

} // namespace Joyvane
