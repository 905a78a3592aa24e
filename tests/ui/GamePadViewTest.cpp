/*
 * Checks how the gamepad view draws captions and zones, follows the mouse and edits bindings,
 * through a real window. The main fixture installs a small test pad and a saved configuration,
 * opens the window and selects that pad. Tests then compare a grab of the view with an image they
 * paint themselves, or sample single pixels where a half-transparent fill is expected. A click on
 * a zone can open a modal box, so its answer has to be queued in boxes before the click. The last
 * fixture applies the same comparison to the built-in pad and also checks that its captions are
 * legible and apart.
 */
#include "GamePadView.h"

#include "ModalBoxes.h"
#include "UiSupport.h"

#include "KeyNames.h"
#include "PixelImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Box = ModalBoxes::Box;
using Boxes = std::vector<Box>;

// The same text stands in padText below, and the two must stay equal or the pad selected in SetUp
// won't match padUuid.
const std::string padUuidText = "0d6f3c1e-2b7a-4c59-8e41-7a2f9b3c5d60";
const Joyvane::UUID padUuid = Joyvane::ParseUUID(padUuidText);

// Zones of the test pad, in button order, with the captions of their default keys.
struct Zone {
    // Holds position and size, while the lines in padText hold two corners: 360,200,420,240 there
    // is {360, 200, 60, 40} here.
    QRect rect;
    bool trackpad;
    QString caption;
};
// The position in this array is the button index used in configuration keys, so it must follow the
// order of the lines in padText. A key list that starts with an empty or unknown name leaves its
// first slot blank, which gives captions with a leading plus such as "+SHIFT" and "+B".
const Zone zones[] = {
    {{10, 10, 50, 50}, false, "A"},       {{100, 10, 50, 50}, false, "+SHIFT"},
    {{200, 10, 50, 50}, false, ""},       {{100, 100, 100, 100}, true, ""},
    {{300, 100, 50, 50}, false, "A+B+C"}, {{360, 200, 60, 40}, false, "+B"},
};

const QByteArray padText = "Tag: GP11\n"
                           "Name: View pad\n"
                           "UUID: 0d6f3c1e-2b7a-4c59-8e41-7a2f9b3c5d60\n"
                           "Image: pad.png\n"
                           "Button: 10,10,60,60;;A\n"
                           "Button: 100,10,150,60;;,SHIFT\n"
                           "Button: 200,10,250,60\n"
                           "Trackpad: 100,100,200,200\n"
                           "Button: 300,100,350,150;;A,B,C\n"
                           "Button: 360,200,420,240;;NOSUCHKEY,B\n";

// Lets Qt do the blending on a single pixel, so the expected colour comes from the same kind of
// painting as the view's. Half-transparent blue over 250 grey leaves red and green at about 125.
QColor Blend(const QColor& under, const QColor& fill) {
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(under);
    QPainter painter(&pixel);
    painter.fillRect(0, 0, 1, 1, fill);
    painter.end();
    return pixel.pixelColor(0, 0);
}

const QColor padColour(250, 250, 250);
// Globals in one source file are initialised from top to bottom, so padColour has to stay above
// the two colours made from it.
const QColor blueZone = Blend(padColour, QColor(0, 0, 255, 128));
const QColor redZone = Blend(padColour, QColor(255, 0, 0, 128));

class GamePadViewTest : public WindowTest {
protected:
    void SetUp() override {
        // Has to come first, because folder and server used below belong to the base fixture.
        WindowTest::SetUp();
        MakePackage(folder.path(), "view.gamepad", padText,
                    {{"pad.png", Png(PadImage(padColour))}});
        ASSERT_TRUE(
            QFile::copy(folder.filePath("view.gamepad"),
                        QString::fromStdString(server->GetGamePadFolder() + "/view.gamepad")));
        // Binds button 0 of the test pad to 65307, which is 0xFF1B and shows as ESCAPE. The other
        // buttons have no entry and fall back to the pad's own keys.
        WriteConfiguration("Edit", padUuidText + ":0:65307,-1,-1\n");
        // The package and the configuration are written before this, so they are already on disk
        // when the window opens.
        OpenWindow();
        auto* gamepads = Child<QComboBox>("cbGamepads");
        gamepads->setFocus();
        // Selects the pad through the combo box, as a user would. The check that follows stops the
        // test if Down landed on a different pad.
        QTest::keyClick(gamepads, Qt::Key_Down);
        ASSERT_EQ(window->GetCurrentGamePad()->GetUUID(), padUuid);
        view = Child<GamePadView>("gvGamepadView");
    }

