// The loads of a gamepad that keep the pixels of its pictures: here rather than in the core,
// so that only what links this library links Qt's GUI module.
#include "GamePad.h"
#include "PixelImageDecoder.h"

namespace Joyvane {

namespace {

const ImageDecoder* PixelDecoder(bool loadImages) {
    static const PixelImageDecoder decoder;
    return loadImages ? &decoder : nullptr;
}

} // namespace

GamePad::GamePad(DataSource& source, bool loadImages) : GamePad(source, PixelDecoder(loadImages)) {}

void GamePad::Load(DataSource& source, bool loadImages) {
    Load(source, PixelDecoder(loadImages));
}

} // namespace Joyvane
