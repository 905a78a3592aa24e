/*
 * Tests which devices and addresses are refused, played or kept waiting, how those rules survive
 * on disk, and how IPv4 addresses turn into text and back. The file tests change rules through one
 * DeviceAccess and then build another on the same folder, so the second can know only what the
 * first wrote. Damaged, unreadable and unwritable files are judged by the messages they leave and
 * by what remains in the folder. The text tests call the parsers and formatters directly, without
 * a folder. The last test changes rules from several threads and checks the result by reloading.
 */
#include "DeviceAccess.h"
#include "NetworkAddresses.h"

#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace JoyvaneTest;
using Verdict = DeviceAccess::Verdict;

// Gives IDs that differ only in their first byte, so the text form is easy to predict: IDOf(1) is
// written as 01 followed by fifteen times a0.
Joyvane::DeviceID IDOf(unsigned char first) {
    Joyvane::DeviceID deviceID{};
    deviceID.fill(0xa0);
    deviceID[0] = first;
    return deviceID;
}

// 192.168.1.n in host byte order.
uint32_t AddressOf(unsigned char last) {
    // The last octet fills the low byte: AddressOf(20) is 0xc0a80114, or 192.168.1.20.
    return 0xc0a80100u | last;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own.
class DeviceAccessFiles : public ::testing::Test {
protected:
    std::string PathOf(const char* fileName) const { return temp.Path() + "/" + fileName; }

    TempFolder temp{"joyvane-access"};
};

TEST_F(DeviceAccessFiles, RulesAreSavedWithMode0600AndReloaded) {
    {
        DeviceAccess access(temp.Path());
        EXPECT_FALSE(access.GetAskFirst()) << "asking first is off by default";
        EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << "nothing is written before a change";
        access.Block(IDOf(1), "Ann's phone");
        access.Block(AddressOf(20), "DS2Key");
        access.Allow(IDOf(2), "Tablet");
        access.SetAskFirst(true);
        EXPECT_TRUE(access.GetMessages().empty());
    }
    EXPECT_EQ(FolderEntries(temp.Path()),
              (std::set<std::string>{DeviceAccess::BlockedFileName, DeviceAccess::AllowedFileName,
                                     DeviceAccess::AskFileName}))
        << "no temporary files are left";
    for (const char* fileName : {DeviceAccess::BlockedFileName, DeviceAccess::AllowedFileName,
                                 DeviceAccess::AskFileName}) {
        struct stat info {};
        ASSERT_EQ(stat(PathOf(fileName).c_str(), &info), 0) << fileName;
        // The mask drops the file type bits from st_mode but keeps setuid, setgid and sticky, so a
        // stray special bit fails the test as well.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << fileName;
    }
    const std::string blockedText = ReadFile(PathOf(DeviceAccess::BlockedFileName));
    // The newline is part of the searched text, so nothing may follow the name on its line.
    EXPECT_NE(blockedText.find("01a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0 Ann's phone\n"), std::string::npos)
        << blockedText;
    EXPECT_NE(blockedText.find("192.168.1.20 DS2Key\n"), std::string::npos) << blockedText;

    DeviceAccess reloaded(temp.Path());
    EXPECT_TRUE(reloaded.GetMessages().empty());
    EXPECT_TRUE(reloaded.GetAskFirst());
    EXPECT_EQ(reloaded.Check(IDOf(1)), Verdict::Refuse);
    EXPECT_EQ(reloaded.Check(AddressOf(20)), Verdict::Refuse);
    EXPECT_EQ(reloaded.Check(IDOf(2)), Verdict::Play);
    // ID 3 is in neither list; it waits only because the ask-first flag was reloaded as on.
    EXPECT_EQ(reloaded.Check(IDOf(3)), Verdict::Wait);
    const auto blocked = reloaded.GetBlocked();
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0].key, AccessKey(IDOf(1)));
    EXPECT_EQ(blocked[0].name, "Ann's phone");
    EXPECT_EQ(blocked[1].key, AccessKey(AddressOf(20)));

    reloaded.Unblock(IDOf(1));
    reloaded.SetAskFirst(false);
    // The reloaded object is still alive here, so what this one reads was written by Unblock and
    // SetAskFirst themselves, not on destruction.
    DeviceAccess again(temp.Path());
    EXPECT_EQ(again.Check(IDOf(1)), Verdict::Play);
    EXPECT_EQ(again.Check(IDOf(3)), Verdict::Play);
    EXPECT_EQ(again.Check(AddressOf(20)), Verdict::Refuse);
}

