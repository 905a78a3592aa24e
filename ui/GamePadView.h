#pragma once

#include <QWidget>

#include <cstdint>

class MainWindow;

// Draws the main window's current gamepad with its tap zones and key captions, and binds
// keys to the button that the user clicks. Widget pixels are gamepad pixels.
class GamePadView : public QWidget {
    Q_OBJECT

public:
    explicit GamePadView(QWidget* parent = nullptr);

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
