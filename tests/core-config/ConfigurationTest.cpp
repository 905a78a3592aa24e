/*
 * Checks how Configuration reads, writes, edits, copies and hashes key bindings. The file tests
 * write text to a temporary folder, load it through a FileDataSource and compare what SavedLines
 * gets back; the others work on bindings set directly. Saved text is compared sorted, so no test
 * depends on the order in which bindings are written. Special sinks record the writes or make them
 * fail, and the last test saves and copies while a second thread edits.
 */
#include "Configuration.h"
#include "FileDataSink.h"
#include "FileDataSource.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Joyvane::Configuration;
using Joyvane::ConfigurationHash;
using Joyvane::ConfigurationKey;
using Joyvane::ConfigurationValue;
using Joyvane::DataSink;
using Joyvane::FileDataSink;
using Joyvane::FileDataSource;
using Joyvane::ParseUUID;

// U and upperU are the same identifier in two spellings; saved text is expected in lower case. V
// begins with a letter and U with a digit, so V's lines sort last, which LongLines relies on.
const std::string U = "0123abcd-0000-1111-2222-333344445555";
const std::string upperU = "0123ABCD-0000-1111-2222-333344445555";
const std::string V = "ffffffff-eeee-dddd-cccc-bbbbbbbbbbbb";

// Keeps every write as it came, so tests can see how the text was cut.
class RecordingSink : public DataSink {
public:
    RecordingSink() : DataSink("recording") {}
    int Write(const void* data, int length) override {
        std::lock_guard guard(lock);
        writes.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
    }
    // Returns a copy, so a caller may sort it without touching the record.
    std::vector<std::string> Writes() {
        std::lock_guard guard(lock);
        return writes;
    }

private:
    std::mutex lock;
    std::vector<std::string> writes;
};

// Accepts `accepted` whole writes, then answers the next one with `failure`.
class FailingSink : public DataSink {
public:
    FailingSink(int accepted, int failure)
        : DataSink("failing"), accepted(accepted), failure(failure) {}
    int Write(const void*, int length) override {
        ++calls;
        // A negative failure is returned as it is, like an error. A positive one is taken off the
        // length, so 1 reports a write that is one byte short.
        return calls <= accepted ? length : (failure < 0 ? failure : length - failure);
    }
    // Public so that a test can see whether Save went on after the failure.
    int calls = 0;

private:
    int accepted;
    int failure;
};

// The saved text of a configuration, one entry per line, sorted since the map has no order.
std::vector<std::string> SavedLines(const Configuration& configuration) {
    RecordingSink sink;
    EXPECT_TRUE(configuration.Save(sink));
    auto lines = sink.Writes();
    // Each write must hold exactly one line feed, at its end, which means Save neither splits a
    // line nor joins two. EXPECT is used since ASSERT cannot return from a function with a result.
    for (const auto& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.back(), '\n') << line;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

ConfigurationKey Key(const std::string& uuid, int32_t button) {
    return ConfigurationKey{ParseUUID(uuid), button};
}

class ConfigurationFiles : public ::testing::Test {
protected:
    std::string WriteFile(const std::string& bytes) {
        // The same file is overwritten by each call, so a text must be loaded before the next one
        // is written.
        const std::string path = folder + "/test.config";
        // Binary mode and the string's own length bring carriage returns and zero bytes to the
        // file unchanged.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    void LoadText(Configuration& configuration, const std::string& bytes) {
        FileDataSource source(WriteFile(bytes));
        configuration.Load("Loaded", source);
    }

    std::vector<std::string> LoadedLines(const std::string& bytes) {
        // Starts from a new configuration, so nothing from an earlier text can show up in the
        // result.
        Configuration configuration("Custom");
        LoadText(configuration, bytes);
        return SavedLines(configuration);
    }

    JoyvaneTest::TempFolder temp{"joyvane-config"};
    // Must stay below temp: members are initialised in the order of declaration, and this one
    // reads temp.
    const std::string folder = temp.Path();
};

// One text to load and the lines expected when it is saved again. The lines may stand in any
// order, as the test sorts them.
struct FileCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
};

