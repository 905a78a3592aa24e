/*
 * Drives the server's main window the way a user does, with simulated clicks and key presses, and
 * compares the result in the widgets, in the server object and in the files on disk. A test first
 * writes the files it needs, then opens the window, queues an answer for each modal box it
 * expects, and only then clicks. The answers must be queued before the click because a modal box
 * holds the click until it is closed. The boxes shown are recorded in order and keep adding up
 * through a test, so later checks list the earlier boxes again.
 */
#include "DevicesWindow.h"
#include "GamePadView.h"

#include "ModalBoxes.h"
#include "UiSupport.h"

#include "FileDataSource.h"
#include "UinputDevice.h"
#include "KeyNames.h"
#include "PixelImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <sys/resource.h>

namespace {

using Box = ModalBoxes::Box;
using Boxes = std::vector<Box>;

// Parsed from upper-case text, while the text constant below holds the same UUID in lower case.
// Stored configurations are compared byte by byte with the lower-case form, so the two constants
// must name the same UUID.
const Joyvane::UUID otherUuid = Joyvane::ParseUUID("5A0C2C7E-8D2B-4F4E-9E59-0C3B7D1E2F10");
const std::string otherUuidText = "5a0c2c7e-8d2b-4f4e-9e59-0c3b7d1e2f10";

// Builds the text member of a gamepad package with one button and one trackpad. The tag has to be
// the first line: the install test uses a text that starts with its name as an invalid package.
// The default image name must match the member that PackagePath packs.
QByteArray PadText(const char* uuid, const char* name, const char* image = "pad.png") {
    return QByteArray("Tag: GP11\nName: ") + name + "\nUUID: " + uuid + "\nImage: " + image +
           "\nButton: 10,10,60,60;;A\nTrackpad: 100,100,200,200\n";
}

// Wraps the three key slots of one binding. A negative slot is empty, so Value(65505, 97, -1) is a
// binding of two keys and is stored as "65505,97,-1".
Joyvane::ConfigurationValue Value(int32_t a, int32_t b, int32_t c) {
    return {{a, b, c}};
}

// Adds helpers for configurations, packages and combo boxes to the shared window fixture. They act
// on the window, server, box queue and temporary folder of the running test, so those that reach
// into widgets need OpenWindow first.
class MainWindowTest : public WindowTest {
protected:
    // Returns the names of files and folders directly inside a folder, sorted, so that tests can
    // compare the whole content with one expected list. Leftovers of a failed save or install show
    // up as extra names; names that start with a dot are not listed, as the filter does not ask
    // for hidden entries.
    std::vector<std::string> Listed(const std::string& folderPath) {
        QStringList entries = QDir(QString::fromStdString(folderPath))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // QDir sorts without regard to case by default; this second sort gives a plain order by
        // character code, which the expected lists follow.
        entries.sort();
        std::vector<std::string> names;
        for (const QString& entry : entries) {
            names.push_back(entry.toStdString());
        }
        return names;
    }
    // Returns the entries in the order the combo box shows them, so a comparison checks order as
    // well as content.
    QStringList Items(const char* comboName) {
        auto* box = Child<QComboBox>(comboName);
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items << box->itemText(i);
        }
        return items;
    }
    // Answers the new configuration dialog with a name and the copy choice.
    void AnswerNewConfiguration(const QString& name, bool copy) {
        // This only queues the answer; the lambda runs later, when the dialog is open and this
        // method has long returned. The name and the choice are therefore captured by value.
        boxes.Then([name, copy](QWidget* dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>("leConfigurationName"), name);
            auto* box = dialog->findChild<QCheckBox*>("bCopyCurrentConfiguration");
            // Clicks only when the box differs from the wanted state, so the helper works whatever
            // state the dialog starts the box in.
            if (box->isChecked() != copy) {
                QTest::mouseClick(box, Qt::LeftButton);
            }
            // Pressing OK ends the dialog, which lets the click that opened it carry on. If an
            // error box is expected after it, its answer must be queued right after this one.
            QTest::mouseClick(
                dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
    }
    // Writes a package into the test's temporary folder and returns its path. With goodImage false
    // the member "pad.png" is still there but holds plain text, so the package has all its parts
    // and fails only where the picture is decoded.
    std::string PackagePath(const char* fileName, const QByteArray& text, bool goodImage = true) {
        const QByteArray image = goodImage ? Png(PadImage(Qt::darkGreen)) : "not a png at all";
        return MakePackage(folder.path(), fileName, text, {{"pad.png", image}});
    }
    // The test window takes chosenFile as the result of its file chooser, so it has to be set
    // before the click. An empty value stands for a cancelled chooser. A result box must already
    // be queued when this is called.
    void Install(const std::string& path) {
        window->chosenFile = QString::fromLocal8Bit(path);
        Click("bInstallGamepad");
    }
    // Asks the server for the name instead of repeating it here. It relies on the built-in gamepad
    // being the first entry; with no gamepads at(0) throws and the test fails.
    std::string BuiltInName() {
        std::vector<Joyvane::GamePadEntry> entries;
        server->GetGamePads(entries);
        return entries.at(0).gamePad->GetName();
    }
};

// Checks a freshly opened window with one stored configuration on disk. The file is written before
// the window opens so that the list has it from the start.
TEST_F(MainWindowTest, StartState) {
    WriteConfiguration("Stored", "");
    OpenWindow();
    EXPECT_EQ(window->objectName(), "MainWindow");
    EXPECT_EQ(window->windowTitle(), "Joyvane Server");
    EXPECT_EQ(window->size(), QSize(500, 550));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), QSize(500, 550));
    EXPECT_EQ(window->maximumSize(), QSize(500, 550));
    EXPECT_EQ(window->centralWidget()->objectName(), "centralWidget");
    EXPECT_EQ(window->statusBar()->objectName(), "statusBar");
    EXPECT_EQ(window->statusBar()->currentMessage(), "");

