/*
 * Shows the server's devices, the blocked ones, the desktop's addresses and the link for a phone's
 * browser, and lets the user act on them. The window polls: while it is visible a timer runs
 * Refresh, which copies the server's state into members such as sessions, waiting and blocked and
 * then into the widgets. The button handlers act on those copies, hand the change to the server or
 * its device access, and mostly end in Refresh so that the result shows at once. The web link is
 * rebuilt only when the addresses, the secret or the choice of a secure link change.
 */
#include "DevicesWindow.h"

#include "PlainMessage.h"

#include "NetworkAddresses.h"
#include "Server.h"
#include "WebLink.h"
#include "WebListener.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

// App leaves the switch by break, so it shares the final return with values that have no case of
// their own.
QString KindText(Joyvane::DeviceKind kind) {
    switch (kind) {
    case Joyvane::DeviceKind::Web:
        return QStringLiteral("web");
    case Joyvane::DeviceKind::DS2Key:
        return QStringLiteral("DS2Key");
    case Joyvane::DeviceKind::App:
        break;
    }
    return QStringLiteral("app");
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* objectName, const QString& text = QString()) {
    auto* widget = new Widget(parent);
    widget->setObjectName(objectName);
    // Names from outside must never be read as markup.
    if constexpr (std::is_base_of_v<QLabel, Widget>) {
        widget->setTextFormat(Qt::PlainText);
    }
    // Widget types without setText, such as QGroupBox or QTableWidget, skip this step, so a text
    // passed for one of them is dropped; group boxes get theirs through setTitle.
    if constexpr (requires { widget->setText(text); }) {
        widget->setText(text);
    }
    return widget;
}

// Wrapped text that the user may want to copy.
QLabel* MakeSelectableLabel(QWidget* parent, const char* objectName) {
    auto* label = Make<QLabel>(parent, objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A problem to read, and perhaps to copy into a report.
QLabel* MakeProblemLabel(QWidget* parent, const char* objectName) {
    auto* label = MakeSelectableLabel(parent, objectName);
    label->setStyleSheet("color: #a00000;");
    return label;
}

// Tells whether two snapshots describe the same row. The session ID alone is not enough because it
// can be 0, so the device key has to match as well.
bool SameRow(const SessionInfo& a, const SessionInfo& b) {
    return a.sessionID == b.sessionID && DeviceAccess::KeyOf(a) == DeviceAccess::KeyOf(b);
}

// The QR code of text, each module a square of whole device pixels so that it stays sharp,
// with the quiet zone around it.
QPixmap QrPixmap(const std::string& text, qreal pixelRatio) {
    const std::vector<std::vector<bool>> modules = WebLink::QrModules(text);
    const int side = static_cast<int>(modules.size());
    // Rounded to whole device pixels, and at least 1 so that the image never shrinks to nothing.
    // If QrModulePixels were 3 and pixelRatio 1.25, 3.75 would round to 4.
    const int scale =
        std::max(1, static_cast<int>(std::lround(DevicesWindow::QrModulePixels * pixelRatio)));
    // The quiet zone is counted in modules and lies on both sides, so a code of 25 modules with a
    // zone of 4 would be 33 modules wide.
    const int size = (side + 2 * DevicesWindow::QrQuietZone) * scale;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (!modules[y][x]) {
                continue;
            }
            const int left = (x + DevicesWindow::QrQuietZone) * scale;
            const int top = (y + DevicesWindow::QrQuietZone) * scale;
            for (int row = top; row < top + scale; ++row) {
                // Format_RGB32 keeps each pixel in 32 bits, which is what allows a scan line to be
                // filled as an array of QRgb.
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                std::fill(line + left, line + left + scale, qRgb(0, 0, 0));
            }
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Uses the rounded scale rather than pixelRatio, so that a module is exactly QrModulePixels
    // wide in logical pixels: 4 device pixels at a ratio of 4/3 are 3 logical ones.
    pixmap.setDevicePixelRatio(static_cast<qreal>(scale) / DevicesWindow::QrModulePixels);
    return pixmap;
}

// The notice and the rows of the devices it may ask about.
const QColor NoticeColour(0xff, 0xf4, 0xc2);

// The order is also that of the header labels in BuildSessionSection and of the cells in
// RefreshSessions; a new column has to go into all three at the same place, before ColumnCount.
enum Column {
    NameColumn,
    AddressColumn,
    KindColumn,
    GamePadColumn,
    ConfigurationColumn,
    LastInputColumn,
    ColumnCount
};

} // namespace

// The server must not be null: its device access is taken before the body runs. An empty
// addressSource is replaced by LocalIPv4Addresses. Qt::Window keeps this a window of its own even
// when it has a parent.
DevicesWindow::DevicesWindow(Server* server, AddressSource addressSource, QWidget* parent)
    : QWidget(parent, Qt::Window), server(server), access(server->GetDeviceAccess()),
      addressSource(addressSource ? std::move(addressSource) : LocalIPv4Addresses) {
    setObjectName("DevicesWindow");
    setWindowTitle(tr("Devices - Joyvane Server"));
    resize(800, 820);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildSessionSection(), 3);
    layout->addWidget(BuildBlockedSection(), 1);
    layout->addWidget(BuildAddressSection());
    layout->addWidget(BuildPhoneSection());
    labelMessages = MakeProblemLabel(this, "labelMessages");
    layout->addWidget(labelMessages);

    // Only the interval is set here; showEvent starts the timer.
    refreshTimer.setInterval(RefreshInterval);
    connect(&refreshTimer, &QTimer::timeout, this, &DevicesWindow::Refresh);
    // Has to come after all sections and labelMessages are built, because it writes to the widgets
    // of each.
    Refresh();
}

