/*
 * Checks how a gamepad package, an ar archive with a text member followed by pictures and optional
 * marks, turns into a pad. The tests build archives in memory or with ar, load them, and compare
 * either the pad's contents or the exact error text. Tables hold the malformed lines for the main
 * text, the sticks and the touchpad, and each row runs both with and without images. The remaining
 * tests cover sizes, padding, member names and picture sharing, where the loader accepts more than
 * a strict reader would.
 */
#include "FileDataSource.h"
#include "GamePad.h"
#include "PackageWriter.h"
#include "PixelImage.h"

#include <gtest/gtest.h>

#include <string>

using namespace Joyvane;

namespace {

constexpr int32_t upKey = 0xFF52;
constexpr int32_t rightKey = 0xFF53;
constexpr int32_t zKey = 0x5A;
// The key name SPACE gives this value and not the character code 0x20.
constexpr int32_t spaceKey = 0xFF80;

struct TextErrorCase {
    const char* text;
    // 0: the message stands alone, without the line prefix.
    int line;
    const char* message;
};

// Lines without a colon may precede the tag, but the first line that has one must be the tag
// itself, spelled exactly.
const char tagMessage[] = "Invalid gamepad format. Must contain Tag: GP10/GP11 as first entry.\n";

// A minus sign is refused as no integer, yet 4294967295 passes as digits and wraps to -1 in 32
// bits, which is how the messages about negative values are reached. Rectangles are given as two
// corners, so X2 may equal 480 but must exceed X1.
const TextErrorCase textErrors[] = {
    {"Name: Pad\nTag: GP11\n", 1, tagMessage},
    {"\nno colon here\nName: Pad\n", 3, tagMessage},
    {"Tag: GP12\n", 1, tagMessage},
    {"Tag : GP11\n", 1, tagMessage},
    {"tag: GP11\n", 1, tagMessage},
    {"Tag: GP11\nTag: GP11\n", 2, "Unrecognized key 'Tag'.\n"},
    {"Tag: GP10\nTrackpad: 0,0,10,10\n", 2, "Unrecognized key 'Trackpad'.\n"},
    {"Tag: GP11\nName : Pad\n", 2, "Unrecognized key 'Name '.\n"},
    {"Tag: GP11\n name: Pad\n", 2, "Unrecognized key ' name'.\n"},
    {"Tag: GP11\nNumButtons: many\n", 2, "Expects integer.\n"},
    {"Tag: GP11\nNumButtons: -1\n", 2, "Expects integer.\n"},
    {"Tag: GP11\nNumButtons:\n", 2, "Expects integer.\n"},
    {"Tag: GP11\nUUID: not-a-uuid\n", 0, "Invalid UUID\n"},
    {"Tag: GP11\nUUID:\n", 0, "Invalid UUID\n"},
    {"Tag: GP11\nButton: 1,2,3\n", 2, "Expecting 4 rectangle coordinates.\n"},
    {"Tag: GP11\nButton: 1,2,3;img,4\n", 2, "Expecting 4 rectangle coordinates.\n"},
    {"Tag: GP11\nButton:\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 1,2,3,\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: -1,0,10,10\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 0x10,0,100,100\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 1 0,0,100,100\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 4294967295,0,10,10\n", 2, "Rectangle X1 cannot be negative.\n"},
    {"Tag: GP11\nButton: 0,4294967295,10,10\n", 2, "Rectangle Y1 cannot be negative.\n"},
    {"Tag: GP11\nButton: 0,0,481,320\n", 2, "Rectangle X2 cannot be > 480.\n"},
    {"Tag: GP11\nButton: 0,0,480,321\n", 2, "Rectangle Y2 cannot be > 320.\n"},
    {"Tag: GP11\nButton: 10,10,10,20\n", 2, "Rectangle X2 <= X1.\n"},
    {"Tag: GP11\nButton: 10,10,20,10\n", 2, "Rectangle Y2 <= Y1.\n"},
    {"Tag: GP11\nButton: 0,0,10,10;img,x\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 0,0,10,10;img,-1\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 0,0,10,10;img,1,\n", 2, "Expecting integer.\n"},
    {"Tag: GP11\nButton: 0,0,10,10;img,4294967295\n", 2, "Image X cannot be negative.\n"},
    {"Tag: GP11\nButton: 0,0,10,10;img,1,4294967295\n", 2, "Image Y cannot be negative.\n"},
    {"Tag: GP11\nTrackpad: 0,0,10\n", 2, "Expecting 4 rectangle coordinates.\n"},
    {"Tag: GP11\r\nWhatever: 1\n", 2, "Unrecognized key 'Whatever'.\n"},
    {"Tag: GP11\n\n\n\nButton: 0,0,1,1\nButton: 0,0,0,1\n", 6, "Rectangle X2 <= X1.\n"},
};

// Joins the package helpers with one table row per test, so that rows fail separately.
class TextErrors : public PackageFolder, public ::testing::WithParamInterface<TextErrorCase> {};

TEST_P(TextErrors, ThrowWithTheirLine) {
    const TextErrorCase& c = GetParam();
    const std::string expected = c.line == 0 ? c.message : LineError(c.line, c.message);
    EXPECT_EQ(LoadError(TextPackage(c.text), false), expected) << c.text;
    // The same message is due with images, because the text is parsed before a picture matters.
    EXPECT_EQ(LoadError(TextPackage(c.text), true), expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Lines, TextErrors, ::testing::ValuesIn(textErrors));

using PackageLoad = PackageFolder;

TEST_F(PackageLoad, LongLinesCountInPieces) {
    const std::string longLine(2000, 'x');
    EXPECT_EQ(LoadError(TextPackage("Tag: GP11\n" + longLine + "\nBogus: 1\n"), false),
              LineError(4, "Unrecognized key 'Bogus'.\n"));
    // The piece after the first 1023 bytes is a line of its own, with its own colon.
    EXPECT_EQ(LoadError(TextPackage("Tag: GP11\n" + std::string(1023, 'x') + "Odd: 1\n"), false),
              LineError(3, "Unrecognized key 'Odd'.\n"));
}

// Two stages fail differently: a wrong 8-byte archive signature means the file is not a gamepad,
// while faults behind it mean it is corrupted. In a member, the third string is the size field and
// the fourth the end marker of the header.
TEST_F(PackageLoad, ContainerErrors) {
    const std::string text = "Tag: GP11\n";
    const std::string notValid = PackagePath() + ": Not a valid gamepad.\n";
    const std::string corrupted = PackagePath() + ": Invalid/corrupted gamepad file.\n";
    // Goes in front of a second archive whose own 8-byte signature is cut off with substr, which
    // yields one archive of two members.
    const std::string withImage = Archive({{"gamepad.txt/", "Tag: GP11\nImage: pad.png\n"}});
    const struct {
        const char* title;
        std::string bytes;
        // True in the rows with faults in later members or pictures, since loading without images
        // does not judge those.
        bool loadImages;
        // A main picture that does not decode gets the same message as one of the wrong size, as
        // it cannot measure 480x320 either.
        std::string message;
    } cases[] = {
        {"empty file", "", false, notValid},
        {"short header", "!<arch>", false, notValid},
        {"text file", "Tag: GP11\nName: Pad\n", false, notValid},
        {"thin archive", "!<thin>\n" + TextPackage(text).substr(8), false, notValid},
        {"no member", "!<arch>\n", false, corrupted},
        {"half a header", TextPackage(text).substr(0, 40), false, corrupted},
        {"image first", Archive({{"pad.png/", Png(480, 320)}, {"gamepad.txt/", text}}), false,
         corrupted},
        {"name not at start", Archive({{" gamepad.txt", text}}), false, corrupted},
        {"wrong end marker", Archive({{"gamepad.txt/", text, "", "`\r"}}), false, corrupted},
        {"negative text size", Archive({{"gamepad.txt/", text, "-10"}}), false, corrupted},
        {"huge text size", Archive({{"gamepad.txt/", text, "9999999999"}}), false, corrupted},
        {"largest int size", Archive({{"gamepad.txt/", text, "2147483647"}}), false, corrupted},
        {"later end marker", Archive({{"gamepad.txt/", text}, {"x.png/", "ab", "", "``"}}), true,
         corrupted},
        {"later negative size", Archive({{"gamepad.txt/", text}, {"x.png/", "ab", "-2"}}), true,
         corrupted},
        {"later huge size", Archive({{"gamepad.txt/", text}, {"x.png/", "ab", "4294967296"}}), true,
         corrupted},
        {"main image too small",
         Archive({{"gamepad.txt/", "Tag: GP11\nImage: pad.png\n"}, {"pad.png/", Png(479, 320)}}),
         true, PackagePath() + ": Invalid/corrupted gamepad file. Main image is not 480x320!\n"},
        {"main image not a PNG", withImage + Archive({{"pad.png/", "not a picture"}}).substr(8),
         true, PackagePath() + ": Invalid/corrupted gamepad file. Main image is not 480x320!\n"},
        {"button image too wide",
         Archive({{"gamepad.txt/", "Tag: GP11\nButton: 0,0,1,1;b.png\n"}, {"b.png/", Png(481, 1)}}),
         true,
         PackagePath() +
             ": Invalid/corrupted gamepad file. All images must be < 480x320 in size.\n"},
        {"button image too high",
         Archive({{"gamepad.txt/", "Tag: GP11\nButton: 0,0,1,1;b.png\n"}, {"b.png/", Png(1, 321)}}),
         true,
         PackagePath() +
             ": Invalid/corrupted gamepad file. All images must be < 480x320 in size.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.bytes, c.loadImages), c.message) << c.title;
    }
}

TEST_F(PackageLoad, TextValuesAndButtons) {
    std::string text = "no colon before the tag\n"
                       "Tag: GP11\n"
                       "Name: \t Pad \r\n"
                       "UUID: 3f2504e0-4f89-11d3-9a0c-0305e82c3301\n"
                       "NumButtons: 2\n"
                       "Button: 0,0,480,320\n"
                       "Trackpad: 010,08,100,100 ; ; UP , RIGHT,Z,SPACE\n"
                       "Button: 1, 2 ,3,4,99;pic.png , 5 , 06;NOSUCHKEY,,Z;ignored\n"
                       "Button: 0,0,1,1;;PAD_A, PAD_LS_LEFT ,PAD_RT\n";
    auto pad = Load(TextPackage(text), false);
    EXPECT_EQ(pad->GetName(), "Pad");
    EXPECT_EQ(pad->GetUUID(), ParseUUID("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_EQ(pad->GetImage(), nullptr);
    // NumButtons announced 2, but four lines follow and all count. A trackpad takes its place in
    // the same numbering, here index 1.
    ASSERT_EQ(pad->GetNumButtons(), 4);

    const GamePadButton& whole = pad->GetButton(0);
    EXPECT_EQ((std::array{whole.x, whole.y, whole.width, whole.height}),
              (std::array{0, 0, 480, 320}));
    EXPECT_FALSE(whole.trackpad);
    EXPECT_EQ(whole.keys, (std::array{NoKey, NoKey, NoKey}));

    const GamePadButton& trackpad = pad->GetButton(1);
    EXPECT_TRUE(trackpad.trackpad);
    // A leading zero makes a number octal: 010 is 8, and 08 stops at the 8 and gives 0. The size
    // is then 100 - 8 = 92 by 100 - 0 = 100.
    EXPECT_EQ((std::array{trackpad.x, trackpad.y, trackpad.width, trackpad.height}),
              (std::array{8, 0, 92, 100}));
    EXPECT_EQ(trackpad.keys, (std::array{upKey, rightKey, zKey}));
    EXPECT_EQ(trackpad.imageX, 0);

    const GamePadButton& last = pad->GetButton(2);
    // The fifth number, 99, is ignored. Corners 1,2 and 3,4 make a zone of 2 by 2.
    EXPECT_EQ((std::array{last.x, last.y, last.width, last.height}), (std::array{1, 2, 2, 2}));
    EXPECT_EQ(last.imageX, 5);
    EXPECT_EQ(last.imageY, 6);
    // An unknown name and an empty one each keep their place as NoKey, so Z stays third instead of
    // moving to the front.
    EXPECT_EQ(last.keys, (std::array{NoKey, NoKey, zKey}));
    // The picture is named in the text but was not loaded; its offsets are kept all the same.
    EXPECT_EQ(last.image, nullptr);

    // Controller outputs as default keys.
    EXPECT_EQ(pad->GetButton(3).keys, (std::array{0x20000000, 0x20000011, 0x20000018}));
}

TEST_F(PackageLoad, NameKeepsLaterColonsAndLaterLinesReplace) {
    auto pad = Load(TextPackage("Tag: GP10\nName: first\nName: a:b: c \n"), false);
    // Only the first colon separates key and value, and blanks are trimmed at the ends alone.
    EXPECT_EQ(pad->GetName(), "a:b: c");
}

TEST_F(PackageLoad, NoNameNoUUIDNoButtons) {
    auto pad = Load(TextPackage("Tag: GP10\n"), true);
    EXPECT_EQ(pad->GetName(), "");
    EXPECT_EQ(pad->GetUUID(), UUID{});
    EXPECT_EQ(pad->GetNumButtons(), 0);
    EXPECT_EQ(pad->GetImage(), nullptr);
}

// The announced number is at most a hint: 1000 must not create empty buttons, and 300 lines must
// all arrive.
TEST_F(PackageLoad, NumButtonsReservesButDoesNotLimit) {
    std::string text = "Tag: GP11\nNumButtons: 1000\n";
    for (int i = 0; i < 300; ++i) {
        text += "Button: " + std::to_string(i) + ",0," + std::to_string(i + 1) + ",1;;SPACE\n";
    }
    auto pad = Load(TextPackage(text), false);
    ASSERT_EQ(pad->GetNumButtons(), 300);
    EXPECT_EQ(pad->GetButton(299).x, 299);
    EXPECT_EQ(pad->GetButton(299).keys[0], spaceKey);
    // A number too large for any integer type is still made of digits, so it is not an error.
    EXPECT_NO_THROW(Load(TextPackage("Tag: GP11\nNumButtons: 99999999999999999999999\n"), false));
}

TEST_F(PackageLoad, OddTextSizeTakesThePaddingByte) {
    const std::string text = "Tag: GP11\nName: Pad";
    ASSERT_EQ(text.size() % 2, 1u);
    EXPECT_EQ(Load(Archive({{"gamepad.txt/", text}}), false)->GetName(), "Pad");
    Member member{"gamepad.txt/", text};
    // The text has 10 + 9 = 19 bytes, so one padding byte follows to make the length even. The
    // loader reads it as part of the text, and the Q ends up in the name.
    member.padding = 'Q';
    EXPECT_EQ(Load(Archive({member}), false)->GetName(), "PadQ");
}

TEST_F(PackageLoad, TextEndsWithItsMember) {
    // The size is short of the text: the Name line is outside the member.
    auto pad = Load(Archive({{"gamepad.txt/", "Tag: GP11\nName: Pad\n", "10"}}), false);
    // Ten bytes cover exactly the tag and its line feed.
    EXPECT_EQ(pad->GetName(), "");
    // The size reaches past the end of the file: the text ends with the data.
    pad = Load(Archive({{"gamepad.txt/", "Tag: GP11\nName: Pad", "5000"}}), true);
    EXPECT_EQ(pad->GetName(), "Pad");
}

TEST_F(PackageLoad, ArchiveMadeByGnuAr) {
    WriteFile("gamepad.txt", "Tag: GP11\n"
                             "Name: Made by ar\n"
                             "Image: pad.png\n"
                             "Button: 0,0,40,30;small.png,3,4;SPACE\n"
                             "Button: 40,0,80,30;pad.png\n"
                             "Button: 80,0,120,30;absent.png\n"
                             "Trackpad: 0,100,480,320;odd.png\n");
    WriteFile("small.png", Png(40, 30, Qt::red));
    WriteFile("pad.png", Png(480, 320, Qt::blue));
    WriteFile("unused.png", "not a picture at all");
    // An odd size, so that the padding byte must be skipped as well.
    std::string odd = Png(7, 5, Qt::yellow);
    if (odd.size() % 2 == 0) {
        // A null byte behind the PNG's end does not disturb decoding, so it can force the odd size
        // whatever the encoder produced.
        odd += '\0';
    }
    WriteFile("odd.png", odd);
    const std::string bytes =
        PackWithAr({"gamepad.txt", "small.png", "unused.png", "odd.png", "pad.png"});
    // Confirms what ar wrote before the loader is judged: behind the 8-byte signature comes the
    // text member, its name closed by a slash.
    ASSERT_EQ(bytes.substr(8, 12), "gamepad.txt/");

    auto pad = Load(bytes, true);
    EXPECT_EQ(pad->GetName(), "Made by ar");
    ASSERT_NE(pad->GetImage(), nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetImage()).size(), QSize(480, 320));
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetImage()).pixelColor(10, 10), QColor(Qt::blue));
    ASSERT_EQ(pad->GetNumButtons(), 4);
    ASSERT_NE(pad->GetButton(0).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(0).image).size(), QSize(40, 30));
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(0).image).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(pad->GetButton(0).imageX, 3);
    EXPECT_EQ(pad->GetButton(0).imageY, 4);
    // One picture serves the main image and the button.
    EXPECT_EQ(pad->GetButton(1).image, pad->GetImage());
    // A picture that is named but not in the archive is no error and leaves the button without
    // one. The reverse holds as well: unused.png is no picture, but no line names it.
    EXPECT_EQ(pad->GetButton(2).image, nullptr);
    ASSERT_NE(pad->GetButton(3).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(3).image).size(), QSize(7, 5));
    EXPECT_TRUE(pad->GetButton(3).trackpad);

    auto withoutImages = Load(bytes, false);
    EXPECT_EQ(withoutImages->GetImage(), nullptr);
    EXPECT_EQ(withoutImages->GetNumButtons(), 4);
    EXPECT_EQ(withoutImages->GetButton(1).image, nullptr);
}

