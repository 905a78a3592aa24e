/*
 * Loads a gamepad package, an ar archive, in one forward pass. The first member, gamepad.txt,
 * supplies the name, the UUID and the buttons, and notes which picture each of them wants. The
 * later members are then taken as they come: stick and touchpad marks are checked against the
 * buttons already known, wanted pictures are decoded and attached, and the rest is skipped. Text
 * is cut up in place in a line buffer, and the parse errors raised here name the source, the
 * member and the line.
 */
#include "GamePad.h"
#include "BufferedInputReader.h"
#include "KeyNames.h"
#include "LimitReader.h"
#include "StringUtilities.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace Joyvane {

namespace {

constexpr int readerBufferSize = 4096;
constexpr int lineBufferSize = 1024;
constexpr int maxReservedButtons = 256;
constexpr int padWidth = 480;
constexpr int padHeight = 320;
constexpr int mainImageIndex = -1;
constexpr const char* sticksMember = "sticks.txt";
constexpr int maxSticks = 16;
constexpr const char* touchpadMember = "touchpad.txt";

// Member name to the indices that want it: -1 for the main image, else a button index.
using ImageReferences = std::multimap<std::string, int>;

// What is kept of a member's header. A bad size or end marker does not make ReadMemberHeader fail,
// so callers have to test both before they use the member.
struct MemberHeader {
    std::string name;
    // -1 when the size field is negative or too large to address.
    int size = -1;
    bool endMarkerValid = false;
};

// False when the header is unreadable, that is when one of its fields hits the end of data.
bool ReadMemberHeader(DataSource& source, MemberHeader& header) {
    // The widths of an ar header, 60 bytes in all; the name, the size and the end marker are used,
    // and the fields between are read just to get past them.
    static constexpr int fieldLengths[] = {16, 12, 6, 6, 8, 10, 2};
    // One byte wider than the longest field and zeroed, so that each field ends in a zero.
    char fields[std::size(fieldLengths)][17] = {};
    for (size_t i = 0; i < std::size(fieldLengths); ++i) {
        if (source.Read(fields[i], fieldLengths[i]) == -1) {
            return false;
        }
    }
    char* name = fields[0];
    name[15] = '\0';
    // Archives in the GNU style end a name with a slash: "sticks.txt/" becomes "sticks.txt".
    if (char* slash = std::strrchr(name, '/')) {
        *slash = '\0';
    }
    // Only trailing white space goes; a name with leading blanks is a different name.
    Trim(name);
    header.name = name;
    long size = ReadLong(fields[5], 10);
    // The odd size is rounded up, so the largest int is out of reach as well.
    header.size = size >= 0 && size < INT_MAX ? static_cast<int>(size) : -1;
    header.endMarkerValid = fields[6][0] == '`' && fields[6][1] == '\n';
    return true;
}

int PaddedSize(int size) {
    // Members of an ar archive start at even offsets, so 13 bytes take up 14 while 14 stay 14. The
    // size limit set in ReadMemberHeader keeps the sum from overflowing.
    return size + (size & 1);
}

// Cuts the next piece off rest at separator; nullptr when nothing is left.
char* NextPiece(char*& rest, char separator) {
    // Null marks a text that is used up: "a,b" gives "a", then "b", then nullptr. A trailing
    // separator still yields an empty last piece.
    if (rest == nullptr) {
        return nullptr;
    }
    char* piece = rest;
    rest = std::strchr(rest, separator);
    if (rest != nullptr) {
        *rest++ = '\0';
    }
    return piece;
}

// Digits only, at least one; a leading 0 reads as octal.
int32_t ParseInteger(char* text, const std::string& prefix) {
    char* digits = Trim(text);
    if (!IsNumeric(digits)) {
        throw std::runtime_error(prefix + "Expecting integer.\n");
    }
    // The narrowing can make a number past the largest int negative, which is why callers test for
    // values below 0 though no sign is accepted.
    return static_cast<int32_t>(ReadLong(digits, 0));
}

// 0 when the piece is missing.
int32_t ParseImagePosition(char* piece, const std::string& prefix, const char* negative) {
    // An absent piece differs from an empty one: "a.png" alone gets 0 for both positions, while
    // "a.png," fails in ParseInteger.
    if (piece == nullptr) {
        return 0;
    }
    int32_t position = ParseInteger(piece, prefix);
    if (position < 0) {
        throw std::runtime_error(prefix + negative);
    }
    return position;
}

// Parses "X1,Y1,X2,Y2;image,X,Y;key,key,key", where just the rectangle is required, and overwrites
// separators in description as it goes. index must be the place the button will get in the pad,
// because its picture is attached through that number later. For example "10,20,60,50;b.png,5"
// gives a button at 10,20 that is 50 wide and 30 high, with its image position at 5,0.
GamePadButton ParseButton(char* description, bool trackpad, int index,
                          ImageReferences& imageReferences, const std::string& prefix) {
    char* rest = description;
    char* rectangle = NextPiece(rest, ';');
    char* imageField = NextPiece(rest, ';');
    char* keysField = NextPiece(rest, ';');

    GamePadButton button;
    button.trackpad = trackpad;

    int32_t coordinates[4];
    // The first piece is never null, while the image and keys fields are when their semicolons are
    // missing.
    rest = Trim(rectangle);
    for (int32_t& coordinate : coordinates) {
        char* piece = NextPiece(rest, ',');
        if (piece == nullptr) {
            throw std::runtime_error(prefix + "Expecting 4 rectangle coordinates.\n");
        }
        coordinate = ParseInteger(piece, prefix);
    }
    auto [x1, y1, x2, y2] = coordinates;
    // The first rule broken, in this order, decides the message.
    const char* broken = x1 < 0           ? "Rectangle X1 cannot be negative.\n"
                         : y1 < 0         ? "Rectangle Y1 cannot be negative.\n"
                         : x2 > padWidth  ? "Rectangle X2 cannot be > 480.\n"
                         : y2 > padHeight ? "Rectangle Y2 cannot be > 320.\n"
                         : x2 <= x1       ? "Rectangle X2 <= X1.\n"
                         : y2 <= y1       ? "Rectangle Y2 <= Y1.\n"
                                          : nullptr;
    if (broken != nullptr) {
        throw std::runtime_error(prefix + broken);
    }
    button.x = x1;
    button.y = y1;
    // The checks above leave a width of 1 to 480 and a height of 1 to 320, so neither subtraction
    // can overflow.
    button.width = x2 - x1;
    button.height = y2 - y1;

    char* imageText = imageField != nullptr ? Trim(imageField) : nullptr;
    // A blank field means no picture and must not enter the references as an empty name.
    if (imageText != nullptr && *imageText != '\0') {
        rest = imageText;
        // The picture comes later in the archive, so its name is noted for now. A multimap lets
        // several buttons share one picture.
        imageReferences.emplace(Trim(NextPiece(rest, ',')), index);
        button.imageX =
            ParseImagePosition(NextPiece(rest, ','), prefix, "Image X cannot be negative.\n");
        button.imageY =
            ParseImagePosition(NextPiece(rest, ','), prefix, "Image Y cannot be negative.\n");
    }

    rest = keysField;
    // Keys not given stay NoKey, and those after the third are ignored. Without a keys field the
    // loop ends at once.
    for (int32_t& key : button.keys) {
        char* piece = NextPiece(rest, ',');
        if (piece == nullptr) {
            break;
        }
        key = NameToKey(Trim(piece));
    }
    return button;
}

// Calls take(lineNumber, key, value, prefix) for each "Key: value" line of a text member of
// size bytes (its padding byte included), from 1, until the member or the data ends.
template <typename Take>
void ReadTextLines(BufferedInputReader& reader, int size, const std::string& sourceName,
                   const char* memberName, Take take) {
    // The padding byte is counted in, so that a member read to its end leaves the reader at the
    // next header.
    int bytesLeft = PaddedSize(size);
    char line[lineBufferSize];
    for (int lineNumber = 1; bytesLeft > 0; ++lineNumber) {
        // The extra one makes room for the terminating zero, so that no line reaches into the next
        // header. The padded size is at most INT_MAX - 1, so the sum still fits.
        int taken = reader.ReadLine(line, std::min(bytesLeft + 1, lineBufferSize));
        if (taken == -1) {
            break;
        }
        bytesLeft -= taken;

        char* colon = std::strchr(line, ':');
        // A line without a colon, such as a blank one, is passed over but keeps its number.
        if (colon == nullptr) {
            continue;
        }
        *colon = '\0';
        // The key is not trimmed, so "Name :" does not match "Name". The value points into line
        // and is overwritten by the next read, so take has to copy what it keeps.
        take(std::string(line), Trim(colon + 1),
             "Error loading gamepad \"" + sourceName + "\": Parse error " + memberName +
                 " on line " + std::to_string(lineNumber) + ": ");
    }
}

// "UP,DOWN,LEFT,RIGHT ; X,Y,RADIUS": the four direction buttons by number, then the circle.
GamePadStick ParseStick(char* description, const GamePad& pad, const std::string& prefix) {
    // The pad must already hold its buttons and the sticks marked before this one, as the new
    // stick is checked against both.
    char* rest = description;
    char* buttonsField = NextPiece(rest, ';');
    char* circleField = NextPiece(rest, ';');
    GamePadStick stick;
    rest = buttonsField;
    for (int32_t& button : stick.buttons) {
        char* piece = NextPiece(rest, ',');
        if (piece == nullptr) {
            throw std::runtime_error(prefix + "Expecting 4 buttons: up, down, left, right.\n");
        }
        button = ParseInteger(piece, prefix);
        if (button < 0 || button >= pad.GetNumButtons()) {
            throw std::runtime_error(prefix + "Button " + Trim(piece) +
                                     " is not on the gamepad.\n");
        }
        if (pad.GetButton(button).trackpad) {
            throw std::runtime_error(prefix + "Button " + std::to_string(button) +
                                     " is a trackpad.\n");
        }
    }
    int32_t circle[3];
    // Null when the semicolon is missing, which then gives the message about the centre and
    // radius.
    rest = circleField;
    for (int32_t& value : circle) {
        char* piece = NextPiece(rest, ',');
        if (piece == nullptr) {
            throw std::runtime_error(prefix + "Expecting the centre X, Y and the radius.\n");
        }
        value = ParseInteger(piece, prefix);
    }
    auto [x, y, radius] = circle;
    const auto& b = stick.buttons;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // With buttons 0,1,1,3 the count for 1 is 2, so the mark is refused.
        if (std::count(b.begin(), b.end(), b[i]) > 1) {
            throw std::runtime_error(prefix + "Button " + std::to_string(b[i]) +
                                     " stands for two directions.\n");
        }
        // The new stick is not in the pad yet, so its own buttons cannot match here.
        for (int other = 0; other < pad.GetNumSticks(); ++other) {
            const auto& taken = pad.GetStick(other).buttons;
            if (std::find(taken.begin(), taken.end(), b[i]) != taken.end()) {
                throw std::runtime_error(prefix + "Button " + std::to_string(b[i]) +
                                         " belongs to stick " + std::to_string(other) + ".\n");
            }
        }
    }
    // Wide arithmetic: the values may be anything up to the largest int.
    const int64_t left = int64_t{x} - radius;
    const int64_t top = int64_t{y} - radius;
    const int64_t right = int64_t{x} + radius;
    const int64_t bottom = int64_t{y} + radius;
    // Tested before the edges, because a negative radius swaps them: x 240 with radius -10 gives
    // left 250 and right 230, which the test below would accept.
    if (radius <= 0) {
        throw std::runtime_error(prefix + "Stick radius must be above 0.\n");
    }
    // Touching the border is allowed: x 50 with radius 50 gives left 0.
    if (x < 0 || y < 0 || left < 0 || top < 0 || right > padWidth || bottom > padHeight) {
        throw std::runtime_error(prefix + "Stick lies outside the 480x320 pad.\n");
    }
    stick.x = x;
    stick.y = y;
    stick.radius = radius;
    return stick;
}
// Reads the stick marks of a sticks.txt member of that size into pad, whose buttons are all
// known by then.
void ReadSticks(BufferedInputReader& reader, int size, const std::string& sourceName,
                GamePad& pad) {
    ReadTextLines(reader, size, sourceName, sticksMember,
                  [&](const std::string& key, char* value, const std::string& prefix) {
                      if (key != "Stick") {
                          throw std::runtime_error(prefix + "Unrecognized key '" + key + "'.\n");
                      }
                      if (pad.GetNumSticks() >= maxSticks) {
                          throw std::runtime_error(prefix + "More than " +
                                                   std::to_string(maxSticks) + " sticks.\n");
                      }
                      // Added at once, so that the next mark is checked against this stick too.
                      pad.AddStick(ParseStick(value, pad, prefix));
                  });
}

