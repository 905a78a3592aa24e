/*
 * Builds a new configuration that binds the built-in gamepad's buttons to controller outputs, by
 * walking a table whose positions are the button indices. Each output becomes a key code in the
 * next slot of that button's value.
 */
#include "ControllerConfiguration.h"

#include "KeyNames.h"
#include "Uuid.h"

#include <initializer_list>

using Joyvane::PadOutput;

namespace {

// Every binding is stored under this ID together with the button index, so it has to be the ID the
// built-in gamepad goes by.
const char* const builtInGamePad = "16F628FA-215C-49D8-B651-E3DB524E3A3E";

// By the built-in gamepad's button index.
const std::initializer_list<PadOutput> builtInOutputs[] = {
    {PadOutput::Up},    {PadOutput::Up, PadOutput::Right},
    {PadOutput::Right}, {PadOutput::Down, PadOutput::Right},
    {PadOutput::Down},  {PadOutput::Down, PadOutput::Left},
    {PadOutput::Left},  {PadOutput::Up, PadOutput::Left},
    {PadOutput::A},     {PadOutput::B},
    {PadOutput::X},     {PadOutput::Y},
    {PadOutput::LB},    {PadOutput::RB},
    {PadOutput::Start}, {PadOutput::Back},
};

} // namespace

std::shared_ptr<Joyvane::Configuration> MakeControllerConfiguration(const std::string& name) {
    auto configuration = std::make_shared<Joyvane::Configuration>(name);
    const Joyvane::UUID gamePad = Joyvane::ParseUUID(builtInGamePad);
    int32_t button = 0;
    for (const auto& outputs : builtInOutputs) {
        Joyvane::ConfigurationValue value;
        std::size_t slot = 0;
        for (PadOutput output : outputs) {
            value.keys[slot++] = Joyvane::PadKey(output);
        }
        // The index counts table entries, so reordering the table rebinds buttons. Entry 1 stores
        // Up in slot 0 and Right in slot 1 for button 1; entry 8 stores A alone.
        configuration->SetValue({gamePad, button++}, value);
    }
    return configuration;
}