QGroupBox* DevicesWindow::BuildSessionSection() {
    auto* box = Make<QGroupBox>(this, "groupBoxSessions");
    box->setTitle(tr("Connected devices"));
    auto* layout = new QVBoxLayout(box);

    tableWidgetSessions = Make<QTableWidget>(box, "tableWidgetSessions");
    tableWidgetSessions->setColumnCount(ColumnCount);
    tableWidgetSessions->setHorizontalHeaderLabels({tr("Name"), tr("Address"), tr("Kind"),
                                                    tr("Gamepad"), tr("Configuration"),
                                                    tr("Last input")});
    tableWidgetSessions->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidgetSessions->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidgetSessions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidgetSessions->verticalHeader()->hide();
    tableWidgetSessions->setWordWrap(false);
    tableWidgetSessions->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tableWidgetSessions->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tableWidgetSessions);

    auto* buttons = new QHBoxLayout;
    pushButtonDisconnect = Make<QPushButton>(box, "pushButtonDisconnect", tr("Disconnect"));
    pushButtonBlock = Make<QPushButton>(box, "pushButtonBlock", tr("Block"));
    checkBoxAskFirst =
        Make<QCheckBox>(box, "checkBoxAskFirst", tr("Ask before a new device plays"));
    // Set before the toggled signal is connected below. Otherwise a stored "on" would call
    // SetAskFirst, whose Refresh would reach for widgets that do not exist yet.
    checkBoxAskFirst->setChecked(access.GetAskFirst());
    buttons->addWidget(pushButtonDisconnect);
    buttons->addWidget(pushButtonBlock);
    buttons->addStretch();
    buttons->addWidget(checkBoxAskFirst);
    layout->addLayout(buttons);

    // The notice for a device waiting to be allowed: part of the window, so nothing else waits.
    frameNotice = Make<QFrame>(box, "frameNotice");
    frameNotice->setFrameShape(QFrame::StyledPanel);
    // The selector limits the background to the frame itself; without it the label and buttons
    // inside would take the style too. It matches by object name, so the two must stay equal.
    frameNotice->setStyleSheet(
        QStringLiteral("#frameNotice { background: %1; }").arg(NoticeColour.name()));
    auto* notice = new QHBoxLayout(frameNotice);
    labelNotice = Make<QLabel>(frameNotice, "labelNotice");
    labelNotice->setWordWrap(true);
    pushButtonAllow = Make<QPushButton>(frameNotice, "pushButtonAllow", tr("Allow"));
    pushButtonBlockWaiting = Make<QPushButton>(frameNotice, "pushButtonBlockWaiting", tr("Block"));
    notice->addWidget(labelNotice, 1);
    notice->addWidget(pushButtonAllow);
    notice->addWidget(pushButtonBlockWaiting);
    frameNotice->hide();
    layout->addWidget(frameNotice);

    // Disconnecting needs a session, so a row whose session ID is 0 can only be blocked, which
    // works by device key. RefreshSessions blocks this signal and applies the same rule itself at
    // its end.
    connect(tableWidgetSessions, &QTableWidget::itemSelectionChanged, this, [this] {
        const SessionInfo* selected = SelectedSession();
        pushButtonDisconnect->setEnabled(selected != nullptr && selected->sessionID != 0);
        pushButtonBlock->setEnabled(selected != nullptr);
    });
    connect(pushButtonDisconnect, &QPushButton::clicked, this, &DevicesWindow::DisconnectSelected);
    connect(pushButtonBlock, &QPushButton::clicked, this, &DevicesWindow::BlockSelected);
    connect(checkBoxAskFirst, &QCheckBox::toggled, this, &DevicesWindow::SetAskFirst);
    connect(pushButtonAllow, &QPushButton::clicked, this, &DevicesWindow::AllowWaiting);
    connect(pushButtonBlockWaiting, &QPushButton::clicked, this, &DevicesWindow::BlockWaiting);
    return box;
}

