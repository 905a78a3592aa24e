#pragma once

#include "Configuration.h"

#include <memory>
#include <string>

// The name under which the main window stores the controller configuration.
constexpr const char* ControllerConfigurationName = "Controller";

// Bindings that make the built-in gamepad, whose buttons DS2Key consoles press too, a game
// controller: the D-pad's eight zones its D-pad, each lettered button the controller's button of
// that letter, L and R the shoulders, START and SELECT Start and Back. The trackpad keeps moving
// the pointer.
std::shared_ptr<Joyvane::Configuration> MakeControllerConfiguration(const std::string& name);
