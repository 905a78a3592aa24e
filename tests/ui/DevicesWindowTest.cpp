/*
 * Drives a real DevicesWindow over a live Server and checks both what its widgets show and what
 * the server does after a click. A test opens sessions through TestClient or WebTestClient, or on
 * the server itself, waits in Shows while the event loop lets the window refresh itself, then
 * clicks by object name and reads the result back. The window gets the server as a raw pointer, so
 * a test that replaces the server does so before ShowDevices. Its network addresses come from a
 * lambda over networkAddresses, so a test can change those at any time and see the window follow.
 */
#include "DevicesWindow.h"

#include "UiSupport.h"

#include "TestClient.h"
#include "WebTestClient.h"

#include "Datagrams.h"
#include "NetworkAddresses.h"
#include "Socket.h"
#include "WebCertificate.h"
#include "WebLink.h"
#include "WebListener.h"
#include "WebMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using JoyvaneTest::TestClient;

// The same seed gives the same device again, as when a phone reconnects, and another seed another
// device. Seed 1 is written as 01 repeated, which is the text the blocked list and its file are
// checked for.
Joyvane::DeviceID MakeDeviceID(unsigned char seed) {
    Joyvane::DeviceID deviceID{};
    deviceID.fill(seed);
    return deviceID;
}

// The modules drawn in a QR code's picture of side modules a side, each read at its centre;
// every pixel of a module must have its colour, and the quiet zone must be white.
std::vector<std::vector<bool>> ModulesOf(const QImage& image, std::size_t side) {
    // The quiet zone lies on both sides, hence twice. A side of 25 with a zone of 4, for example,
    // would make 33 cells, and a picture 132 pixels wide would then have a scale of 4.
    const int cells = static_cast<int>(side) + 2 * DevicesWindow::QrQuietZone;
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % cells, 0) << "whole pixels for each module";
    // The expectations above record a failure without leaving the function, so a picture narrower
    // than its cells still gets here. The floor of 1 keeps the scale usable and the loops over
    // each module running.
    const int scale = std::max(1, image.width() / cells);
    std::vector<std::vector<bool>> modules(side, std::vector<bool>(side));
    // Bad pixels are counted and checked once at the end, so a wrong picture gives one failure for
    // each kind instead of one for every pixel.
    int blurred = 0;
    int darkInQuietZone = 0;
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            // The top left pixel stands for its module and every other pixel of the module is
            // compared with it, so smoothing at a module's edge counts as blurred.
            const QRgb colour = image.pixel(x * scale, y * scale);
            for (int py = 0; py < scale; ++py) {
                for (int px = 0; px < scale; ++px) {
                    blurred += image.pixel(x * scale + px, y * scale + py) != colour;
                }
            }
            const bool dark = qGray(colour) < 128;
            // Shifts the cell so that 0, 0 is the code's first module. Anything negative, or at
            // side and beyond, lies in the quiet zone and is never written to modules.
            const int mx = x - DevicesWindow::QrQuietZone;
            const int my = y - DevicesWindow::QrQuietZone;
            if (mx < 0 || my < 0 || mx >= static_cast<int>(side) || my >= static_cast<int>(side)) {
                darkInQuietZone += dark;
            } else {
                // The row comes first, then the column, the same order as in WebLink::QrModules,
                // so the two results can be compared as they are.
                modules[my][mx] = dark;
            }
        }
    }
    EXPECT_EQ(blurred, 0);
    EXPECT_EQ(darkInQuietZone, 0);
    return modules;
}

