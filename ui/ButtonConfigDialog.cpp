/*
 * Builds a small modal dialog in which keys are pressed, or picked from lists, to bind up to three
 * of them to one gamepad button. Presses fill the three boxes from left to right, and letting go
 * of the last held key reads the boxes and closes the dialog. The Accept button takes the same
 * path through ReadKeys without a key press. The boxes' texts decide the result; the remembered
 * key codes only step in for names that cannot be read back.
 */
#include "ButtonConfigDialog.h"

#include "KeyNames.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <string>

namespace {

// The box is editable so that keyPressEvent can show the name of a key that is not in the list.
// Without focus it leaves key presses to the dialog. The pad outputs' names come from KeyToName,
// the same function ReadKeys compares against.
QComboBox* MakeKeyBox(QWidget* parent, const char* objectName) {
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setEditable(true);
    box->setFocusPolicy(Qt::NoFocus);
    for (const char* name :
         {"", "MOUSEUP", "MOUSEDOWN", "MOUSELEFT", "MOUSERIGHT", "LBUTTON", "RBUTTON", "MBUTTON"}) {
        box->addItem(QString::fromLatin1(name));
    }
    for (int32_t n = 0; n < Joyvane::PadOutputCount; ++n) {
        box->addItem(QString::fromStdString(Joyvane::KeyToName(Joyvane::PadKeyBase + n)));
    }
    box->setCurrentIndex(0);
    return box;
}

QLabel* MakePlusLabel(QWidget* parent, const char* objectName) {
    auto* plus = new QLabel(parent);
    plus->setObjectName(objectName);
    plus->setMaximumWidth(12);
    plus->setText(ButtonConfigDialog::tr("+"));
    return plus;
}

// Neither focus nor auto-default: otherwise Space or Enter could click a button instead of being
// recorded as a key to bind.
QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setText(text);
    return button;
}

} // namespace

ButtonConfigDialog::ButtonConfigDialog() {
    setObjectName("ButtonConfigDialog");
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    resize(475, 111);
    setMinimumSize(475, 111);
    setMaximumSize(475, 111);
    setWindowTitle(tr("Button configuration"));

    layoutWidget = new QWidget(this);
    layoutWidget->setObjectName("layoutWidget");
    layoutWidget->setGeometry(10, 10, 451, 93);
    vboxLayout = new QVBoxLayout(layoutWidget);
    vboxLayout->setObjectName("vboxLayout");
    vboxLayout->setContentsMargins(0, 0, 0, 0);

    label = new QLabel(layoutWidget);
    label->setObjectName("label");
    label->setWordWrap(true);
    label->setText(tr("Press one of up to three keys simultaneously to configure this button."));
    vboxLayout->addWidget(label);

    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    cbKey1 = MakeKeyBox(layoutWidget, "cbKey1");
    label_2 = MakePlusLabel(layoutWidget, "label_2");
    cbKey2 = MakeKeyBox(layoutWidget, "cbKey2");
    label_3 = MakePlusLabel(layoutWidget, "label_3");
    cbKey3 = MakeKeyBox(layoutWidget, "cbKey3");
    hboxLayout->addWidget(cbKey1);
    hboxLayout->addWidget(label_2);
    hboxLayout->addWidget(cbKey2);
    hboxLayout->addWidget(label_3);
    hboxLayout->addWidget(cbKey3);
    vboxLayout->addLayout(hboxLayout);

    hboxLayout1 = new QHBoxLayout();
    hboxLayout1->setObjectName("hboxLayout1");
    bAccept = MakeButton(layoutWidget, "bAccept", tr("Accept"));
    bAccept->setFlat(false);
    bDefault = MakeButton(layoutWidget, "bDefault", tr("Default"));
    bClose = MakeButton(layoutWidget, "bClose", tr("Close"));
    bClose->setDefault(false);
    hboxLayout1->addWidget(bAccept);
    hboxLayout1->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    hboxLayout1->addWidget(bDefault);
    hboxLayout1->addWidget(bClose);
    vboxLayout->addLayout(hboxLayout1);

    connect(bClose, &QPushButton::released, this, &QDialog::reject);
    connect(bDefault, &QPushButton::released, this, &ButtonConfigDialog::Default);
    connect(bAccept, &QPushButton::clicked, this, &ButtonConfigDialog::Accept);
}

// Puts each newly held key into the next box. The base class is not called, so Escape and Enter
// are recorded like other keys instead of closing the dialog.
void ButtonConfigDialog::keyPressEvent(QKeyEvent* event) {
    // On X11 the native virtual key is the keysym.
    const auto keysym = static_cast<int32_t>(event->nativeVirtualKey());
    // A held key repeats its press event; counting the repeats would fill the other boxes with the
    // same key.
    if (keysym < 0 || event->isAutoRepeat()) {
        return;
    }
    QComboBox* boxes[] = {cbKey1, cbKey2, cbKey3};
    if (pressedCount >= 0 && pressedCount < 3) {
        boxes[pressedCount]->setEditText(QString::fromLocal8Bit(Joyvane::KeyToName(keysym)));
        pressed[pressedCount] = keysym;
    }
    // Counted even when all three boxes are taken, so that the release of a fourth key balances
    // its press.
    ++pressedCount;
}

// Finishes when no key is held any more. With Ctrl and then A pressed the count is 2; releasing A
// leaves 1 and the dialog stays, releasing Ctrl gives 0 and both boxes are read.
void ButtonConfigDialog::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) {
        --pressedCount;
    }
    if (pressedCount > 0) {
        return;
    }
    ReadKeys();
    accept();
}

// Closes with a result of its own, apart from QDialog's 1 and 0, and leaves keys as they were.
void ButtonConfigDialog::Default() {
    done(2);
}

void ButtonConfigDialog::Accept() {
    ReadKeys();
    accept();
}

void ButtonConfigDialog::ReadKeys() {
    const QComboBox* boxes[] = {cbKey1, cbKey2, cbKey3};
    for (int i = 0; i < 3; ++i) {
        // The text is read rather than the list index, since setEditText shows names without
        // selecting an entry.
        const std::string name = boxes[i]->currentText().toLatin1().toStdString();
        keys[i] = Joyvane::NameToKey(name);
        // Some keys' names do not read back ("MINUS", "SHIFT_R"): the key pressed stands.
        if (keys[i] == Joyvane::NoKey && pressed[i] != Joyvane::NoKey &&
            name == Joyvane::KeyToName(pressed[i])) {
            keys[i] = pressed[i];
        }
    }
}
