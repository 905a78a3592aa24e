/*
 * Stores one set of bindings, for button indices 0 to 3, 8 and 100, under two names, so a request
 * for either configuration finds the same mix of pointer directions, mouse buttons and key codes.
 */
#include "FuzzServer.h"

#include "Configuration.h"
#include "KeyNames.h"

#include <utility>
#include <vector>

using namespace Joyvane;

FuzzServer::FuzzServer() {
    const std::vector<std::pair<int32_t, ConfigurationValue>> bindings = {
        {0, {{MouseUpKey, LeftButtonKey, 0xFFE1}}},
        {1, {{InertDirectionKey1, InertDirectionKey2, 0x61}}},
        {2, {{MouseLeftKey, RightButtonKey, NoKey}}},
        {3, {{MouseDownKey, MouseRightKey, MiddleButtonKey}}},
        {8, {{0xFFE3, 0x62, LeftButtonKey}}},
        {100, {{MouseRightKey, MiddleButtonKey, 0xFFE3}}},
    };
    StoreConfiguration("Custom", bindings);
    StoreConfiguration("DS2Key", bindings);
}