    EXPECT_EQ(Items("cbConfiguration"), QStringList({"<Default configuration>", "Stored"}));
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentIndex(), 0);
    // The default entry has no configuration object behind it: a null pointer stands for it
    // throughout these tests.
    EXPECT_EQ(window->GetCurrentConfiguration(), nullptr);

    EXPECT_EQ(Items("cbGamepads"), QStringList({QString::fromStdString(BuiltInName())}));
    EXPECT_EQ(Child<QComboBox>("cbGamepads")->currentIndex(), 0);
    const auto gamePad = window->GetCurrentGamePad();
    ASSERT_NE(gamePad, nullptr);
    EXPECT_EQ(gamePad->GetUUID(), BuiltInUuid());
    ASSERT_NE(gamePad->GetImage(), nullptr);
    const QImage& padImage = Joyvane::PixelImage::PixelsOf(*gamePad->GetImage());
    // The size is asserted before pixels are read, because the points below are valid only in a
    // picture at least 478 wide and 319 high.
    ASSERT_EQ(padImage.size(), QSize(480, 320));
    // A corner outside every zone and caption shows the pad's own picture.
    const QImage drawn = Child<GamePadView>("gvGamepadView")->grab().toImage();
    // The view is 480x320, as the picture is, so both share coordinates. This point is near the
    // bottom left corner, the next near the top right, so a shifted or scaled picture would be
    // likely to show.
    EXPECT_EQ(drawn.pixelColor(2, 318), padImage.pixelColor(2, 318));
    EXPECT_EQ(drawn.pixelColor(477, 2), padImage.pixelColor(477, 2));

    auto* slider = Child<QSlider>("hsMouseSpeed");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 20);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    // The slider's start value and the server's speed have to agree before the user touches
    // anything.
    EXPECT_EQ(server->GetMouseSpeed(), 5);
    EXPECT_EQ(server->GetName(), "");
    EXPECT_FALSE(Child<QCheckBox>("bShowTapZones")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("bShowKeys")->isChecked());
    EXPECT_TRUE(boxes.Seen().empty());
}

TEST_F(MainWindowTest, FormLayout) {
    OpenWindow();
    // One expected widget: its object name, its place inside the central widget and the text it
    // shows, which is empty for widgets without a text of their own.
    struct Placed {
        const char* name;
        QRect geometry;
        QString text;
    };
    const Placed placed[] = {
        {"leServerName", {110, 10, 381, 26}, ""},
        {"label", {10, 10, 91, 20}, "Server name:"},
        {"cbConfiguration", {110, 40, 211, 27}, ""},
        {"bNewConfiguration", {320, 40, 61, 28}, "New..."},
        {"bDeleteConfiguration", {380, 40, 61, 28}, "Delete"},
        {"bSaveConfiguration", {440, 40, 51, 28}, "Save"},
        {"label_2", {10, 40, 91, 20}, "Configuration:"},
        {"cbGamepads", {110, 70, 251, 27}, ""},
        {"bInstallGamepad", {360, 70, 71, 28}, "Install..."},
        {"bDeleteGamepad", {430, 70, 61, 28}, "Delete"},
        {"label_3", {10, 70, 91, 20}, "Gamepads:"},
        {"bShowTapZones", {362, 100, 131, 23}, "Show tap zones"},
        {"bShowKeys", {260, 100, 101, 23}, "Show keys"},
        {"gvGamepadView", {10, 130, 480, 320}, ""},
        {"lineEdit_2", {10, 480, 480, 26}, ""},
        {"label_4", {10, 460, 421, 18}, "Test button presses in this box below"},
        {"hsMouseSpeed", {110, 100, 101, 25}, ""},
        {"label_5", {12, 103, 91, 17}, "Mouse speed:"},
    };
    for (const Placed& widget : placed) {
        auto* found = Child<QWidget>(widget.name);
        // Stops the test at a missing widget, since the checks below use the pointer.
        ASSERT_NE(found, nullptr);
        // Geometry is relative to the parent, so the rectangles in the table mean something only
        // if the parent is the central widget.
        EXPECT_EQ(found->parentWidget(), window->centralWidget()) << widget.name;
        EXPECT_EQ(found->geometry(), widget.geometry) << widget.name;
        QString text;
        // Reads the text by widget type. Check boxes are covered by QAbstractButton; combo boxes,
        // the slider and the gamepad view match no branch and leave the text empty, as the table
        // expects.
        if (auto* label = qobject_cast<QLabel*>(found)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(found)) {
            text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(found)) {
            text = edit->text();
        }
        EXPECT_EQ(text, widget.text) << widget.name;
    }
    for (const char* name : {"label", "label_2", "label_3"}) {
        EXPECT_EQ(Child<QLabel>(name)->alignment(), Qt::AlignRight | Qt::AlignVCenter) << name;
    }

    const std::vector<QString> tabOrder = {
        "leServerName",       "cbConfiguration", "bNewConfiguration", "bDeleteConfiguration",
        "bSaveConfiguration", "cbGamepads",      "bInstallGamepad",   "bDeleteGamepad",
        "hsMouseSpeed",       "bShowKeys",       "bShowTapZones",     "gvGamepadView",
        "lineEdit_2"};
    std::vector<QString> chain;
    QWidget* widget = Child<QWidget>("leServerName");
    // The focus chain is a ring, so the walk ends when it is back at its start. The test comes
    // after the body because the walk also begins there and would otherwise stop at once.
    do {
        // The ring also holds widgets that are not in the table, so these are skipped and only the
        // relative order of the listed names is compared.
        if (std::find(tabOrder.begin(), tabOrder.end(), widget->objectName()) != tabOrder.end()) {
            chain.push_back(widget->objectName());
        }
        widget = widget->nextInFocusChain();
    } while (widget != Child<QWidget>("leServerName"));
    EXPECT_EQ(chain, tabOrder);
}