QGroupBox* DevicesWindow::BuildBlockedSection() {
    auto* box = Make<QGroupBox>(this, "groupBoxBlocked");
    box->setTitle(tr("Blocked devices"));
    auto* layout = new QHBoxLayout(box);
    listWidgetBlocked = Make<QListWidget>(box, "listWidgetBlocked");
    pushButtonUnblock = Make<QPushButton>(box, "pushButtonUnblock", tr("Unblock"));
    layout->addWidget(listWidgetBlocked, 1);
    layout->addWidget(pushButtonUnblock, 0, Qt::AlignTop);
    // Covers the user's own selection; RefreshBlocked sets the button again after it has rebuilt
    // the list.
    connect(listWidgetBlocked, &QListWidget::itemSelectionChanged, this,
            [this] { pushButtonUnblock->setEnabled(listWidgetBlocked->currentRow() >= 0); });
    connect(pushButtonUnblock, &QPushButton::clicked, this, &DevicesWindow::UnblockSelected);
    return box;
}

QGroupBox* DevicesWindow::BuildAddressSection() {
    auto* box = Make<QGroupBox>(this, "groupBoxAddresses");
    box->setTitle(tr("This desktop"));
    auto* layout = new QVBoxLayout(box);
    labelAddresses = MakeSelectableLabel(box, "labelAddresses");
    layout->addWidget(labelAddresses);
    return box;
}