// A line is a uuid, a button and up to three keys, as in "uuid:3:65505,97,-1". Lines with fewer
// than two colons or a uuid that does not parse, even for one blank beside it, are expected to be
// skipped without disturbing the lines around them.
TEST_F(ConfigurationFiles, FileFormat) {
    const std::string lf = "\n";
    // Keys that are absent become -1, but an empty piece reads as 0: ":3:" gives 0,-1,-1 and
    // ":3:,," gives 0,0,0. Keys take C prefixes, so 0x20 and 040 are both 32 and 08 stops at the 8
    // and gives 0. The button is plain decimal: 010 is 10, and 0x10 stops at the x and gives 0. A
    // zero byte ends the text of its line only. Large numbers are clamped, not wrapped: 4294967297
    // must give 2147483647, where wrapping would give 1.
    const FileCase cases[] = {
        {"empty file", "", {}},
        {"one binding", U + ":3:65505,97,-1\n", {U + ":3:65505,97,-1\n"}},
        {"two keys", U + ":3:65505,97\n", {U + ":3:65505,97,-1\n"}},
        {"nothing after the second colon", U + ":3:\n", {U + ":3:0,-1,-1\n"}},
        {"empty pieces", U + ":3:,,\n", {U + ":3:0,0,0\n"}},
        {"hexadecimal and octal keys", U + ":3:0x20,040,0X20\n", {U + ":3:32,32,32\n"}},
        {"button with leading zeros is decimal",
         U + ":07:1,2,3\n" + U + ":010:1\n" + U + ":0x10:2\n",
         {U + ":7:1,2,3\n", U + ":10:1,-1,-1\n", U + ":0:2,-1,-1\n"}},
        {"button blanks and signs",
         U + ": -5:1\n" + V + ":+4:1\n",
         {U + ":-5:1,-1,-1\n", V + ":4:1,-1,-1\n"}},
        {"button without digits", U + ":abc:1\n", {U + ":0:1,-1,-1\n"}},
        {"signed keys", U + ":1:-1,-0x10,+7\n", {U + ":1:-1,-16,7\n"}},
        {"keys stop at other characters", U + ":1:12abc,0x1g,08\n", {U + ":1:12,1,0\n"}},
        {"blanks before keys", U + ":1: 5, 6,\t7\n", {U + ":1:5,6,7\n"}},
        {"skipped lines leave their neighbours",
         U + ":1:1\n" + U + ":2\n" + lf + "not-a-uuid:3:3\n" + " " + U + ":4:4\n" + U + " :5:5\n" +
             "garbage\n" + U + ":6:6\n",
         {U + ":1:1,-1,-1\n", U + ":6:6,-1,-1\n"}},
        {"the later line wins", U + ":1:1,2,3\n" + U + ":1:4,5,6\n", {U + ":1:4,5,6\n"}},
        {"carriage returns",
         U + ":1:65505,97,-1\r\n" + U + ":2:5\r\n",
         {U + ":1:65505,97,-1\n", U + ":2:5,-1,-1\n"}},
        {"upper-case uuid", upperU + ":1:1,2,3\n", {U + ":1:1,2,3\n"}},
        {"after a third colon or comma",
         U + ":1:2,3,4:9,9\n" + V + ":1:2,3,4,5\n",
         {U + ":1:2,3,4\n", V + ":1:2,3,4\n"}},
        {"same button of two gamepads",
         U + ":1:1\n" + V + ":1:2\n",
         {U + ":1:1,-1,-1\n", V + ":1:2,-1,-1\n"}},
        {"no line feed at the end", U + ":1:1,2,3", {U + ":1:1,2,3\n"}},
        {"zero bytes",
         U + ":1:2" + std::string(1, '\0') + ",5,6\n" + U.substr(0, 8) + std::string(1, '\0') +
             U.substr(8) + ":3:3\n" + U + ":2:7\n",
         {U + ":1:2,-1,-1\n", U + ":2:7,-1,-1\n"}},
        {"numbers beyond 32 bits are clamped",
         U + ":99999999999999999999:99999999999999999999,-99999999999999999999,4294967297\n" + V +
             ":-4294967297:0xffffffffff,-2147483649,2147483647\n",
         {U + ":2147483647:2147483647,-2147483648,2147483647\n",
          V + ":-2147483648:2147483647,-2147483648,2147483647\n"}},
    };
    for (const auto& [what, text, lines] : cases) {
        // The cases are const, so a copy is sorted to match the order SavedLines returns.
        auto expected = lines;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(LoadedLines(text), expected) << what;
    }
}