class DevicesWindowTest : public WindowTest {
protected:
    void ShowDevices() {
        // A second call builds a new window and destroys the old one, so pointers that Part gave
        // before it must not be used afterwards. The lambda reads the member at each call, which
        // lets a test change the network under an open window, and counts the reads.
        devices = std::make_unique<DevicesWindow>(server.get(), [this] {
            ++addressReads;
            return networkAddresses;
        });
        devices->show();
        // Clicks and visibility checks need a window that is really on screen, so this waits for
        // it to be exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(devices.get()));
    }
    // Looks the widget up at each call, so it finds the one in the current window. A name that is
    // not there, or one that belongs to another widget type, gives null and a failure with the
    // name in it.
    template <typename Widget> Widget* Part(const char* objectName) {
        auto* widget = devices->findChild<Widget*>(objectName);
        EXPECT_NE(widget, nullptr) << objectName;
        return widget;
    }
    QTableWidget* Table() { return Part<QTableWidget>("tableWidgetSessions"); }
    QString Cell(int row, int column) {
        // A cell without an item, and row -1 from RowOf, give an empty text. That lets
        // Cell(RowOf(name), 5) stand in a wait that starts before the row exists.
        const QTableWidgetItem* item = Table()->item(row, column);
        return item == nullptr ? QString() : item->text();
    }
    // The row that shows name, or -1.
    int RowOf(const QString& name) {
        // The whole text of the first column must match. Once a controller is added to it, as in
        // "Ann's phone (Joyvane Pad 1)", the bare name no longer finds the row.
        for (int row = 0; row < Table()->rowCount(); ++row) {
            if (Cell(row, 0) == name) {
                return row;
            }
        }
        return -1;
    }
    void ClickRow(const QString& name) {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTableWidgetItem* item = Table()->item(row, 0);
        // visualItemRect is in the coordinates of the viewport, not of the table with its headers,
        // so the click has to go to the viewport to land on the row.
        QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {},
                          Table()->visualItemRect(item).center());
        ASSERT_TRUE(item->isSelected());
    }
    void ClickButton(const char* objectName) {
        auto* button = Part<QPushButton>(objectName);
        // A disabled button ignores the click, and the test would then fail later on a missing
        // effect. Checked here, the failure names the button.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << objectName;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Whether the device is given a session by the server over a control connection.
    bool GetsASession(unsigned char device) {
        // The client is made outside the try block, so a connection that fails is not mistaken for
        // a refused session. Only a runtime_error from OpenSession counts as a refusal.
        TestClient client(server->GetControlPort());
        try {
            client.OpenSession(MakeDeviceID(device));
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    // Waits, with the event loop running, for the window's own refresh to show something.
    static bool Shows(const std::function<bool()>& condition) {
        // Polls the condition for up to 5 s and returns as soon as it holds. It is called many
        // times, so it has to bear repeating.
        return QTest::qWaitFor(condition, 5000);
    }

    // The fixture's server, replaced by one with the web gamepad on webPort (0: any).
    void StartWebServer(int webPort) {
        // Call this before ShowDevices, since a window already open would keep a pointer to the
        // server destroyed here. The new server is built before the old one goes.
        server =
            std::make_unique<Server>("127.0.0.1", 0, userFolder, shareFolder,
                                     std::make_unique<RecordingInjector>(), webPort, pads.Maker());
        server->Start();
    }

    std::unique_ptr<DevicesWindow> devices;
    // What the window's address source gives, as a desktop's network would, and how often it
    // was read.
    std::vector<uint32_t> networkAddresses;
    int addressReads = 0;
};

TEST(DevicesWindowText, AgoText) {
    // Each pair sits at an edge: a time in the future counts as 0, parts of a unit are dropped
    // (1500 ms is 1 s), and the unit changes at exactly 60 s and 3600 s. Hours are the largest
    // unit, so 50 h does not turn into days.
    const std::pair<std::chrono::steady_clock::duration, const char*> cases[] = {
        {-3s, "0 s ago"},   {0s, "0 s ago"},       {1500ms, "1 s ago"}, {59s, "59 s ago"},
        {60s, "1 min ago"}, {3599s, "59 min ago"}, {3600s, "1 h ago"},  {50h, "50 h ago"},
    };
    for (const auto& [elapsed, text] : cases) {
        EXPECT_EQ(DevicesWindow::AgoText(elapsed).toStdString(), text);
    }
}

TEST_F(DevicesWindowTest, TheListFollowsTheSessions) {
    ShowDevices();
    EXPECT_EQ(Table()->rowCount(), 0);
    // With no row there is nothing selected, so neither button has a device to act on.
    EXPECT_FALSE(Part<QPushButton>("pushButtonDisconnect")->isEnabled());
    EXPECT_FALSE(Part<QPushButton>("pushButtonBlock")->isEnabled());

    TestClient ann(server->GetControlPort());
    const uint32_t annSession = ann.OpenSession(MakeDeviceID(1), "Ann's phone");
    TestClient bob(server->GetControlPort());
    bob.OpenSession(MakeDeviceID(2), "Bob's tablet");
    ASSERT_TRUE(Shows([&] { return Table()->rowCount() == 2; })) << "refreshed on its own";
    // The row is looked up by name because the test does not depend on which of the two devices is
    // listed first.
    const int annRow = RowOf("Ann's phone");
    ASSERT_GE(annRow, 0);
    EXPECT_EQ(Cell(annRow, 1), "127.0.0.1");
    EXPECT_EQ(Cell(annRow, 2), "app");
    EXPECT_EQ(Cell(annRow, 3), "None chosen");
    EXPECT_EQ(Cell(annRow, 4), "<Default configuration>");
    EXPECT_EQ(Cell(annRow, 5), "Never");

    // A gamepad, a configuration and a press show at the next refresh.
    server->GetDeviceBySession(annSession)->SetGamePad(server->LoadGamePad(BuiltInUuid()));
    server->StoreConfiguration(std::make_shared<Joyvane::Configuration>("Racing"), "Racing");
    ASSERT_TRUE(SelectConfiguration(server->GetControlPort(), annSession, "Racing"));
    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    // The session number inside the datagram is what ties the press to Ann, as the UDP socket has
    // nothing to do with her control connection.
    const auto press = Joyvane::EncodeButtonEvent({annSession, 8, 1});
    udp.SendTo(press.data(), Joyvane::ButtonEventSize, inet_addr("127.0.0.1"),
               server->GetInputPort());
    // The press comes last, so a refresh that shows it also shows the gamepad and the
    // configuration set before it. Only the ending is checked, as the number of seconds depends on
    // timing.
    ASSERT_TRUE(Shows([&] { return Cell(RowOf("Ann's phone"), 5).endsWith(" s ago"); }));
    EXPECT_EQ(Cell(RowOf("Ann's phone"), 3), "Default Gamepad");
    EXPECT_EQ(Cell(RowOf("Ann's phone"), 4), "Racing");

    // Disconnect ends the selected session and its connection; the other one stays.
    ClickRow("Bob's tablet");
    ClickButton("pushButtonDisconnect");
    EXPECT_TRUE(bob.WaitClosed());
    // Read without a wait in Shows: the row has to be gone by the time the connection has closed,
    // not at some later refresh.
    EXPECT_EQ(Table()->rowCount(), 1);
    EXPECT_EQ(RowOf("Bob's tablet"), -1);
    EXPECT_TRUE(GetsASession(2)) << "disconnecting blocks nothing";
    EXPECT_TRUE(ann.StaysSilent(100ms));

    // The selection stays on its row through refreshes.
    ClickRow("Ann's phone");
    // Carol's row is the sign that a refresh has run since the click. Without it the selection
    // could be checked before anything had a chance to clear it.
    TestClient carol(server->GetControlPort());
    carol.OpenSession(MakeDeviceID(3), "Carol");
    ASSERT_TRUE(Shows([&] { return RowOf("Carol") >= 0; }));
    EXPECT_TRUE(Table()->item(RowOf("Ann's phone"), 0)->isSelected());
}

TEST_F(DevicesWindowTest, BlockAndUnblock) {
    ShowDevices();
    TestClient ann(server->GetControlPort());
    ann.OpenSession(MakeDeviceID(1), "Ann's phone");
    ASSERT_TRUE(Shows([&] { return Table()->rowCount() == 1; }));

    ClickRow("Ann's phone");
    ClickButton("pushButtonBlock");
    // Blocking also ends the session that is running, as Disconnect does. What it adds is checked
    // below: the entry in the list, the refusal of a new session and the line in the file.
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_EQ(Table()->rowCount(), 0);
    auto* blocked = Part<QListWidget>("listWidgetBlocked");
    ASSERT_EQ(blocked->count(), 1);
    EXPECT_EQ(blocked->item(0)->text(), "Ann's phone (01010101010101010101010101010101)");
    // This attempt gives the device ID and no name, so it is the ID that the block holds on to.
    EXPECT_FALSE(GetsASession(1));
    // The file puts the ID first and the name after it, the other way round from the list in the
    // window.
    EXPECT_NE(ReadFile(userFolder + "/BlockedDevices.txt")
                  .find("01010101010101010101010101010101 Ann's phone"),
              std::string::npos);

    EXPECT_FALSE(Part<QPushButton>("pushButtonUnblock")->isEnabled());
    // Unblock stays disabled until an entry is chosen, and ClickButton insists on an enabled
    // button, so the row is selected first.
    blocked->setCurrentRow(0);
    ClickButton("pushButtonUnblock");
    EXPECT_EQ(blocked->count(), 0);
    EXPECT_TRUE(GetsASession(1));
}

TEST_F(DevicesWindowTest, AskingFirstShowsANoticeToAllowOrBlock) {
    TestClient playing(server->GetControlPort());
    const uint32_t playingSession = playing.OpenSession(MakeDeviceID(1), "Playing");
    // A device that has already sent input when asking is turned on goes on playing. The wait
    // below lasts until the server has recorded that input, as otherwise the device could still
    // count as new when the box is ticked.
    server->PostInput(Joyvane::ButtonEvent{playingSession, 8, 0});
    ASSERT_TRUE(Shows([&] {
        std::vector<SessionInfo> rows;
        server->GetSessions(rows);
        return !rows.empty() && rows[0].lastInput.has_value();
    }));
    ShowDevices();
    auto* ask = Part<QCheckBox>("checkBoxAskFirst");
    EXPECT_FALSE(ask->isChecked()) << "off by default";
    // Clicks near the left edge, on the box itself. A check box can be laid out wider than its
    // text, and a click at the centre could then miss it.
    QTest::mouseClick(ask, Qt::LeftButton, {}, QPoint(8, ask->height() / 2));
    ASSERT_TRUE(ask->isChecked());
    EXPECT_TRUE(server->GetDeviceAccess().GetAskFirst());
    // The choice is written to the user folder at the click, not when the window closes.
    EXPECT_EQ(ReadFile(userFolder + "/AskBeforePlaying.txt").find("on\n") != std::string::npos,
              true);
    EXPECT_FALSE(Part<QFrame>("frameNotice")->isVisible()) << "who played goes on playing";

    TestClient newcomer(server->GetControlPort());
    // The newcomer sends no input at all: an open session is enough to bring up the notice.
    newcomer.OpenSession(MakeDeviceID(2), "Newcomer");
    ASSERT_TRUE(Shows([&] { return Part<QFrame>("frameNotice")->isVisible(); }));
    EXPECT_TRUE(Part<QLabel>("labelNotice")->text().contains("\"Newcomer\" (app, 127.0.0.1)"))
        << Part<QLabel>("labelNotice")->text().toStdString();
    ClickButton("pushButtonAllow");
    EXPECT_FALSE(Part<QFrame>("frameNotice")->isVisible());
    EXPECT_TRUE(server->GetDeviceAccess().IsAllowed(MakeDeviceID(2)));

    TestClient stranger(server->GetControlPort());
    stranger.OpenSession(MakeDeviceID(3), "Stranger");
    ASSERT_TRUE(Shows([&] { return Part<QFrame>("frameNotice")->isVisible(); }));
    EXPECT_TRUE(Part<QLabel>("labelNotice")->text().contains("Stranger"));
    ClickButton("pushButtonBlockWaiting");
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_FALSE(Part<QFrame>("frameNotice")->isVisible());
    EXPECT_EQ(Part<QListWidget>("listWidgetBlocked")->count(), 1);
    // Blocking the stranger must not reach the connection of the device allowed before.
    EXPECT_TRUE(newcomer.StaysSilent(100ms));

    // Turned off, a new device plays at once; the window opened again shows the saved state.
    QTest::mouseClick(ask, Qt::LeftButton, {}, QPoint(8, ask->height() / 2));
    EXPECT_FALSE(server->GetDeviceAccess().GetAskFirst());
    TestClient later(server->GetControlPort());
    later.OpenSession(MakeDeviceID(4), "Later");
    ASSERT_TRUE(Shows([&] { return RowOf("Later") >= 0; }));
    EXPECT_FALSE(Part<QFrame>("frameNotice")->isVisible());
    // Set on the server behind the window's back, so the window opened next can only know it by
    // asking the server. The earlier ask pointer belongs to the window that ShowDevices destroys,
    // hence the fresh lookup at the end.
    server->GetDeviceAccess().SetAskFirst(true);
    ShowDevices();
    EXPECT_TRUE(Part<QCheckBox>("checkBoxAskFirst")->isChecked());
}

// Names from an app and a page, sent to fool whoever reads the window: markup, a line break
// that starts a forged notice, and a right-to-left override.
TEST_F(DevicesWindowTest, NamesFromOutsideAreShownAsPlainText) {
    // The web gamepad is needed because the second name comes from a page, while the first comes
    // over a control connection.
    StartWebServer(0);
    server->GetDeviceAccess().SetAskFirst(true);
    ShowDevices();
    auto* notice = Part<QLabel>("labelNotice");
    TestClient app(server->GetControlPort());
    app.OpenSession(MakeDeviceID(1), "<h2>Mum phone</h2><!--");
    ASSERT_TRUE(Shows([&] { return Part<QFrame>("frameNotice")->isVisible(); }));
    // A QLabel left to guess its format would take this name for markup, and the open comment at
    // its end could swallow the rest of the notice, including who is asking.
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->text().startsWith("\"<h2>Mum phone</h2><!--\" (app, 127.0.0.1) wants"))
        << notice->text().toStdString();
    EXPECT_EQ(RowOf("<h2>Mum phone</h2><!--"), 0);
    ClickButton("pushButtonBlockWaiting");
    ASSERT_TRUE(app.WaitClosed());

    JoyvaneTest::WebTestClient page(server->GetWebListener()->GetPort());
    ASSERT_TRUE(page.Upgrade("/ws?k=" + server->GetWebListener()->GetSecret()));
    const std::string forged = "<img src=/etc/passwd>\nPi\u202exel 7 (app) wants to play.";
    ASSERT_TRUE(page.SendMessage(Joyvane::EncodeWebHello({MakeDeviceID(2), {}, "", forged})));
    ASSERT_EQ(page.ReadFrame().payload.at(0), Joyvane::WebReadyType);
    // Cut to 31 bytes, the line break a space, the override gone.
    const QString shown = "<img src=/etc/passwd> Pixel 7 (";
    // The override takes three bytes in UTF-8 and is not among the 31. If it were, the name would
    // end three characters earlier, after "Pixel ".
    ASSERT_TRUE(Shows([&] { return RowOf(shown) >= 0; }));
    // The whole text is compared, so the only "wants to play" in it is the window's own. The
    // forged one fell to the cut.
    EXPECT_EQ(notice->text().toStdString(), "\"" + shown.toStdString() +
                                                "\" (web, 127.0.0.1) wants to play. Its input is "
                                                "ignored until you allow it.");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    auto* blocked = Part<QListWidget>("listWidgetBlocked");
    ASSERT_EQ(blocked->count(), 1);
    EXPECT_EQ(blocked->item(0)->text(),
              "<h2>Mum phone</h2><!-- (01010101010101010101010101010101)");
}

// Pages come and go with each load: the pages that left are listed after the devices here,
// greyed with when they left, never asked about, and gone from the list after a while.
TEST_F(DevicesWindowTest, PagesThatLeftAreListedApartAndThenGo) {
    StartWebServer(0);
    server->GetDeviceAccess().SetAskFirst(true);
    ShowDevices();
    const int port = server->GetWebListener()->GetPort();
    const std::string secret = server->GetWebListener()->GetSecret();
    // Waiting for the ready message means the server has taken the page's hello before the next
    // device connects, which fixes the order of the sessions. The caller holds the page, and with
    // it the connection.
    const auto openPage = [&](unsigned char device, const std::string& name) {
        auto page = std::make_unique<JoyvaneTest::WebTestClient>(port);
        EXPECT_TRUE(page->Upgrade("/ws?k=" + secret));
        EXPECT_TRUE(
            page->SendMessage(Joyvane::EncodeWebHello({MakeDeviceID(device), {}, "", name})));
        EXPECT_EQ(page->ReadFrame().payload.at(0), Joyvane::WebReadyType);
        return page;
    };
    // The page that will leave is opened first, so finding it last in the table later shows that
    // the window moved it there and did not just keep the order of arrival.
    auto gone = openPage(1, "Gone phone");
    TestClient app(server->GetControlPort());
    app.OpenSession(MakeDeviceID(2), "App phone");
    auto here = openPage(3, "Here phone");
    // A page that stays silent for 2 s is taken for gone: this one beats while the test waits.
    auto lastBeat = std::chrono::steady_clock::now();
    // The beat is sent from inside the condition because the test does nothing else while Shows
    // polls. One every 200 ms leaves a wide margin to the 2 s limit.
    const auto showsWhileHere = [&](const std::function<bool()>& condition) {
        return Shows([&] {
            if (std::chrono::steady_clock::now() - lastBeat > 200ms) {
                lastBeat = std::chrono::steady_clock::now();
                EXPECT_TRUE(here->SendMessage(Joyvane::EncodeWebHeartbeat()));
            }
            return condition();
        });
    };
    ASSERT_TRUE(showsWhileHere([&] { return Table()->rowCount() == 3; }));
    gone.reset();

    // Row 2 showing the departure means that both devices still here are above it. Only the start
    // is compared, as the time that follows depends on the moment.
    ASSERT_TRUE(showsWhileHere([&] { return Cell(2, 2).startsWith("web, left "); }));
    EXPECT_EQ(Cell(0, 0), "App phone");
    EXPECT_EQ(Cell(1, 0), "Here phone");
    EXPECT_EQ(Cell(1, 2), "web");
    EXPECT_EQ(Cell(2, 0), "Gone phone");
    const QColor grey = Table()->palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(Table()->item(2, 0)->foreground().color(), grey);
    EXPECT_NE(Table()->item(1, 0)->foreground().color(), grey);
    // The notice asks about a device that is here, never about the page that left.
    ASSERT_TRUE(Part<QFrame>("frameNotice")->isVisible());
    EXPECT_TRUE(Part<QLabel>("labelNotice")->text().startsWith("\"App phone\""));
    ClickButton("pushButtonAllow");
    // The notice asks about one device at a time: once App phone is allowed, it moves on to the
    // next one waiting.
    ASSERT_TRUE(showsWhileHere(
        [&] { return Part<QLabel>("labelNotice")->text().startsWith("\"Here phone\""); }));
    ClickButton("pushButtonAllow");
    // Gone phone was never allowed or blocked, yet nothing is left to ask about.
    EXPECT_FALSE(Part<QFrame>("frameNotice")->isVisible());

    // The page that left goes from the list LeftListed after it left; the others stay (the
    // page here leaves at least 2 s after it, when its beats stop).
    std::vector<SessionInfo> rows;
    // The server lists sessions in their order of opening here, with the departed page still
    // first. It is ListedRows that puts it last.
    server->GetSessions(rows);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].name, "Gone phone");
    ASSERT_TRUE(rows[0].timeLeft);
    // ListedRows takes the current time as an argument, so the test can look ahead from the moment
    // of leaving and need not wait for LeftListed to pass.
    const auto namesAt = [&](std::chrono::steady_clock::duration afterLeaving) {
        std::vector<std::string> names;
        for (const SessionInfo& row :
             DevicesWindow::ListedRows(rows, *rows[0].timeLeft + afterLeaving)) {
            names.push_back(row.name);
        }
        return names;
    };
    // One second before the limit the page is still listed and one second after it is not.
    EXPECT_EQ(namesAt(DevicesWindow::LeftListed - 1s),
              (std::vector<std::string>{"App phone", "Here phone", "Gone phone"}));
    EXPECT_EQ(namesAt(DevicesWindow::LeftListed + 1s),
              (std::vector<std::string>{"App phone", "Here phone"}));
}

