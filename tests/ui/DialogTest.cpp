/*
 * Drives two modal dialogs as a user would and checks their result codes, recorded answers and
 * forms. Because exec() blocks, a test first queues a handler in boxes. That handler runs while
 * the dialog is open and sends key events or clicks to widgets found by object name. Once exec()
 * has returned, the test compares the result and the getters. Two parameterised suites push tables
 * of input and expected output through one test body each, and the form tests read the widgets
 * without opening the dialog.
 */
#include "ButtonConfigDialog.h"
#include "NewConfigurationDialog.h"

#include "ModalBoxes.h"
#include "UiSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

class DialogTest : public ::testing::Test {
protected:
    // Qt needs an application object before a widget is constructed, so this has to run ahead of
    // the dialogs created in the test bodies.
    void SetUp() override { EnsureApplication(); }
    // A handler that was queued but met no dialog would still be pending here, so a test can't
    // pass with its script unused.
    void TearDown() override { EXPECT_EQ(boxes.Pending(), 0u); }

    ModalBoxes boxes;
};

// Carries two codes for one key because they differ in detail: Qt::Key_Shift stands for either
// shift key, while keysym 0xFFE1 is expected to show as SHIFT and 0xFFE2 as SHIFT_R.
struct KeyStep {
    QEvent::Type type;
    int qtKey;
    quint32 keysym;
    bool autoRepeat = false;
};

KeyStep Press(int qtKey, quint32 keysym, bool autoRepeat = false) {
    return {QEvent::KeyPress, qtKey, keysym, autoRepeat};
}
KeyStep Release(int qtKey, quint32 keysym, bool autoRepeat = false) {
    return {QEvent::KeyRelease, qtKey, keysym, autoRepeat};
}

// steps needs at least one event, and its last event must be the one that closes the dialog, since
// the test expects the window to be hidden after that step alone. A slot without a key is -1 in
// keys and an empty text in shown.
struct KeyCase {
    const char* name;
    std::vector<KeyStep> steps;
    std::array<QString, 3> shown;
    std::array<int32_t, 3> keys;
};

// GoogleTest finds this overload through the namespace of KeyCase, so the two must stay together.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const KeyCase& keyCase, std::ostream* out) {
    *out << keyCase.name;
}

class ButtonKeysTest : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

// Reads the boxes in slot order, so index 0 is cbKey1. It also works after exec() has returned,
// because the dialog object and its children live until the caller's scope ends.
std::array<QString, 3> ShownNames(const ButtonConfigDialog& dialog) {
    std::array<QString, 3> names;
    const char* boxNames[] = {"cbKey1", "cbKey2", "cbKey3"};
    for (int i = 0; i < 3; ++i) {
        names[i] = dialog.findChild<QComboBox*>(boxNames[i])->currentText();
    }
    return names;
}

TEST_P(ButtonKeysTest, KeysFillTheBoxesAndTheLastReleaseAccepts) {
    const KeyCase& keyCase = GetParam();
    ButtonConfigDialog dialog;
    std::vector<bool> openAfterStep;
    // The handler runs inside exec() below. The locals it captures by reference are declared in
    // this body and outlive that call.
    boxes.Then([&](QWidget* window) {
        for (const KeyStep& step : keyCase.steps) {
            // The keysym goes in as the native virtual key, with a native scan code of 0.
            // autoRepeat marks the events a held key generates.
            QKeyEvent event(step.type, step.qtKey, Qt::NoModifier, 0, step.keysym, 0, QString(),
                            step.autoRepeat);
            // sendEvent returns once the event has been handled, so the visibility recorded next
            // belongs to exactly this step.
            QApplication::sendEvent(window, &event);
            openAfterStep.push_back(window->isVisible());
        }
    });
    EXPECT_EQ(dialog.exec(), 1);
    // The two steps of LetterA give {true, false}: open after the press, closed by the release.
    // Closing too early or too late changes one of these entries and fails the comparison.
    std::vector<bool> expectedOpen(keyCase.steps.size(), true);
    expectedOpen.back() = false;
    EXPECT_EQ(openAfterStep, expectedOpen);
    EXPECT_EQ(ShownNames(dialog), keyCase.shown);
    EXPECT_EQ(dialog.GetKeys(), keyCase.keys);
}

