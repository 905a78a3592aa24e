/*
 * Decides how input is injected, builds that injector and words the line reporting it. The choice
 * depends on its arguments alone; the factory reads the environment, passes the values in and acts
 * on the answer. A std::runtime_error while building the uinput way ends in an XTest injector, its
 * text kept in the line.
 */
#include "InputRoute.h"

#include "KeyboardLayout.h"
#include "UinputInjector.h"
#include "XTestInjector.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

const char* const ToXTest = "Input goes to the X display (XTest).";
const char* const ToUinput = "Input goes to the virtual keyboard and mouse (uinput).";

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

} // namespace

InputRoute::Way InputRoute::Choose(const char* input, const char* sessionType,
                                   const char* display) {
    // A string_view must not be built from null, so an unset variable becomes empty text, which
    // matches neither name.
    const std::string_view chosen = input != nullptr ? input : "";
    if (chosen == "xtest") {
        return Way::XTest;
    }
    if (chosen == "uinput") {
        return Way::Uinput;
    }
    const bool wayland = sessionType != nullptr && std::string_view(sessionType) == "wayland";
    // The condition groups as (wayland || no display): "wayland" with display ":0" still gives
    // uinput, "x11" with ":0" gives XTest.
    return wayland || !IsSet(display) ? Way::Uinput : Way::XTest;
}

InputRoute InputRoute::FromEnvironment(const std::string& uinputNode,
                                       const std::string& layoutDefaults) {
    const char* input = std::getenv("JOYVANE_INPUT");
    const char* display = std::getenv("DISPLAY");
    std::string unknown;
    // An empty value counts as unset and goes unreported; "XTEST" is reported, as case matters.
    if (IsSet(input) && std::string_view(input) != "xtest" && std::string_view(input) != "uinput") {
        unknown = std::string("JOYVANE_INPUT=") + input + " is neither xtest nor uinput. ";
    }
    if (Choose(input, std::getenv("XDG_SESSION_TYPE"), display) == Way::XTest) {
        return {std::make_unique<XTestInjector>(), unknown + ToXTest};
    }
    try {
        // The layout is built here too, so an XKB_DEFAULT_LAYOUT unknown to libxkbcommon can also
        // lead to the fallback below.
        return {std::make_unique<UinputInjector>(KeyboardLayout::FromDesktop(layoutDefaults),
                                                 uinputNode),
                unknown + ToUinput};
    } catch (const std::runtime_error& error) {
        const std::string why =
            unknown + "The virtual keyboard and mouse (uinput) cannot be made. " + error.what();
        // Even without a display the result holds an injector, never null.
        if (!IsSet(display)) {
            return {std::make_unique<XTestInjector>(),
                    "Input goes nowhere: there is no X display either. " + why};
        }
        return {std::make_unique<XTestInjector>(), std::string(ToXTest) + " " + why};
    }
}
