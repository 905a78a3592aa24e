#pragma once

#include "Image.h"

#include <QIODevice>

#include <memory>

namespace Joyvane {

// Turns the bytes of one PNG member of a package into a picture. The loader decides from the
// picture's size alone, so every decoder must agree on which bytes decode and to what size.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // Never null: bytes that do not decode give a picture of 0 by 0.
    virtual std::shared_ptr<Image> Decode(QIODevice& source) const = 0;
};

} // namespace Joyvane