    // QImage treats images of different formats as unequal, so the grab is brought to RGB32 before
    // it is compared.
    QImage Drawn() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What the view should show without zones: the pad and the given captions on grey boxes.
    QImage WithCaptions(const std::vector<QString>& captions) {
        QImage image = PadImage(padColour);
        QPainter painter(&image);
        // Opaque mode makes drawText fill the background behind the text, which produces the grey
        // boxes.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(214, 214, 214));
        for (std::size_t i = 0; i < captions.size(); ++i) {
            // Font and line breaks come from the view's own layout function, so a comparison with
            // this image tests what is painted and where, not the choice of layout. captions may
            // not be longer than zones, since both share the index.
            const auto layout =
                GamePadView::LayOutCaption(view->font(), zones[i].rect, captions[i]);
            painter.setFont(layout.font);
            painter.drawText(zones[i].rect, Qt::AlignCenter | Qt::TextDontClip, layout.text);
        }
        painter.end();
        return image;
    }

    std::vector<QString> DefaultCaptions() {
        std::vector<QString> captions;
        for (const Zone& zone : zones) {
            captions.push_back(zone.caption);
        }
        return captions;
    }

    // The point lies one pixel inside the top left corner, (11, 11) for button 0. Moving there
    // first proves that the view sees this zone under the mouse before the click is sent.
    void ClickButton(int index) {
        const QPoint point = zones[index].rect.topLeft() + QPoint(1, 1);
        QTest::mouseMove(view, point);
        ASSERT_EQ(view->GetHoverIndex(), index);
        QTest::mouseClick(view, Qt::LeftButton, {}, point);
    }

    // Answers the button dialog by pressing and releasing keys as given.
    void AnswerWithKey(quint32 keysym, Qt::Key qtKey) {
        // The handler runs after this method has returned, so it must capture its values by copy.
        boxes.Then([keysym, qtKey](QWidget* dialog) {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(type, qtKey, Qt::NoModifier, 0, keysym, 0);
                QApplication::sendEvent(dialog, &event);
            }
        });
    }
    void AnswerWithButton(const char* buttonName) {
        // Only the pointer is copied, so buttonName has to outlive the handler; the callers pass
        // string literals.
        boxes.Then([buttonName](QWidget* dialog) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(buttonName), Qt::LeftButton);
        });
    }

    GamePadView* view = nullptr;
};

// Allows a difference of 2 per channel, because blending a half-transparent colour can round
// differently from one painting path to another.
void ExpectNear(const QColor& actual, const QColor& expected, const char* where) {
    EXPECT_NEAR(actual.red(), expected.red(), 2) << where;
    EXPECT_NEAR(actual.green(), expected.green(), 2) << where;
    EXPECT_NEAR(actual.blue(), expected.blue(), 2) << where;
}

TEST_F(GamePadViewTest, CaptionsComeFromTheGamepadsKeys) {
    EXPECT_EQ(Drawn(), WithCaptions(DefaultCaptions()));
    // The box starts out ticked, so a single click hides the captions and the bare picture
    // remains.
    QTest::mouseClick(Child<QCheckBox>("bShowKeys"), Qt::LeftButton);
    EXPECT_EQ(Drawn(), PadImage(padColour).convertToFormat(QImage::Format_RGB32));
}

