#pragma once

#include "ImageDecoder.h"

namespace Joyvane {

// Decodes a PNG row by row with libpng and keeps only its size: for programs that check a
// package without showing it, and so link no GUI library. Accepts and refuses exactly what
// the window's decoder (PixelImageDecoder) does.
class PngImageDecoder : public ImageDecoder {
public:
    std::shared_ptr<Image> Decode(QIODevice& source) const override;
};

} // namespace Joyvane