// One click makes a configuration that turns every button of the built-in gamepad into a
// controller output, for DS2Key consoles too, and never replaces a configuration the user has.
TEST_F(MainWindowTest, ControllerButtonMakesTheControllerConfigurationOnce) {
    OpenWindow();
    auto* button = Child<QPushButton>("pushButtonController");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Play with a controller");
    EXPECT_TRUE(button->isVisible());
    boxes.ThenPress(QMessageBox::Ok);
    QTest::mouseClick(button, Qt::LeftButton);
    const QString made =
        "The configuration \"Controller\" makes the built-in gamepad a game controller. Each "
        "player who chooses it (in the web page's menu or the app) gets a controller of their "
        "own, \"Joyvane Pad 1\", \"Joyvane Pad 2\" and so on, which games see as an Xbox 360 "
        "pad.\n\nDS2Key consoles play as controllers too.";
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Information("Play with a controller", made)}));
    // Sorted before comparing, so the test does not depend on where new entries are put in the
    // list. The default entry comes first because "<" sorts before letters.
    QStringList listed = Items("cbConfiguration");
    listed.sort();
    EXPECT_EQ(listed, QStringList({"<Default configuration>", "Controller", "DS2Key"}));
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Controller");
    ASSERT_NE(window->GetCurrentConfiguration(), nullptr);

    // Read back from the stored files, as a player's session would.
    const std::shared_ptr<Joyvane::GamePad> builtIn = window->GetCurrentGamePad();
    ASSERT_EQ(builtIn->GetUUID(), BuiltInUuid());
    for (const char* name : {"Controller", "DS2Key"}) {
        // Loads by name through the server, so the checks see what was written to disk and not the
        // object the window holds.
        const auto stored = server->LoadConfiguration(name);
        // Pairs of button index and expected binding. Some zones press two outputs at once: index
        // 0 has 0x2000000B alone, index 1 has it together with 0x2000000E, and index 3 has
        // 0x2000000E with 0x2000000C.
        const std::pair<int, Joyvane::ConfigurationValue> expected[] = {
            {0, Value(0x2000000B, -1, -1)},         {1, Value(0x2000000B, 0x2000000E, -1)},
            {3, Value(0x2000000C, 0x2000000E, -1)}, {7, Value(0x2000000B, 0x2000000D, -1)},
            {8, Value(0x20000000, -1, -1)},         {11, Value(0x20000003, -1, -1)},
            {12, Value(0x20000004, -1, -1)},        {14, Value(0x20000007, -1, -1)},
            {15, Value(0x20000006, -1, -1)},
        };
        for (const auto& [index, value] : expected) {
            Joyvane::ConfigurationValue found;
            // Asserted, because the value is only worth comparing if the index is bound at all.
            ASSERT_TRUE(stored->GetValue({BuiltInUuid(), index}, found)) << name << " " << index;
            EXPECT_EQ(found, value) << name << " " << index;
        }
        // The D-pad's zones give the directions their own default keys name.
        for (int index = 0; index < 8; ++index) {
            Joyvane::ConfigurationValue found;
            ASSERT_TRUE(stored->GetValue({BuiltInUuid(), index}, found));
            for (int slot = 0; slot < 3; ++slot) {
                const int32_t key = builtIn->GetButton(index).keys[slot];
                // Compares the slots by name. An empty default slot must stay empty, and a default
                // key with the name X must have become the key with the name PAD_X. This ties the
                // stored values to the gamepad's own defaults and not only to the numbers above.
                EXPECT_EQ(key < 0 ? "" : "PAD_" + Joyvane::KeyToName(key),
                          found.keys[slot] < 0 ? "" : Joyvane::KeyToName(found.keys[slot]))
                    << index;
            }
        }
        Joyvane::ConfigurationValue trackpad;
        // The trackpad's index must have no entry at all, which is different from an entry with
        // three empty slots.
        EXPECT_FALSE(stored->GetValue({BuiltInUuid(), 16}, trackpad)) << "the pointer stays";
    }

    // The user's own configurations stay as they are.
    WriteConfiguration("Controller", otherUuidText + ":2:65505,97,-1\n");
    // The file was replaced while the window stays open, and the second click still has to notice
    // that it exists. The text differs from what the button writes, so an overwrite would show in
    // the comparison of the file below.
    boxes.ThenPress(QMessageBox::Ok);
    QTest::mouseClick(button, Qt::LeftButton);
    // Asserted because the next line reads the second box.
    ASSERT_EQ(boxes.Seen().size(), 2u);
    EXPECT_EQ(boxes.Seen()[1].text,
              "The configuration \"Controller\" is already there and is kept as it is.");
    EXPECT_EQ(ReadFile(ConfigurationPath("Controller")), otherUuidText + ":2:65505,97,-1\n");
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Controller");
}

// Where players can get no controllers the window's bottom line says why and what to do, in
// the words the uinput device gives, and the window grows to show all of it; the controller
// button says it again.
TEST_F(MainWindowTest, TheBottomLineSaysWhyPlayersGetNoControllers) {
    const QString why = QString::fromStdString(UinputDevice::UnavailableMessage(EACCES));
    // The problem is noted before the window opens, so the window has it when it lays out its
    // bottom lines.
    server->GetPads().NoteProblem(why.toStdString());
    OpenWindow();
    auto* label = Child<QLabel>("labelInput");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Players get no game controllers: " + why);
    EXPECT_GT(window->height(), 550);
    // The window is taller than the usual 550 but still of a fixed size, so the limits must have
    // grown along with it.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    // The text wraps, so the height it needs depends on the width. A label lower than this would
    // cut off the last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // The corner is moved into the window's coordinates first, because the label's own rectangle
    // starts at 0,0 wherever the label stands.
    EXPECT_TRUE(window->rect().contains(label->mapTo(window.get(), label->rect().bottomRight())));

    boxes.ThenPress(QMessageBox::Ok);
    Click("pushButtonController");
    ASSERT_EQ(boxes.Seen().size(), 1u);
    // Only the end is compared: the sentence about the problem is added after the usual text,
    // which another test checks in full.
    EXPECT_TRUE(boxes.Seen()[0].text.endsWith("\n\nFor now players get no controllers: " + why))
        << boxes.Seen()[0].text.toStdString();
}