TEST_F(PackageLoad, OddMemberLayouts) {
    // One character longer than the part of a name that is compared.
    const std::string sixteen = "abcdefghijklmnop";
    const std::string text = "Tag: GP11\n"
                             "Button: 0,0,1,1;abcdefghijklmno\n"
                             "Button: 0,0,1,1;" +
                             sixteen +
                             "\n"
                             "Button: 0,0,1,1;twice.png\n"
                             "Button: 0,0,1,1;junk.png\n"
                             "Button: 0,0,1,1;spaced.png\n"
                             "Button: 0,0,1,1;far.png\n";
    // Several members have an odd size, so a missed padding byte would lose the headers after
    // them. Names may end with a slash or with blanks. The member far.png must stay last, because
    // its claimed size leaves no place for another header.
    const std::string bytes = Archive({
        {"gamepad.txt", text},
        {"twice.png/", Png(10, 10)},
        {sixteen, Png(16, 16)},
        {"ignored.png/", "broken, odd"},
        {"twice.png/", Png(20, 20)},
        {"junk.png/", "neither PNG nor even size"},
        {"spaced.png", Png(3, 3)},
        {"far.png/", Png(4, 4), "2147483646"},
    });
    auto pad = Load(bytes, true);
    ASSERT_EQ(pad->GetNumButtons(), 6);
    // Only 15 characters of a member name count.
    ASSERT_NE(pad->GetButton(0).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(0).image).size(), QSize(16, 16));
    // This line names all 16 characters and finds nothing, because the stored name counts as
    // abcdefghijklmno.
    EXPECT_EQ(pad->GetButton(1).image, nullptr);
    // The later member with the same name replaces the earlier.
    ASSERT_NE(pad->GetButton(2).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(2).image).size(), QSize(20, 20));
    // A member that does not decode leaves an empty picture.
    ASSERT_NE(pad->GetButton(3).image, nullptr);
    EXPECT_TRUE(PixelImage::PixelsOf(*pad->GetButton(3).image).isNull());
    ASSERT_NE(pad->GetButton(4).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(4).image).size(), QSize(3, 3));
    // A window that reaches past the end of the file still decodes what is there.
    ASSERT_NE(pad->GetButton(5).image, nullptr);
    EXPECT_EQ(PixelImage::PixelsOf(*pad->GetButton(5).image).size(), QSize(4, 4));
}