// Slots fill in order of pressing, whatever the order of release. Letters are stored by their
// upper-case code, so keysym 0x61 becomes 0x41, and Space is stored as 0xFF80 instead of 0x20. In
// AutoRepeatIgnored the repeated release at step 2 must leave the dialog open, and only the real
// release at step 6 ends it. In FourthKeyCountedNotShown the key D gets no slot but still counts
// as held: after A, B and C are released the dialog stays open until D is released at step 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonKeysTest,
    ::testing::Values(KeyCase{"LetterA",
                              {Press(Qt::Key_A, 0x61), Release(Qt::Key_A, 0x61)},
                              {"A", "", ""},
                              {0x41, -1, -1}},
                      KeyCase{"ControlShiftS",
                              {Press(Qt::Key_Control, 0xFFE3), Press(Qt::Key_Shift, 0xFFE1),
                               Press(Qt::Key_S, 0x73), Release(Qt::Key_S, 0x73),
                               Release(Qt::Key_Shift, 0xFFE1), Release(Qt::Key_Control, 0xFFE3)},
                              {"CONTROL", "SHIFT", "S"},
                              {0xFFE3, 0xFFE1, 0x53}},
                      KeyCase{"Space",
                              {Press(Qt::Key_Space, 0x20), Release(Qt::Key_Space, 0x20)},
                              {"SPACE", "", ""},
                              {0xFF80, -1, -1}},
                      KeyCase{"AutoRepeatIgnored",
                              {Press(Qt::Key_A, 0x61), Release(Qt::Key_A, 0x61, true),
                               Press(Qt::Key_A, 0x61, true), Release(Qt::Key_A, 0x61, true),
                               Press(Qt::Key_A, 0x61, true), Release(Qt::Key_A, 0x61)},
                              {"A", "", ""},
                              {0x41, -1, -1}},
                      KeyCase{"EscapeIsBound",
                              {Press(Qt::Key_Escape, 0xFF1B), Release(Qt::Key_Escape, 0xFF1B)},
                              {"ESCAPE", "", ""},
                              {0xFF1B, -1, -1}},
                      KeyCase{"ReturnIsBound",
                              {Press(Qt::Key_Return, 0xFF0D), Release(Qt::Key_Return, 0xFF0D)},
                              {"RETURN", "", ""},
                              {0xFF0D, -1, -1}},
                      // Names that do not read back as names still bind the keys pressed.
                      KeyCase{"RightShiftMinusCapsLock",
                              {Press(Qt::Key_Shift, 0xFFE2), Press(Qt::Key_Minus, 0x2D),
                               Press(Qt::Key_CapsLock, 0xFFE5), Release(Qt::Key_CapsLock, 0xFFE5),
                               Release(Qt::Key_Minus, 0x2D), Release(Qt::Key_Shift, 0xFFE2)},
                              {"SHIFT_R", "MINUS", "CAPS_LOCK"},
                              {0xFFE2, 0x2D, 0xFFE5}},
                      KeyCase{"FourthKeyCountedNotShown",
                              {Press(Qt::Key_A, 0x61), Press(Qt::Key_B, 0x62),
                               Press(Qt::Key_C, 0x63), Press(Qt::Key_D, 0x64),
                               Release(Qt::Key_A, 0x61), Release(Qt::Key_B, 0x62),
                               Release(Qt::Key_C, 0x63), Release(Qt::Key_D, 0x64)},
                              {"A", "B", "C"},
                              {0x41, 0x42, 0x43}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Opens the box's list with the mouse and picks the row with the keyboard, as a user does.
void Pick(QComboBox* box, const QString& name) {
    // The boxes are editable: their list opens from the arrow, not from the text field.
    QStyleOptionComboBox option;
    // Takes the rectangle and state from the live widget, because the style computes the arrow's
    // position from them.
    option.initFrom(box);
    // initFrom fills in only the general widget state, so the editable flag has to be set by hand
    // for the style to lay out an editable box.
    option.editable = true;
    const QRect arrow =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, arrow.center());
    QAbstractItemView* view = box->view();
    // The list may appear some time after the click, so this waits up to five seconds. A failed
    // ASSERT leaves only this helper; the calling handler carries on.
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }, 5000));
    // findText gives -1 for an unknown name. The check below stops that from turning into a loop
    // with no key presses that picks the first row.
    const int row = box->findText(name);
    ASSERT_GE(row, 0);
    // Home puts the selection on row 0, so the number of Down presses equals the row. RBUTTON is
    // row 6 and takes six presses.
    QTest::keyClick(view, Qt::Key_Home);
    for (int i = 0; i < row; ++i) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    QTest::keyClick(view, Qt::Key_Return);
    // An open list would catch the clicks meant for the next box or for Accept, so it must be gone
    // before this returns.
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->isVisible(); }, 5000));
    ASSERT_EQ(box->currentText(), name);
}

