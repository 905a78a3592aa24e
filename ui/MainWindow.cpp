/*
 * Runs the main form: the user's choices become calls on Server, and the chosen gamepad and
 * configuration are held here for GamePadView to draw and edit. The combo boxes mirror two vectors
 * by row: row n of cbGamepads is gamepadEntries[n], while row n of cbConfiguration is
 * configurationNames[n - 1], since row 0 is the default configuration. Refilling a box fires its
 * change slot, so a refresh also resets the choice. Slots that load, store or delete report a
 * std::runtime_error in a message box instead of letting it reach Qt's event loop.
 */
#include "MainWindow.h"

#include "ControllerConfiguration.h"
#include "DevicesWindow.h"
#include "GamePadView.h"
#include "NewConfigurationDialog.h"
#include "PlainMessage.h"

#include "FileDataSource.h"
#include "FileUtilities.h"
#include "KeyNames.h"
#include "Server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace {

// The form's widgets span x 10 to 490 of the window.
constexpr int FormWidth = 480;
// Between the bottom lines and the window's bottom edge, as between the form and its edges.
constexpr int BottomMargin = 6;

// The configuration DS2Key consoles play with.
const char* const ds2KeyConfigurationName = "DS2Key";

// Server and file functions use std::string in the local 8-bit encoding, Qt uses UTF-16; text
// crosses over here and in ToLocal. The round trip holds for characters that the local encoding
// has.
QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string ToLocal(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Gives a widget a fixed place instead of a layout, which works because the window's width never
// changes. The parent owns the widget and deletes it.
template <typename Widget>
Widget* Place(QWidget* parent, const char* objectName, int x, int y, int width, int height) {
    auto* widget = new Widget(parent);
    widget->setObjectName(objectName);
    widget->setGeometry(x, y, width, height);
    return widget;
}

QLabel* PlaceLabel(QWidget* parent, const char* objectName, int x, int y, int width, int height,
                   const QString& text, bool alignRight) {
    auto* label = Place<QLabel>(parent, objectName, x, y, width, height);
    label->setText(text);
    if (alignRight) {
        // setAlignment replaces both directions, so the vertical centring that a label has by
        // default must be named again.
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return label;
}

} // namespace

// BuildForm comes first, because the later calls use its widgets and rely on its connections:
// filling the lists is what loads the first gamepad. ShowInputLine comes after
// RefreshConfigurationList, whose configurationNames it goes through.
MainWindow::MainWindow(Server* server, QWidget* parent) : QMainWindow(parent), server(server) {
    BuildForm();
    // The slider starts at 0, so the new range moves it to 1 and, through valueChanged, sends that
    // speed to the server. The two calls below therefore have to follow it for 5 to be the speed
    // that stays.
    hsMouseSpeed->setRange(1, 20);
    server->SetMouseSpeed(5);
    hsMouseSpeed->setValue(5);
    RefreshConfigurationList();
    RefreshGamepadList();
    ShowInputLine();
}

bool MainWindow::IsShowTapZones() const {
    return bShowTapZones->isChecked();
}

bool MainWindow::IsShowKeys() const {
    return bShowKeys->isChecked();
}

// Creates the widgets first and connects them last, so that the starting values set on the way,
// such as the checked box of bShowKeys, call no slot while other widgets are still missing.
void MainWindow::BuildForm() {
    setObjectName("MainWindow");
    resize(500, 550);
    // Equal minimum and maximum keep the user from resizing the window. ShowInputLine replaces
    // both when it needs more height.
    setMinimumSize(500, 550);
    setMaximumSize(500, 550);
    setWindowTitle(tr("Joyvane Server"));

    auto* centralWidget = new QWidget(this);
    centralWidget->setObjectName("centralWidget");

    leServerName = Place<QLineEdit>(centralWidget, "leServerName", 110, 10, 381, 26);
    label = PlaceLabel(centralWidget, "label", 10, 10, 91, 20, tr("Server name:"), true);
    cbConfiguration = Place<QComboBox>(centralWidget, "cbConfiguration", 110, 40, 211, 27);
    bNewConfiguration = Place<QPushButton>(centralWidget, "bNewConfiguration", 320, 40, 61, 28);
    bNewConfiguration->setText(tr("New..."));
    bDeleteConfiguration =
        Place<QPushButton>(centralWidget, "bDeleteConfiguration", 380, 40, 61, 28);
    bDeleteConfiguration->setText(tr("Delete"));
    bSaveConfiguration = Place<QPushButton>(centralWidget, "bSaveConfiguration", 440, 40, 51, 28);
    bSaveConfiguration->setText(tr("Save"));
    label_2 = PlaceLabel(centralWidget, "label_2", 10, 40, 91, 20, tr("Configuration:"), true);
    cbGamepads = Place<QComboBox>(centralWidget, "cbGamepads", 110, 70, 251, 27);
    bInstallGamepad = Place<QPushButton>(centralWidget, "bInstallGamepad", 360, 70, 71, 28);
    bInstallGamepad->setText(tr("Install..."));
    bDeleteGamepad = Place<QPushButton>(centralWidget, "bDeleteGamepad", 430, 70, 61, 28);
    bDeleteGamepad->setText(tr("Delete"));
    label_3 = PlaceLabel(centralWidget, "label_3", 10, 70, 91, 20, tr("Gamepads:"), true);
    bShowTapZones = Place<QCheckBox>(centralWidget, "bShowTapZones", 362, 100, 131, 23);
    bShowTapZones->setText(tr("Show tap zones"));
    bShowTapZones->setChecked(false);
    bShowKeys = Place<QCheckBox>(centralWidget, "bShowKeys", 260, 100, 101, 23);
    bShowKeys->setText(tr("Show keys"));
    bShowKeys->setChecked(true);
    bShowKeys->setToolTip(tr("Writes on each button the keys it sends, in place of the "
                             "picture's letters: Z on the built-in gamepad's A button."));
    // The view draws the picture unscaled from its top left corner, so 480 by 320 is the largest
    // gamepad that shows whole.
    gvGamepadView = Place<GamePadView>(centralWidget, "gvGamepadView", 10, 130, 480, 320);
    lineEdit_2 = Place<QLineEdit>(centralWidget, "lineEdit_2", 10, 480, 480, 26);
    label_4 = PlaceLabel(centralWidget, "label_4", 10, 460, 421, 18,
                         tr("Test button presses in this box below"), false);
    hsMouseSpeed = Place<QSlider>(centralWidget, "hsMouseSpeed", 110, 100, 101, 25);
    hsMouseSpeed->setOrientation(Qt::Horizontal);
    label_5 = PlaceLabel(centralWidget, "label_5", 12, 103, 91, 17, tr("Mouse speed:"), false);
    // In the free corner right of the test box's caption, between the view and the test box.
    pushButtonDevices = Place<QPushButton>(centralWidget, "pushButtonDevices", 431, 451, 60, 28);
    pushButtonDevices->setText(tr("Devices..."));
    setCentralWidget(centralWidget);

    // The form has no free room left; the status bar keeps the next steps in sight, lined up
    // with the form's widgets and clear of the window's edges.
    auto* bar = new QStatusBar(this);
    bar->setObjectName("statusBar");
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);
    auto* bottom = new QWidget(bar);
    bottom->setObjectName("widgetBottom");
    auto* grid = new QGridLayout(bottom);
    grid->setContentsMargins(8, 0, 10, BottomMargin);
    // The link's target is only a word for QLabel to report: labels do not open links themselves
    // by default, so a click arrives at ShowDevices through linkActivated.
    labelPhone =
        new QLabel(tr("A phone's link and QR code: <a href=\"devices\">Devices...</a>"), bottom);
    labelPhone->setObjectName("labelPhone");
    labelPhone->setTextFormat(Qt::RichText);
    labelPhone->setToolTip(tr("A phone or tablet plays from its web browser: the Devices window "
                              "shows the address to open and its QR code."));
    pushButtonController = new QPushButton(tr("Play with a controller"), bottom);
    pushButtonController->setObjectName("pushButtonController");
    labelInput = new QLabel(bottom);
    labelInput->setObjectName("labelInput");
    labelInput->setWordWrap(true);
    // Stays hidden until ShowInputLine has something to say; a hidden widget takes no room in the
    // grid.
    labelInput->hide();
    grid->addWidget(labelPhone, 0, 0);
    grid->addWidget(pushButtonController, 0, 1);
    // The message spans both columns, below the link and the button. The stretch given to column 0
    // keeps the button at the right edge.
    grid->addWidget(labelInput, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    bar->addWidget(bottom, 1);

    // Qt's own order would be the order of creation, which puts the mouse speed slider after the
    // test box. A widget added to the form needs its place in this table too.
    QWidget* const tabOrder[] = {
        leServerName,       cbConfiguration,   bNewConfiguration,   bDeleteConfiguration,
        bSaveConfiguration, cbGamepads,        bInstallGamepad,     bDeleteGamepad,
        hsMouseSpeed,       bShowKeys,         bShowTapZones,       gvGamepadView,
        lineEdit_2,         pushButtonDevices, pushButtonController};
    // Each call links one pair, so the 15 widgets take 14 calls, and they must run from first to
    // last to make one chain.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    // textEdited reports what the user types, not text set by the program.
    connect(leServerName, &QLineEdit::textEdited, this, &MainWindow::ServerNameChanged);
    // currentIndexChanged also fires when the program changes the row: clear() reports -1, and the
    // first item added to an empty box becomes current and reports 0. The refresh methods depend
    // on this, and ChangeGamePad and ChangeConfiguration have to accept -1.
    connect(cbGamepads, &QComboBox::currentIndexChanged, this, &MainWindow::ChangeGamePad);
    connect(bShowKeys, &QCheckBox::stateChanged, gvGamepadView, &GamePadView::Refresh);
    connect(bShowTapZones, &QCheckBox::stateChanged, gvGamepadView, &GamePadView::Refresh);
    connect(cbConfiguration, &QComboBox::currentIndexChanged, this,
            &MainWindow::ChangeConfiguration);
    connect(bDeleteConfiguration, &QPushButton::released, this, &MainWindow::DeleteConfiguration);
    connect(bSaveConfiguration, &QPushButton::released, this, &MainWindow::SaveConfiguration);
    connect(bNewConfiguration, &QPushButton::released, this, &MainWindow::NewConfiguration);
    connect(bInstallGamepad, &QPushButton::released, this, &MainWindow::InstallGamepad);
    connect(bDeleteGamepad, &QPushButton::released, this, &MainWindow::DeleteGamepad);
    connect(hsMouseSpeed, &QSlider::valueChanged, this, &MainWindow::SetMouseSpeed);
    connect(pushButtonDevices, &QPushButton::clicked, this, &MainWindow::ShowDevices);
    connect(labelPhone, &QLabel::linkActivated, this, &MainWindow::ShowDevices);
    connect(pushButtonController, &QPushButton::clicked, this,
            &MainWindow::MakeControllerConfiguration);

    gvGamepadView->SetMainWindow(this);
}

// Always ends on the default configuration: clear() and the first addItem both lead to
// ChangeConfiguration, which drops currentConfiguration along with edits that were not saved. Row
// 0 is added before the names are read, which is harmless because that row does not look into
// configurationNames.
void MainWindow::RefreshConfigurationList() {
    cbConfiguration->clear();
    cbConfiguration->addItem(tr("<Default configuration>"));
    cbConfiguration->setCurrentIndex(0);
    server->GetConfigurationNames(configurationNames);
    for (const std::string& name : configurationNames) {
        cbConfiguration->addItem(FromLocal(name));
    }
}

// Collects what the user should know about input: the server's own line, its line about
// controllers, and one line for each bound key that cannot be typed. Then it fits the window's
// height to the text. It has to be called again when the configurations or their bindings change.
void MainWindow::ShowInputLine() {
    QStringList lines;
    const std::string& inputLine = server->GetInputLine();
    if (!inputLine.empty()) {
        lines << FromLocal(inputLine);
    }
    if (const std::string padLine = server->GetPadLine(); !padLine.empty()) {
        lines << FromLocal(padLine);
    }
    for (const std::string& name : configurationNames) {
        // The try is inside the loop, so one unreadable configuration does not keep the others
        // from being checked.
        try {
            for (const int32_t key : server->LoadConfiguration(name)->GetBoundKeys()) {
                // Mouse buttons, pointer directions and controller outputs are not typed on a
                // keyboard, so CanType is asked about the remaining keys only.
                if (!Joyvane::IsMouseButtonKey(key) && !Joyvane::IsPointerDirectionKey(key) &&
                    !Joyvane::IsPadKey(key) && !server->CanType(key)) {
                    lines << tr("The key \"%1\" of the configuration \"%2\" cannot be typed in %3.")
                                 .arg(FromLocal(Joyvane::KeyToName(key)), FromLocal(name),
                                      FromLocal(server->GetLayoutDescription()));
                }
            }
        } catch (const std::runtime_error&) {
            // A configuration that cannot be read says so when it is chosen.
        }
    }
    labelInput->setText(lines.join("\n"));
    labelInput->setVisible(!lines.isEmpty());
    // The bottom lines take their new height at once, not at the next resize.
    statusBar()->layout()->invalidate();
    layout()->invalidate();
    // The label wraps its text, so its height depends on the width it gets. With a spacing of 6
    // and a wrapped text 34 pixels high, extra is 40 and the window becomes 500 by 590; without
    // lines it goes back to 550.
    const auto* bottom = qobject_cast<QGridLayout*>(labelInput->parentWidget()->layout());
    const int extra =
        lines.isEmpty() ? 0 : bottom->verticalSpacing() + labelInput->heightForWidth(FormWidth);
    setFixedSize(500, 550 + extra);
}

// gamepadEntries has to be filled before the first item is added: that item becomes current at
// once and calls ChangeGamePad(0), which reads the vector. clear() reports -1, which ChangeGamePad
// ignores, so the old gamepad stays on view until then.
void MainWindow::RefreshGamepadList() {
    cbGamepads->clear();
    server->LoadGamePads();
    server->GetGamePads(gamepadEntries);
    for (const Joyvane::GamePadEntry& entry : gamepadEntries) {
        cbGamepads->addItem(FromLocal(entry.gamePad->GetName()));
    }
    cbGamepads->setCurrentIndex(0);
}

void MainWindow::ServerNameChanged(const QString& text) {
    server->SetName(ToLocal(text));
}

// Loads the gamepad anew from its path; the list's own object serves for the name. The range check
// covers the -1 of an emptied box.
void MainWindow::ChangeGamePad(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= gamepadEntries.size()) {
        return;
    }
    try {
        Joyvane::FileDataSource source(gamepadEntries[index].path);
        // The assignment happens only after the constructor succeeds, so a package that fails to
        // load leaves the previous gamepad in place.
        currentGamePad = std::make_shared<Joyvane::GamePad>(source, true);
        repaint();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error selecting gamepad."), FromLocal(error.what()));
    }
}

