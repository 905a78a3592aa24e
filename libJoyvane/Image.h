#pragma once

namespace Joyvane {

// One decoded picture, shared between a gamepad's main image and its buttons. The core knows
// its size only; the decoder that made it may keep its pixels too (PixelImage). A picture that
// does not decode is 0 by 0.
class Image {
public:
    Image(int width, int height) : width(width), height(height) {}
    virtual ~Image() = default;

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    int width;
    int height;
};

} // namespace Joyvane
