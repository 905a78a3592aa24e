/*
 * Stores one gamepad layout and takes dataLock for each access. The lock lasts only as long as the
 * call, while buttons and sticks are handed out by reference, so the layout must not change while
 * such a reference is in use.
 */
#include "GamePad.h"

#include <stdexcept>

namespace Joyvane {

GamePad::GamePad(const std::string& name) : name(name) {}

GamePad::GamePad(DataSource& source, const ImageDecoder* decoder) {
    Load(source, decoder);
}

void GamePad::Clear() {
    // Taken here, so a caller must not already hold dataLock.
    std::lock_guard lock(dataLock);
    name.clear();
    image.reset();
    buttons.clear();
    sticks.clear();
    touchpad.reset();
}

std::string GamePad::GetName() const {
    std::lock_guard lock(dataLock);
    return name;
}

UUID GamePad::GetUUID() const {
    std::lock_guard lock(dataLock);
    return uuid;
}

std::shared_ptr<Image> GamePad::GetImage() const {
    std::lock_guard lock(dataLock);
    return image;
}

int32_t GamePad::GetNumButtons() const {
    std::lock_guard lock(dataLock);
    return static_cast<int32_t>(buttons.size());
}

const GamePadButton& GamePad::GetButton(int index) const {
    std::lock_guard lock(dataLock);
    if (index < 0 || static_cast<size_t>(index) >= buttons.size()) {
        throw std::runtime_error("No button by that index.\n");
    }
    // The reference points into the vector: a later AddButton may move the storage, and Clear
    // destroys the element.
    return buttons[index];
}

void GamePad::AddButton(const GamePadButton& button) {
    std::lock_guard lock(dataLock);
    buttons.push_back(button);
}

int32_t GamePad::GetNumSticks() const {
    std::lock_guard lock(dataLock);
    return static_cast<int32_t>(sticks.size());
}

const GamePadStick& GamePad::GetStick(int index) const {
    std::lock_guard lock(dataLock);
    if (index < 0 || static_cast<size_t>(index) >= sticks.size()) {
        throw std::runtime_error("No stick by that index.\n");
    }
    return sticks[index];
}

void GamePad::AddStick(const GamePadStick& stick) {
    std::lock_guard lock(dataLock);
    sticks.push_back(stick);
}

std::optional<GamePadTouchpad> GamePad::GetTouchpad() const {
    std::lock_guard lock(dataLock);
    // A copy, unlike a button or stick, so it stays valid whatever happens to the pad.
    return touchpad;
}

void GamePad::SetTouchpad(const GamePadTouchpad& area) {
    std::lock_guard lock(dataLock);
    touchpad = area;
}

} // namespace Joyvane