// Row 2 loads configurationNames[1]. Row 0 and the -1 of an emptied box both mean the default,
// held as an empty currentConfiguration, for which the view shows the gamepad's own keys.
void MainWindow::ChangeConfiguration(int index) {
    try {
        if (index > 0) {
            currentConfiguration = server->LoadConfiguration(configurationNames[index - 1]);
        } else {
            currentConfiguration.reset();
        }
        repaint();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error loading configuration."), FromLocal(error.what()));
        // Goes back to row 0. This calls ChangeConfiguration again, but for a row that loads
        // nothing, so it cannot fail over and over.
        RefreshConfigurationList();
    }
}

// Stores a new configuration under the name given in the dialog. The refresh at the end leaves the
// default chosen, so the new one is in the list but still has to be picked.
void MainWindow::NewConfiguration() {
    try {
        NewConfigurationDialog dialog;
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        const std::string name = dialog.GetConfigurationName();
        if (name.empty()) {
            throw std::runtime_error("Configuration name is empty.");
        }
        // Checked before storing, so that an existing configuration is not replaced by one of the
        // same name.
        if (Joyvane::FileExists(server->GetConfigurationFolder() + "/" + name + ".config")) {
            throw std::runtime_error(
                "Could not create configuration because configuration already exists.");
        }
        auto configuration = std::make_shared<Joyvane::Configuration>(name);
        // Copies the object that the view edits, so changes not yet saved go into the copy as
        // well. With the default chosen there is nothing to copy, and the new configuration stays
        // as constructed.
        if (dialog.GetCopyCurrentConfiguration() && currentConfiguration) {
            *configuration = *currentConfiguration;
        }
        server->StoreConfiguration(configuration, name);
        RefreshConfigurationList();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error creating configuration."), FromLocal(error.what()));
    }
}