// Builds two alternatives, a text that says why the web gamepad is off and the widget with the
// link, of which RefreshLink shows one. The connections come last, when the widgets their handlers
// use exist.
QGroupBox* DevicesWindow::BuildPhoneSection() {
    groupBoxPhone = Make<QGroupBox>(this, "groupBoxPhone");
    groupBoxPhone->setTitle(tr("Play from a phone's browser"));
    auto* layout = new QVBoxLayout(groupBoxPhone);
    labelWebOff = MakeSelectableLabel(groupBoxPhone, "labelWebOff");
    layout->addWidget(labelWebOff);

    widgetWebLink = Make<QWidget>(groupBoxPhone, "widgetWebLink");
    auto* link = new QVBoxLayout(widgetWebLink);
    link->setContentsMargins(0, 0, 0, 0);
    auto* intro = Make<QLabel>(widgetWebLink, "labelWebIntro",
                               tr("On a phone or tablet on the same network, scan the code or "
                                  "open this address in the browser:"));
    intro->setWordWrap(true);
    // Editable only so that the address can be selected and copied; it cannot be changed.
    comboBoxWebAddress = Make<QComboBox>(widgetWebLink, "comboBoxWebAddress");
    comboBoxWebAddress->setEditable(true);
    comboBoxWebAddress->lineEdit()->setReadOnly(true);
    labelWebAddressNote = MakeSelectableLabel(widgetWebLink, "labelWebAddressNote");
    labelWebAddressNote->hide();
    // The plain link needs nothing on the phone; the secure one a step the first time.
    checkBoxSecureLink = Make<QCheckBox>(widgetWebLink, "checkBoxSecureLink",
                                         tr("Secure link (motion, screen stays on)"));
    checkBoxSecureLink->setToolTip(
        tr("The phone warns once about the desktop's own certificate: continue when its SHA-256 "
           "fingerprint starts as shown here, or install the desktop's authority from the "
           "secure page."));
    labelFingerprint = MakeSelectableLabel(widgetWebLink, "labelFingerprint");
    labelFingerprint->hide();
    labelQrCode = Make<QLabel>(widgetWebLink, "labelQrCode");
    labelWebPlayers = Make<QLabel>(widgetWebLink, "labelWebPlayers");
    pushButtonNewLink = Make<QPushButton>(widgetWebLink, "pushButtonNewLink", tr("New link"));
    pushButtonNewLink->setToolTip(
        tr("Makes a new address; the pages opened with the old one are closed."));
    labelWebProblem = MakeProblemLabel(widgetWebLink, "labelWebProblem");
    labelWebProblem->hide();
    auto* below = new QHBoxLayout;
    auto* column = new QVBoxLayout;
    column->addWidget(labelFingerprint);
    column->addWidget(labelWebPlayers);
    column->addWidget(pushButtonNewLink, 0, Qt::AlignLeft);
    column->addWidget(labelWebProblem);
    column->addStretch();
    below->addWidget(labelQrCode, 0, Qt::AlignTop);
    below->addLayout(column, 1);
    link->addWidget(intro);
    link->addWidget(comboBoxWebAddress);
    link->addWidget(labelWebAddressNote);
    link->addWidget(checkBoxSecureLink);
    link->addLayout(below);
    layout->addWidget(widgetWebLink);

    connect(comboBoxWebAddress, &QComboBox::currentIndexChanged, this, &DevicesWindow::ShowQrCode);
    connect(pushButtonNewLink, &QPushButton::clicked, this, &DevicesWindow::NewLink);
    connect(checkBoxSecureLink, &QCheckBox::toggled, this, &DevicesWindow::SetSecureLink);
    // Decided once, when the window is built. A listener that exists but is not listening keeps
    // the section visible, with the reason shown in labelWebOff.
    groupBoxPhone->setVisible(server->GetWebListener() != nullptr);
    return groupBoxPhone;
}

// Brings the address list up to date and, when it changed, the texts and the link that depend on
// it. Being called on every tick, it leaves the widgets alone otherwise, so a text being selected
// for copying is not disturbed.
void DevicesWindow::RefreshAddresses() {
    std::vector<uint32_t> now = addressSource();
    // Loopback is taken out wherever the source lists it and put at the end, so it is there
    // exactly once: loopback, A, B becomes A, B, loopback. The list is therefore never empty, its
    // first entry is a network address if there is one, and a size of 1 means there is none.
    std::erase(now, LoopbackAddress);
    now.push_back(LoopbackAddress);
    if (now == addresses) {
        return;
    }
    addresses = std::move(now);
    QStringList texts;
    for (uint32_t address : addresses) {
        texts << (address == LoopbackAddress
                      ? tr("%1 (this computer only)").arg(FromLocal(IPv4Text(address)))
                      : FromLocal(IPv4Text(address)));
    }
    const QString ports =
        tr("TCP port %1 and UDP port %2").arg(server->GetControlPort()).arg(server->GetInputPort());
    labelAddresses->setText(
        addresses.size() == 1
            ? tr("This desktop has no network address but %1: a phone cannot reach it until "
                 "the desktop joins the phone's network. Ports: %2.")
                  .arg(texts.front(), ports)
            : tr("When an app does not find this desktop, type one of its addresses into the "
                 "app:\n%1\nPorts: %2.")
                  .arg(texts.join(QStringLiteral(", ")), ports));
    RefreshLink();
}

