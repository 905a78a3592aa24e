#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Asks for up to three keys for one gamepad button. exec() gives 1 with GetKeys() set,
// 2 for the button's default keys, 0 for no change.
class ButtonConfigDialog : public QDialog {
    Q_OBJECT

public:
    ButtonConfigDialog();

    std::array<int32_t, 3> GetKeys() const { return keys; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

public slots:
    void Default();
    void Accept();

private:
    void ReadKeys();

    QWidget* layoutWidget;
    QVBoxLayout* vboxLayout;
    QLabel* label;
    QHBoxLayout* hboxLayout;
    QComboBox* cbKey1;
    QLabel* label_2;
    QComboBox* cbKey2;
    QLabel* label_3;
    QComboBox* cbKey3;
    QHBoxLayout* hboxLayout1;
    QPushButton* bAccept;
    QPushButton* bDefault;
    QPushButton* bClose;

    int32_t pressedCount = 0;
    std::array<int32_t, 3> keys{-1, -1, -1};
    // The key pressed into each box, whose name is shown there.
    std::array<int32_t, 3> pressed{-1, -1, -1};
};
