#pragma once

#include "DeviceAccess.h"
#include "SessionInfo.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class Server;

// Who is connected and who may play: the sessions with Disconnect and Block, the blocked
// devices, asking before a new device plays, the addresses a user types into an app, and the
// web gamepad's link with its QR code.
// A window of its own, not modal; it reads the server only while it is shown.
class DevicesWindow : public QWidget {
    Q_OBJECT

public:
    // The table is refreshed this often while the window is shown, and never more often.
    static constexpr std::chrono::milliseconds RefreshInterval{1000};

    // Where the desktop's network addresses come from, in host byte order, without loopback.
    using AddressSource = std::function<std::vector<uint32_t>()>;

    // The addresses are read from addressSource (LocalIPv4Addresses() unless a test gives
    // another) when the window is shown and at each refresh while it is shown: a desktop that
    // joins a network after the server started gets its link without a restart.
    explicit DevicesWindow(Server* server, AddressSource addressSource = {},
                           QWidget* parent = nullptr);

    // Quiet modules around the QR code, as readers expect, and screen pixels per module.
    static constexpr int QrQuietZone = 4;
    static constexpr int QrModulePixels = 4;

    // "3 s ago", "4 min ago", "2 h ago".
    static QString AgoText(std::chrono::steady_clock::duration elapsed);

    // A page that left (its browser closed it, or lost the connection) stays listed this long.
    static constexpr std::chrono::minutes LeftListed{10};
    // Whether the row is of a page that left.
    static bool HasLeft(const SessionInfo& session);
    // The rows the window lists at now: those of devices here, in the table's order, then the
    // pages that left within LeftListed, the latest first.
    static std::vector<SessionInfo> ListedRows(std::vector<SessionInfo> sessions,
                                               std::chrono::steady_clock::time_point now);

    // 127.0.0.1, listed last: the page in this desktop's own browser, or an app on it.
    static constexpr uint32_t LoopbackAddress = 0x7F000001;

public slots:
    void Refresh();
    void DisconnectSelected();
    void BlockSelected();
    void UnblockSelected();
    void AllowWaiting();
    void BlockWaiting();
    void SetAskFirst(bool ask);
    // A new secret for the web gamepad: the pages of the old link are closed.
    void NewLink();
    // The secure page's addresses and code instead of the plain page's, or back.
    void SetSecureLink(bool secure);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGroupBox* BuildSessionSection();
    QGroupBox* BuildBlockedSection();
    QGroupBox* BuildAddressSection();
    // The web gamepad's link; hidden for a server without the web listener.
    QGroupBox* BuildPhoneSection();
    // Reads the addresses again; what shows them changes only when they did.
    void RefreshAddresses();
    // The page's address for each of the desktop's addresses, under the current secret.
    void RefreshLink();
    void RefreshPhone();
    void ShowQrCode();
    void RefreshSessions();
    void RefreshBlocked();
    void RefreshNotice();
    void RefreshMessages();
    const SessionInfo* SelectedSession() const;
    // Blocks the device and ends its sessions.
    void Block(const SessionInfo& session);

    Server* server;
    DeviceAccess& access;
    // The rows of tableWidgetSessions, in order.
    std::vector<SessionInfo> sessions;
    std::vector<DeviceAccess::Entry> blocked;
    // The device the notice asks about.
    std::optional<SessionInfo> waiting;
    QTimer refreshTimer;

    QTableWidget* tableWidgetSessions;
    QPushButton* pushButtonDisconnect;
    QPushButton* pushButtonBlock;
    QLabel* labelNotice;
    QFrame* frameNotice;
    QPushButton* pushButtonAllow;
    QPushButton* pushButtonBlockWaiting;
    QCheckBox* checkBoxAskFirst;
    QListWidget* listWidgetBlocked;
    QPushButton* pushButtonUnblock;
    QLabel* labelAddresses;
    AddressSource addressSource;
    // The addresses shown: the source's, then LoopbackAddress; empty before the first read.
    std::vector<uint32_t> addresses;
    QGroupBox* groupBoxPhone;
    QWidget* widgetWebLink;
    QLabel* labelWebOff;
    QComboBox* comboBoxWebAddress;
    QLabel* labelWebAddressNote;
    QCheckBox* checkBoxSecureLink;
    QLabel* labelFingerprint;
    QLabel* labelQrCode;
    QLabel* labelWebPlayers;
    QPushButton* pushButtonNewLink;
    QLabel* labelWebProblem;
    // The secret of the addresses shown; empty while the web gamepad is off.
    std::string shownSecret;
    // The secure page's fingerprint shown; empty while the plain link is shown.
    std::string shownFingerprint;
    QLabel* labelMessages;
};