// A DS2Key console has nothing but its address to be known by, and its row says so.
TEST_F(DevicesWindowTest, ADS2KeyRowSaysItIsKnownOnlyByItsAddress) {
    // Input alone makes this row, with no session opened for it. The address is a number with its
    // highest byte first: 0x0A000005 is 10.0.0.5.
    server->RecordDS2KeyInput(0x0A000005);
    TestClient app(server->GetControlPort());
    app.OpenSession(MakeDeviceID(1), "App phone");
    ShowDevices();
    ASSERT_TRUE(Shows([&] { return Table()->rowCount() == 2; }));
    const int console = RowOf("DS2Key");
    const int phone = RowOf("App phone");
    ASSERT_GE(console, 0);
    ASSERT_GE(phone, 0);
    EXPECT_EQ(Cell(console, 1), "10.0.0.5");
    // The tooltip is set on every cell, so it appears wherever the pointer rests on the row, and
    // the app's row must have none.
    for (int column = 0; column < Table()->columnCount(); ++column) {
        EXPECT_EQ(Table()->item(console, column)->toolTip(),
                  "DS2Key consoles are known only by their address: whoever sends from this "
                  "address plays as this console.")
            << column;
        EXPECT_TRUE(Table()->item(phone, column)->toolTip().isEmpty()) << column;
    }
}