// Stores the controller configuration under two names, one of them for DS2Key consoles, selects
// the first and explains the result. Running it again changes no stored configuration: a name that
// is already taken is left alone, and the message says so for the first.
void MainWindow::MakeControllerConfiguration() {
    const auto store = [this](const std::string& name) {
        if (Joyvane::FileExists(server->GetConfigurationFolder() + "/" + name + ".config")) {
            return false;
        }
        // The leading :: picks the free function; without it the name would mean this method.
        server->StoreConfiguration(::MakeControllerConfiguration(name), name);
        return true;
    };
    try {
        const bool made = store(ControllerConfigurationName);
        const bool madeForDS2Key = store(ds2KeyConfigurationName);
        RefreshConfigurationList();
        // The row exists only after the refresh above. Selecting it calls ChangeConfiguration,
        // which loads the configuration into the view.
        cbConfiguration->setCurrentIndex(cbConfiguration->findText(ControllerConfigurationName));
        QString text = made
                           ? tr("The configuration \"%1\" makes the built-in gamepad a game "
                                "controller. Each player who chooses it (in the web page's menu or "
                                "the app) gets a controller of their own, \"Joyvane Pad 1\", "
                                "\"Joyvane Pad 2\" and so on, which games see as an Xbox 360 pad.")
                           : tr("The configuration \"%1\" is already there and is kept as it is.");
        // The name is filled in before other sentences are added, so a percent sign in the
        // server's text cannot be taken for a placeholder.
        text = text.arg(ControllerConfigurationName);
        if (madeForDS2Key) {
            text += "\n\n" + tr("DS2Key consoles play as controllers too.");
        }
        // A configuration may have been added, so its keys are checked as well.
        ShowInputLine();
        if (const std::string why = server->GetPadProblem(); !why.empty()) {
            text += "\n\n" + tr("For now players get no controllers: %1").arg(FromLocal(why));
        }
        PlainMessage::Information(this, tr("Play with a controller"), text);
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error creating configuration."), FromLocal(error.what()));
    }
}

