#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>

class MainWindow;

// Draws the main window's current gamepad with its tap zones and key captions, and binds
// keys to the button that the user clicks. Widget pixels are gamepad pixels.
class GamePadView : public QWidget {
    Q_OBJECT

public:
    // How a caption is drawn in its button: the font, the text and where it lands.
    struct CaptionLayout {
        QFont font;
        QString text;
        QRect bounds;
    };

    explicit GamePadView(QWidget* parent = nullptr);

    // The names of a button's outputs joined by "+". "PAD_" is said once for the controller
    // outputs that follow one another: "PAD_UP+RIGHT".
    static QString CaptionOf(const std::array<int32_t, 3>& keys);
    // A caption wider than its button goes on one line per output, in a smaller font if need
    // be, so that neighbouring buttons' captions (a D-pad's arms and diagonals) stay apart.
    static CaptionLayout LayOutCaption(const QFont& font, const QRect& zone,
                                       const QString& caption);

    void SetMainWindow(MainWindow* window) { mainWindow = window; }
    int32_t GetHoverIndex() const { return hoverIndex; }

public slots:
    void Refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MainWindow* mainWindow = nullptr;
    int32_t hoverIndex = -1;
};