// The name comes from the argument of Load, and the upper-case uuid in the text is found through
// the lower-case key. 65505 is 0xFFE1 and 97 is 0x61. The last two lookups change just the button,
// then just the uuid, so both parts must count.
TEST_F(ConfigurationFiles, LoadGivesNameAndValues) {
    Configuration configuration("Custom");
    LoadText(configuration, upperU + ":3:65505,97\n");
    EXPECT_EQ(configuration.GetName(), "Loaded");
    ConfigurationValue value;
    ASSERT_TRUE(configuration.GetValue(Key(U, 3), value));
    EXPECT_EQ(value, (ConfigurationValue{{0xFFE1, 0x61, -1}}));
    EXPECT_FALSE(configuration.GetValue(Key(U, 4), value));
    EXPECT_FALSE(configuration.GetValue(Key(V, 3), value));
}

// Load must drop what was there before: the binding for V disappears with the first text, and an
// empty text leaves no bindings.
TEST_F(ConfigurationFiles, LoadReplacesEarlierBindings) {
    Configuration configuration("Custom");
    configuration.SetValue(Key(V, 9), ConfigurationValue{{1, 2, 3}});
    LoadText(configuration, U + ":1:1\n");
    EXPECT_EQ(SavedLines(configuration), std::vector<std::string>{U + ":1:1,-1,-1\n"});
    LoadText(configuration, "");
    EXPECT_TRUE(SavedLines(configuration).empty());
}

TEST_F(ConfigurationFiles, SaveAndLoadThroughFiles) {
    Configuration saved("Saved");
    const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1000, 0xFFE1,
                                std::numeric_limits<int32_t>::max()};
    // Counts on across both uuids, so the twelve bindings get the buttons 0 to 11 and none
    // overwrites another.
    int32_t button = 0;
    for (const auto& uuid : {U, V}) {
        for (int32_t key : extremes) {
            saved.SetValue(Key(uuid, button++), ConfigurationValue{{key, -key - 1, key / 2}});
        }
    }
    // Three times -1 is still a stored binding and must come back as one, here with a negative
    // button as well.
    saved.SetValue(Key(U, -7), ConfigurationValue{{-1, -1, -1}});
    const std::string path = folder + "/Saved.config";
    {
        // The sink is closed and gone at the end of this block, before the file is opened for
        // reading.
        FileDataSink sink(path);
        ASSERT_TRUE(saved.Save(sink));
        ASSERT_TRUE(sink.Close());
    }
    Configuration loaded("Custom");
    FileDataSource source(path);
    loaded.Load("Other", source);
    // The file was saved from a configuration named "Saved", yet the name is the one given to
    // Load.
    EXPECT_EQ(loaded.GetName(), "Other");
    EXPECT_EQ(SavedLines(loaded), SavedLines(saved));
    ConfigurationValue value;
    ASSERT_TRUE(loaded.GetValue(Key(U, -7), value));
    EXPECT_EQ(value, (ConfigurationValue{{-1, -1, -1}}));
}

TEST_F(ConfigurationFiles, EmptyConfigurationIsEmptyFile) {
    const std::string path = folder + "/Empty.config";
    {
        FileDataSink sink(path);
        ASSERT_TRUE(Configuration("Empty").Save(sink));
        ASSERT_TRUE(sink.Close());
    }
    // Without bindings the file must still exist: file_size throws for a missing one.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    Configuration loaded("Custom");
    FileDataSource source(path);
    loaded.Load("Empty", source);
    EXPECT_TRUE(SavedLines(loaded).empty());
}

// A line longer than the line buffer arrives in pieces of 4095 bytes; each piece is a line.
TEST_F(ConfigurationFiles, LongLines) {
    // The 5000 characters arrive as pieces of 4095 and 905 bytes. Neither is a binding, and the
    // good line after them must survive.
    EXPECT_EQ(LoadedLines(std::string(5000, 'x') + "\n" + U + ":1:1\n"),
              std::vector<std::string>{U + ":1:1,-1,-1\n"});
    // The x's fill the first piece exactly, so the second begins with the uuid and counts as a
    // line of its own.
    EXPECT_EQ(LoadedLines(std::string(4095, 'x') + U + ":2:2\n"),
              std::vector<std::string>{U + ":2:2,-1,-1\n"});
    std::string colons;
    // A unit is 41 characters long, so the loop stops at 100040 characters without a line feed.
    // Pieces of it may load as bindings of U; V's line sorts after those, so back() finds it.
    while (colons.size() < 100000) {
        colons += U + ":1:1,";
    }
    EXPECT_EQ(LoadedLines(colons + "\n" + V + ":3:3\n").back(), V + ":3:3,-1,-1\n");
}

