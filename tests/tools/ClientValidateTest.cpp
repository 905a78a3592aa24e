// joyvane-client validate: the built-in gamepad, a package packed by GNU ar, and damaged
// packages, whose messages must be the loader's own, unchanged.

#include "ChildProcess.h"
#include "TempFolder.h"

#include "FileDataSource.h"
#include "GamePad.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tests write a package's members into a temporary folder, pack them with GNU ar and run the
// client's validate command on the result. Good packages are checked by the description on
// standard output. Bad ones must give status 1, an empty standard output and the loader's message
// after the client's prefix; LoaderMessage gets that message by running the loader in this
// process. Packages keep copies of their members, so a test can rewrite gamepad.txt and pack again
// under another name.
class ClientValidateTest : public ::testing::Test {
protected:
    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so the contents are on disk before the path is returned and ar or the client
    // reads them.
    std::string Write(const std::string& name, const std::string& contents) {
        std::ofstream(folder / name, std::ios::binary) << contents;
        return (folder / name).string();
    }

    // The picture is one flat colour, since the tests depend only on its size.
    std::string WritePng(const std::string& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        const std::string path = (folder / name).string();
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }

    // Packs the files, in this order, with GNU ar.
    std::string Pack(const std::string& package, const std::vector<std::string>& members) {
        // r adds the members, c creates the archive without a notice, and S leaves out the symbol
        // table. Because r keeps what an existing archive already holds, each package within a
        // test needs a name of its own.
        std::vector<std::string> arguments{"/usr/bin/ar", "rcS", (folder / package).string()};
        for (const std::string& member : members) {
            arguments.push_back((folder / member).string());
        }
        const ProcessResult result = RunProcess(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return (folder / package).string();
    }

    static ProcessResult Validate(const std::string& path) {
        return RunProcess({ClientPath(), "validate", path});
    }

    // What the loader itself throws for the file.
    static std::string LoaderMessage(const std::string& path) {
        // An empty result means that the file loaded. Only std::runtime_error is turned into a
        // message; another kind of exception would leave this function and fail the test.
        try {
            Joyvane::FileDataSource source(path);
            Joyvane::GamePad gamePad("");
            gamePad.Load(source, true);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    JoyvaneTest::TempFolder temp{"joyvane-validate"};
    // Declared after temp, whose path it takes when the fixture is built.
    const fs::path folder = temp.Path();
};

TEST_F(ClientValidateTest, DescribesTheBuiltInGamePad) {
    const ProcessResult result = Validate(JOYVANE_BUILT_IN_GAMEPAD);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // rfind with position 0 tries the very start only, so this asks whether the output begins with
    // the text; what follows is left open and partly checked by the loop below.
    EXPECT_EQ(result.out.rfind("Name: Default Gamepad\n"
                               "UUID: 16f628fa-215c-49d8-b651-e3db524e3a3e\n"
                               "Image: 480x320\n"
                               "Buttons: 17\n"
                               "  0: 88,68,128,108 keys UP,-,-\n"
                               "  1: 134,84,174,124 keys UP,RIGHT,-\n",
                               0),
              0u)
        << result.out;
    // The buttons that DS2Key's commands name, and the trackpad.
    for (const std::string line :
         {"  8: 392,130,432,170 keys Z,-,-\n", "  14: 252,64,296,84 keys RETURN,-,-\n",
          "  16: 204,100,300,220 keys -,-,- trackpad\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
}

TEST_F(ClientValidateTest, DescribesAPackageMadeWithAr) {
    // The values are chosen to show what the description changes: the UUID comes out in lower
    // case, the key a as A, and unused key places as a dash. The second button fills the whole
    // pad, the largest rectangle allowed, and overlaps the others without being refused.
    Write("gamepad.txt", "Tag: GP11\n"
                         "Name: Made by ar\n"
                         "UUID: 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\n"
                         "Image: pad.png\n"
                         "NumButtons: 3\n"
                         "Button: 10,20,110,70;knob.png,5,6;SHIFT,a,F1\n"
                         "Button: 0,0,480,320\n"
                         "Trackpad: 200,100,300,200;;MOUSEUP\n");
    WritePng("pad.png", 480, 320);
    WritePng("knob.png", 64, 48);
    const std::string package = Pack("made.gamepad", {"gamepad.txt", "pad.png", "knob.png"});

    const ProcessResult result = Validate(package);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole output is compared, so this also shows that a package without sticks or a touchpad
    // gets no line about them.
    EXPECT_EQ(result.out, "Name: Made by ar\n"
                          "UUID: 0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\n"
                          "Image: 480x320\n"
                          "Buttons: 3\n"
                          "  0: 10,20,110,70 keys SHIFT,A,F1\n"
                          "  1: 0,0,480,320 keys -,-,-\n"
                          "  2: 200,100,300,200 keys MOUSEUP,-,- trackpad\n");
}

TEST_F(ClientValidateTest, DescribesSticksAndRefusesBadMarks) {
    // One gamepad.txt serves all the packages of this test; only sticks.txt changes. Its five
    // buttons are numbered 0 to 4.
    Write("gamepad.txt", "Tag: GP11\n"
                         "Name: Sticks\n"
                         "Button: 40,40,80,80;;PAD_LS_UP\nButton: 40,120,80,160;;PAD_LS_DOWN\n"
                         "Button: 0,80,40,120;;PAD_LS_LEFT\nButton: 80,80,120,120;;PAD_LS_RIGHT\n"
                         "Button: 200,200,240,240\n");
    const auto marked = [this](const std::string& name, const std::string& marks) {
        Write("sticks.txt", marks);
        return Pack(name, {"gamepad.txt", "sticks.txt"});
    };
    // The four numbers are the buttons for up, down, left and right, then come the centre and the
    // radius. Around 60,100 with radius 40 the stick spans 20 to 100 across and 60 to 140 down,
    // well inside the pad.
    const std::string good = marked("good.gamepad", "Stick: 0,1,2,3;60,100,40\n");
    const ProcessResult result = Validate(good);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    // Compares from the button count to the end, leaving out the lines before it. If the count
    // were missing, find would return npos and substr would throw, which also fails the test.
    EXPECT_EQ(result.out.substr(result.out.find("Buttons: 5\n")),
              "Buttons: 5\n"
              "  0: 40,40,80,80 keys PAD_LS_UP,-,-\n"
              "  1: 40,120,80,160 keys PAD_LS_DOWN,-,-\n"
              "  2: 0,80,40,120 keys PAD_LS_LEFT,-,-\n"
              "  3: 80,80,120,120 keys PAD_LS_RIGHT,-,-\n"
              "  4: 200,200,240,240 keys -,-,-\n"
              "Sticks: 1\n"
              "  0: centre 60,100 radius 40 buttons up 0, down 1, left 2, right 3\n");

    const auto parse = [](const std::string& path, int line, const std::string& message) {
        return "joyvane-client validate: Error loading gamepad \"" + path +
               "\": Parse error sticks.txt on line " + std::to_string(line) + ": " + message + "\n";
    };
    // Button 7 does not exist here; the last one is 4.
    const std::string missing = marked("missing.gamepad", "Stick: 0,1,2,7;60,100,40\n");
    const std::string outside = marked("outside.gamepad", "\nStick: 0,1,2,3;460,100,40\n");
    for (const auto& [path, message] :
         {std::pair{missing, parse(missing, 1, "Button 7 is not on the gamepad.")},
          std::pair{outside, parse(outside, 2, "Stick lies outside the 480x320 pad.")}}) {
        const ProcessResult refused = Validate(path);
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.status, 1);
        // The description must not be begun before the whole package has been accepted.
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, message);
    }
}

TEST_F(ClientValidateTest, DescribesTheTouchpadAndRefusesABadMark) {
    Write("gamepad.txt", "Tag: GP11\nName: Touch\nButton: 0,0,100,100\n");
    const auto marked = [this](const std::string& name, const std::string& mark) {
        Write("touchpad.txt", mark);
        return Pack(name, {"gamepad.txt", "touchpad.txt"});
    };
    // The touchpad starts at 150, to the right of button 0, which ends at 100.
    const ProcessResult result = Validate(marked("good.gamepad", "Touchpad: 150,20,330,120\n"));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(result.out.find("Buttons: 1\n")), "Buttons: 1\n"
                                                                  "  0: 0,0,100,100 keys -,-,-\n"
                                                                  "Touchpad: 150,20,330,120\n");

    // From 50,50 the touchpad shares the square up to 100,100 with button 0.
    const std::string covering = marked("covering.gamepad", "Touchpad: 50,50,330,120\n");
    const ProcessResult refused = Validate(covering);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "joyvane-client validate: Error loading gamepad \"" + covering +
                  "\": Parse error touchpad.txt on line 1: Touchpad covers button 0.\n");
}

TEST_F(ClientValidateTest, ReportsTheLoadersOwnMessage) {
    // The first image has the size a main image must have. The second is too small for that, and
    // the third is a single pixel too wide for a button, though low enough.
    WritePng("pad.png", 480, 320);
    WritePng("small.png", 200, 100);
    WritePng("huge.png", 481, 20);
    const auto text = [this](const std::string& name, const std::string& body) {
        Write("gamepad.txt", body);
        return Pack(name, {"gamepad.txt"});
    };
    // The loader words its errors in two ways: about the package as a whole, with the path in
    // front, and about a line of gamepad.txt, which the next helper builds.
    const auto container = [](const std::string& path, const std::string& message) {
        return path + ": " + message + "\n";
    };
    const auto parse = [](const std::string& path, int line, const std::string& message) {
        return "Error loading gamepad \"" + path + "\": Parse error gamepad.txt on line " +
               std::to_string(line) + ": " + message + "\n";
    };
    // Never written. It stays out of the cases because the loop expects the client to repeat the
    // loader's text unchanged, and for this file the client adds to it.
    const std::string missing = (folder / "missing.gamepad").string();
    std::vector<std::pair<std::string, std::string>> cases;
    const std::string plain = Write("plain.gamepad", "Tag: GP10\n");
    cases.push_back({plain, container(plain, "Not a valid gamepad.")});
    // A proper archive, but its first member is an image and it has no gamepad.txt.
    const std::string imageFirst = Pack("image-first.gamepad", {"pad.png"});
    cases.push_back({imageFirst, container(imageFirst, "Invalid/corrupted gamepad file.")});
    const std::string noTag = text("no-tag.gamepad", "Name: Pad\nTag: GP10\n");
    cases.push_back(
        {noTag,
         parse(noTag, 1, "Invalid gamepad format. Must contain Tag: GP10/GP11 as first entry.")});
    const std::string wide = text("wide.gamepad", "Tag: GP10\n\nButton: 0,0,481,320\n");
    cases.push_back({wide, parse(wide, 3, "Rectangle X2 cannot be > 480.")});
    // Under GP10 the key is unknown, while the GP11 package made with ar above uses it.
    const std::string trackpad = text("trackpad.gamepad", "Tag: GP10\nTrackpad: 0,0,10,10\n");
    cases.push_back({trackpad, parse(trackpad, 2, "Unrecognized key 'Trackpad'.")});
    // This message carries neither path nor line, so neither helper fits.
    cases.push_back({text("uuid.gamepad", "Tag: GP10\nUUID: 1234\n"), "Invalid UUID\n"});
    Write("gamepad.txt", "Tag: GP10\nImage: small.png\n");
    const std::string mainSize = Pack("main-size.gamepad", {"gamepad.txt", "small.png"});
    cases.push_back(
        {mainSize,
         container(mainSize, "Invalid/corrupted gamepad file. Main image is not 480x320!")});
    Write("gamepad.txt", "Tag: GP10\nButton: 0,0,10,10;huge.png\n");
    const std::string buttonSize = Pack("button-size.gamepad", {"gamepad.txt", "huge.png"});
    cases.push_back({buttonSize, container(buttonSize, "Invalid/corrupted gamepad file. All "
                                                       "images must be < 480x320 in size.")});

    // Each text is checked twice, first against the loader in this process and then against the
    // client, so a failure shows whether the loader's wording changed or the client altered it.
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(LoaderMessage(path), message);
        const ProcessResult result = Validate(path);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "joyvane-client validate: " + message);
    }

    // A file that cannot be opened: the client adds the system's reason to the loader's words.
    EXPECT_EQ(LoaderMessage(missing), "Could not open file " + missing + ".\n");
    const ProcessResult result = Validate(missing);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "joyvane-client validate: Could not open file " + missing +
                              ": No such file or directory.\n");
}

} // namespace