TEST_F(DevicesWindowTest, AddressesAndFileMessages) {
    // A server whose blocked list was damaged before it started.
    const std::string otherUser = folder.filePath("other").toStdString();
    // The folder has to exist before the damaged file can be written into it.
    QDir(folder.path()).mkpath("other");
    WriteFile(otherUser + "/BlockedDevices.txt", "not a device\n");
    // Start is not called: what this test reads has to be there once the server is built. No web
    // port is given either, which is why the phone section must be hidden at the end.
    server = std::make_unique<Server>("127.0.0.1", 0, otherUser, shareFolder,
                                      std::make_unique<RecordingInjector>());
    ShowDevices();
    auto* messages = Part<QLabel>("labelMessages");
    EXPECT_TRUE(messages->isVisible());
    EXPECT_TRUE(messages->text().contains(QString::fromStdString(
        otherUser + "/BlockedDevices.txt is damaged at line 1. It was renamed to " + otherUser +
        "/BlockedDevices.txt.damaged")))
        << messages->text().toStdString();

    const QString addresses = Part<QLabel>("labelAddresses")->text();
    EXPECT_TRUE(addresses.contains(QString("TCP port %1 and UDP port %2")
                                       .arg(server->GetControlPort())
                                       .arg(server->GetInputPort())))
        << addresses.toStdString();
    // The test leaves networkAddresses empty, so the window has only loopback to name.
    EXPECT_TRUE(addresses.startsWith("This desktop has no network address but 127.0.0.1 (this "
                                     "computer only)"))
        << addresses.toStdString();
    EXPECT_FALSE(Part<QWidget>("groupBoxPhone")->isVisible()) << "a server without the web gamepad";
}

