#pragma once

#include "ImageDecoder.h"

namespace Joyvane {

// Decodes a PNG with Qt and keeps its pixels: what the window and the web port show.
class PixelImageDecoder : public ImageDecoder {
public:
    std::shared_ptr<Image> Decode(QIODevice& source) const override;
};

} // namespace Joyvane