// "LEFT,TOP,RIGHT,BOTTOM": the area's corners, as a button's.
GamePadTouchpad ParseTouchpad(char* description, const GamePad& pad, const std::string& prefix) {
    int32_t corners[4];
    char* rest = description;
    for (int32_t& value : corners) {
        char* piece = NextPiece(rest, ',');
        if (piece == nullptr) {
            throw std::runtime_error(prefix + "Expecting LEFT,TOP,RIGHT,BOTTOM.\n");
        }
        value = ParseInteger(piece, prefix);
    }
    const auto [left, top, right, bottom] = corners;
    if (right <= left || bottom <= top) {
        throw std::runtime_error(prefix + "Touchpad must be wider and taller than 0.\n");
    }
    // A number past the largest int reads as a negative one.
    if (left < 0 || top < 0 || right > padWidth || bottom > padHeight) {
        throw std::runtime_error(prefix + "Touchpad lies outside the 480x320 pad.\n");
    }
    for (int i = 0; i < pad.GetNumButtons(); ++i) {
        const GamePadButton& button = pad.GetButton(i);
        // The comparisons are strict, so shared edges do not count as covering: a button at x 10
        // with width 50 ends at 60, and a touchpad starting at 60 is accepted.
        if (left < button.x + button.width && button.x < right && top < button.y + button.height &&
            button.y < bottom) {
            throw std::runtime_error(prefix + "Touchpad covers button " + std::to_string(i) +
                                     ".\n");
        }
    }
    // The corners become a position and a size: 100,50,300,200 gives 100,50,200,150.
    return {left, top, right - left, bottom - top};
}

