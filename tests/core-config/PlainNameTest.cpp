/*
 * Checks how a name of unknown bytes becomes short, printable, valid UTF-8 text, and how UTF-8
 * itself is judged. One table pairs raw names with the text to be shown, and its loop adds rules
 * that hold for any result: a size limit, validity and no change on a second pass. The validity
 * check used there gets its own table of well-formed and malformed bytes.
 */
#include "PlainName.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Joyvane::MaxNameBytes;
using Joyvane::PlainName;

struct NameCase {
    const char* what;
    // Raw bytes are split into adjacent literals where a letter such as b follows an escape,
    // because a hex escape swallows the hex digits behind it.
    std::string name;
    // The cut counts bytes but keeps characters whole: 29 letters and a 3-byte sign would make 32,
    // so the sign goes, and of eight 4-byte emoji seven stay, 28 bytes in all. Thirty letters and
    // a space fit in 31, yet the space is then trimmed.
    std::string shown;
};

// "é" is 2 bytes, "€" 3, "😀" 4.
const NameCase nameCases[] = {
    {"a plain name", "Pixel 7", "Pixel 7"},
    {"markup stays text", "<h2>Mum phone</h2><!--", "<h2>Mum phone</h2><!--"},
    {"line breaks and tabs", "Mum\r\nphone\tB", "Mum phone B"},
    {"escape and DEL", "a\x1b[31mred\x7f", "a [31mred"},
    {"a C1 control and the line separator",
     "a\xc2\x85"
     "b\xe2\x80\xa8"
     "c",
     "a b c"},
    {"a right-to-left override", "dis\xe2\x80\xaemp3.exe", "dismp3.exe"},
    {"isolates, marks and zero widths",
     "\xe2\x81\xa6"
     "a\xe2\x80\x8f"
     "b\xe2\x80\x8b"
     "c\xef\xbb\xbf"
     "d\xe2\x81\xa9",
     "abcd"},
    {"spaces run together and trimmed", "  two   words \n", "two words"},
    {"only what is hidden", "\xe2\x80\xae\n ", ""},
    {"broken bytes as U+FFFD",
     "a\xff"
     "b\xc3",
     "a\xef\xbf\xbd"
     "b\xef\xbf\xbd"},
    {"an overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"joiners of emoji stay", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x9a\x80",
     "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x9a\x80"},
    {"31 bytes kept whole", std::string(31, 'x'), std::string(31, 'x')},
    {"cut at 31 bytes", std::string(40, 'x'), std::string(31, 'x')},
    {"cut before a character that would cross 31 bytes", std::string(29, 'x') + "\xe2\x82\xac",
     std::string(29, 'x')},
    {"four-byte characters cut whole",
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
    {"a space at the cut is dropped", std::string(30, 'x') + " y", std::string(30, 'x')},
    {"hidden characters take no room",
     std::string(30, 'x') + "\xe2\x80\xae"
                            "y",
     std::string(31, 'x').replace(30, 1, "y")},
};

TEST(PlainName, ShowsNamesAsPlainText) {
    for (const auto& [what, name, shown] : nameCases) {
        const std::string result = PlainName(name);
        EXPECT_EQ(result, shown) << what;
        EXPECT_LE(result.size(), MaxNameBytes) << what;
        EXPECT_TRUE(Joyvane::IsValidUtf8(result)) << what;
        // A name may be cleaned again further on, so cutting must not leave something, such as an
        // end space, that a second pass would remove.
        EXPECT_EQ(PlainName(result), result) << what << ": cleaning twice changes nothing";
    }
}

TEST(Utf8, WellFormedOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {"\xf4\x90\x80\x80", false},     // past U+10FFFF
        {"\xe0\x80\xaf", false},         // overlong
        {"\xed\xbf\xbf", false},         // a surrogate
        {"\xe2\x82", false},             // cut
        {"\x80", false},                 // a lone continuation byte
        {"\xf8\x88\x80\x80\x80", false}, // five bytes
    };
    for (const auto& [text, valid] : cases) {
        // PrintToString escapes the malformed bytes, which keeps the failure message readable.
        EXPECT_EQ(Joyvane::IsValidUtf8(text), valid) << testing::PrintToString(text);
    }
}

} // namespace