TEST_F(GamePadViewTest, CaptionsComeFromTheConfigurationWhereItHasAnEntry) {
    SelectConfigurationEntry("Edit");
    ASSERT_NE(window->GetCurrentConfiguration(), nullptr);
    window->GetCurrentConfiguration()->SetValue({padUuid, 2}, {{-1, -1, 0x20}});
    // The expected texts show how pad names are joined: 0x20000017 directly after PAD_A is
    // shortened to LT, whereas 0x20000001 after the letter A keeps its full name PAD_B.
    window->GetCurrentConfiguration()->SetValue({padUuid, 4}, {{0x20000000, 0x20000017, 0x61}});
    window->GetCurrentConfiguration()->SetValue({padUuid, 5}, {{0x20000018, 0x61, 0x20000001}});
    // Another gamepad's binding for the same index changes nothing here.
    window->GetCurrentConfiguration()->SetValue({BuiltInUuid(), 1}, {{0x61, -1, -1}});
    // The values were set directly on the configuration, so the view is told to refresh before its
    // pixels are compared.
    view->Refresh();
    std::vector<QString> captions = DefaultCaptions();
    // This entry comes from the file written in SetUp. Caption 1 keeps its default because the
    // value set for index 1 belongs to another pad.
    captions[0] = "ESCAPE";
    captions[2] = "+SPACE";
    captions[4] = "PAD_A+LT+A";
    captions[5] = "PAD_RT+A+PAD_B";
    EXPECT_EQ(Drawn(), WithCaptions(captions));
}

TEST_F(GamePadViewTest, HoverFillsTheZoneUnderTheMouseOnly) {
    // Captions are hidden so that the sampled pixels show nothing but the picture and the zone
    // fill.
    QTest::mouseClick(Child<QCheckBox>("bShowKeys"), Qt::LeftButton);
    struct {
        QPoint point;
        int hover;
    } moves[] = {
        {{60, 35}, 0},    {{35, 60}, 0},   {{60, 60}, 0},    {{61, 35}, -1},
        {{35, 61}, -1},   {{10, 10}, 0},   {{9, 10}, -1},    {{200, 200}, 3},
        {{201, 200}, -1}, {{320, 120}, 4}, {{479, 319}, -1},
    };
    // The right and bottom edge lines count as hits: zone 0 starts at 10 and is 50 wide, so 60
    // still gives index 0 and 61 gives -1.
    for (const auto& move : moves) {
        QTest::mouseMove(view, move.point);
        EXPECT_EQ(view->GetHoverIndex(), move.hover) << move.point.x() << "," << move.point.y();
    }

    QTest::mouseMove(view, {60, 60});
    QImage drawn = Drawn();
    ExpectNear(drawn.pixelColor(12, 12), blueZone, "inside the hovered zone");
    ExpectNear(drawn.pixelColor(59, 59), blueZone, "last painted pixel");
    ExpectNear(drawn.pixelColor(60, 60), padColour, "the edge line is hit but not painted");
    ExpectNear(drawn.pixelColor(102, 12), padColour, "another zone");

    QTest::mouseMove(view, {150, 150});
    drawn = Drawn();
    ExpectNear(drawn.pixelColor(102, 102), redZone, "hovered trackpad");
    ExpectNear(drawn.pixelColor(12, 12), padColour, "zone left behind");

    // This point lies outside all the zones, so the whole picture must be back to its plain state.
    QTest::mouseMove(view, {470, 310});
    EXPECT_EQ(Drawn(), PadImage(padColour).convertToFormat(QImage::Format_RGB32));

    QTest::mouseMove(view, {12, 12});
    // Sent by hand while the mouse is over zone 0, so the reset to -1 can come only from the leave
    // event and not from a move.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(view->GetHoverIndex(), -1);
    EXPECT_EQ(Drawn(), PadImage(padColour).convertToFormat(QImage::Format_RGB32));
}

