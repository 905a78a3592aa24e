/*
 * Stores decoded pixels beside the size that Image keeps, and finds them again from a plain Image
 * reference.
 */
#include "PixelImage.h"

#include <utility>

namespace Joyvane {

PixelImage::PixelImage(QImage decoded)
    : Image(decoded.width(), decoded.height()), pixels(std::move(decoded)) {}

const QImage& PixelImage::PixelsOf(const Image& image) {
    // Static, so that the returned reference outlives the call.
    static const QImage none;
    const auto* withPixels = dynamic_cast<const PixelImage*>(&image);
    return withPixels != nullptr ? withPixels->pixels : none;
}

} // namespace Joyvane