// Random bytes load without harm, and what they gave saves and loads back unchanged.
TEST_F(ConfigurationFiles, ArbitraryBytes) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    // Made of the characters that matter to the format, so that the random text often comes close
    // to a real line. About a quarter of the bytes are drawn from the whole range instead.
    const std::string alphabet = U + ":::,,,\n\n\r 0x-+9";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 10000, '\0');
        for (char& c : text) {
            c = random() % 4 == 0 ? static_cast<char>(random())
                                  : alphabet[random() % alphabet.size()];
        }
        // Every third round opens with a valid start, so at least one binding is sure to load.
        if (round % 3 == 0) {
            text = U + ":1:" + text;
        }
        Configuration configuration("Custom");
        LoadText(configuration, text);
        const auto lines = SavedLines(configuration);
        std::string again;
        for (const auto& line : lines) {
            again += line;
        }
        // Saved lines are already in their final form, so loading and saving them again must
        // change nothing.
        EXPECT_EQ(LoadedLines(again), lines) << "round " << round;
    }
}

// Good lines scattered between random lines of up to 4000 bytes all arrive.
TEST_F(ConfigurationFiles, GoodLinesAmongGarbage) {
    std::mt19937 random(7);
    std::string text;
    std::vector<std::string> expected;
    for (int32_t button = 0; button < 200; ++button) {
        // At most 3999 bytes, so a garbage line fits in one piece of the line buffer.
        std::string garbage(random() % 4000, '\0');
        for (char& c : garbage) {
            // Line feeds are drawn again, since one would split the garbage into several lines.
            do {
                c = static_cast<char>(random());
            } while (c == '\n');
        }
        // Written just as Save would write it, in decimal with three keys, so the same text serves
        // as input and as expected output.
        const std::string line = U + ":" + std::to_string(button) + ":" +
                                 std::to_string(random() % 70000) + ",-1,1006\n";
        text += garbage + "\n" + line;
        expected.push_back(line);
    }
    // Sorted as text, which puts button 10 before button 2; LoadedLines sorts the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LoadedLines(text), expected);
}

// A key made from upper-case text is saved in lower case, and a default ConfigurationValue saves
// as three times -1.
TEST(Configuration, SavesOneWholeLinePerWrite) {
    Configuration configuration("Custom");
    configuration.SetValue(Key(upperU, 3), ConfigurationValue{{0xFFE1, 0x61, -1}});
    RecordingSink sink;
    ASSERT_TRUE(configuration.Save(sink));
    EXPECT_EQ(sink.Writes(), std::vector<std::string>{U + ":3:65505,97,-1\n"});

    configuration.SetValue(Key(U, 4), ConfigurationValue{});
    configuration.SetValue(Key(V, -2), ConfigurationValue{{1000, 1001, 1002}});
    EXPECT_EQ(SavedLines(configuration),
              (std::vector<std::string>{U + ":3:65505,97,-1\n", U + ":4:-1,-1,-1\n",
                                        V + ":-2:1000,1001,1002\n"}));
}

TEST(Configuration, SaveReportsFailedWrites) {
    Configuration configuration("Custom");
    for (int32_t button = 0; button < 3; ++button) {
        configuration.SetValue(Key(U, button), ConfigurationValue{{button, button, button}});
    }
    const struct {
        int accepted;
        int failure;
    } cases[] = {{0, -1}, {2, -1}, {1, 1}};
    // Three bindings mean three writes. The cases fail on the first, on the last, and with a write
    // one byte short on the second. The call count shows that Save stops at the failure instead of
    // trying the rest.
    for (const auto& [accepted, failure] : cases) {
        FailingSink sink(accepted, failure);
        EXPECT_FALSE(configuration.Save(sink)) << accepted << " " << failure;
        EXPECT_EQ(sink.calls, accepted + 1);
    }
    // Accepts exactly three writes, so a fourth would make Save fail here.
    FailingSink enough(3, -1);
    EXPECT_TRUE(configuration.Save(enough));
}