// Rebuilds the link's address list, fingerprint and code from the listener's present state. It
// runs when the addresses changed, when RefreshPhone sees another secret, and when the secure box
// is switched.
void DevicesWindow::RefreshLink() {
    WebListener* web = server->GetWebListener();
    if (web == nullptr) {
        return;
    }
    const bool listening = web->IsListening();
    widgetWebLink->setVisible(listening);
    labelWebOff->setVisible(!listening);
    // Remembers what the widgets were built from, cleared while the listener is off. RefreshPhone
    // compares against it to notice a start, a stop or a new secret.
    shownSecret = listening ? web->GetSecret() : std::string();
    if (!listening) {
        labelWebOff->setText(tr("The web gamepad is off: %1").arg(FromLocal(web->GetProblem())));
        return;
    }
    const bool secure = checkBoxSecureLink->isChecked();
    // Asked for each time: the certificate is made anew when the desktop gained an address.
    shownFingerprint = secure ? web->GetFingerprint() : std::string();
    labelFingerprint->setVisible(secure);
    // With the plain link the fingerprint is empty too and this picks the "off" text, but the
    // label is hidden then.
    labelFingerprint->setText(
        shownFingerprint.empty()
            ? tr("The secure page is off: %1").arg(FromLocal(web->GetSecureProblem()))
            : tr("Certificate fingerprint (SHA-256):\n%1 …").arg(FromLocal(shownFingerprint)));
    // A chosen address of the network stays chosen while it is there; otherwise the first
    // is, so that a desktop that just joined a network shows the code a phone can use.
    const QVariant chosen = comboBoxWebAddress->currentData();
    {
        // Clearing and refilling would emit currentIndexChanged and draw codes for a half-filled
        // list. The single ShowQrCode call after this block replaces those.
        const QSignalBlocker blocker(comboBoxWebAddress);
        comboBoxWebAddress->clear();
        for (uint32_t address : addresses) {
            comboBoxWebAddress->addItem(
                FromLocal(WebLink::PageAddress(address, web->GetPort(), shownSecret, secure)),
                address);
        }
        // With A, B and loopback listed and B chosen, findData gives 1 and B stays. Once B is gone
        // it gives -1, which max turns into 0, the first entry. A chosen loopback is deliberately
        // not kept.
        const bool keep = chosen.isValid() && chosen.toUInt() != LoopbackAddress;
        comboBoxWebAddress->setCurrentIndex(keep ? std::max(0, comboBoxWebAddress->findData(chosen))
                                                 : 0);
    }
    ShowQrCode();
}

// Brings the note and the QR code in line with the address chosen in the box, both when the user
// picks another one and after RefreshLink has refilled the list.
void DevicesWindow::ShowQrCode() {
    // The address's start shows when the field is narrower than the address.
    comboBoxWebAddress->lineEdit()->setCursorPosition(0);
    // This is -1 when nothing is chosen, which the code below treats like loopback as far as the
    // QR code goes.
    const int chosen = comboBoxWebAddress->currentIndex();
    const bool loopback =
        chosen >= 0 && comboBoxWebAddress->itemData(chosen).toUInt() == LoopbackAddress;
    labelWebAddressNote->setVisible(loopback);
    if (loopback) {
        labelWebAddressNote->setText(
            addresses.size() == 1
                ? tr("No network address besides loopback: a phone cannot reach this desktop "
                     "until it joins the phone's network. This computer only: the address "
                     "above opens the page in this desktop's own browser.")
                : tr("This computer only: this address opens the page in this desktop's own "
                     "browser; a phone cannot reach it."));
    }
    // A phone cannot use loopback's code.
    if (chosen < 0 || loopback) {
        labelQrCode->clear();
        labelQrCode->hide();
        return;
    }
    const QString address = comboBoxWebAddress->itemText(chosen);
    // If no code can be made from the address, the error's text takes the code's place in the
    // label; the address above can still be copied.
    try {
        labelQrCode->setPixmap(QrPixmap(address.toStdString(), devicePixelRatioF()));
    } catch (const std::runtime_error& error) {
        labelQrCode->setText(FromLocal(error.what()));
    }
    labelQrCode->setToolTip(address);
    labelQrCode->show();
}