// Deletes the file of the chosen configuration after asking. Devices that play with it are not
// touched here, and the refresh puts the window back on the default.
void MainWindow::DeleteConfiguration() {
    try {
        const int index = cbConfiguration->currentIndex();
        // Covers the default in row 0 and the -1 of a box without a choice; both would make index
        // - 1 unusable.
        if (index < 1) {
            throw std::runtime_error("You cannot delete the default configuration.");
        }
        const std::string name = configurationNames[index - 1];
        const QString question =
            tr("Do you wish to delete the configuration \"%1\"?").arg(FromLocal(name));
        if (!PlainMessage::Ask(this, tr("Confirm"), question)) {
            return;
        }
        const std::string path = server->GetConfigurationFolder() + "/" + name + ".config";
        if (!Joyvane::DeleteFile(path)) {
            throw std::runtime_error(path + ": File could not be deleted.");
        }
        PlainMessage::Information(this, QString(), tr("Configuration deleted."));
        RefreshConfigurationList();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error creating configuration."), FromLocal(error.what()));
    }
}

// Stores the edited configuration, then hands it to the devices that play with it, so a new
// binding works without choosing the configuration again. With two devices on "Racing" and one on
// the default, saving "Racing" updates the two.
void MainWindow::SaveConfiguration() {
    try {
        const int index = cbConfiguration->currentIndex();
        if (index < 1) {
            throw std::runtime_error("You cannot save over the default configuration.");
        }
        const std::string name = configurationNames[index - 1];
        server->StoreConfiguration(currentConfiguration, name);
        std::vector<std::shared_ptr<Joyvane::Device>> devices;
        server->GetDevices(devices);
        for (const auto& device : devices) {
            const auto configuration = device->GetConfiguration();
            // A device without a configuration of its own is skipped; the others are matched by
            // name, not by object.
            if (configuration && configuration->GetName() == name) {
                // The device gets the result of a load, not currentConfiguration, which the view
                // goes on editing. BindingsChanged follows, so the server hears of the change when
                // the new configuration is already set.
                device->SetConfiguration(server->LoadConfiguration(name));
                server->BindingsChanged(device->GetSessionID());
            }
        }
        // The saved bindings may include a key that cannot be typed, or no longer include one.
        ShowInputLine();
        PlainMessage::Information(this, QString(), tr("Configuration saved."));
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error creating configuration."), FromLocal(error.what()));
    }
}