// Without images the size -7 and the wrong end marker of the last member go unnoticed. With images
// the same bytes must fail, whichever fault is met first.
TEST_F(PackageLoad, BrokenImagesDoNotMatterWithoutImages) {
    const std::string bytes =
        Archive({{"gamepad.txt/", "Tag: GP11\nImage: pad.png\nButton: 0,0,1,1;b.png\n"},
                 {"pad.png/", "garbage"},
                 {"b.png/", Png(600, 10), "-7", "xx"}});
    auto pad = Load(bytes, false);
    EXPECT_EQ(pad->GetNumButtons(), 1);
    EXPECT_NE(LoadError(bytes, true), "");
}

// Reads package files from the test data folder rather than archives built here, so names, UUIDs
// and button counts must be kept in step with those files.
TEST_F(PackageLoad, SharedFixtures) {
    const std::string folder = JOYVANE_TEST_DATA "/gamepads/";
    const struct {
        const char* file;
        const char* name;
        const char* uuid;
        int buttons;
    } cases[] = {
        {"Simple.gamepad", "Simple Pad", "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 3},
        {"Other.gamepad", "Other Pad", "9B2D3C0A-6E0F-4C55-8D7E-2A1B3C4D5E6F", 2},
    };
    for (const auto& c : cases) {
        FileDataSource source(folder + c.file);
        GamePad pad(source, false);
        EXPECT_EQ(pad.GetName(), c.name);
        EXPECT_EQ(pad.GetUUID(), ParseUUID(c.uuid));
        EXPECT_EQ(pad.GetNumButtons(), c.buttons);
    }
    for (const char* broken : {"NotAGamepad.gamepad", "BadText.gamepad"}) {
        FileDataSource source(folder + broken);
        EXPECT_THROW(GamePad(source, false), std::runtime_error) << broken;
    }
}

} // namespace