// Runs on every tick but rebuilds the link only when the secret differs from the one shown. The
// count of players is simply read anew each time.
void DevicesWindow::RefreshPhone() {
    WebListener* web = server->GetWebListener();
    if (web == nullptr) {
        return;
    }
    // The listener may start, or its secret change, while the window is open.
    if ((web->IsListening() ? web->GetSecret() : std::string()) != shownSecret) {
        RefreshLink();
    }
    labelWebPlayers->setText(tr("Web players connected: %1").arg(web->CountPlayers()));
}

// Sets the box as well, so the method also works when it is not the box that called it; the
// blocker keeps that from calling it a second time. The box must be set first because RefreshLink
// reads its state.
void DevicesWindow::SetSecureLink(bool secure) {
    const QSignalBlocker blocker(checkBoxSecureLink);
    checkBoxSecureLink->setChecked(secure);
    RefreshLink();
}

void DevicesWindow::NewLink() {
    if (!PlainMessage::Ask(this, tr("New link"),
                           tr("Make a new link? Pages opened with the old link stop working."))) {
        return;
    }
    try {
        // Used without a null check: the button sits in the phone section, which is shown only
        // when the server has a listener.
        server->GetWebListener()->RenewSecret();
        labelWebProblem->hide();
    } catch (const std::runtime_error& error) {
        labelWebProblem->setText(tr("No new link could be made: %1").arg(FromLocal(error.what())));
        labelWebProblem->show();
    }
    // Finds that the secret no longer equals shownSecret and so rebuilds the addresses and the QR
    // code.
    RefreshPhone();
}

// Refreshes at once, since the timer first fires only after a whole interval and the contents may
// be old from the time the window was hidden.
void DevicesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    refreshTimer.start();
}

void DevicesWindow::hideEvent(QHideEvent* event) {
    refreshTimer.stop();
    QWidget::hideEvent(event);
}

// Whole units, rounded down: 59 s gives "59 s ago", 60 s "1 min ago", 3599 s "59 min ago" and 7199
// s "1 h ago". A negative span counts as 0, which matters because RefreshSessions takes the time
// before it fetches the sessions, so an input may be newer than that.
QString DevicesWindow::AgoText(std::chrono::steady_clock::duration elapsed) {
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    if (seconds < 60) {
        return tr("%1 s ago").arg(seconds);
    }
    if (seconds < 3600) {
        return tr("%1 min ago").arg(seconds / 60);
    }
    return tr("%1 h ago").arg(seconds / 3600);
}

bool DevicesWindow::HasLeft(const SessionInfo& session) {
    // An app may play over datagrams with its control connection closed: only pages leave.
    return session.kind == Joyvane::DeviceKind::Web && !session.connected;
}

// Drops pages that left longer than LeftListed ago and moves the other departed ones to the end. A
// departed page without a time of leaving stays listed.
std::vector<SessionInfo> DevicesWindow::ListedRows(std::vector<SessionInfo> sessions,
                                                   std::chrono::steady_clock::time_point now) {
    std::erase_if(sessions, [now](const SessionInfo& session) {
        return HasLeft(session) && session.timeLeft && now - *session.timeLeft > LeftListed;
    });
    // Sessions still present compare as equal, and the stable sort keeps them in the server's
    // order, so rows do not jump about. Among departed pages the latest comes first: one that left
    // 10 s ago stands before one that left 40 s ago, and one without a time stands last.
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        if (HasLeft(a) != HasLeft(b)) {
            return HasLeft(b);
        }
        return HasLeft(a) && a.timeLeft > b.timeLeft;
    });
    return sessions;
}

// RefreshSessions must run before RefreshNotice, which searches the list it fills. RefreshPhone
// follows RefreshAddresses, so a link already rebuilt for new addresses is not rebuilt again for
// its secret.
void DevicesWindow::Refresh() {
    RefreshAddresses();
    RefreshSessions();
    RefreshNotice();
    RefreshBlocked();
    RefreshPhone();
    RefreshMessages();
}

