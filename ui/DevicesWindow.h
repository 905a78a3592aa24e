#pragma once

#include "DeviceAccess.h"
#include "SessionInfo.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class Server;

// Who is connected and who may play: the sessions with Disconnect and Block, the blocked
// devices, asking before a new device plays, and the addresses a user types into an app.
// A window of its own, not modal; it reads the server only while it is shown.
class DevicesWindow : public QWidget {
    Q_OBJECT

public:
    // The table is refreshed this often while the window is shown, and never more often.
    static constexpr std::chrono::milliseconds RefreshInterval{1000};

    explicit DevicesWindow(Server* server, QWidget* parent = nullptr);

    // "3 s ago", "4 min ago", "2 h ago".
    static QString AgoText(std::chrono::steady_clock::duration elapsed);

public slots:
    void Refresh();
    void DisconnectSelected();
    void BlockSelected();
    void UnblockSelected();
    void AllowWaiting();
    void BlockWaiting();
    void SetAskFirst(bool ask);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGroupBox* BuildSessionSection();
    QGroupBox* BuildBlockedSection();
    QGroupBox* BuildAddressSection();
    // The place of the phone section, which the web listener's code fills; hidden while empty.
    QGroupBox* BuildPhoneSection();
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
    QGroupBox* groupBoxPhone;
    QVBoxLayout* phoneLayout;
    QLabel* labelMessages;
};