TEST_F(DeviceAccessFiles, VerdictsFollowTheRules) {
    DeviceAccess access(temp.Path());
    const AccessKey phone = IDOf(1);
    const AccessKey sender = AddressOf(7);
    EXPECT_EQ(access.Check(phone), Verdict::Play);

    access.SetAskFirst(true);
    EXPECT_EQ(access.Check(phone), Verdict::Wait);
    EXPECT_EQ(access.Check(sender), Verdict::Wait);
    access.Allow(sender, "DS2Key");
    EXPECT_EQ(access.Check(sender), Verdict::Play);
    EXPECT_EQ(access.Check(phone), Verdict::Wait) << "an allowed address allows no device ID";

    access.Block(phone, "phone");
    EXPECT_EQ(access.Check(phone), Verdict::Refuse);
    access.Allow(phone, "phone");
    EXPECT_EQ(access.Check(phone), Verdict::Play) << "allowing lifts the block";
    EXPECT_FALSE(access.IsBlocked(phone));
    access.Block(phone, "phone");
    EXPECT_FALSE(access.IsAllowed(phone)) << "blocking forgets the allowance";
    // The block before this removed the allowance, so unblocking leaves the phone in neither list.
    // With asking on it therefore waits again instead of returning to Play.
    access.Unblock(phone);
    EXPECT_EQ(access.Check(phone), Verdict::Wait);

    access.SetAskFirst(false);
    EXPECT_EQ(access.Check(phone), Verdict::Play);
    access.Block(sender, "DS2Key");
    EXPECT_EQ(access.Check(sender), Verdict::Refuse) << "a block holds with asking off";
}

TEST_F(DeviceAccessFiles, NamesFromTheNetworkCannotAddLines) {
    {
        DeviceAccess access(temp.Path());
        // Written as it stands, this name would put a well-formed entry for ID 2 on a line of its
        // own. The line break must become a space: "evil " takes 5 bytes and 26 of the hex digits
        // fill up the 31.
        access.Block(IDOf(1), "evil\n02a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0 injected\r");
    }
    DeviceAccess reloaded(temp.Path());
    EXPECT_TRUE(reloaded.GetMessages().empty());
    EXPECT_FALSE(reloaded.IsBlocked(IDOf(2)));
    const auto blocked = reloaded.GetBlocked();
    ASSERT_EQ(blocked.size(), 1u);
    // One line, cut to the 31 bytes a name may have.
    EXPECT_EQ(blocked[0].name, "evil 02a0a0a0a0a0a0a0a0a0a0a0a0");
}

// A damaged file never stops the start: it is renamed aside with its bytes, reported, and what
// could be read of it is kept and written again.
TEST_F(DeviceAccessFiles, DamagedFilesAreSetAsideAndReported) {
    // The entry of ID 3, looked up below as the one that must survive damage elsewhere in the same
    // file.
    const std::string goodLine = "03a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0 kept\n";
    const struct {
        const char* what;
        const char* fileName;
        // A std::string with an explicit length where needed, since a plain C string would end at
        // the zero byte of "a\0b".
        std::string contents;
        const char* reported;
        // Whether the good line's entry survives. It stands before the damage in one case and
        // after it in another, so reading has to go on past a bad line.
        bool keptEntry;
    } cases[] = {
        {"bad device ID", DeviceAccess::BlockedFileName, goodLine + "03a0 short\n",
         "is damaged at line 2", true},
        {"bad address", DeviceAccess::AllowedFileName, "# heading\n\n1.2.3.256 x\n" + goodLine,
         "is damaged at line 3", true},
        {"control byte in a name", DeviceAccess::BlockedFileName,
         std::string("10.0.0.1 a\0b\n", 13), "is damaged at line 1", false},
        {"binary bytes", DeviceAccess::AllowedFileName, std::string("\x7f\x45\x4c\x46\x02\x01", 6),
         "is damaged at line 1", false},
        {"flag neither on nor off", DeviceAccess::AskFileName, "yes\n", "is damaged at line 1",
         false},
        {"flag given twice", DeviceAccess::AskFileName, "on\n# again\noff\n",
         "is damaged at line 3", false},
        {"empty flag", DeviceAccess::AskFileName, "", "is damaged at line 1", false},
        {"too large", DeviceAccess::BlockedFileName,
         std::string(DeviceAccess::MaximumFileSize + 1, '#'), "is too large", false},
    };
    for (const auto& [what, fileName, contents, reported, keptEntry] : cases) {
        SCOPED_TRACE(what);
        // A folder for each case, so that files and messages of one case can't be counted in the
        // next.
        TempFolder folder("joyvane-access");
        const std::string path = folder.Path() + "/" + fileName;
        WriteFile(path, contents);
        // The first name for setting aside is already taken, so the damaged file has to go to
        // ".damaged-2" and leave the older copy untouched.
        WriteFile(path + ".damaged", "an older damaged copy");

        DeviceAccess access(folder.Path());
        const auto messages = access.GetMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(path + " " + reported), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(path + ".damaged-2"), std::string::npos) << messages[0];
        EXPECT_EQ(ReadFile(path + ".damaged-2"), contents) << "set aside, not deleted";
        EXPECT_EQ(ReadFile(path + ".damaged"), "an older damaged copy");
        // A damaged flag file counts as off, even the one whose first line is a valid "on".
        EXPECT_FALSE(access.GetAskFirst());

        const AccessKey kept = IDOf(3);
        const bool blockedFile = std::string(fileName) == DeviceAccess::BlockedFileName;
        EXPECT_EQ(access.IsBlocked(kept), keptEntry && blockedFile);
        EXPECT_EQ(access.IsAllowed(kept), keptEntry && !blockedFile);
        // Setting aside renames the file, so the path exists again only if surviving entries were
        // saved to it.
        EXPECT_EQ(std::filesystem::exists(path), keptEntry) << "rewritten only to keep entries";

        DeviceAccess reloaded(folder.Path());
        EXPECT_TRUE(reloaded.GetMessages().empty()) << "reported once";
        EXPECT_EQ(reloaded.IsBlocked(kept) || reloaded.IsAllowed(kept), keptEntry);
    }
}