// The Devices button takes free room: the form keeps its size and every other widget its place.
TEST_F(MainWindowTest, DevicesButtonOpensOneDevicesWindow) {
    OpenWindow();
    auto* button = Child<QPushButton>("pushButtonDevices");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Devices...");
    EXPECT_EQ(window->size(), QSize(500, 550));
    EXPECT_TRUE(window->centralWidget()->rect().contains(button->geometry()));
    // Only direct children share the button's coordinate system. The inner parts of a combo box,
    // for example, have positions relative to that box, and comparing those would report false
    // overlaps.
    for (QWidget* other :
         window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != button) {
            EXPECT_FALSE(other->geometry().intersects(button->geometry()))
                << other->objectName().toStdString();
        }
    }

    QTest::mouseClick(button, Qt::LeftButton);
    // Found through its parent, as the main window owns it, although it is shown as a window of
    // its own.
    auto* devices = window->findChild<DevicesWindow*>();
    ASSERT_NE(devices, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(devices));
    EXPECT_TRUE(devices->isWindow()) << "a window of its own, not a part of the form";
    devices->close();
    // The pointer is used again after close(), so closing must only hide the window. The second
    // click has to show the same object, and the count below proves that no second one was made.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(devices->isVisible());
    EXPECT_EQ(window->findChildren<DevicesWindow*>().size(), 1);
    EXPECT_TRUE(boxes.Seen().empty());
}

// The bottom lines point to the phone's link and open the Devices window; they line up with
// the form above (x 10 to 490), stay clear of the window's bottom edge and leave every widget
// of the form whole, with the bottom line of a problem shown or not.
TEST_F(MainWindowTest, TheBottomLinesPointToThePhoneAndLineUpWithTheForm) {
    // The order matters: a problem noted in the second round stays with the server, so the round
    // without one has to come first.
    for (const bool problem : {false, true}) {
        SCOPED_TRACE(problem ? "with a problem line" : "without");
        if (problem) {
            server->GetPads().NoteProblem("The pads are resting.");
        }
        OpenWindow();
        // Moves a widget's rectangle into window coordinates, because the widgets compared here
        // need not share a parent. It refers to the window of this round and must not be used
        // after the reset below.
        const auto inWindow = [&](const QWidget* widget) {
            return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
        };
        auto* phone = Child<QLabel>("labelPhone");
        ASSERT_NE(phone, nullptr);
        EXPECT_TRUE(phone->isVisible());
        EXPECT_TRUE(phone->text().contains("link and QR code")) << phone->text().toStdString();
        const QRect phoneRect = inWindow(phone);
        const QRect controller = inWindow(Child<QPushButton>("pushButtonController"));
        EXPECT_EQ(phoneRect.left(), 10);
        // QRect's right edge is the last pixel inside: a line from x 10 with a width of 480 ends
        // at 10 + 480 - 1 = 489. The problem line is held to the same numbers.
        EXPECT_EQ(controller.right(), 489);
        EXPECT_EQ(phoneRect.center().y(), controller.center().y());
        const QRect form = window->centralWidget()->rect();
        for (const char* name : {"lineEdit_2", "label_4", "pushButtonDevices"}) {
            EXPECT_TRUE(form.contains(Child<QWidget>(name)->geometry()))
                << name << " in a form " << form.height() << " high";
        }
        // Holds the last pixel row used by the lowest line, which is the controller button unless
        // a problem line sits below it.
        int lowest = controller.bottom();
        if (problem) {
            const QRect line = inWindow(Child<QLabel>("labelInput"));
            EXPECT_EQ(line.left(), 10);
            EXPECT_EQ(line.right(), 489);
            EXPECT_GT(line.top(), controller.bottom());
            lowest = line.bottom();
        }
        // The last row of the window is its height minus 1. In a window 550 high that is row 549,
        // so the lowest line may end at row 543 at most.
        EXPECT_GE(window->height() - 1 - lowest, 6) << "clear of the bottom edge";

        // Sends the label's signal directly, as a click would need the exact place of the link
        // inside the text. The argument is the link's target.
        emit phone->linkActivated("devices");
        auto* devices = window->findChild<DevicesWindow*>();
        ASSERT_NE(devices, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(devices));
        devices->close();
        // Destroys the window, and the Devices window with it, so that the next round builds its
        // layout from the start.
        window.reset();
    }
}

TEST_F(MainWindowTest, ServerNameFollowsTheUsersEdits) {
    OpenWindow();
    auto* edit = Child<QLineEdit>("leServerName");
    QTest::keyClicks(edit, "Living room");
    EXPECT_EQ(server->GetName(), "Living room");
    const std::string longName = "A server name that is longer than thirty-one bytes";
    // Typing goes on at the end of the present text, so the name grows to 11 + 1 + 50 = 62
    // characters. The server must hold all of them and not cut the name.
    QTest::keyClicks(edit, QString::fromStdString(" " + longName));
    EXPECT_EQ(server->GetName(), "Living room " + longName);
    // Only the user's edits count: text set by the program is not sent.
    edit->setText("set by the program");
    EXPECT_EQ(server->GetName(), "Living room " + longName);
    // Selects the whole text, so the one Delete that follows empties the field. An empty name has
    // to reach the server too.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(server->GetName(), "");
}

TEST_F(MainWindowTest, SliderSetsTheMouseSpeed) {
    OpenWindow();
    auto* slider = Child<QSlider>("hsMouseSpeed");
    // The steps build on each other, starting from the speed 5: right gives 6, End gives 20, right
    // again stays at 20, Home gives 1, left stays at 1, and up gives 2. The two steps that change
    // nothing check the limits of the range.
    const std::pair<Qt::Key, int> moves[] = {{Qt::Key_Right, 6},  {Qt::Key_End, 20},
                                             {Qt::Key_Right, 20}, {Qt::Key_Home, 1},
                                             {Qt::Key_Left, 1},   {Qt::Key_Up, 2}};
    for (const auto& [key, speed] : moves) {
        QTest::keyClick(slider, key);
        EXPECT_EQ(server->GetMouseSpeed(), speed);
        EXPECT_EQ(slider->value(), speed);
    }
}

