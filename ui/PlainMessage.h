#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Message boxes whose text is shown as written. QMessageBox's own shortcuts render text that
// looks like markup as rich text, and these texts carry names and paths from files and devices.
class PlainMessage {
public:
    static void Critical(QWidget* parent, const QString& title, const QString& text);
    static void Information(QWidget* parent, const QString& title, const QString& text);
    // True when the user answered Yes; No is the default.
    static bool Ask(QWidget* parent, const QString& title, const QString& text);

private:
    static QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);
};