TEST_F(DeviceAccessFiles, UnreadableAndUnwritableFilesAreReported) {
    // A directory can't be read as a file even by root, whom permission bits would not stop.
    std::filesystem::create_directory(PathOf(DeviceAccess::BlockedFileName));
    DeviceAccess access(temp.Path());
    ASSERT_EQ(access.GetMessages().size(), 1u);
    EXPECT_NE(access.GetMessages()[0].find("could not be read"), std::string::npos)
        << access.GetMessages()[0];
    EXPECT_TRUE(std::filesystem::is_directory(PathOf(DeviceAccess::BlockedFileName) + ".damaged"));

    // The folder is gone: the rule holds for this run and the failed save is reported.
    DeviceAccess homeless(temp.Path() + "/gone");
    homeless.Block(IDOf(1), "phone");
    EXPECT_TRUE(homeless.IsBlocked(IDOf(1)));
    ASSERT_EQ(homeless.GetMessages().size(), 2u) << "one message per list file";
    EXPECT_NE(homeless.GetMessages()[0].find("could not be saved"), std::string::npos);
}

TEST(DeviceAccessText, ParseEntries) {
    const std::string id = "0123456789abcdef0123456789ABCDEF";
    // Names are trimmed after the cut: the three bytes before "exe" are dropped, the next 31 end
    // in the space after "than", and 30 remain. That literal is split because the "e" of "exe"
    // would otherwise be read as part of the hex escape.
    const struct {
        std::string text;
        // Counted from 1, with comments and empty lines included; 0 means no damage. A line of
        // spaces alone is damage, while an empty one is not.
        int damagedLine;
        std::size_t entries;
        std::string lastName; // of the last entry in key order: addresses after device IDs
    } cases[] = {
        {"", 0, 0, ""},
        {id + " Ann's phone\n", 0, 1, "Ann's phone"},
        {id, 0, 1, ""},
        {id + "  two spaces \r\n", 0, 1, "two spaces"},
        {id + " \xe2\x80\xae"
              "exe.mp3 and a name longer than 31 bytes\n",
         0, 1, "exe.mp3 and a name longer than"},
        {"10.0.0.1 DS2Key\n" + id + " x\n", 0, 2, "DS2Key"},
        {"# comment\n\n   \n10.0.0.1\n", 3, 1, ""},
        {id.substr(1) + " short\n", 1, 0, ""},
        {id + "0 long\n", 1, 0, ""},
        {"0123456789abcdef0123456789abcdeg x\n", 1, 0, ""},
        {"10.0.0 x\n10.0.0.2 y\n", 1, 1, "y"},
        {" 10.0.0.1 leading space\n", 1, 0, ""},
        {"10.0.0.1 tab\there\n", 1, 0, ""},
        {"10.0.0.1\r\r\n", 1, 0, ""},
    };
    for (const auto& [text, damagedLine, entries, lastName] : cases) {
        SCOPED_TRACE(text);
        DeviceAccess::Entries parsed;
        EXPECT_EQ(DeviceAccess::ParseEntries(text, parsed), damagedLine);
        ASSERT_EQ(parsed.size(), entries);
        // An empty map has no last entry, so rbegin must not be dereferenced for it.
        if (entries > 0) {
            EXPECT_EQ(parsed.rbegin()->second, lastName);
            DeviceAccess::Entries again;
            // The heading has to parse as a comment. Entries saved from damaged text are formatted
            // too, and must then read back without damage.
            EXPECT_EQ(
                DeviceAccess::ParseEntries(DeviceAccess::FormatEntries(parsed, "# h\n"), again), 0);
            EXPECT_EQ(again, parsed) << "what is written reads back the same";
        }
    }
}