TEST_F(DevicesWindowTest, ThePhoneSectionShowsTheLinkAndFollowsThePlayers) {
    StartWebServer(0);
    WebListener* web = server->GetWebListener();
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();
    // 192.168.1.20 and 10.0.0.5, then this computer's own.
    networkAddresses = {0xC0A80114, 0x0A000005};
    const std::vector<uint32_t> addresses = {0xC0A80114, 0x0A000005, 0x7F000001};
    ShowDevices();
    EXPECT_TRUE(Part<QWidget>("groupBoxPhone")->isVisible());
    EXPECT_FALSE(Part<QLabel>("labelWebOff")->isVisible());
    auto* choice = Part<QComboBox>("comboBoxWebAddress");
    auto* code = Part<QLabel>("labelQrCode");
    // The address of each, and the QR code of the chosen one.
    const auto expectLink = [&](const std::string& secret, int chosen) {
        ASSERT_EQ(choice->count(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(choice->itemText(i).toStdString(),
                      WebLink::PageAddress(addresses[i], web->GetPort(), secret));
        }
        ASSERT_EQ(choice->currentIndex(), chosen);
        const std::string address = choice->currentText().toStdString();
        // The expected modules are made from the text the box shows, so the picture is held to the
        // address the user can read beside it.
        const std::vector<std::vector<bool>> expected = WebLink::QrModules(address);
        EXPECT_TRUE(code->isVisible());
        EXPECT_EQ(ModulesOf(code->pixmap().toImage(), expected.size()), expected) << address;
    };
    const std::string first = web->GetSecret();
    expectLink(first, 0);
    QTest::keyClick(choice, Qt::Key_Down);
    expectLink(first, 1);

    auto* players = Part<QLabel>("labelWebPlayers");
    EXPECT_EQ(players->text(), "Web players connected: 0");
    JoyvaneTest::WebTestClient page(web->GetPort());
    ASSERT_TRUE(page.Upgrade("/ws?k=" + first));
    ASSERT_TRUE(
        page.SendMessage(Joyvane::EncodeWebHello({MakeDeviceID(7), {}, "", "Dana's phone"})));
    const JoyvaneTest::WebTestClient::Frame ready = page.ReadFrame();
    ASSERT_FALSE(ready.payload.empty());
    EXPECT_EQ(ready.payload[0], Joyvane::WebReadyType);
    ASSERT_TRUE(Shows([&] { return players->text() == "Web players connected: 1"; }));
    EXPECT_EQ(Cell(RowOf("Dana's phone"), 2), "web");

    // A new link is asked for first: declined, nothing changes.
    const ModalBoxes::Box question = ModalBoxes::Question(
        "New link", "Make a new link? Pages opened with the old link stop working.");
    // The answer is set up before the click, because a modal box holds up the click until somebody
    // answers it.
    boxes.ThenPress(QMessageBox::No);
    ClickButton("pushButtonNewLink");
    EXPECT_EQ(web->GetSecret(), first);
    expectLink(first, 1);
    EXPECT_EQ(players->text(), "Web players connected: 1");

    // Accepted, it closes the page and shows the new addresses, still of the chosen one.
    boxes.ThenPress(QMessageBox::Yes);
    ClickButton("pushButtonNewLink");
    // Two identical questions, one for each click, and no other box in between.
    EXPECT_EQ(boxes.Seen(), std::vector<ModalBoxes::Box>({question, question}));
    const std::string second = web->GetSecret();
    EXPECT_NE(second, first);
    // The secret is part of each link, so all three texts have changed. That index 1 is still
    // chosen shows the choice is kept by address and not by text.
    expectLink(second, 1);
    EXPECT_EQ(players->text(), "Web players connected: 0");
    EXPECT_EQ(page.ReadCloseCode(), 4003);

    // This computer's own address has no code to scan: it says why.
    auto* note = Part<QLabel>("labelWebAddressNote");
    EXPECT_FALSE(note->isVisible());
    QTest::keyClick(choice, Qt::Key_Down);
    ASSERT_EQ(choice->currentIndex(), 2);
    EXPECT_FALSE(code->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith("This computer only:")) << note->text().toStdString();
}

// The addresses follow the desktop's network while the window is shown and whenever it is
// shown again: a laptop whose network comes up after the server started gets its QR code.
TEST_F(DevicesWindowTest, TheAddressesFollowTheNetwork) {
    StartWebServer(0);
    WebListener* web = server->GetWebListener();
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();
    ShowDevices();
    auto* choice = Part<QComboBox>("comboBoxWebAddress");
    auto* code = Part<QLabel>("labelQrCode");
    auto* note = Part<QLabel>("labelWebAddressNote");
    auto* label = Part<QLabel>("labelAddresses");
    const auto link = [&](uint32_t address) {
        return QString::fromStdString(
            WebLink::PageAddress(address, web->GetPort(), web->GetSecret()));
    };
    // No network yet: this computer's own link, no code, and the reason.
    ASSERT_EQ(choice->count(), 1);
    EXPECT_EQ(choice->itemText(0), link(0x7F000001));
    EXPECT_TRUE(choice->isEnabled());
    EXPECT_FALSE(code->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith("No network address besides loopback"))
        << note->text().toStdString();

    // Each change starts from the list the one before it left, so their order matters. The network
    // field is the whole new list, not what is added, and choose is an index into the old one.
    struct Change {
        const char* what;
        std::vector<uint32_t> network;
        // The address chosen before the change, and the one chosen after it.
        int choose;
        uint32_t chosenAfter;
    };
    const Change changes[] = {
        {"the network comes up", {0xC0A80114}, 0, 0xC0A80114},
        {"a second one, the first stays chosen", {0x0A000005, 0xC0A80114}, 0, 0xC0A80114},
        {"the chosen one goes", {0x0A000005}, 1, 0x0A000005},
        {"the network goes down while this computer's is chosen", {}, 1, 0x7F000001},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        choice->setCurrentIndex(change.choose);
        networkAddresses = change.network;
        // One more for loopback. The counts run 1, 2, 3, 2, 1, so every change alters the count
        // and waiting for it is enough to know that the window has read the new list.
        const int expectedCount = static_cast<int>(change.network.size()) + 1;
        ASSERT_TRUE(Shows([&] { return choice->count() == expectedCount; }));
        for (int i = 0; i < expectedCount - 1; ++i) {
            EXPECT_EQ(choice->itemText(i), link(change.network[i]));
            EXPECT_TRUE(label->text().contains(QString::fromStdString(IPv4Text(change.network[i]))))
                << label->text().toStdString();
        }
        EXPECT_EQ(choice->itemText(expectedCount - 1), link(0x7F000001));
        EXPECT_EQ(choice->currentText(), link(change.chosenAfter));
        const bool loopback = change.chosenAfter == 0x7F000001;
        // The code and the note take turns: loopback shows the reason, any other address its code.
        EXPECT_EQ(code->isVisible(), !loopback);
        EXPECT_EQ(note->isVisible(), loopback);
        if (!loopback) {
            const std::vector<std::vector<bool>> expected =
                WebLink::QrModules(link(change.chosenAfter).toStdString());
            EXPECT_EQ(ModulesOf(code->pixmap().toImage(), expected.size()), expected);
        }
    }

    // Shown again, it reads at once, without waiting for its next refresh.
    devices->hide();
    // There is no wait in Shows between this count and the comparison, so the one extra read has
    // to come from show itself and not from a refresh.
    const int readsWhenHidden = addressReads;
    networkAddresses = {0xC0A80114};
    devices->show();
    EXPECT_EQ(addressReads, readsWhenHidden + 1);
    EXPECT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0), link(0xC0A80114));
    EXPECT_TRUE(code->isVisible());
}

