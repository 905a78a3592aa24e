#pragma once

#include "Configuration.h"
#include "GamePad.h"
#include "GamePadEntry.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class DevicesWindow;
class GamePadView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class Server;

// The one top-level window: server name, mouse speed, configurations, gamepads and the view.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(Server* server, QWidget* parent = nullptr);

    // What the gamepad view draws and edits.
    std::shared_ptr<Joyvane::GamePad> GetCurrentGamePad() const { return currentGamePad; }
    std::shared_ptr<Joyvane::Configuration> GetCurrentConfiguration() const {
        return currentConfiguration;
    }
    bool IsShowTapZones() const;
    bool IsShowKeys() const;

public slots:
    void ServerNameChanged(const QString& text);
    void ChangeGamePad(int index);
    void ChangeConfiguration(int index);
    void NewConfiguration();
    void DeleteConfiguration();
    void SaveConfiguration();
    void InstallGamepad();
    void DeleteGamepad();
    void SetMouseSpeed(int speed);
    // Shows the Devices window, made on first use and kept while this window lives.
    void ShowDevices();
    // Makes the controller configuration, and the DS2Key one when there is none, keeping any
    // that exist, then selects it.
    void MakeControllerConfiguration();

protected:
    // The package to install, or an empty string when the user cancels.
    virtual QString ChooseGamepadFile();

private:
    void BuildForm();
    void RefreshGamepadList();
    void RefreshConfigurationList();
    // The status bar's word on where input goes, why players get no controllers, and the keys
    // of stored configurations that the keyboard layout cannot type; the window grows to show
    // it whole.
    void ShowInputLine();

    Server* server;
    std::vector<std::string> configurationNames;
    std::vector<Joyvane::GamePadEntry> gamepadEntries;
    std::shared_ptr<Joyvane::GamePad> currentGamePad;
    std::shared_ptr<Joyvane::Configuration> currentConfiguration;

    QLineEdit* leServerName;
    QLabel* label;
    QComboBox* cbConfiguration;
    QPushButton* bNewConfiguration;
    QPushButton* bDeleteConfiguration;
    QPushButton* bSaveConfiguration;
    QLabel* label_2;
    QComboBox* cbGamepads;
    QPushButton* bInstallGamepad;
    QPushButton* bDeleteGamepad;
    QLabel* label_3;
    QCheckBox* bShowTapZones;
    QCheckBox* bShowKeys;
    GamePadView* gvGamepadView;
    QLineEdit* lineEdit_2;
    QLabel* label_4;
    QSlider* hsMouseSpeed;
    QLabel* label_5;
    QPushButton* pushButtonDevices;
    // At the bottom, left: where a phone's link and QR code are, a link to the Devices window.
    QLabel* labelPhone;
    QLabel* labelInput;
    QPushButton* pushButtonController;
    DevicesWindow* devicesWindow = nullptr;
};