// Fetches the sessions and writes them into the table, carrying the selection over by device
// rather than by row number, since rows may have moved or gone.
void DevicesWindow::RefreshSessions() {
    std::optional<SessionInfo> selected;
    if (const SessionInfo* row = SelectedSession()) {
        // A copy, because SelectedSession points into sessions, which is replaced just below.
        selected = *row;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<SessionInfo> all;
    server->GetSessions(all);
    sessions = ListedRows(std::move(all), now);

    // Keeps the selection handler from running while the table is being refilled. Clearing the
    // selection first means that, if the selected device is gone, its row number does not stay
    // selected with another device in it.
    const QSignalBlocker blocker(tableWidgetSessions);
    tableWidgetSessions->clearSelection();
    tableWidgetSessions->setRowCount(static_cast<int>(sessions.size()));
    int selectedRow = -1;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionInfo& session = sessions[i];
        // A DS2Key sender always plays the built-in gamepad with the "DS2Key" configuration.
        const bool ds2Key = session.kind == Joyvane::DeviceKind::DS2Key;
        const bool left = HasLeft(session);
        // Which controller a game sees for this player, once it has one, or why it has none.
        const QString name =
            !session.padName.empty()
                ? tr("%1 (%2)").arg(FromLocal(session.name), FromLocal(session.padName))
            : session.padTurnedAway ? tr("%1 (keys: all %2 controllers in use)")
                                          .arg(FromLocal(session.name))
                                          .arg(PadBank::MaxControllers)
                                    : FromLocal(session.name);
        const QString cells[ColumnCount] = {
            name,
            FromLocal(IPv4Text(session.address)),
            left && session.timeLeft
                ? tr("%1, left %2").arg(KindText(session.kind), AgoText(now - *session.timeLeft))
                : KindText(session.kind),
            ds2Key                        ? tr("Built-in")
            : session.gamePadName.empty() ? tr("None chosen")
                                          : FromLocal(session.gamePadName),
            ds2Key                              ? QStringLiteral("DS2Key")
            : session.configurationName.empty() ? tr("<Default configuration>")
                                                : FromLocal(session.configurationName),
            session.lastInput ? AgoText(now - *session.lastInput) : tr("Never"),
        };
        const int row = static_cast<int>(i);
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem* item = tableWidgetSessions->item(row, column);
            // Rows that were just added have no items yet; existing items are reused and only get
            // new contents.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                tableWidgetSessions->setItem(row, column, item);
            }
            item->setText(cells[column]);
            // Set on every pass, also to the empty brush, because a reused item may still carry
            // the colours of the device that was in this row before.
            item->setBackground(session.waiting && !left ? NoticeColour : QBrush());
            item->setForeground(left ? palette().brush(QPalette::Disabled, QPalette::Text)
                                     : QBrush());
            item->setToolTip(left     ? tr("This page has left: its browser closed it or lost "
                                               "the connection.")
                             : ds2Key ? tr("DS2Key consoles are known only by their address: "
                                           "whoever sends from this address plays as this "
                                           "console.")
                                      : QString());
        }
        if (selected && SameRow(*selected, session)) {
            selectedRow = row;
        }
    }
    if (selectedRow >= 0) {
        tableWidgetSessions->selectRow(selectedRow);
    }
    const SessionInfo* row = SelectedSession();
    // Repeats the selection handler's rule, as that handler was blocked above.
    pushButtonDisconnect->setEnabled(row != nullptr && row->sessionID != 0);
    pushButtonBlock->setEnabled(row != nullptr);
}

// Shows one waiting device at a time, the first in the table's order. After it is allowed or
// blocked, the next Refresh brings up the next one, or hides the notice.
void DevicesWindow::RefreshNotice() {
    // A page that left cannot play: nobody is there to allow.
    const auto found =
        std::find_if(sessions.begin(), sessions.end(), [](const SessionInfo& session) {
            return session.waiting && !HasLeft(session);
        });
    if (found == sessions.end()) {
        waiting.reset();
        frameNotice->hide();
        return;
    }
    // Kept as a copy, so that Allow and Block act on the device the notice names, whatever happens
    // to the session list in the meantime.
    waiting = *found;
    // One arg call fills all three places at once, so a "%2" inside a device's name is shown as it
    // is and not taken for a place to fill.
    labelNotice->setText(tr("\"%1\" (%2, %3) wants to play. Its input is ignored until you "
                            "allow it.")
                             .arg(FromLocal(found->name), KindText(found->kind),
                                  FromLocal(IPv4Text(found->address))));
    frameNotice->show();
}