// Gives an empty string when the user cancels, which InstallGamepad takes as a reason to stop
// quietly.
QString MainWindow::ChooseGamepadFile() {
    return QFileDialog::getOpenFileName(this, tr("Choose a gamepad to install..."), QString(),
                                        tr("Gamepads (*.gamepad)"));
}

// Checks the chosen package fully before copying: it must load, and its UUID must not be installed
// yet. Only then is it copied into the user's gamepad folder and the list read again.
void MainWindow::InstallGamepad() {
    const QString chosen = ChooseGamepadFile();
    if (chosen.isEmpty()) {
        return;
    }
    try {
        const std::string source = ToLocal(chosen);
        Joyvane::GamePad gamePad("No name");
        try {
            Joyvane::FileDataSource file(source);
            gamePad.Load(file, false);
        } catch (const std::runtime_error&) {
            // Replaces the loader's own message by one that fits whatever was wrong with the
            // package.
            throw std::runtime_error("Failed to install gamepad. The selected gamepad is invalid.");
        }

        bool installed = true;
        try {
            // The path itself is not needed: the lookup throws for an unknown UUID, and that is
            // the answer wanted here.
            server->GetGamePadPath(gamePad.GetUUID());
        } catch (const std::runtime_error&) {
            installed = false;
        }
        if (installed) {
            PlainMessage::Critical(
                this, tr("Error"),
                tr("This gamepad is already installed. (Or matches a UUID of an existing "
                   "gamepad.)"));
            return;
        }

        // Without a slash, rfind gives npos, and npos + 1 is 0, so the whole string is the file
        // name.
        const std::string fileName = source.substr(source.rfind('/') + 1);
        const std::size_t lastDot = fileName.rfind('.');
        const std::string suffix =
            lastDot == std::string::npos ? std::string() : fileName.substr(lastDot + 1);
        // The name is cut at its first dot and the suffix taken after the last: at time 1000,
        // "pads/snes.v2.gamepad" becomes "1000.snes.gamepad" in the gamepad folder. The time in
        // front keeps apart packages of the same name installed at different seconds.
        const std::string destination = server->GetGamePadFolder() + "/" +
                                        std::to_string(std::time(nullptr)) + "." +
                                        fileName.substr(0, fileName.find('.')) + "." + suffix;
        if (!Joyvane::CopyFile(source, destination)) {
            // Removes what a failed copy may have left, so that a partial package is not picked up
            // by a later refresh.
            Joyvane::DeleteFile(destination);
            throw std::runtime_error(destination + ": File could not be copied completely.");
        }
        PlainMessage::Information(this, QString(), tr("Gamepad installed."));
        RefreshGamepadList();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error installing gamepad"), FromLocal(error.what()));
    }
}