TEST_F(MainWindowTest, NewConfigurationRefusesEmptyAndExistingNames) {
    WriteConfiguration("Taken", otherUuidText + ":0:97,-1,-1\n");
    OpenWindow();
    // Each attempt needs two answers in this order: one for the dialog and one for the error box
    // that follows it. With a single answer the second box would have nothing to close it.
    AnswerNewConfiguration("", true);
    boxes.ThenPress(QMessageBox::Ok);
    Click("bNewConfiguration");
    // The copy choice is off, so a configuration created here would be empty. The check of the
    // file's text below would then show that "Taken" had been replaced.
    AnswerNewConfiguration("Taken", false);
    boxes.ThenPress(QMessageBox::Ok);
    Click("bNewConfiguration");
    EXPECT_EQ(boxes.Seen(),
              Boxes({{"NewConfigurationDialog", QMessageBox::NoIcon, "Dialog", "", false},
                     ModalBoxes::Critical("Error creating configuration.",
                                          "Configuration name is empty."),
                     {"NewConfigurationDialog", QMessageBox::NoIcon, "Dialog", "", false},
                     ModalBoxes::Critical("Error creating configuration.",
                                          "Could not create configuration because configuration "
                                          "already exists.")}));
    EXPECT_EQ(Listed(server->GetConfigurationFolder()), std::vector<std::string>{"Taken.config"});
    EXPECT_EQ(ReadFile(ConfigurationPath("Taken")), otherUuidText + ":0:97,-1,-1\n");
}

TEST_F(MainWindowTest, NewConfigurationCancelledChangesNothing) {
    OpenWindow();
    boxes.Then([](QWidget* dialog) {
        // A valid name is typed before cancelling, so the test shows that Cancel throws away a
        // name that would have been accepted.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("leConfigurationName"), "Never");
        QTest::mouseClick(
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
            Qt::LeftButton);
    });
    Click("bNewConfiguration");
    EXPECT_EQ(boxes.Seen().size(), 1u);
    EXPECT_TRUE(Listed(server->GetConfigurationFolder()).empty());
}

TEST_F(MainWindowTest, NewConfigurationCopiesTheCurrentBindingsWhenAsked) {
    WriteConfiguration("Base", otherUuidText + ":3:65505,97,-1\n");
    OpenWindow();
    // Each case gives the entry selected at first, the new name, the copy choice, and whether the
    // binding must be in the new file. Copying from the default gives an empty configuration, as
    // the default has no bindings to copy.
    struct {
        const char* selected;
        const char* name;
        bool copy;
        bool bound;
    } cases[] = {
        {"Base", "Copied", true, true},
        {"Base", "Fresh", false, false},
        {"<Default configuration>", "FromDefault", true, false},
    };
    for (const auto& newCase : cases) {
        // Needed in each round, because creating a configuration moves the selection back to the
        // default.
        SelectConfigurationEntry(newCase.selected);
        AnswerNewConfiguration(newCase.name, newCase.copy);
        Click("bNewConfiguration");
        // Loaded from disk, since the window does not select the new configuration and so holds no
        // object for it.
        const auto stored = server->LoadConfiguration(newCase.name);
        Joyvane::ConfigurationValue value;
        EXPECT_EQ(stored->GetValue({otherUuid, 3}, value), newCase.bound) << newCase.name;
        if (newCase.bound) {
            EXPECT_EQ(value, Value(65505, 97, -1));
        }
        // Listed, but the selection returns to the default.
        EXPECT_TRUE(Items("cbConfiguration").contains(newCase.name));
        EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentIndex(), 0);
        EXPECT_EQ(window->GetCurrentConfiguration(), nullptr);
    }
    EXPECT_EQ(boxes.Seen().size(), 3u) << "only the three dialogs, no error box";
}

TEST_F(MainWindowTest, SaveAndDeleteRefuseTheDefaultConfiguration) {
    WriteConfiguration("Kept", "");
    OpenWindow();
    // The window opens with the default entry selected, so both clicks act on it. Both are refused
    // with a single box, and deleting does not ask for confirmation first.
    boxes.ThenPress(QMessageBox::Ok);
    Click("bSaveConfiguration");
    boxes.ThenPress(QMessageBox::Ok);
    Click("bDeleteConfiguration");
    EXPECT_EQ(boxes.Seen(),
              Boxes({ModalBoxes::Critical("Error creating configuration.",
                                          "You cannot save over the default configuration."),
                     ModalBoxes::Critical("Error creating configuration.",
                                          "You cannot delete the default configuration.")}));
    EXPECT_EQ(Listed(server->GetConfigurationFolder()), std::vector<std::string>{"Kept.config"});
}