TEST(DeviceAccessText, ParseFlag) {
    const struct {
        std::string text;
        int damagedLine;
        bool flag;
    } cases[] = {
        {"on\n", 0, true},   {"# x\noff", 0, false}, {"on\r\n", 0, true},    {"On\n", 1, false},
        {" on\n", 1, false}, {"on\non\n", 2, true},  {"# only\n", 1, false},
    };
    for (const auto& [text, damagedLine, flag] : cases) {
        SCOPED_TRACE(text);
        // Starts as false, and stays so when no valid flag is found; "on" given twice leaves it
        // true although damage is returned.
        bool parsed = false;
        EXPECT_EQ(DeviceAccess::ParseFlag(text, parsed), damagedLine);
        EXPECT_EQ(parsed, flag);
    }
    for (bool flag : {false, true}) {
        // Starts as the opposite value, so a parser that stored nothing would fail.
        bool parsed = !flag;
        EXPECT_EQ(DeviceAccess::ParseFlag(DeviceAccess::FormatFlag(flag), parsed), 0);
        EXPECT_EQ(parsed, flag);
    }
}

TEST(NetworkAddresses, TextBothWays) {
    const struct {
        const char* text;
        bool valid;
        uint32_t address;
    } cases[] = {
        {"192.168.1.20", true, 0xc0a80114u},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xffffffffu},
        {"10.0.0", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3.4 ", false, 0},
        {"localhost", false, 0},
        {"::1", false, 0},
    };
    for (const auto& [text, valid, address] : cases) {
        uint32_t parsed = 0;
        EXPECT_EQ(ParseIPv4(text, parsed), valid) << text;
        if (valid) {
            EXPECT_EQ(parsed, address) << text;
            EXPECT_EQ(IPv4Text(address), text);
        }
    }
    const std::vector<uint32_t> local = LocalIPv4Addresses();
    // A set drops duplicates, so equal sizes mean no address is listed twice. A machine without a
    // network gives an empty list and passes.
    EXPECT_EQ(std::set<uint32_t>(local.begin(), local.end()).size(), local.size());
    for (uint32_t address : local) {
        // In host byte order the top byte is the first octet, and 127 there marks loopback.
        EXPECT_NE(address >> 24, 127u) << IPv4Text(address) << " is a loopback address";
    }
}

// The input thread checks while the window and session threads change the rules.
TEST_F(DeviceAccessFiles, ChecksAndChangesFromManyThreads) {
    DeviceAccess access(temp.Path());
    access.SetAskFirst(true);
    std::vector<std::thread> threads;
    for (unsigned char t = 0; t < 4; ++t) {
        threads.emplace_back([&access, t] {
            for (unsigned char i = 0; i < 25; ++i) {
                // Each thread has 25 IDs of its own, such as 50 to 74 for t = 2, so the final
                // rules don't depend on how the threads interleave.
                const AccessKey key = IDOf(static_cast<unsigned char>(t * 25 + i));
                if (i % 2 == 0) {
                    access.Block(key, "blocked");
                } else {
                    access.Allow(key, "allowed");
                }
                // Reads IDs 0 to 24, which the first thread may be changing just then. The verdict
                // depends on timing and is ignored.
                access.Check(IDOf(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(access.GetMessages().empty());
    DeviceAccess reloaded(temp.Path());
    // Of i from 0 to 24, 13 are even, and four threads make 52.
    EXPECT_EQ(reloaded.GetBlocked().size(), 52u) << "every change reached the file";
    for (unsigned char n = 0; n < 100; ++n) {
        // n % 25 gives back i: 26 gives 1, which is odd and so allowed. Asking first is still on
        // after the reload, so an allowance that was lost would show as Wait.
        EXPECT_EQ(reloaded.Check(IDOf(n)), n % 25 % 2 == 0 ? Verdict::Refuse : Verdict::Play);
    }
}

} // namespace
