#pragma once

#include "DataSource.h"
#include "GamePadButton.h"
#include "GamePadStick.h"
#include "GamePadTouchpad.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "Uuid.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Joyvane {

// One gamepad layout. Loaded completely before it is shared; read-only afterwards.
class GamePad {
public:
    explicit GamePad(const std::string& name);
    // Loads at once; an exception from Load propagates.
    GamePad(DataSource& source, const ImageDecoder* decoder);
    // Loads with the pictures' pixels when loadImages is set (PixelImageDecoder); defined in
    // the JoyvanePictures library.
    GamePad(DataSource& source, bool loadImages);
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    // Reads a .gamepad package, its pictures only with a decoder; throws std::runtime_error
    // with the loader's messages.
    void Load(DataSource& source, const ImageDecoder* decoder);
    // Defined in the JoyvanePictures library, like the constructor above.
    void Load(DataSource& source, bool loadImages);

    void Clear();
    std::string GetName() const;
    UUID GetUUID() const;
    std::shared_ptr<Image> GetImage() const;
    int32_t GetNumButtons() const;
    // Throws std::runtime_error "No button by that index.\n" outside 0 .. GetNumButtons() - 1.
    const GamePadButton& GetButton(int index) const;
    void AddButton(const GamePadButton& button);
    // The sticks marked in the package's sticks.txt, in its order: a stick's number is its
    // index.
    int32_t GetNumSticks() const;
    // Throws std::runtime_error "No stick by that index.\n" outside 0 .. GetNumSticks() - 1.
    const GamePadStick& GetStick(int index) const;
    void AddStick(const GamePadStick& stick);
    // The touchpad marked in the package's touchpad.txt, if any.
    std::optional<GamePadTouchpad> GetTouchpad() const;
    void SetTouchpad(const GamePadTouchpad& area);

private:
    std::string name;
    UUID uuid{};
    std::shared_ptr<Image> image;
    std::vector<GamePadButton> buttons;
    std::vector<GamePadStick> sticks;
    std::optional<GamePadTouchpad> touchpad;
    mutable std::mutex dataLock;
    std::mutex loadLock;
};

} // namespace Joyvane
