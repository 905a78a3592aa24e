#pragma once

#include "MainWindow.h"
#include "ModalBoxes.h"

#include "RecordingInjector.h"
#include "RecordingPads.h"
#include "Server.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The PNG bytes of image.
QByteArray Png(const QImage& image);

// A 480 by 320 picture filled with one colour.
QImage PadImage(const QColor& colour);

// Packs gamepad.txt and the other members with GNU ar into folder/fileName; returns its path.
std::string MakePackage(const QString& folder, const QString& fileName, const QByteArray& text,
                        const std::vector<std::pair<QString, QByteArray>>& members);

// Opens a control session over TCP on 127.0.0.1:port and returns its ID.
uint32_t OpenSession(int port, unsigned char deviceByte);
// Chooses a configuration for the session; true when the server confirmed it.
bool SelectConfiguration(int port, uint32_t session, const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

// The main window with the file dialog replaced by a chosen path.
class TestWindow : public MainWindow {
public:
    using MainWindow::MainWindow;

    QString chosenFile;
    int chooserCalls = 0;

protected:
    QString ChooseGamepadFile() override {
        ++chooserCalls;
        return chosenFile;
    }
};

// A started server on loopback with its own user and share folders (the share folder holds a
// copy of the built-in gamepad), recording controllers, and a window around it. Modal boxes go
// through boxes.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window; tests that prepare files first call it themselves.
    void OpenWindow();

    template <typename Widget> Widget* Child(const char* objectName) {
        auto* widget = window->findChild<Widget*>(objectName);
        EXPECT_NE(widget, nullptr) << objectName;
        return widget;
    }

    std::string ConfigurationPath(const std::string& name) const {
        return server->GetConfigurationFolder() + "/" + name + ".config";
    }
    // Writes a configuration file holding the given text.
    void WriteConfiguration(const std::string& name, const std::string& text) {
        WriteFile(ConfigurationPath(name), text);
    }
    // Chooses the entry of cbConfiguration that shows text with the keyboard, as a user would;
    // an entry that fails to load leaves another one selected.
    void SelectConfigurationEntry(const QString& text);
    void Click(const char* buttonName);

    QTemporaryDir folder;
    std::string userFolder;
    std::string shareFolder;
    ModalBoxes boxes;
    RecordingInjector* injector = nullptr;
    RecordingPads pads;
    std::unique_ptr<Server> server;
    std::unique_ptr<TestWindow> window;
};

// The UUID of the built-in gamepad.
Joyvane::UUID BuiltInUuid();
