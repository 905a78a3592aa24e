/*
 * Loads arbitrary bytes as a gamepad package and aborts when the outcome breaks a rule. Both
 * entries go through LoadPackage and differ in whether it gets a decoder: none for the text run,
 * the pixel decoder for the image run. The image run also loads the same bytes into a second pad
 * with the size-only decoder and compares the two. A package that fails to load ends the run after
 * its error is checked, since only a loaded pad has contents to test.
 */
#include "FuzzEntries.h"
#include "MemoryDataSource.h"

#include "GamePad.h"
#include "PixelImageDecoder.h"
#include "PngImageDecoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::MemoryDataSource;

namespace {

constexpr int padWidth = 480;
constexpr int padHeight = 320;

// The image must not be null; the caller tests that first. Smaller images pass, unlike the main
// image, which must match the pad exactly.
bool FitsPad(const std::shared_ptr<Image>& image) {
    return image->GetWidth() <= padWidth && image->GetHeight() <= padHeight;
}

// The load's error, empty when it loaded.
std::string LoadError(GamePad& gamePad, const std::string& bytes, const ImageDecoder* decoder) {
    MemoryDataSource source("fuzz.gamepad", bytes);
    try {
        gamePad.Load(source, decoder);
    } catch (const std::runtime_error& error) {
        // An empty string means success to the callers, so an error without a message would pass
        // for a loaded package.
        Fuzz::Require(*error.what() != '\0', "a load error has a message");
        return error.what();
    }
    return {};
}

// A missing image gets a text of its own, so a pad with an image never compares equal to one
// without.
std::string ImageSize(const std::shared_ptr<Image>& image) {
    return image ? std::to_string(image->GetWidth()) + "x" + std::to_string(image->GetHeight())
                 : "none";
}

// What checks a package without showing it decides exactly as the window does.
void CompareWithSizeOnlyDecoder(const std::string& bytes, const GamePad& shown,
                                const std::string& shownError) {
    const PngImageDecoder sizeOnly;
    GamePad checked("fuzz");
    Fuzz::Require(LoadError(checked, bytes, &sizeOnly) == shownError,
                  "both decoders give the same load error");
    // Both loads failed with the same error here, so there are no images to compare.
    if (!shownError.empty()) {
        return;
    }
    Fuzz::Require(ImageSize(checked.GetImage()) == ImageSize(shown.GetImage()),
                  "both decoders give the main image the same size");
    for (int i = 0; i < shown.GetNumButtons(); ++i) {
        Fuzz::Require(ImageSize(checked.GetButton(i).image) == ImageSize(shown.GetButton(i).image),
                      "both decoders give a button image the same size");
    }
}

// Whatever the bytes, a package either fails with a message or gives a pad whose every
// button lies on the pad and whose images have the sizes the format allows.
void LoadPackage(const uint8_t* data, size_t size, bool loadImages) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    GamePad gamePad("fuzz");
    const PixelImageDecoder pixels;
    // The null decoder asks for a load without images; the checks on loadImages below hold the pad
    // to that.
    const std::string error = LoadError(gamePad, bytes, loadImages ? &pixels : nullptr);
    if (loadImages) {
        // This runs before the error return, so a package that one decoder refuses and the other
        // accepts is caught too.
        CompareWithSizeOnlyDecoder(bytes, gamePad, error);
    }
    if (!error.empty()) {
        return;
    }
    if (std::shared_ptr<Image> image = gamePad.GetImage()) {
        Fuzz::Require(loadImages, "no image without loadImages");
        Fuzz::Require(image->GetWidth() == padWidth && image->GetHeight() == padHeight,
                      "the main image is 480 by 320");
    }
    for (int i = 0; i < gamePad.GetNumButtons(); ++i) {
        const GamePadButton& button = gamePad.GetButton(i);
        Fuzz::Require(button.x >= 0 && button.y >= 0 && button.width > 0 && button.height > 0,
                      "a button has a positive size at a position on the pad");
        // The end may touch the pad's edge: x 470 with width 10 ends at 480 and passes, width 11
        // does not.
        Fuzz::Require(button.x + button.width <= padWidth && button.y + button.height <= padHeight,
                      "a button ends on the pad");
        Fuzz::Require(button.imageX >= 0 && button.imageY >= 0,
                      "a button image position is not negative");
        if (button.image) {
            Fuzz::Require(loadImages, "no button image without loadImages");
            Fuzz::Require(FitsPad(button.image), "a button image fits the pad");
        }
    }
    // Gathers the directions of all sticks, so a button shared by two sticks is found as well as
    // one used twice by the same stick.
    std::vector<int32_t> stickButtons;
    for (int i = 0; i < gamePad.GetNumSticks(); ++i) {
        const GamePadStick& stick = gamePad.GetStick(i);
        Fuzz::Require(stick.radius > 0 && stick.x - stick.radius >= 0 &&
                          stick.y - stick.radius >= 0 && stick.x + stick.radius <= padWidth &&
                          stick.y + stick.radius <= padHeight,
                      "a stick lies on the pad");
        for (int32_t button : stick.buttons) {
            // The range test comes first, so GetButton is reached only with a valid index.
            Fuzz::Require(button >= 0 && button < gamePad.GetNumButtons() &&
                              !gamePad.GetButton(button).trackpad,
                          "a stick's directions are buttons of the pad");
            Fuzz::Require(std::find(stickButtons.begin(), stickButtons.end(), button) ==
                              stickButtons.end(),
                          "a button is one direction of one stick at most");
            stickButtons.push_back(button);
        }
    }
    if (const auto touchpad = gamePad.GetTouchpad()) {
        const GamePadTouchpad& area = *touchpad;
        Fuzz::Require(area.x >= 0 && area.y >= 0 && area.width > 0 && area.height > 0 &&
                          area.x + area.width <= padWidth && area.y + area.height <= padHeight,
                      "the touchpad lies on the pad");
        for (int i = 0; i < gamePad.GetNumButtons(); ++i) {
            const GamePadButton& button = gamePad.GetButton(i);
            // Two rectangles are apart when one ends at or before the start of the other on either
            // axis. A touchpad at x 100 with width 50 may have a button starting at 150; one
            // starting at 149 must clear it vertically.
            Fuzz::Require(area.x >= button.x + button.width || button.x >= area.x + area.width ||
                              area.y >= button.y + button.height ||
                              button.y >= area.y + area.height,
                          "the touchpad covers no button");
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
