#pragma once

#include "Image.h"

#include <QImage>

#include <memory>

namespace Joyvane {

// A picture with its pixels, for what shows or serves it.
class PixelImage : public Image {
public:
    explicit PixelImage(QImage pixels);

    // The pixels of a picture that PixelImageDecoder made; a null QImage for any other.
    static const QImage& PixelsOf(const Image& image);

    QImage pixels;
};

} // namespace Joyvane
