/*
 * Each public call goes through Show, which builds the box on the stack and blocks in exec until
 * the user answers.
 */
#include "PlainMessage.h"

void PlainMessage::Critical(QWidget* parent, const QString& title, const QString& text) {
    Show(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void PlainMessage::Information(QWidget* parent, const QString& title, const QString& text) {
    Show(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Escape or closing the box also counts as No, the only button with a rejecting role.
bool PlainMessage::Ask(QWidget* parent, const QString& title, const QString& text) {
    return Show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No) == QMessageBox::Yes;
}

QMessageBox::StandardButton PlainMessage::Show(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Must come before exec; the default, Qt::AutoText, would guess the format from the text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