// The secure link: the https addresses on the same port, their code, and the fingerprint of the
// very certificate a phone is given.
TEST_F(DevicesWindowTest, TheSecureLinkShowsItsAddressesAndTheFingerprintAPhoneIsShown) {
    StartWebServer(0);
    WebListener* web = server->GetWebListener();
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();
    networkAddresses = {0xC0A80114, 0x0A000005};
    ShowDevices();
    // The network's addresses, then this computer's own.
    const std::vector<uint32_t> addresses = {0xC0A80114, 0x0A000005, INADDR_LOOPBACK};
    // INADDR_LOOPBACK is the same 0x7F000001 as in the other tests, in host byte order like the
    // two before it.
    auto* choice = Part<QComboBox>("comboBoxWebAddress");
    auto* code = Part<QLabel>("labelQrCode");
    auto* secure = Part<QCheckBox>("checkBoxSecureLink");
    auto* fingerprint = Part<QLabel>("labelFingerprint");
    EXPECT_EQ(secure->text(), "Secure link (motion, screen stays on)");
    EXPECT_FALSE(secure->isChecked()) << "the plain link comes first";
    EXPECT_FALSE(fingerprint->isVisible());
    const std::string secret = web->GetSecret();
    // Each pass clicks the same box, so the first turns the secure link on and the second turns it
    // off again. This checks that the plain links and their code come back.
    for (const bool chosen : {true, false}) {
        QTest::mouseClick(secure, Qt::LeftButton, {}, QPoint(4, secure->height() / 2));
        ASSERT_EQ(secure->isChecked(), chosen);
        ASSERT_EQ(choice->count(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(choice->itemText(i).toStdString(),
                      WebLink::PageAddress(addresses[i], web->GetPort(), secret, chosen));
        }
        EXPECT_EQ(choice->itemText(0).startsWith("https://"), chosen);
        const std::vector<std::vector<bool>> expected =
            WebLink::QrModules(choice->currentText().toStdString());
        EXPECT_EQ(ModulesOf(code->pixmap().toImage(), expected.size()), expected);
        EXPECT_EQ(fingerprint->isVisible(), chosen);
    }
    // The loop ended with the box off. It is turned on once more so that the fingerprint is on
    // show for the comparison below.
    QTest::mouseClick(secure, Qt::LeftButton, {}, QPoint(4, secure->height() / 2));
    // The client connects to the same port the plain link uses and starts TLS there, so the
    // fingerprint compared is that of the certificate really handed out.
    TestClient phone(web->GetPort());
    ASSERT_TRUE(phone.StartTls(server->GetUserFolder() + "/" + WebCertificate::AuthorityName));
    const std::string given = phone.GetPeerFingerprint();
    // SHA-256 gives 32 bytes: 64 hex digits and 31 separators make 95 characters. The window shows
    // the first 8 bytes, 16 digits and 7 separators, which are the 23 characters taken below.
    ASSERT_EQ(given.size(), 95u) << given;
    EXPECT_EQ(fingerprint->text().toStdString(),
              "Certificate fingerprint (SHA-256):\n" + given.substr(0, 23) + " …");
}

TEST_F(DevicesWindowTest, ThePhoneSectionSaysWhyTheWebGamepadIsOff) {
    // This socket listens on a port the system picked and holds it for the whole test, so the web
    // gamepad cannot open the same one.
    Socket taken;
    taken.Bind("127.0.0.1", 0, false);
    taken.Listen(1);
    StartWebServer(taken.GetLocalPort());
    ShowDevices();
    // The section stays visible, unlike for a server without a web gamepad, because it has a
    // reason to show. Only the part with the link is hidden.
    EXPECT_TRUE(Part<QWidget>("groupBoxPhone")->isVisible());
    EXPECT_FALSE(Part<QWidget>("widgetWebLink")->isVisible());
    auto* off = Part<QLabel>("labelWebOff");
    EXPECT_TRUE(off->isVisible());
    EXPECT_TRUE(off->text().startsWith(QString("The web gamepad is off: TCP port %1 could not be "
                                               "opened")
                                           .arg(taken.GetLocalPort())))
        << off->text().toStdString();
}

// A player who pressed a controller output is shown with the controller a game sees.
TEST_F(DevicesWindowTest, APlayersRowNamesTheirController) {
    auto pad = std::make_shared<Joyvane::Configuration>("Pad");
    // Ties button 8 of the built-in gamepad to a controller output, so the presses of 8 sent below
    // ask for a controller and not for a key.
    pad->SetValue({BuiltInUuid(), 8}, {{Joyvane::PadKey(Joyvane::PadOutput::A), -1, -1}});
    server->StoreConfiguration(pad, "Pad");
    ShowDevices();
    TestClient ann(server->GetControlPort());
    const uint32_t annSession = ann.OpenSession(MakeDeviceID(1), "Ann's phone");
    server->GetDeviceBySession(annSession)->SetGamePad(server->LoadGamePad(BuiltInUuid()));
    ASSERT_TRUE(SelectConfiguration(server->GetControlPort(), annSession, "Pad"));
    // Before any press the row carries the bare name. The controller joins it only after the
    // datagram below.
    ASSERT_TRUE(Shows([&] { return RowOf("Ann's phone") >= 0; }));

    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    const auto press = Joyvane::EncodeButtonEvent({annSession, 8, 1});
    udp.SendTo(press.data(), Joyvane::ButtonEventSize, inet_addr("127.0.0.1"),
               server->GetInputPort());
    EXPECT_TRUE(Shows([&] { return RowOf("Ann's phone (Joyvane Pad 1)") >= 0; }));
    EXPECT_EQ(Table()->rowCount(), 1);

    // Players beyond the controllers play keys, and their rows say why. Each from an address of
    // its own, as a few sessions fill an address's share, and presses from it.
    for (unsigned char player = 2; player <= PadBank::MaxControllers + 1; ++player) {
        const std::string address = "127.0.1." + std::to_string(player);
        // The session is opened on the server directly, since this way the address can be given.
        // inet_addr returns network byte order and the server takes host order, hence ntohl.
        const uint32_t session = server->OpenSession(
            MakeDeviceID(player), "Player " + std::to_string(player), Joyvane::DeviceKind::App,
            ntohl(inet_addr(address.c_str())), nullptr);
        server->GetDeviceBySession(session)->SetGamePad(server->LoadGamePad(BuiltInUuid()));
        server->GetDeviceBySession(session)->SetConfiguration(server->LoadConfiguration("Pad"));
        Socket playerUdp;
        // Bound to the player's own address, so that the press arrives from the address its
        // session was opened with.
        playerUdp.Bind(address, 0, true);
        const auto playerPress = Joyvane::EncodeButtonEvent({session, 8, 1});
        playerUdp.SendTo(playerPress.data(), Joyvane::ButtonEventSize, inet_addr("127.0.0.1"),
                         server->GetInputPort());
    }
    // The presses go out in the order of the players, and the controllers are expected in that
    // same order: Player 16 has number 16 and Player 17 is left with keys.
    EXPECT_TRUE(Shows([&] { return RowOf("Player 16 (Joyvane Pad 16)") >= 0; }));
    EXPECT_TRUE(Shows([&] { return RowOf("Player 17 (keys: all 16 controllers in use)") >= 0; }));
}

} // namespace
