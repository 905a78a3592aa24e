#include "UinputInjector.h"

UinputInjector::UinputInjector(std::unique_ptr<KeyboardLayout> layout, const std::string& node)
    : keyboard(std::move(layout), node), mouse(node) {}

void UinputInjector::SendKeyEvent(int32_t keysym, int32_t value) {
    // A keysym the layout cannot type is never sent as some other key.
    keyboard.Send(keysym, value > 0);
}

void UinputInjector::SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) {
    mouse.Send(button, value, dx, dy);
}

bool UinputInjector::CanType(int32_t keysym) const {
    return keyboard.GetLayout().Find(keysym).has_value();
}

std::string UinputInjector::GetLayoutDescription() const {
    return keyboard.GetLayout().GetDescription();
}