TEST_F(MainWindowTest, SaveWritesTheFileAndRefreshesTheDevicesUsingIt) {
    WriteConfiguration("Shared", "");
    WriteConfiguration("Other", otherUuidText + ":1:98,-1,-1\n");
    OpenWindow();
    const int port = server->GetControlPort();
    // Four devices cover the cases: the first two use the configuration that is saved, the third
    // uses another one, and the fourth has none.
    const uint32_t sessions[] = {OpenSession(port, 1), OpenSession(port, 2), OpenSession(port, 3),
                                 OpenSession(port, 4)};
    ASSERT_TRUE(SelectConfiguration(port, sessions[0], "Shared"));
    ASSERT_TRUE(SelectConfiguration(port, sessions[1], "Shared"));
    ASSERT_TRUE(SelectConfiguration(port, sessions[2], "Other"));
    // Keeps the old objects alive until the end. Otherwise a newly loaded configuration could get
    // the address of a freed one, and the comparison of pointers below would fail by chance.
    std::vector<std::shared_ptr<Joyvane::Configuration>> before;
    for (uint32_t session : sessions) {
        before.push_back(server->GetDeviceBySession(session)->GetConfiguration());
    }

    SelectConfigurationEntry("Shared");
    ASSERT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Shared");
    ASSERT_NE(window->GetCurrentConfiguration(), nullptr);
    // Changes the window's object in memory; the file is written by the Save click. The values are
    // the same as in the expected text: 0xFFE1 is 65505 and 0x61 is 97.
    window->GetCurrentConfiguration()->SetValue({otherUuid, 2}, Value(0xFFE1, 0x61, -1));
    boxes.ThenPress(QMessageBox::Ok);
    Click("bSaveConfiguration");
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Information("", "Configuration saved.")}));
    EXPECT_EQ(ReadFile(ConfigurationPath("Shared")), otherUuidText + ":2:65505,97,-1\n");
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Shared");

    std::vector<std::shared_ptr<Joyvane::Configuration>> after;
    for (uint32_t session : sessions) {
        after.push_back(server->GetDeviceBySession(session)->GetConfiguration());
    }
    for (int user : {0, 1}) {
        ASSERT_NE(after[user], nullptr);
        EXPECT_NE(after[user], before[user]) << "a fresh copy for device " << user;
        // A device must not share the window's object, or edits that have not been saved would
        // reach it at once.
        EXPECT_NE(after[user], window->GetCurrentConfiguration());
        Joyvane::ConfigurationValue value;
        EXPECT_TRUE(after[user]->GetValue({otherUuid, 2}, value));
        EXPECT_EQ(value, Value(0xFFE1, 0x61, -1));
    }
    EXPECT_NE(after[0], after[1]) << "one load per device";
    EXPECT_EQ(after[2], before[2]) << "another configuration stays";
    EXPECT_EQ(after[3], nullptr) << "no configuration stays none";
}

TEST_F(MainWindowTest, FailedSaveKeepsThePreviousFile) {
    WriteConfiguration("Safe", otherUuidText + ":0:97,-1,-1\n");
    OpenWindow();
    SelectConfigurationEntry("Safe");
    // Makes the configuration in memory differ clearly from the one line on disk, so a partial
    // write or a replaced file would show in the comparison.
    for (int button = 0; button < 200; ++button) {
        window->GetCurrentConfiguration()->SetValue({otherUuid, button}, Value(1, 2, 3));
    }
    // No file may grow past 0 bytes while saving: every write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit none = previous;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
    boxes.ThenPress(QMessageBox::Ok);
    Click("bSaveConfiguration");
    // The limit holds for the whole process, so it is lifted right after the click, before
    // anything else needs to write a file.
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(
        boxes.Seen(),
        Boxes({ModalBoxes::Critical(
            "Error creating configuration.",
            QString::fromStdString("Could not open file " + ConfigurationPath("Safe") + ".\n"))}));
    EXPECT_EQ(ReadFile(ConfigurationPath("Safe")), otherUuidText + ":0:97,-1,-1\n");
    // The folder must hold only the old file, with no half-written one left beside it.
    EXPECT_EQ(Listed(server->GetConfigurationFolder()), std::vector<std::string>{"Safe.config"});
}

TEST_F(MainWindowTest, DeleteAsksAndDeletesOnYesOnly) {
    WriteConfiguration("Old", "");
    WriteConfiguration("Keep", "");
    OpenWindow();
    SelectConfigurationEntry("Old");
    const Box question =
        ModalBoxes::Question("Confirm", "Do you wish to delete the configuration \"Old\"?");
    // No ends the matter at once, so one answer is enough. The file and the selection must both be
    // as before.
    boxes.ThenPress(QMessageBox::No);
    Click("bDeleteConfiguration");
    EXPECT_EQ(boxes.Seen(), Boxes({question}));
    EXPECT_EQ(Listed(server->GetConfigurationFolder()),
              std::vector<std::string>({"Keep.config", "Old.config"}));
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Old");

    // Yes leads to a second box that reports the result, so two answers are queued.
    boxes.ThenPress(QMessageBox::Yes);
    boxes.ThenPress(QMessageBox::Ok);
    Click("bDeleteConfiguration");
    // The list starts with the question from the first click, as the record is not cleared between
    // clicks.
    EXPECT_EQ(boxes.Seen(),
              Boxes({question, question, ModalBoxes::Information("", "Configuration deleted.")}));
    EXPECT_EQ(Listed(server->GetConfigurationFolder()), std::vector<std::string>{"Keep.config"});
    EXPECT_EQ(Items("cbConfiguration"), QStringList({"<Default configuration>", "Keep"}));
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentIndex(), 0);
    EXPECT_EQ(window->GetCurrentConfiguration(), nullptr);
}

TEST_F(MainWindowTest, DeleteThatFailsIsReportedAndKeepsTheEntry) {
    WriteConfiguration("Stuck", "");
    OpenWindow();
    SelectConfigurationEntry("Stuck");
    // The entry turns into a folder, which unlink cannot remove.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(ConfigurationPath("Stuck"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ConfigurationPath("Stuck") + "/inside")));
    boxes.ThenPress(QMessageBox::Yes);
    boxes.ThenPress(QMessageBox::Ok);
    Click("bDeleteConfiguration");
    EXPECT_EQ(
        boxes.Seen(),
        Boxes(
            {ModalBoxes::Question("Confirm", "Do you wish to delete the configuration \"Stuck\"?"),
             ModalBoxes::Critical("Error creating configuration.",
                                  QString::fromStdString(ConfigurationPath("Stuck") +
                                                         ": File could not be deleted."))}));
    // The entry stays selected, as what it names is still on disk.
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentText(), "Stuck");
}