// Rebuilds the list only when a key or name changed; doing so on every tick would lose the user's
// selection. Afterwards row i of the widget stands for blocked[i], which UnblockSelected relies
// on.
void DevicesWindow::RefreshBlocked() {
    const std::vector<DeviceAccess::Entry> now = access.GetBlocked();
    // The sizes are compared first because std::equal with three iterators would read past the end
    // of a shorter blocked.
    const bool same = now.size() == blocked.size() &&
                      std::equal(now.begin(), now.end(), blocked.begin(), [](auto& a, auto& b) {
                          return a.key == b.key && a.name == b.name;
                      });
    if (!same) {
        blocked = now;
        listWidgetBlocked->clear();
        for (const DeviceAccess::Entry& entry : blocked) {
            const QString key = FromLocal(DeviceAccess::KeyText(entry.key));
            listWidgetBlocked->addItem(
                entry.name.empty() ? key : tr("%1 (%2)").arg(FromLocal(entry.name), key));
        }
    }
    pushButtonUnblock->setEnabled(listWidgetBlocked->currentRow() >= 0);
}

void DevicesWindow::RefreshMessages() {
    QStringList lines;
    for (const std::string& message : access.GetMessages()) {
        lines << FromLocal(message);
    }
    labelMessages->setText(lines.join('\n'));
    labelMessages->setVisible(!lines.isEmpty());
}

// The pointer goes into sessions and is valid only until the next RefreshSessions. Whole rows are
// selected, one at a time, so any selected item tells the row; the range check covers a table with
// more rows than sessions.
const SessionInfo* DevicesWindow::SelectedSession() const {
    const QList<QTableWidgetItem*> items = tableWidgetSessions->selectedItems();
    if (items.isEmpty()) {
        return nullptr;
    }
    const auto row = static_cast<std::size_t>(items.front()->row());
    return row < sessions.size() ? &sessions[row] : nullptr;
}

void DevicesWindow::DisconnectSelected() {
    const SessionInfo* selected = SelectedSession();
    // The ID is checked again here, so that the rule does not rest on the button's state alone.
    if (selected != nullptr && selected->sessionID != 0) {
        server->Disconnect(selected->sessionID);
    }
    Refresh();
}

// Blocks by device key, not by session ID, so it also works for rows without a session. It goes
// through the server, whereas allowing and unblocking go straight to the device access.
void DevicesWindow::Block(const SessionInfo& session) {
    server->BlockDevice(DeviceAccess::KeyOf(session), session.name);
    Refresh();
}

void DevicesWindow::BlockSelected() {
    if (const SessionInfo* selected = SelectedSession()) {
        // Passes a copy, since the Refresh inside Block replaces sessions, into which selected
        // points.
        Block(SessionInfo(*selected));
    }
}

void DevicesWindow::UnblockSelected() {
    const int row = listWidgetBlocked->currentRow();
    if (row >= 0 && static_cast<std::size_t>(row) < blocked.size()) {
        access.Unblock(blocked[static_cast<std::size_t>(row)].key);
    }
    Refresh();
}

// Allows the device named in the notice; when nothing is waiting any more, only the refresh
// remains.
void DevicesWindow::AllowWaiting() {
    if (waiting) {
        access.Allow(DeviceAccess::KeyOf(*waiting), waiting->name);
    }
    Refresh();
}

void DevicesWindow::BlockWaiting() {
    if (waiting) {
        // A copy again: the Refresh inside Block reassigns or resets waiting while the argument is
        // still in use by the caller.
        Block(SessionInfo(*waiting));
    }
}

// Refreshes straight away, so that the notice and the row colours follow the new setting without
// waiting for the timer.
void DevicesWindow::SetAskFirst(bool ask) {
    server->SetAskFirst(ask);
    Refresh();
}
