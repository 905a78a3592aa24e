#pragma once

#include "Injector.h"

#include <memory>
#include <string>

// How synthetic input is injected, chosen once at start from the environment, and the one line
// of the main window that says so.
class InputRoute {
public:
    enum class Way { XTest, Uinput };

    // JOYVANE_INPUT ("xtest" or "uinput") decides; without it (or with another value) uinput
    // is chosen in a Wayland session (XDG_SESSION_TYPE) or without an X display (DISPLAY), XTest
    // otherwise. Null stands for an unset variable.
    static Way Choose(const char* input, const char* sessionType, const char* display);

    // The injector of the environment's choice. When uinput is chosen but its devices cannot be
    // made, XTest takes over and the line says why and what to do. uinputNode and
    // layoutDefaults (/etc/default/keyboard) are there for tests.
    static InputRoute FromEnvironment(const std::string& uinputNode = "/dev/uinput",
                                      const std::string& layoutDefaults = "/etc/default/keyboard");

    std::unique_ptr<Injector> injector;
    // "Input goes to the virtual keyboard and mouse (uinput).", and why not where it was
    // wanted.
    std::string line;
};