namespace {

// Six buttons, the last a trackpad, for the stick marks to name.
const char stickPadText[] = "Tag: GP11\n"
                            "Button: 40,40,80,80\nButton: 40,120,80,160\n"
                            "Button: 0,80,40,120\nButton: 80,80,120,120\n"
                            "Button: 200,200,240,240\nTrackpad: 300,0,480,320\n";

// The pad text is valid, so an error can only come from the marks.
std::string StickPackage(const std::string& marks) {
    return Archive({{"gamepad.txt/", stickPadText}, {"sticks.txt/", marks}});
}

// The line is counted within sticks.txt, starting again at 1, and not within the main text.
struct StickErrorCase {
    const char* marks;
    int line;
    const char* message;
};

// The whole circle must fit: centre 30 with radius 40 reaches -10, and centre 450 reaches 490. A
// centre or radius of 2147483647 must be refused too, although adding to it overflows a 32-bit
// integer. Button numbers are reported as written, so 4294967295 does not appear as -1.
const StickErrorCase stickErrors[] = {
    {"Stick: 0,1,2;60,100,40\n", 1, "Expecting 4 buttons: up, down, left, right.\n"},
    {"Stick:\n", 1, "Expecting integer.\n"},
    {"Stick: 0,1,2,x;60,100,40\n", 1, "Expecting integer.\n"},
    {"Stick: 0,1,2,-3;60,100,40\n", 1, "Expecting integer.\n"},
    {"\nStick: 0,1,2,6;60,100,40\n", 2, "Button 6 is not on the gamepad.\n"},
    {"Stick: 0,1,2,4294967295;60,100,40\n", 1, "Button 4294967295 is not on the gamepad.\n"},
    {"Stick: 0,1,2,5;60,100,40\n", 1, "Button 5 is a trackpad.\n"},
    {"Stick: 0,1,2,0;60,100,40\n", 1, "Button 0 stands for two directions.\n"},
    {"Stick: 0,1,2,3;60,100,40\nStick: 4,3,2,1;220,220,20\n", 2, "Button 3 belongs to stick 0.\n"},
    {"Stick: 0,1,2,3\n", 1, "Expecting the centre X, Y and the radius.\n"},
    {"Stick: 0,1,2,3;60,100\n", 1, "Expecting the centre X, Y and the radius.\n"},
    {"Stick: 0,1,2,3;60,100,0\n", 1, "Stick radius must be above 0.\n"},
    {"Stick: 0,1,2,3;60,100,4294967295\n", 1, "Stick radius must be above 0.\n"},
    {"Stick: 0,1,2,3;30,100,40\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Stick: 0,1,2,3;60,30,40\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Stick: 0,1,2,3;450,100,40\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Stick: 0,1,2,3;60,300,40\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Stick: 0,1,2,3;2147483647,100,40\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Stick: 0,1,2,3;60,100,2147483647\n", 1, "Stick lies outside the 480x320 pad.\n"},
    {"Tag: GP11\n", 1, "Unrecognized key 'Tag'.\n"},
    {"Stick : 0,1,2,3;60,100,40\n", 1, "Unrecognized key 'Stick '.\n"},
};

class StickErrors : public PackageFolder, public ::testing::WithParamInterface<StickErrorCase> {};

TEST_P(StickErrors, ThrowWithTheirLineWithOrWithoutImages) {
    const StickErrorCase& c = GetParam();
    // Spelled out in full because the message names sticks.txt, the member in which the line was
    // counted.
    const std::string expected = "Error loading gamepad \"" + PackagePath() +
                                 "\": Parse error sticks.txt on line " + std::to_string(c.line) +
                                 ": " + c.message;
    EXPECT_EQ(LoadError(StickPackage(c.marks), false), expected) << c.marks;
    EXPECT_EQ(LoadError(StickPackage(c.marks), true), expected) << c.marks;
}

INSTANTIATE_TEST_SUITE_P(Lines, StickErrors, ::testing::ValuesIn(stickErrors));

} // namespace