void MainWindow::DeleteGamepad() {
    try {
        const int index = cbGamepads->currentIndex();
        // Row 0 counts as the default gamepad; -1, an empty list, is refused the same way.
        if (index < 1) {
            throw std::runtime_error("You cannot delete the default gamepad.");
        }
        // A copy, because the refresh at the end refills gamepadEntries. The slash added to the
        // folder in the check below makes it match whole folder names: "pads2/a" does not start
        // with "pads/".
        const Joyvane::GamePadEntry entry = gamepadEntries[index];
        // The other built-in gamepads live in the program's folder, not the user's.
        if (!entry.path.starts_with(server->GetGamePadFolder() + "/")) {
            throw std::runtime_error("You cannot delete a gamepad that comes with Joyvane Server.");
        }
        const QString question = tr("Do you want to delete the gamepad \"%1\"?")
                                     .arg(FromLocal(entry.gamePad->GetName()));
        if (!PlainMessage::Ask(this, tr("Confirm"), question)) {
            return;
        }
        // A package that cannot be removed simply stays listed after the refresh.
        Joyvane::DeleteFile(entry.path);
        RefreshGamepadList();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(this, tr("Error deleting gamepad"), FromLocal(error.what()));
    }
}

// Called for each step of the slider, also when the program moves it, with a value from 1 to 20.
void MainWindow::SetMouseSpeed(int speed) {
    server->SetMouseSpeed(speed);
}

// The window is made at the first call and used again after that. The empty address source stands
// for the desktop's real addresses. Raising and activating matter when the window is already open
// behind another, where show() alone would change nothing.
void MainWindow::ShowDevices() {
    if (devicesWindow == nullptr) {
        devicesWindow = new DevicesWindow(server, {}, this);
    }
    devicesWindow->show();
    devicesWindow->raise();
    devicesWindow->activateWindow();
}