// Each name must map to its code in the slot where it was picked, and an empty box must give -1
// even when it comes before a filled one. Pad codes follow the list order from PAD_A at row 8:
// PAD_GUIDE is row 16, so 0x20000000 + 8, and PAD_RT is row 32, so 0x20000000 + 24, which is
// 0x20000018.
TEST_F(DialogTest, MouseAndControllerNamesPickedInTheBoxesAreReadOnAccept) {
    struct {
        std::array<QString, 3> picked;
        std::array<int32_t, 3> keys;
    } cases[] = {
        {{"LBUTTON", "", ""}, {1000, -1, -1}},
        {{"", "MOUSEUP", "RBUTTON"}, {-1, 1003, 1001}},
        {{"MOUSELEFT", "MOUSERIGHT", "MBUTTON"}, {1005, 1006, 1002}},
        {{"MOUSEDOWN", "", ""}, {1004, -1, -1}},
        {{"PAD_A", "PAD_LS_LEFT", "PAD_RT"}, {0x20000000, 0x20000011, 0x20000018}},
        {{"", "PAD_GUIDE", ""}, {-1, 0x20000008, -1}},
    };
    for (const auto& pickCase : cases) {
        // A fresh dialog for each case keeps the names picked in one case out of the next.
        ButtonConfigDialog dialog;
        boxes.Then([&](QWidget* window) {
            const char* boxNames[] = {"cbKey1", "cbKey2", "cbKey3"};
            for (int i = 0; i < 3; ++i) {
                // An empty entry means the box is left untouched, which also checks that its
                // initial text reads back as -1.
                if (!pickCase.picked[i].isEmpty()) {
                    Pick(window->findChild<QComboBox*>(boxNames[i]), pickCase.picked[i]);
                }
            }
            QTest::mouseClick(window->findChild<QPushButton*>("bAccept"), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_EQ(dialog.GetKeys(), pickCase.keys) << pickCase.picked[0].toStdString();
    }
}

// Accept gives 1, Default 2 and Close 0, and callers tell the outcomes apart by these numbers
// alone: the key pressed beforehand still stands in the first box after either button.
TEST_F(DialogTest, DefaultAndCloseEndTheDialogWhateverTheBoxesHold) {
    struct {
        const char* button;
        int result;
    } cases[] = {{"bDefault", 2}, {"bClose", 0}};
    for (const auto& buttonCase : cases) {
        ButtonConfigDialog dialog;
        boxes.Then([&](QWidget* window) {
            // Only the press is sent. A release would accept the dialog with result 1 before the
            // button could be clicked.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0x61, 0);
            QApplication::sendEvent(window, &press);
            QTest::mouseClick(window->findChild<QPushButton*>(buttonCase.button), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.exec(), buttonCase.result) << buttonCase.button;
        EXPECT_EQ(ShownNames(dialog)[0], "A");
    }
}

TEST_F(DialogTest, ButtonDialogForm) {
    ButtonConfigDialog dialog;
    EXPECT_EQ(dialog.objectName(), "ButtonConfigDialog");
    EXPECT_EQ(dialog.windowTitle(), "Button configuration");
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    // Equal minimum and maximum sizes make the dialog impossible to resize.
    EXPECT_EQ(dialog.minimumSize(), QSize(475, 111));
    EXPECT_EQ(dialog.maximumSize(), QSize(475, 111));
    EXPECT_EQ(dialog.findChild<QWidget*>("layoutWidget")->geometry(), QRect(10, 10, 451, 93));
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(),
              "Press one of up to three keys simultaneously to configure this button.");
    EXPECT_TRUE(dialog.findChild<QLabel*>("label")->wordWrap());
    for (const char* name : {"label_2", "label_3"}) {
        EXPECT_EQ(dialog.findChild<QLabel*>(name)->text(), "+");
        EXPECT_EQ(dialog.findChild<QLabel*>(name)->maximumWidth(), 12);
    }
    // Order matters as well as content, because the lists are compared item by item. The empty
    // first entry lets a user clear a slot.
    const QStringList items{"",
                            "MOUSEUP",
                            "MOUSEDOWN",
                            "MOUSELEFT",
                            "MOUSERIGHT",
                            "LBUTTON",
                            "RBUTTON",
                            "MBUTTON",
                            "PAD_A",
                            "PAD_B",
                            "PAD_X",
                            "PAD_Y",
                            "PAD_LB",
                            "PAD_RB",
                            "PAD_BACK",
                            "PAD_START",
                            "PAD_GUIDE",
                            "PAD_L3",
                            "PAD_R3",
                            "PAD_UP",
                            "PAD_DOWN",
                            "PAD_LEFT",
                            "PAD_RIGHT",
                            "PAD_LS_UP",
                            "PAD_LS_DOWN",
                            "PAD_LS_LEFT",
                            "PAD_LS_RIGHT",
                            "PAD_RS_UP",
                            "PAD_RS_DOWN",
                            "PAD_RS_LEFT",
                            "PAD_RS_RIGHT",
                            "PAD_LT",
                            "PAD_RT"};
    for (const char* name : {"cbKey1", "cbKey2", "cbKey3"}) {
        auto* box = dialog.findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) {
            shown << box->itemText(i);
        }
        EXPECT_EQ(shown, items) << name;
        EXPECT_TRUE(box->isEditable());
        // Without focus, neither the boxes nor the buttons take the key presses that the dialog
        // itself has to receive as bindings.
        EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(box->currentText(), "");
    }
    const std::pair<const char*, const char*> buttons[] = {
        {"bAccept", "Accept"}, {"bDefault", "Default"}, {"bClose", "Close"}};
    for (const auto& [name, text] : buttons) {
        auto* button = dialog.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        // In a QDialog, Return clicks a default or auto-default button. Both properties must be
        // off so that Return can be bound like another key, as the ReturnIsBound case expects.
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
    }
}

// button is read only when cancelByEscape is false. The check box starts out ticked, so the
// expected copy is the opposite of uncheck.
struct NewCase {
    const char* name;
    QString typed;
    bool uncheck;
    bool cancelByEscape;
    const char* button;
    int result;
    std::string configurationName;
    bool copy;
};

void PrintTo(const NewCase& newCase, std::ostream* out) {
    *out << newCase.name;
}

class NewConfigurationAnswersTest : public DialogTest,
                                    public ::testing::WithParamInterface<NewCase> {};

// The answers are expected after a cancel too, so a caller has to look at the result of exec()
// before using them.
TEST_P(NewConfigurationAnswersTest, BothAnswersAreRecordedWhenTheDialogFinishes) {
    const NewCase& newCase = GetParam();
    NewConfigurationDialog dialog;
    EXPECT_EQ(dialog.GetConfigurationName(), "");
    boxes.Then([&](QWidget* window) {
        QTest::keyClicks(window->findChild<QLineEdit*>("leConfigurationName"), newCase.typed);
        if (newCase.uncheck) {
            QTest::mouseClick(window->findChild<QCheckBox*>("bCopyCurrentConfiguration"),
                              Qt::LeftButton);
        }
        auto* buttonBox = window->findChild<QDialogButtonBox*>("buttonBox");
        if (newCase.cancelByEscape) {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            // "Ok" selects the OK button and every other text selects Cancel, so a misspelt name
            // in the table would cancel.
            const auto which = std::string(newCase.button) == "Ok" ? QDialogButtonBox::Ok
                                                                   : QDialogButtonBox::Cancel;
            QTest::mouseClick(buttonBox->button(which), Qt::LeftButton);
        }
    });
    EXPECT_EQ(dialog.exec(), newCase.result);
    EXPECT_EQ(dialog.GetConfigurationName(), newCase.configurationName);
    EXPECT_EQ(dialog.GetCopyCurrentConfiguration(), newCase.copy);
}

// NameKeptAsTyped checks that surrounding spaces are not trimmed, and EmptyName that an empty name
// is still accepted with result 1. Cancel and Escape both give 0 yet keep the typed name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewConfigurationAnswersTest,
    ::testing::Values(NewCase{"NameKeptAsTyped", " racing  ", false, false, "Ok", 1, " racing  ",
                              true},
                      NewCase{"Unchecked", "fresh", true, false, "Ok", 1, "fresh", false},
                      NewCase{"EmptyName", "", false, false, "Ok", 1, "", true},
                      NewCase{"Cancel", "dropped", true, false, "Cancel", 0, "dropped", false},
                      NewCase{"Escape", "gone", false, true, "", 0, "gone", true}),
    [](const ::testing::TestParamInfo<NewCase>& info) { return info.param.name; });

TEST_F(DialogTest, NewConfigurationForm) {
    NewConfigurationDialog dialog;
    EXPECT_EQ(dialog.objectName(), "NewConfigurationDialog");
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.size(), QSize(527, 112));
    // 16777215 is Qt's largest widget size, so the width is free to grow while the height stops at
    // 112.
    EXPECT_EQ(dialog.maximumSize(), QSize(16777215, 112));
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "Enter configuration name");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("leConfigurationName")->text(), "");
    auto* copy = dialog.findChild<QCheckBox*>("bCopyCurrentConfiguration");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy current configuration");
    EXPECT_TRUE(copy->isChecked());
    auto* buttonBox = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttonBox, nullptr);
    EXPECT_EQ(buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttonBox->orientation(), Qt::Horizontal);
    // findChild searches the whole object tree, so nested layouts are found by name as well as the
    // top one.
    for (const char* layout : {"hboxLayout", "vboxLayout", "hboxLayout1"}) {
        EXPECT_NE(dialog.findChild<QLayout*>(layout), nullptr) << layout;
    }
}

} // namespace
