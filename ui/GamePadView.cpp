/*
 * Paints the gamepad picture with its zones and captions, and turns clicks into key bindings.
 * Mouse moves keep hoverIndex up to date; paintEvent lights up that button, and mousePressEvent
 * opens the key dialog for it, changes the main window's current configuration and repaints, which
 * reads the binding back. The paint, move and press handlers go through mainWindow, so
 * SetMainWindow has to be called before the first of these events.
 */
#include "GamePadView.h"

#include "ButtonConfigDialog.h"
#include "MainWindow.h"
#include "PlainMessage.h"

#include "KeyNames.h"
#include "PixelImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor captionBackground(214, 214, 214, 255);
// Half transparent, unlike captionBackground, so the picture stays visible under a lit zone.
const QColor buttonZone(0, 0, 255, 128);
const QColor trackpadZone(255, 0, 0, 128);

} // namespace

QString GamePadView::CaptionOf(const std::array<int32_t, 3>& keys) {
    std::string caption = keys[0] < 0 ? std::string() : Joyvane::KeyToName(keys[0]);
    for (int slot = 1; slot < 3; ++slot) {
        if (keys[slot] >= 0) {
            // Only the slot just before counts: a controller output after a keyboard key keeps its
            // "PAD_".
            const bool samePrefix =
                Joyvane::IsPadKey(keys[slot]) && Joyvane::IsPadKey(keys[slot - 1]);
            caption += "+" + Joyvane::KeyToName(keys[slot]).substr(samePrefix ? 4 : 0);
        }
    }
    return QString::fromLocal8Bit(caption);
}

GamePadView::CaptionLayout GamePadView::LayOutCaption(const QFont& font, const QRect& zone,
                                                      const QString& caption) {
    constexpr int flags = Qt::AlignCenter | Qt::TextDontClip;
    CaptionLayout layout{font, caption, QFontMetrics(font).boundingRect(zone, flags, caption)};
    if (layout.bounds.width() <= zone.width()) {
        return layout;
    }
    // The break goes in front of the plus, which moves one place on, so the search resumes at + 2:
    // in "PAD_UP+RIGHT" the plus is at 6, then at 7, and the search goes on from 8. Starting at 1
    // leaves a leading plus (first slot empty) without an empty line above it.
    for (qsizetype at = layout.text.indexOf('+', 1); at > 0;
         at = layout.text.indexOf('+', at + 2)) {
        layout.text.insert(at, '\n');
    }
    constexpr int smallestPixels = 8;
    // The first try is the font's own size, as the line breaks alone may be enough. If even 8
    // pixels is too wide, that size is kept and the text runs over the zone.
    for (int pixels = QFontInfo(font).pixelSize(); pixels >= smallestPixels; --pixels) {
        layout.font.setPixelSize(pixels);
        layout.bounds = QFontMetrics(layout.font).boundingRect(zone, flags, layout.text);
        if (layout.bounds.width() <= zone.width()) {
            break;
        }
    }
    return layout;
}

GamePadView::GamePadView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // not be seen.
    setMouseTracking(true);
}

void GamePadView::Refresh() {
    repaint();
}

void GamePadView::mousePressEvent(QMouseEvent* event) {
    const auto gamePad = mainWindow->GetCurrentGamePad();
    // hoverIndex dates from the last mouse move; the gamepad may have been changed since, so the
    // index and the position are both checked again.
    if (!gamePad || hoverIndex < 0 || hoverIndex >= gamePad->GetNumButtons()) {
        return;
    }
    const QPoint position = event->position().toPoint();
    if (!gamePad->GetButton(hoverIndex).Contains(position.x(), position.y())) {
        return;
    }
    const auto configuration = mainWindow->GetCurrentConfiguration();
    if (!configuration) {
        PlainMessage::Information(
            nullptr, tr("Cannot reconfigure the default configuration"),
            tr("To configure keys, please create or select a configuration."));
        return;
    }
    // The dialog takes the mouse away, which resets hoverIndex before exec returns.
    const Joyvane::ConfigurationKey key{gamePad->GetUUID(), hoverIndex};
    ButtonConfigDialog dialog;
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        configuration->SetValue(key, Joyvane::ConfigurationValue{dialog.GetKeys()});
    } else if (result == 2) {
        // Without an entry of its own, the button is drawn with the gamepad's keys again.
        configuration->RemoveValue(key);
    }
    repaint();
}

void GamePadView::mouseMoveEvent(QMouseEvent* event) {
    const auto gamePad = mainWindow->GetCurrentGamePad();
    if (!gamePad) {
        return;
    }
    const QPoint position = event->position().toPoint();
    // Where zones overlap, the lowest index wins.
    for (int32_t index = 0; index < gamePad->GetNumButtons(); ++index) {
        if (gamePad->GetButton(index).Contains(position.x(), position.y())) {
            hoverIndex = index;
            repaint();
            return;
        }
    }
    if (hoverIndex != -1) {
        hoverIndex = -1;
        repaint();
    }
}

void GamePadView::leaveEvent(QEvent*) {
    hoverIndex = -1;
    repaint();
}

void GamePadView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Opaque mode fills the box behind the text, which hides the picture's own letters.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QBrush(captionBackground));

    const auto gamePad = mainWindow->GetCurrentGamePad();
    const auto configuration = mainWindow->GetCurrentConfiguration();
    if (!gamePad) {
        return;
    }
    if (const auto image = gamePad->GetImage()) {
        painter.drawImage(0, 0, Joyvane::PixelImage::PixelsOf(*image));
    }
    const bool showTapZones = mainWindow->IsShowTapZones();
    const bool showKeys = mainWindow->IsShowKeys();
    const Joyvane::UUID uuid = gamePad->GetUUID();
    for (int32_t index = 0; index < gamePad->GetNumButtons(); ++index) {
        const Joyvane::GamePadButton& button = gamePad->GetButton(index);
        const QRect zone(button.x, button.y, button.width, button.height);
        if (showTapZones || index == hoverIndex) {
            painter.fillRect(zone, button.trackpad ? trackpadZone : buttonZone);
        }
        if (showKeys) {
            Joyvane::ConfigurationValue value;
            if (!configuration || !configuration->GetValue({uuid, index}, value)) {
                value.keys = button.keys;
            }
            // Starts from the widget's font, not the painter's, so a caption made smaller for one
            // button does not shrink the next.
            const CaptionLayout caption = LayOutCaption(font(), zone, CaptionOf(value.keys));
            painter.setFont(caption.font);
            painter.drawText(zone, Qt::AlignCenter | Qt::TextDontClip, caption.text);
        }
    }
}