TEST_F(GamePadViewTest, ShowTapZonesFillsEveryZoneTrackpadsRed) {
    QTest::mouseClick(Child<QCheckBox>("bShowKeys"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>("bShowTapZones"), Qt::LeftButton);
    const QImage drawn = Drawn();
    for (const Zone& zone : zones) {
        const QPoint corner = zone.rect.topLeft() + QPoint(1, 1);
        ExpectNear(drawn.pixelColor(corner), zone.trackpad ? redZone : blueZone, "zone");
        // QRect::bottomRight() is the last pixel inside, (59, 59) for zone 0. Adding one gives
        // (60, 60), the first pixel past the fill.
        ExpectNear(drawn.pixelColor(zone.rect.bottomRight() + QPoint(1, 1)), padColour, "outside");
    }
    QTest::mouseClick(Child<QCheckBox>("bShowTapZones"), Qt::LeftButton);
    EXPECT_EQ(Drawn(), PadImage(padColour).convertToFormat(QImage::Format_RGB32));
}

// No configuration has been selected here, so the click must lead to the message alone. Comparing
// the full list of boxes also proves that the button dialog did not open.
TEST_F(GamePadViewTest, ClickWithTheDefaultConfigurationOnlyInforms) {
    boxes.ThenPress(QMessageBox::Ok);
    ClickButton(0);
    EXPECT_EQ(boxes.Seen(),
              Boxes({ModalBoxes::Information(
                  "Cannot reconfigure the default configuration",
                  "To configure keys, please create or select a configuration.", false)}));
}

// Nothing is queued in boxes, since the click is expected to pass without opening one.
TEST_F(GamePadViewTest, ClickOutsideTheButtonsOpensNothing) {
    SelectConfigurationEntry("Edit");
    QTest::mouseMove(view, {470, 310});
    QTest::mouseClick(view, Qt::LeftButton, {}, {470, 310});
    EXPECT_TRUE(boxes.Seen().empty());
}

// The three steps build on each other in one configuration: a key press stores a binding for
// button 5, Close must leave that binding alone, and Default removes the entry of button 0 that
// came from the file.
TEST_F(GamePadViewTest, DialogResultsStoreRemoveOrKeepTheBinding) {
    SelectConfigurationEntry("Edit");
    const auto configuration = window->GetCurrentConfiguration();
    ASSERT_NE(configuration, nullptr);
    const Box dialog{"ButtonConfigDialog", QMessageBox::NoIcon, "Button configuration", "", false};
    Joyvane::ConfigurationValue value;

    AnswerWithKey(0x61, Qt::Key_A);
    ClickButton(5);
    ASSERT_TRUE(configuration->GetValue({padUuid, 5}, value));
    EXPECT_EQ(value, Joyvane::ConfigurationValue({0x41, -1, -1}));
    std::vector<QString> captions = DefaultCaptions();
    captions[0] = "ESCAPE";
    captions[5] = "A";
    // The click left the mouse over the zone, whose hover fill would spoil the comparison, so it
    // is moved to an empty spot first.
    QTest::mouseMove(view, {470, 310});
    EXPECT_EQ(Drawn(), WithCaptions(captions)) << "repainted with the new binding";

    AnswerWithButton("bClose");
    ClickButton(5);
    ASSERT_TRUE(configuration->GetValue({padUuid, 5}, value));
    EXPECT_EQ(value, Joyvane::ConfigurationValue({0x41, -1, -1}));

    AnswerWithButton("bDefault");
    ClickButton(0);
    EXPECT_FALSE(configuration->GetValue({padUuid, 0}, value));
    QTest::mouseMove(view, {470, 310});
    // With the entry gone, the caption changes from ESCAPE back to the pad's own key A.
    captions[0] = "A";
    EXPECT_EQ(Drawn(), WithCaptions(captions)) << "falls back to the gamepad's keys";

    EXPECT_EQ(boxes.Seen(), Boxes({dialog, dialog, dialog}));
    EXPECT_EQ(window->GetCurrentConfiguration(), configuration) << "edited, never replaced";
    // The edits live in memory only, so the file must still hold the single line written in SetUp.
    EXPECT_EQ(ReadFile(ConfigurationPath("Edit")), padUuidText + ":0:65307,-1,-1\n")
        << "nothing saved until the user saves";
}

// The built-in gamepad as a new user first sees it, and after "Play with a controller": every
// caption lies inside the view and apart from every other one.
class BuiltInPadView : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        OpenWindow();
    }

    // Works with or without a configuration. It first requires the grab to equal a picture painted
    // from the layouts, and then checks the bounds of those same layouts, so the geometry tested
    // is the geometry on screen.
    void ExpectEveryCaptionReadable() {
        const auto gamePad = window->GetCurrentGamePad();
        ASSERT_EQ(gamePad->GetUUID(), BuiltInUuid());
        ASSERT_TRUE(window->IsShowKeys());
        const auto configuration = window->GetCurrentConfiguration();
        auto* view = Child<GamePadView>("gvGamepadView");
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);

        // What the view should show: the pad's picture and each caption where its zone puts it.
        QImage expected = Joyvane::PixelImage::PixelsOf(*gamePad->GetImage())
                              .convertToFormat(QImage::Format_RGB32);
        QPainter painter(&expected);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(214, 214, 214));
        std::vector<std::pair<QString, QRect>> captions;
        for (int index = 0; index < gamePad->GetNumButtons(); ++index) {
            const Joyvane::GamePadButton& button = gamePad->GetButton(index);
            // Starts from the pad's own keys and lets the configuration overwrite them. The result
            // of GetValue is ignored, which relies on value staying unchanged when there is no
            // entry.
            Joyvane::ConfigurationValue value{button.keys};
            if (configuration) {
                configuration->GetValue({BuiltInUuid(), index}, value);
            }
            const QString caption = GamePadView::CaptionOf(value.keys);
            // Painting an empty caption is skipped, and it takes no part in the overlap check
            // below.
            if (caption.isEmpty()) {
                continue;
            }
            const QRect zone(button.x, button.y, button.width, button.height);
            const auto layout = GamePadView::LayOutCaption(view->font(), zone, caption);
            // QFontInfo reports the font actually used, not the one requested. Text under 8 pixels
            // high counts as unreadable.
            EXPECT_GE(QFontInfo(layout.font).pixelSize(), 8) << caption.toStdString();
            painter.setFont(layout.font);
            painter.drawText(zone, Qt::AlignCenter | Qt::TextDontClip, layout.text);
            captions.emplace_back(caption, layout.bounds);
        }
        // Painting has to be finished before the image is compared.
        painter.end();
        EXPECT_EQ(image, expected);

        for (std::size_t i = 0; i < captions.size(); ++i) {
            const auto& [caption, rect] = captions[i];
            EXPECT_TRUE(QRect(0, 0, 480, 320).contains(rect)) << caption.toStdString();
            // Starting at i + 1 compares each pair once and no caption with itself. intersects()
            // needs a shared pixel, so captions that merely touch are accepted.
            for (std::size_t j = i + 1; j < captions.size(); ++j) {
                EXPECT_FALSE(rect.intersects(captions[j].second))
                    << caption.toStdString() << " runs into " << captions[j].first.toStdString();
            }
        }
    }
};

// The null check makes sure the captions come from the pad's own keys, the state before a
// configuration is chosen.
TEST_F(BuiltInPadView, EveryCaptionIsReadable) {
    ASSERT_EQ(window->GetCurrentConfiguration(), nullptr);
    ExpectEveryCaptionReadable();
}

TEST_F(BuiltInPadView, EveryControllerCaptionIsReadable) {
    // Queued before the click, because pressing the controller button brings up a box that has to
    // be confirmed.
    boxes.ThenPress(QMessageBox::Ok);
    QTest::mouseClick(Child<QPushButton>("pushButtonController"), Qt::LeftButton);
    ASSERT_NE(window->GetCurrentConfiguration(), nullptr);
    // Confirms that the click made this configuration current. Otherwise the check below could
    // pass on the default captions again.
    ASSERT_EQ(window->GetCurrentConfiguration()->GetName(), "Controller");
    ExpectEveryCaptionReadable();
}

} // namespace
