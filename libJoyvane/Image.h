#pragma once

#include <QImage>

namespace Joyvane {

// One decoded picture, shared between a gamepad's main image and its buttons.
class Image {
public:
    QImage image;
};

} // namespace Joyvane