TEST_F(PackageLoad, SticksFromTheirOwnMember) {
    // Anywhere among the pictures, with blanks around the numbers.
    for (bool loadImages : {false, true}) {
        auto pad = Load(Archive({{"gamepad.txt/", std::string(stickPadText) + "Image: pad.png\n"},
                                 {"pad.png/", Png(480, 320)},
                                 {"sticks.txt/", "no colon\nStick: 0, 1 ,2,3 ; 60,100,40 \n"},
                                 {"sticks.txt/", "Stick: 9,9,9,9;1,1,1\n"}}),
                        loadImages);
        // Only the first member counts; the buttons stay buttons.
        ASSERT_EQ(pad->GetNumSticks(), 1) << loadImages;
        // The second sticks.txt names button 9, which this pad of six lacks. Had it been parsed,
        // loading would have thrown.
        EXPECT_EQ(pad->GetStick(0), (GamePadStick{{0, 1, 2, 3}, 60, 100, 40}));
        EXPECT_EQ(pad->GetNumButtons(), 6);
        EXPECT_EQ(pad->GetImage() != nullptr, loadImages);
    }
}

// Tests the limit from both sides: 17 sticks fail on the line of the last, and the same marks
// without that line load.
TEST_F(PackageLoad, SixteenSticksAtMost) {
    std::string text = "Tag: GP11\n";
    std::string marks;
    for (int stick = 0; stick < 17; ++stick) {
        for (int direction = 0; direction < 4; ++direction) {
            text += "Button: 0,0,10,10\n";
        }
        // Stick n takes buttons 4n to 4n + 3 and no others, since a button may belong to one stick
        // only. The centres coincide, which is allowed.
        const int first = stick * 4;
        marks += "Stick: " + std::to_string(first) + "," + std::to_string(first + 1) + "," +
                 std::to_string(first + 2) + "," + std::to_string(first + 3) + ";240,160," +
                 std::to_string(stick + 1) + "\n";
    }
    const std::string bytes = Archive({{"gamepad.txt/", text}, {"sticks.txt/", marks}});
    EXPECT_EQ(LoadError(bytes, false), "Error loading gamepad \"" + PackagePath() +
                                           "\": Parse error sticks.txt on line 17: More than "
                                           "16 sticks.\n");
    // Cutting at the last "Stick:" drops the seventeenth line and keeps sixteen complete ones.
    const std::string sixteen = marks.substr(0, marks.rfind("Stick:"));
    auto pad = Load(Archive({{"gamepad.txt/", text}, {"sticks.txt/", sixteen}}), false);
    ASSERT_EQ(pad->GetNumSticks(), 16);
    // Stick 15 starts at button 60 and has radius 15 + 1 = 16.
    EXPECT_EQ(pad->GetStick(15), (GamePadStick{{60, 61, 62, 63}, 240, 160, 16}));
}