// Reads the touchpad mark of a touchpad.txt member of that size into pad, whose buttons are all
// known by then.
void ReadTouchpad(BufferedInputReader& reader, int size, const std::string& sourceName,
                  GamePad& pad) {
    ReadTextLines(reader, size, sourceName, touchpadMember,
                  [&](const std::string& key, char* value, const std::string& prefix) {
                      if (key != "Touchpad") {
                          throw std::runtime_error(prefix + "Unrecognized key '" + key + "'.\n");
                      }
                      if (pad.GetTouchpad()) {
                          throw std::runtime_error(prefix + "More than one touchpad.\n");
                      }
                      pad.SetTouchpad(ParseTouchpad(value, pad, prefix));
                  });
}

} // namespace

void GamePad::Load(DataSource& source, const ImageDecoder* decoder) {
    // Loads of one pad run one after another. dataLock is not held throughout, because Clear,
    // AddButton and the getters used on the way lock it themselves and it is not recursive. An
    // exception leaves the pad with what was read so far.
    std::lock_guard loadGuard(loadLock);
    Clear();

    BufferedInputReader reader(source, readerBufferSize);
    const std::string corrupted = source.GetName() + ": Invalid/corrupted gamepad file.\n";

    char magic[8];
    if (reader.Read(magic, sizeof magic) != sizeof magic ||
        std::memcmp(magic, "!<arch>\n", sizeof magic) != 0) {
        throw std::runtime_error(source.GetName() + ": Not a valid gamepad.\n");
    }

    MemberHeader header;
    // The header has to be read before its fields mean anything. The comparison covers the first
    // 11 characters of the name, so a longer name that begins the same way passes too.
    if (!ReadMemberHeader(reader, header) || !header.endMarkerValid ||
        header.name.compare(0, 11, "gamepad.txt") != 0 || header.size < 0) {
        throw std::runtime_error(corrupted);
    }

    std::string version;
    ImageReferences imageReferences;
    ReadTextLines(
        reader, header.size, source.GetName(), "gamepad.txt",
        [&](const std::string& key, char* value, const std::string& prefix) {
            // An empty version means the tag has not been seen, so the first line with a colon
            // must be the tag. Its value later decides whether Trackpad is a known key.
            if (version.empty()) {
                if (key != "Tag" ||
                    (std::strcmp(value, "GP10") != 0 && std::strcmp(value, "GP11") != 0)) {
                    throw std::runtime_error(
                        prefix +
                        "Invalid gamepad format. Must contain Tag: GP10/GP11 as first entry.\n");
                }
                version = value;
            } else if (key == "Name") {
                std::lock_guard dataGuard(dataLock);
                name = value;
            } else if (key == "UUID") {
                UUID parsed = ParseUUID(value);
                std::lock_guard dataGuard(dataLock);
                uuid = parsed;
            } else if (key == "Image") {
                imageReferences.emplace(value, mainImageIndex);
            } else if (key == "NumButtons") {
                if (!IsNumeric(value)) {
                    throw std::runtime_error(prefix + "Expects integer.\n");
                }
                // The count merely reserves memory and is not compared with the buttons that
                // follow. Capped at 256, a huge number costs little, and further buttons just make
                // the vector grow.
                long count = std::min<long>(ReadLong(value, 0), maxReservedButtons);
                std::lock_guard dataGuard(dataLock);
                buttons.reserve(static_cast<size_t>(count));
            } else if (key == "Button" || (key == "Trackpad" && version == "GP11")) {
                // GetNumButtons is evaluated before the button is added, so it gives the index the
                // button is about to get. Both calls take dataLock, which must be free here.
                AddButton(ParseButton(value, key == "Trackpad", GetNumButtons(), imageReferences,
                                      prefix));
            } else {
                throw std::runtime_error(prefix + "Unrecognized key '" + key + "'.\n");
            }
        });

    // The later members: the stick and touchpad marks, which clients that know none never read,
    // and the pictures. Without pictures only the marks are looked for, and the rest of the
    // archive is not judged.
    bool sticksRead = false;
    bool touchpadRead = false;
    // A header that cannot be read in full ends the loop, which is also how the archive ends
    // normally. Pictures that no member supplied stay null without an error.
    while (ReadMemberHeader(reader, header)) {
        if (!header.endMarkerValid || header.size < 0) {
            // Without a valid header the next member cannot be located. A load without pictures
            // ends here and keeps what it has.
            if (decoder == nullptr) {
                return;
            }
            throw std::runtime_error(corrupted);
        }
        // Reading the marks uses up the member, so no skip follows. A second member of this name
        // is not parsed but goes on to the picture lookup.
        if (header.name == sticksMember && !sticksRead) {
            sticksRead = true;
            ReadSticks(reader, header.size, source.GetName(), *this);
            continue;
        }
        if (header.name == touchpadMember && !touchpadRead) {
            touchpadRead = true;
            ReadTouchpad(reader, header.size, source.GetName(), *this);
            continue;
        }
        auto [first, last] = imageReferences.equal_range(header.name);
        if (decoder == nullptr || first == last) {
            // Skipping the bare size would leave the reader one byte short of the next header
            // after an odd member.
            reader.Skip(PaddedSize(header.size));
            continue;
        }
        // The window keeps the decoder's read-ahead inside the member and, when it goes,
        // skips what the decoder left so that the next header is read from its place.
        LimitReader window(reader, PaddedSize(header.size));
        const std::shared_ptr<Image> decoded = decoder->Decode(window);
        const int width = decoded->GetWidth();
        const int height = decoded->GetHeight();
        // One decoded picture is shared by everything that asked for its name, be it the main
        // image, a button or several.
        for (auto reference = first; reference != last; ++reference) {
            if (reference->second == mainImageIndex) {
                if (width != padWidth || height != padHeight) {
                    throw std::runtime_error(source.GetName() +
                                             ": Invalid/corrupted gamepad file. Main image is "
                                             "not 480x320!\n");
                }
                std::lock_guard dataGuard(dataLock);
                image = decoded;
            } else {
                // A button's picture may be as large as the pad: 480x320 passes, 481x10 does not.
                if (width > padWidth || height > padHeight) {
                    throw std::runtime_error(source.GetName() +
                                             ": Invalid/corrupted gamepad file. All images "
                                             "must be < 480x320 in size.\n");
                }
                std::lock_guard dataGuard(dataLock);
                // In range, because each noted index belongs to a button that was added right
                // after it was parsed, and none is removed during a load.
                buttons[reference->second].image = decoded;
            }
        }
    }
}

} // namespace Joyvane
