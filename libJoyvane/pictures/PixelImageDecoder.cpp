/*
 * Decodes a PNG into a PixelImage; when loading fails the result is still an object, holding a
 * null QImage.
 */
#include "PixelImageDecoder.h"
#include "PixelImage.h"

namespace Joyvane {

std::shared_ptr<Image> PixelImageDecoder::Decode(QIODevice& source) const {
    QImage decoded;
    decoded.load(&source, "PNG");
    return std::make_shared<PixelImage>(std::move(decoded));
}

} // namespace Joyvane