// Setting a key twice keeps the later value, so three calls leave two lines. Removing an unknown
// button or gamepad changes nothing, and Clear drops the bindings but keeps the name.
TEST(Configuration, EditingBindings) {
    Configuration configuration("Mine");
    const ConfigurationValue value{{1, 2, 3}};
    configuration.SetValue(Key(U, 1), value);
    configuration.SetValue(Key(U, 1), ConfigurationValue{{4, 5, 6}});
    configuration.SetValue(Key(U, 2), value);
    const auto before = SavedLines(configuration);
    EXPECT_EQ(before.size(), 2u);

    configuration.RemoveValue(Key(U, 3));
    configuration.RemoveValue(Key(V, 1));
    EXPECT_EQ(SavedLines(configuration), before);

    configuration.RemoveValue(Key(U, 2));
    ConfigurationValue out;
    EXPECT_FALSE(configuration.GetValue(Key(U, 2), out));
    ASSERT_TRUE(configuration.GetValue(Key(U, 1), out));
    EXPECT_EQ(out, (ConfigurationValue{{4, 5, 6}}));

    configuration.Clear();
    EXPECT_TRUE(SavedLines(configuration).empty());
    EXPECT_EQ(configuration.GetName(), "Mine");
}

TEST(Configuration, AssignmentCopies) {
    Configuration source("Source");
    source.SetValue(Key(U, 1), ConfigurationValue{{1, 2, 3}});
    Configuration copy("Copy");
    copy.SetValue(Key(V, 9), ConfigurationValue{{9, 9, 9}});
    // Must replace the name and remove the binding for V, not merge the two sets.
    copy = source;
    EXPECT_EQ(copy.GetName(), "Source");
    EXPECT_EQ(SavedLines(copy), SavedLines(source));

    // Edits to the source after the assignment must not reach the copy.
    source.SetValue(Key(U, 2), ConfigurationValue{});
    source.RemoveValue(Key(U, 1));
    EXPECT_EQ(SavedLines(copy), std::vector<std::string>{U + ":1:1,2,3\n"});

    auto& self = copy;
    // An assignment that cleared its own bindings before copying would lose them here.
    copy = self;
    EXPECT_EQ(copy.GetName(), "Source");
    EXPECT_EQ(SavedLines(copy), std::vector<std::string>{U + ":1:1,2,3\n"});
}

// Flips the lowest bit of one uuid byte at a time, then changes the button's value and its sign; a
// hash that left out any of these would give equal results. Equal keys must hash alike, so both
// spellings of U are compared too.
TEST(Configuration, HashCoversWholeKey) {
    const ConfigurationHash hash;
    const ConfigurationKey base{ParseUUID(U), 5};
    for (std::size_t byte = 0; byte < base.uuid.size(); ++byte) {
        ConfigurationKey other = base;
        other.uuid[byte] ^= 1;
        EXPECT_NE(hash(other), hash(base)) << byte;
    }
    EXPECT_NE(hash(ConfigurationKey{base.uuid, 6}), hash(base));
    EXPECT_NE(hash(ConfigurationKey{base.uuid, -5}), hash(base));
    EXPECT_EQ(hash(ConfigurationKey{ParseUUID(upperU), 5}), hash(base));
}

// Saving while another thread edits: every write is still one whole line.
TEST(Configuration, SaveWhileEditing) {
    Configuration configuration("Shared");
    std::atomic<bool> done = false;
    std::thread editor([&] {
        for (int32_t i = 0; i < 2000; ++i) {
            // What step i sets is removed again at step i + 25, so after a short start the map
            // holds 25 bindings and changes all the time.
            configuration.SetValue(Key(U, i % 50), ConfigurationValue{{i, i, i}});
            configuration.RemoveValue(Key(U, (i + 25) % 50));
        }
        done = true;
    });
    Configuration copy("Copy");
    while (!done) {
        RecordingSink sink;
        // EXPECT, not ASSERT: leaving the test here would destroy a thread that is still joinable,
        // which ends the program.
        EXPECT_TRUE(configuration.Save(sink));
        for (const auto& line : sink.Writes()) {
            EXPECT_EQ(line.rfind(U + ":", 0), 0u) << line;
            EXPECT_EQ(line.back(), '\n');
        }
        // Copies from the shared configuration while it is being edited, so assignment is tried
        // under the same load as Save.
        copy = configuration;
    }
    // The final comparison needs the editor to be finished, as the two sides are saved one after
    // the other.
    editor.join();
    copy = configuration;
    EXPECT_EQ(SavedLines(copy), SavedLines(configuration));
}

} // namespace