TEST_F(PackageLoad, NoSticksWithoutTheirMember) {
    auto pad = Load(TextPackage(stickPadText), false);
    EXPECT_EQ(pad->GetNumSticks(), 0);
    // An index beyond the sticks throws; there is no empty stick to return.
    EXPECT_THROW(pad->GetStick(0), std::runtime_error);
    // A damaged header before the marks: without images the rest is not judged, and the marks
    // are not reached.
    const std::string damaged = Archive({{"gamepad.txt/", stickPadText},
                                         {"b.png/", "x", "1", "xx"},
                                         {"sticks.txt/", "Stick: 0,1,2,3;60,100,40\n"}});
    // The bad end marker of b.png ends the search quietly, so the valid stick behind it is not
    // found and the pad loads with none.
    EXPECT_EQ(Load(damaged, false)->GetNumSticks(), 0);
    EXPECT_EQ(LoadError(damaged, true), PackagePath() + ": Invalid/corrupted gamepad file.\n");
}

namespace {

// Uses the same buttons as the stick tests, so the zones and indices in the touchpad rows refer to
// that text.
std::string TouchpadPackage(const std::string& marks) {
    return Archive({{"gamepad.txt/", stickPadText}, {"touchpad.txt/", marks}});
}

struct TouchpadCase {
    const char* marks;
    // Empty for a mark that loads as area.
    const char* error;
    int line;
    // Marks give two corners, the area gives position and size: 130,10,290,190 becomes 160 wide
    // and 180 high. Size is checked before position, on wrapped 32-bit values. A left edge of
    // 4294967295 is -1, so the width is fine and the position fails, while a bottom edge of
    // 2147483648 turns negative and fails as height.
    GamePadTouchpad area;
};

// The buttons lie at 0..120 by 40..160 and 200..240 squared, the trackpad at 300..480.
const TouchpadCase touchpadCases[] = {
    {"Touchpad: 130,10,290,190\n", "", 0, {130, 10, 160, 180}},
    {"no colon\nTouchpad: 0 , 170, 199,320 \n", "", 0, {0, 170, 199, 150}},
    // Touching a button's edge covers none of it.
    {"Touchpad: 120,40,200,200\n", "", 0, {120, 40, 80, 160}},
    {"Touchpad: 130,10,290\n", "Expecting LEFT,TOP,RIGHT,BOTTOM.\n", 1, {}},
    {"Touchpad:\n", "Expecting integer.\n", 1, {}},
    {"Touchpad: 130,10,290,-190\n", "Expecting integer.\n", 1, {}},
    {"\nTouchpad: 130,10,x,190\n", "Expecting integer.\n", 2, {}},
    {"Touchpad: 130,10,130,190\n", "Touchpad must be wider and taller than 0.\n", 1, {}},
    {"Touchpad: 130,190,290,10\n", "Touchpad must be wider and taller than 0.\n", 1, {}},
    {"Touchpad: 4294967295,10,290,190\n", "Touchpad lies outside the 480x320 pad.\n", 1, {}},
    {"Touchpad: 130,10,481,190\n", "Touchpad lies outside the 480x320 pad.\n", 1, {}},
    {"Touchpad: 130,10,290,321\n", "Touchpad lies outside the 480x320 pad.\n", 1, {}},
    {"Touchpad: 130,10,290,2147483648\n", "Touchpad must be wider and taller than 0.\n", 1, {}},
    {"Touchpad: 119,10,290,190\n", "Touchpad covers button 3.\n", 1, {}},
    {"Touchpad: 210,210,230,230\n", "Touchpad covers button 4.\n", 1, {}},
    {"Touchpad: 130,10,301,190\n", "Touchpad covers button 5.\n", 1, {}},
    {"Touchpad: 130,10,290,190\nTouchpad: 130,200,190,300\n", "More than one touchpad.\n", 2, {}},
    {"Stick: 0,1,2,3;60,100,40\n", "Unrecognized key 'Stick'.\n", 1, {}},
};

// As with the sticks, each row is a test of its own, though here a row may also describe a mark
// that loads.
class TouchpadMarks : public PackageFolder, public ::testing::WithParamInterface<TouchpadCase> {};

TEST_P(TouchpadMarks, LoadOrThrowWithTheirLineWithOrWithoutImages) {
    const TouchpadCase& c = GetParam();
    for (bool loadImages : {false, true}) {
        // An empty message selects the branch where loading must succeed.
        if (*c.error == '\0') {
            auto pad = Load(TouchpadPackage(c.marks), loadImages);
            // The touchpad is optional, and comparing it with a plain area also fails if none was
            // found.
            EXPECT_EQ(pad->GetTouchpad(), c.area) << c.marks;
            EXPECT_EQ(pad->GetNumButtons(), 6);
        } else {
            EXPECT_EQ(LoadError(TouchpadPackage(c.marks), loadImages),
                      "Error loading gamepad \"" + PackagePath() +
                          "\": Parse error touchpad.txt on line " + std::to_string(c.line) + ": " +
                          c.error)
                << c.marks;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TouchpadMarks, ::testing::ValuesIn(touchpadCases));

} // namespace

TEST_F(PackageLoad, TouchpadFromItsOwnMember) {
    // Among the pictures and beside the sticks; only the first member counts.
    for (bool loadImages : {false, true}) {
        auto pad = Load(Archive({{"gamepad.txt/", std::string(stickPadText) + "Image: pad.png\n"},
                                 {"touchpad.txt/", "Touchpad: 130,10,290,190\n"},
                                 {"pad.png/", Png(480, 320)},
                                 {"sticks.txt/", "Stick: 0,1,2,3;60,100,40\n"},
                                 {"touchpad.txt/", "Touchpad: 0,0,1,1\n"}}),
                        loadImages);
        // The second touchpad.txt holds a valid area of its own, so only the numbers tell which
        // member was used. Unlike two marks in one member, a second member is not an error.
        EXPECT_EQ(pad->GetTouchpad(), (GamePadTouchpad{130, 10, 160, 180})) << loadImages;
        EXPECT_EQ(pad->GetNumSticks(), 1);
        EXPECT_EQ(pad->GetImage() != nullptr, loadImages);
    }
    auto plain = Load(TextPackage(stickPadText), false);
    // Without the member the result is empty, which differs from an area of size 0.
    EXPECT_EQ(plain->GetTouchpad(), std::nullopt);
}
