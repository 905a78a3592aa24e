#include "FuzzEntries.h"
#include "MemoryDataSource.h"

#include "GamePad.h"

#include <stdexcept>

using namespace Joyvane;
using JoyvaneTest::MemoryDataSource;

namespace {

constexpr int padWidth = 480;
constexpr int padHeight = 320;

bool FitsPad(const std::shared_ptr<Image>& image) {
    return image->image.width() <= padWidth && image->image.height() <= padHeight;
}

// Whatever the bytes, a package either fails with a message or gives a pad whose every
// button lies on the pad and whose images have the sizes the format allows.
void LoadPackage(const uint8_t* data, size_t size, bool loadImages) {
    MemoryDataSource source("fuzz.gamepad", std::string(reinterpret_cast<const char*>(data), size));
    GamePad gamePad("fuzz");
    try {
        gamePad.Load(source, loadImages);
    } catch (const std::runtime_error& error) {
        Fuzz::Require(*error.what() != '\0', "a load error has a message");
        return;
    }
    if (std::shared_ptr<Image> image = gamePad.GetImage()) {
        Fuzz::Require(loadImages, "no image without loadImages");
        Fuzz::Require(image->image.width() == padWidth && image->image.height() == padHeight,
                      "the main image is 480 by 320");
    }
    for (int i = 0; i < gamePad.GetNumButtons(); ++i) {
        const GamePadButton& button = gamePad.GetButton(i);
        Fuzz::Require(button.x >= 0 && button.y >= 0 && button.width > 0 && button.height > 0,
                      "a button has a positive size at a position on the pad");
        Fuzz::Require(button.x + button.width <= padWidth && button.y + button.height <= padHeight,
                      "a button ends on the pad");
        Fuzz::Require(button.imageX >= 0 && button.imageY >= 0,
                      "a button image position is not negative");
        if (button.image) {
            Fuzz::Require(loadImages, "no button image without loadImages");
            Fuzz::Require(FitsPad(button.image), "a button image fits the pad");
        }
    }
}

} // namespace

namespace Fuzz {

int GamePadText(const uint8_t* data, size_t size) {
    LoadPackage(data, size, false);
    return 0;
}

int GamePadImages(const uint8_t* data, size_t size) {
    LoadPackage(data, size, true);
    return 0;
}

} // namespace Fuzz