TEST_F(MainWindowTest, ConfigurationThatFailsToLoadReturnsToTheDefault) {
    WriteConfiguration("Good", "");
    // Makes a link to a file that does not exist. The name is listed like any other configuration,
    // but opening it fails.
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere"),
                            QString::fromStdString(ConfigurationPath("Broken"))));
    OpenWindow();
    // Queued before the selection, since selecting is what loads the file and brings up the error.
    boxes.ThenPress(QMessageBox::Ok);
    SelectConfigurationEntry("Broken");
    EXPECT_EQ(
        boxes.Seen(),
        Boxes({ModalBoxes::Critical("Error loading configuration.",
                                    QString::fromStdString("Could not open file " +
                                                           ConfigurationPath("Broken") + ".\n"))}));
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->currentIndex(), 0);
    EXPECT_EQ(window->GetCurrentConfiguration(), nullptr);
    // The default, "Good" and "Broken": a failed load does not take the entry out of the list.
    EXPECT_EQ(Child<QComboBox>("cbConfiguration")->count(), 3);
}

TEST_F(MainWindowTest, InstallCopiesAValidPackageAndSelectsTheFirstGamepad) {
    OpenWindow();
    // Kept until the end for the comparison of pointers: while this object lives, the reloaded
    // gamepad cannot get the same address.
    const auto builtIn = window->GetCurrentGamePad();
    const std::string package =
        PackagePath("my.pad.gamepad", PadText(otherUuidText.c_str(), "Pad Two"));
    boxes.ThenPress(QMessageBox::Ok);
    Install(package);
    EXPECT_EQ(window->chooserCalls, 1);
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Information("", "Gamepad installed.")}));
    const auto installed = Listed(server->GetGamePadFolder());
    ASSERT_EQ(installed.size(), 1u);
    const std::string& name = installed[0];
    // The installed name is the time in seconds, the part of the file name before its first dot,
    // and the extension. "my.pad.gamepad" therefore ends in ".my.gamepad", and "pad" is dropped.
    const std::string suffix = ".my.gamepad";
    // Asserted because the subtraction below is unsigned: a shorter name would wrap around to a
    // huge position.
    ASSERT_GT(name.size(), suffix.size());
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    const std::string seconds = name.substr(0, name.size() - suffix.size());
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), ::isdigit)) << name;
    // The number must be near the present time; a minute either way leaves room for a slow run.
    EXPECT_NEAR(std::stol(seconds), std::time(nullptr), 60);
    // The package is copied unchanged, byte for byte.
    EXPECT_EQ(ReadFile(server->GetGamePadFolder() + "/" + name), ReadFile(package));

    EXPECT_EQ(Items("cbGamepads"), QStringList({QString::fromStdString(BuiltInName()), "Pad Two"}));
    EXPECT_EQ(Child<QComboBox>("cbGamepads")->currentIndex(), 0);
    ASSERT_NE(window->GetCurrentGamePad(), nullptr);
    EXPECT_EQ(window->GetCurrentGamePad()->GetUUID(), BuiltInUuid());
    EXPECT_NE(window->GetCurrentGamePad(), builtIn) << "reloaded by the refresh";
}

TEST_F(MainWindowTest, InstallRefusesInvalidAndAlreadyInstalledPackages) {
    OpenWindow();
    const std::string invalid =
        MakePackage(folder.path(), "bad.gamepad", "Name: no tag first\n", {});
    // Has a new name and a new file name but the UUID of the built-in gamepad, so a refusal here
    // can only come from comparing UUIDs.
    const std::string sameAsBuiltIn = PackagePath(
        "twin.gamepad", PadText("16f628fa-215c-49d8-b651-e3db524e3a3e", "Twin of the default"));
    const std::string once = PackagePath("once.gamepad", PadText(otherUuidText.c_str(), "Once"));
    const Box alreadyInstalled = ModalBoxes::Critical(
        "Error", "This gamepad is already installed. (Or matches a UUID of an existing gamepad.)");
    boxes.ThenPress(QMessageBox::Ok);
    Install(invalid);
    boxes.ThenPress(QMessageBox::Ok);
    Install(sameAsBuiltIn);
    boxes.ThenPress(QMessageBox::Ok);
    Install(once);
    // Taken between the two installs of the same package. The seconds in the file name are not
    // known beforehand, so the second install is checked against this list and not against a fixed
    // name.
    const auto afterFirst = Listed(server->GetGamePadFolder());
    boxes.ThenPress(QMessageBox::Ok);
    Install(once);
    EXPECT_EQ(
        boxes.Seen(),
        Boxes({ModalBoxes::Critical("Error installing gamepad",
                                    "Failed to install gamepad. The selected gamepad is invalid."),
               alreadyInstalled, ModalBoxes::Information("", "Gamepad installed."),
               alreadyInstalled}));
    EXPECT_EQ(afterFirst.size(), 1u);
    EXPECT_EQ(Listed(server->GetGamePadFolder()), afterFirst) << "nothing copied the second time";
}

TEST_F(MainWindowTest, InstallCancelledDoesNothing) {
    OpenWindow();
    // An empty choice is what a cancelled chooser gives. The chooser must still have been opened
    // once, and no message may follow.
    window->chosenFile.clear();
    Click("bInstallGamepad");
    EXPECT_EQ(window->chooserCalls, 1);
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_TRUE(Listed(server->GetGamePadFolder()).empty());
}

TEST_F(MainWindowTest, InstallThatCannotCopyEverythingIsReportedAndLeavesNoFile) {
    OpenWindow();
    // Room for the text member; the unused member after it makes the file large.
    const std::string package = MakePackage(
        folder.path(), "large.gamepad", PadText(otherUuidText.c_str(), "Large"),
        {{"pad.png", Png(PadImage(Qt::gray))}, {"filler", QByteArray(256 * 1024, 'x')}});
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // 4096 bytes against a filler of 256 * 1024 = 262144 bytes: the copy starts and then breaks
    // off, which is the case tested here, unlike a copy that cannot write at all.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    boxes.Then([this, &previous](QWidget* box) {
        // Lifted while the box is still open. The variable is captured by reference, which holds
        // because the box is answered while the test function is still running.
        setrlimit(RLIMIT_FSIZE, &previous);
        // The partial copy is gone while the user reads the message.
        EXPECT_TRUE(Listed(server->GetGamePadFolder()).empty());
        QTest::mouseClick(qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok), Qt::LeftButton);
    });
    Install(package);
    // Set once more in case no box appeared, so that the low limit cannot affect later tests.
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    const Box& box = boxes.Seen()[0];
    EXPECT_EQ(box.title, "Error installing gamepad");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // Start and end are checked apart, because the seconds in the middle of the file name are not
    // known here.
    EXPECT_TRUE(box.text.startsWith(QString::fromStdString(server->GetGamePadFolder() + "/")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(".large.gamepad: File could not be copied completely."))
        << box.text.toStdString();
    EXPECT_TRUE(Listed(server->GetGamePadFolder()).empty());
    EXPECT_EQ(Items("cbGamepads").size(), 1);
}

TEST_F(MainWindowTest, DeleteGamepadRefusesTheDefaultAndAsksForOthers) {
    const std::string package =
        PackagePath("extra.gamepad", PadText(otherUuidText.c_str(), "Extra"));
    // Put straight into the gamepad folder before the window opens, so it is the second entry
    // without going through the install button.
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(package),
                    QString::fromStdString(server->GetGamePadFolder() + "/1.extra.gamepad")));
    OpenWindow();
    boxes.ThenPress(QMessageBox::Ok);
    Click("bDeleteGamepad");
    EXPECT_EQ(boxes.Seen(),
              Boxes({ModalBoxes::Critical("Error deleting gamepad",
                                          "You cannot delete the default gamepad.")}));

    auto* gamepads = Child<QComboBox>("cbGamepads");
    // The combo box needs the focus to take the key. Down moves one entry on, from the built-in
    // gamepad to "Extra".
    gamepads->setFocus();
    QTest::keyClick(gamepads, Qt::Key_Down);
    ASSERT_EQ(gamepads->currentText(), "Extra");
    EXPECT_EQ(window->GetCurrentGamePad()->GetUUID(), otherUuid);
    const Box question =
        ModalBoxes::Question("Confirm", "Do you want to delete the gamepad \"Extra\"?");
    boxes.ThenPress(QMessageBox::No);
    Click("bDeleteGamepad");
    EXPECT_EQ(Listed(server->GetGamePadFolder()), std::vector<std::string>{"1.extra.gamepad"});
    EXPECT_EQ(gamepads->currentText(), "Extra");

    // One answer only: unlike deleting a configuration, deleting a gamepad shows no box after the
    // question.
    boxes.ThenPress(QMessageBox::Yes);
    Click("bDeleteGamepad");
    EXPECT_EQ(boxes.Seen().size(), 3u) << "no message after deleting";
    EXPECT_EQ(boxes.Seen()[1], question);
    EXPECT_EQ(boxes.Seen()[2], question);
    EXPECT_TRUE(Listed(server->GetGamePadFolder()).empty());
    EXPECT_EQ(gamepads->count(), 1);
    EXPECT_EQ(gamepads->currentIndex(), 0);
    EXPECT_EQ(window->GetCurrentGamePad()->GetUUID(), BuiltInUuid());
}

// The second built-in gamepad sits beside the first in the program's folder: it is refused
// as the first is, and stays.
TEST_F(MainWindowTest, DeleteGamepadRefusesTheOtherBuiltInGamepad) {
    // Placed in the share folder and not in the folder for installed gamepads. It has another UUID
    // than the default gamepad, so the refusal has to come from where the file lies.
    const std::string controller = server->GetShareFolder() + "/Controller.gamepad";
    ASSERT_TRUE(QFile::copy(
        QString::fromStdString(PackagePath("c.gamepad", PadText(otherUuidText.c_str(), "Pads"))),
        QString::fromStdString(controller)));
    OpenWindow();
    auto* gamepads = Child<QComboBox>("cbGamepads");
    gamepads->setFocus();
    QTest::keyClick(gamepads, Qt::Key_Down);
    ASSERT_EQ(gamepads->currentText(), "Pads");
    boxes.ThenPress(QMessageBox::Ok);
    Click("bDeleteGamepad");
    // A single box shows that the refusal comes without asking for confirmation first.
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Critical(
                                "Error deleting gamepad",
                                "You cannot delete a gamepad that comes with Joyvane Server.")}));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(controller)));
    EXPECT_EQ(gamepads->count(), 2);
}

TEST_F(MainWindowTest, PackageWithBrokenImagesInstallsButKeepsThePreviousGamepadDrawn) {
    OpenWindow();
    const std::string package =
        PackagePath("broken.gamepad", PadText(otherUuidText.c_str(), "Broken"), false);
    boxes.ThenPress(QMessageBox::Ok);
    Install(package);
    // Read after the install, because installing reloads the gamepads and replaces the object; one
    // taken earlier would not match below.
    const auto builtIn = window->GetCurrentGamePad();
    const QImage drawnBefore = Child<GamePadView>("gvGamepadView")->grab().toImage();
    // The full path is needed for the expected message, and its file name holds the time of the
    // install, so it is read from the folder.
    const std::string installedPath =
        server->GetGamePadFolder() + "/" + Listed(server->GetGamePadFolder()).at(0);

    // Installing did not complain about the picture; the error comes only when the gamepad is
    // selected, so a second answer is queued here.
    boxes.ThenPress(QMessageBox::Ok);
    auto* gamepads = Child<QComboBox>("cbGamepads");
    gamepads->setFocus();
    QTest::keyClick(gamepads, Qt::Key_Down);
    EXPECT_EQ(gamepads->currentText(), "Broken");
    EXPECT_EQ(boxes.Seen(),
              Boxes({ModalBoxes::Information("", "Gamepad installed."),
                     ModalBoxes::Critical("Error selecting gamepad.",
                                          QString::fromStdString(
                                              installedPath +
                                              ": Invalid/corrupted gamepad file. Main image is not "
                                              "480x320!\n"))}));
    // The list shows "Broken", but the current gamepad is still the very same object as before,
    // and the picture drawn has not changed by a pixel.
    EXPECT_EQ(window->GetCurrentGamePad(), builtIn);
    EXPECT_EQ(Child<GamePadView>("gvGamepadView")->grab().toImage(), drawnBefore);
}

} // namespace
