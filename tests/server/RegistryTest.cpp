/*
 * Tests a server's gamepad table, device lookup by session and stored configurations against real
 * files in temporary folders. Each test starts with a new server that is not started, so the calls
 * go straight to it without a network. Tests put packages or configuration files on disk, call the
 * server, then compare its answers and the folder's contents with what is expected. Packages added
 * after the server was built show up once LoadGamePads has run again, while configuration names
 * and files are looked up on disk at each call.
 */
#include "ServerTestSupport.h"
#include "ExpectError.h"
#include "Files.h"

#include "Configuration.h"
#include "Device.h"
#include "FileDataSource.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace ServerTest;

// Both differ from DefaultUUID, so packages using them can stand beside the default one in the
// table.
const char FirstUUID[] = "11111111-1111-1111-1111-111111111111";
const char SecondUUID[] = "22222222-2222-2222-2222-222222222222";

// Holds one folder tree and one server per test, so files and table entries of one test cannot
// reach another.
class Registry : public ::testing::Test {
protected:
    // The folders member is already constructed here and has installed Default.gamepad, which the
    // server loads as it is built.
    void SetUp() override { server = folders.MakeServer(); }

    std::vector<std::string> GamePadNames() {
        std::vector<GamePadEntry> entries;
        server->GetGamePads(entries);
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            names.push_back(entry.gamePad->GetName());
        }
        return names;
    }

    // The size check comes first because turning the list into a set would hide a name listed
    // twice. The order of the list is not tested.
    std::set<std::string> ConfigurationNames() {
        std::vector<std::string> names;
        server->GetConfigurationNames(names);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        return std::set<std::string>(names.begin(), names.end());
    }

    // Joins the name unchanged, so a name with slashes gives the path that the server's error
    // message is expected to show.
    std::string ConfigurationPath(const std::string& name) {
        return folders.Configurations() + "/" + name + ".config";
    }

    // Binds the buttons 0 to bindings - 1, so the count also sets how large the stored file gets.
    // The first number of a value runs from 97 to 122 and starts over: button 2 gets 99, button 26
    // gets 97 again.
    static std::shared_ptr<Configuration> MakeConfiguration(const std::string& name, int bindings) {
        auto configuration = std::make_shared<Configuration>(name);
        for (int i = 0; i < bindings; ++i) {
            configuration->SetValue(ConfigurationKey{UUIDOf(DefaultUUID), i},
                                    ConfigurationValue{{97 + i % 26, -1, 1000}});
        }
        return configuration;
    }

    // Declared before the server, so it is destroyed after it and the folders outlast their user.
    TestFolders folders;
    std::unique_ptr<Server> server;
};

TEST_F(Registry, ConstructorMakesTheUserFoldersAndLoadsTheDefault) {
    EXPECT_TRUE(std::filesystem::is_directory(folders.GamePads()));
    EXPECT_TRUE(std::filesystem::is_directory(folders.Configurations()));
    // The mask drops the set-ID and sticky bits, leaving the nine access bits: full access for the
    // owner, read and enter for the group, nothing for others.
    EXPECT_EQ(std::filesystem::status(folders.User()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0750));
    std::vector<GamePadEntry> entries;
    server->GetGamePads(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, folders.Share() + "/Default.gamepad");
    EXPECT_EQ(entries[0].gamePad->GetUUID(), UUIDOf(DefaultUUID));
    EXPECT_EQ(server->GetGamePadPath(UUIDOf(DefaultUUID)), entries[0].path);
}

TEST_F(Registry, GamePadTableSkipsDuplicatesAndNonPackages) {
    MakePackage(folders.GamePads() + "/a.gamepad", PackageText("A", FirstUUID));
    MakePackage(folders.GamePads() + "/b.gamepad", PackageText("B", FirstUUID));
    // Shares its UUID with the default gamepad, which must win over a package in the user's
    // folder.
    MakePackage(folders.GamePads() + "/c.gamepad", PackageText("C", DefaultUUID));
    MakePackage(folders.GamePads() + "/d.gamepad", PackageText("D", SecondUUID));
    WriteFile(folders.GamePads() + "/notes.txt", "not a package");
    WriteFile(folders.GamePads() + "/empty.gamepad", "");
    // Begins with the ar signature but has no valid member header after it, so the signature alone
    // must not be enough.
    WriteFile(folders.GamePads() + "/broken.gamepad", "!<arch>\nnonsense");
    // A folder with the right suffix must be passed over without making the whole load fail.
    std::filesystem::create_directory(folders.GamePads() + "/folder.gamepad");
    server->LoadGamePads();
    std::vector<GamePadEntry> entries;
    server->GetGamePads(entries);
    // Default, one of A and B, and D. The unusable entries are skipped silently, unlike a bad
    // default package.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].gamePad->GetName(), DefaultName);
    // Only one of the two packages of FirstUUID is kept: the one listed first.
    std::set<UUID> uuids;
    for (const auto& entry : entries) {
        EXPECT_TRUE(uuids.insert(entry.gamePad->GetUUID()).second);
    }
    EXPECT_TRUE(uuids.count(UUIDOf(FirstUUID)));
    EXPECT_TRUE(uuids.count(UUIDOf(SecondUUID)));
    // Either path is right, since the order in which a directory lists its files is not fixed.
    std::string firstPath = server->GetGamePadPath(UUIDOf(FirstUUID));
    EXPECT_TRUE(firstPath == folders.GamePads() + "/a.gamepad" ||
                firstPath == folders.GamePads() + "/b.gamepad");
    EXPECT_EQ(server->GetGamePadPath(UUIDOf(SecondUUID)), folders.GamePads() + "/d.gamepad");
    ExpectError([&] { server->GetGamePadPath(UUIDOf("33333333-3333-3333-3333-333333333333")); },
                "No gamepad by that uuid.\n");
}

TEST_F(Registry, DefaultGamePadErrorsReachTheCaller) {
    std::filesystem::remove(folders.Share() + "/Default.gamepad");
    // The table was filled when the server was built, so the empty list below shows that a failed
    // reload drops the old entries too.
    ExpectError([&] { server->LoadGamePads(); },
                "Could not open file " + folders.Share() + "/Default.gamepad.\n");
    std::vector<GamePadEntry> entries;
    server->GetGamePads(entries);
    EXPECT_TRUE(entries.empty());
    // Eight bytes, as long as the ar signature, so the content is refused for being different and
    // not for being too short.
    WriteFile(folders.Share() + "/Default.gamepad", "garbage!");
    ExpectError([&] { server->LoadGamePads(); },
                folders.Share() + "/Default.gamepad: Not a valid gamepad.\n");
}

TEST_F(Registry, LoadGamePadReadsAFreshCopyEachTime) {
    MakePackage(folders.GamePads() + "/a.gamepad", PackageText("A", FirstUUID));
    server->LoadGamePads();
    auto first = server->LoadGamePad(UUIDOf(FirstUUID));
    auto second = server->LoadGamePad(UUIDOf(FirstUUID));
    ASSERT_TRUE(first && second);
    // Two loads give two objects, and neither is the one held in the table, so a caller's copy is
    // separate from it.
    EXPECT_NE(first, second);
    std::vector<GamePadEntry> entries;
    server->GetGamePads(entries);
    // Index 1 is package A, because the default comes first and no other package exists.
    EXPECT_NE(entries[1].gamePad, first);
    EXPECT_EQ(first->GetName(), "A");
    // A package changed on disk is read again; a deleted one fails.
    MakePackage(folders.GamePads() + "/a.gamepad", PackageText("A2", FirstUUID));
    // LoadGamePads is not called in between: the table still supplies the path, and the file is
    // read at this call.
    EXPECT_EQ(server->LoadGamePad(UUIDOf(FirstUUID))->GetName(), "A2");
    std::filesystem::remove(folders.GamePads() + "/a.gamepad");
    // The table still knows the UUID, so the error names the file. A UUID that was never in the
    // table gives the other message below.
    ExpectError([&] { server->LoadGamePad(UUIDOf(FirstUUID)); },
                "Could not open file " + folders.GamePads() + "/a.gamepad.\n");
    ExpectError([&] { server->LoadGamePad(UUIDOf(SecondUUID)); }, "No gamepad by that uuid.\n");
}

TEST_F(Registry, SessionsAndDevices) {
    const DeviceID phone = MakeDeviceID(1);
    const DeviceID tablet = MakeDeviceID(2);
    ExpectError([&] { server->FindDevice(phone); }, "Device not connected.\n");
    uint32_t first = server->OpenSession(phone, "phone");
    uint32_t other = server->OpenSession(tablet, "tablet");
    // Opening a session for a known device replaces its earlier one, so the first ID stops working
    // while the tablet's stays valid.
    uint32_t second = server->OpenSession(phone, "phone again");
    // Random, so that nobody works one out from another: distinct, never 0.
    EXPECT_NE(first, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(other, first);
    EXPECT_NE(second, first);
    EXPECT_NE(second, other);
    ExpectError([&] { server->GetDeviceBySession(first); }, "No device found by session ID.\n");
    auto device = server->GetDeviceBySession(second);
    EXPECT_EQ(device->GetID(), phone);
    EXPECT_EQ(device->GetSessionID(), second);
    EXPECT_EQ(server->FindDevice(phone), device);
    EXPECT_EQ(server->GetDeviceBySession(other)->GetName(), "tablet");
    // Starts with one element to show that GetDevices replaces the contents: appending would give
    // three, not two.
    std::vector<std::shared_ptr<Device>> devices{device};
    server->GetDevices(devices);
    EXPECT_EQ(devices.size(), 2u);
}

TEST_F(Registry, ConfigurationNamesFollowTheSuffixRule) {
    // The name is what precedes the suffix, so "..config" is listed as a single dot. A bare
    // ".config" would leave an empty name and is not listed, and the case of the suffix counts.
    const char* listed[] = {"x.config", "Racing.config", "..config", "a b.config"};
    const char* unlisted[] = {".config", "x.config.bak", "x.conf", "xconfig", "x.CONFIG"};
    for (const char* name : listed) {
        // The files are empty and still listed, so listing does not depend on valid content.
        WriteFile(folders.Configurations() + "/" + name, "");
    }
    for (const char* name : unlisted) {
        WriteFile(folders.Configurations() + "/" + name, "");
    }
    EXPECT_EQ(ConfigurationNames(), (std::set<std::string>{"x", "Racing", ".", "a b"}));
}

TEST_F(Registry, StoreAndLoadConfiguration) {
    server->StoreConfiguration(MakeConfiguration("Racing", 3), "Racing");
    auto loaded = server->LoadConfiguration("Racing");
    EXPECT_EQ(loaded->GetName(), "Racing");
    ConfigurationValue value;
    // Button 2 is the last of the three stored, with 97 + 2 = 99 as its first number.
    ASSERT_TRUE(loaded->GetValue({UUIDOf(DefaultUUID), 2}, value));
    EXPECT_EQ(value, (ConfigurationValue{{99, -1, 1000}}));
    EXPECT_NE(server->LoadConfiguration("Racing"), loaded);
    // Stored under another name, it loads with that name.
    server->StoreConfiguration(loaded, "Other");
    EXPECT_EQ(server->LoadConfiguration("Other")->GetName(), "Other");
    EXPECT_EQ(ConfigurationNames(), (std::set<std::string>{"Racing", "Other"}));
    // Looks at the folder itself, where a leftover temporary file would show even if the name list
    // skips it.
    EXPECT_EQ(FolderEntries(folders.Configurations()),
              (std::set<std::string>{"Racing.config", "Other.config"}));
    ExpectError([&] { server->LoadConfiguration("Missing"); },
                "Could not open file " + ConfigurationPath("Missing") + ".\n");
}

TEST_F(Registry, NamesWithSlashAreRefusedWithoutTouchingFiles) {
    // A file the names would reach if they were followed.
    WriteFile(folders.User() + "/outside.config", "keep");
    // Must exist, or "sub/x" would fail for lack of a folder and prove nothing about the slash.
    std::filesystem::create_directory(folders.Configurations() + "/sub");
    const char* names[] = {"../outside", "sub/x", "/tmp/x", "a/", "/"};
    for (const char* name : names) {
        // The refusal reads the same as the error for a file that cannot be opened.
        ExpectError([&] { server->LoadConfiguration(name); },
                    "Could not open file " + ConfigurationPath(name) + ".\n");
        ExpectError([&] { server->StoreConfiguration(MakeConfiguration("x", 1), name); },
                    "Could not open file " + ConfigurationPath(name) + ".\n");
    }
    EXPECT_EQ(ReadFile(folders.User() + "/outside.config"), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(folders.Configurations() + "/sub"));
    EXPECT_EQ(FolderEntries(folders.Configurations()), (std::set<std::string>{"sub"}));
}

// A save that cannot be completed leaves the old file whole and no temporary file behind.
TEST_F(Registry, FailedStoreKeepsTheOldFile) {
    server->StoreConfiguration(MakeConfiguration("Racing", 2), "Racing");
    const std::string old = ReadFile(ConfigurationPath("Racing"));
    // Comparing with an empty file later would not show that the content survived.
    ASSERT_FALSE(old.empty());

    // The rename fails: a folder with content sits where the file goes.
    std::filesystem::create_directories(ConfigurationPath("Busy") + "/inside");
    ExpectError([&] { server->StoreConfiguration(MakeConfiguration("Busy", 2), "Busy"); },
                "Could not open file " + ConfigurationPath("Busy") + ".\n");

    // Writes fail part way: files may not grow beyond 4 KiB for a moment.
    std::signal(SIGXFSZ, SIG_IGN);
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so an unprivileged process can raise the
    // soft limit back afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        // 500 bindings must take more than 4096 bytes for the failure to happen, so just over 8
        // bytes each.
        server->StoreConfiguration(MakeConfiguration("Racing", 500), "Racing");
    } catch (const std::runtime_error& error) {
        failed = true;
        EXPECT_EQ(error.what(), "Could not open file " + ConfigurationPath("Racing") + ".\n");
    }
    // Restored before the files are compared, and before the later stores need to write.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadFile(ConfigurationPath("Racing")), old);
    // Busy.config is the folder made above, which the failed rename left in place.
    EXPECT_EQ(FolderEntries(folders.Configurations()),
              (std::set<std::string>{"Racing.config", "Busy.config"}));

    // The temporary file cannot be made: the folder is gone.
    std::filesystem::remove_all(folders.Configurations());
    // A plain file in the folder's place stops files being made below it even for root, whom
    // permission bits would not stop.
    WriteFile(folders.Configurations(), "a file, not a folder");
    ExpectError([&] { server->StoreConfiguration(MakeConfiguration("New", 1), "New"); },
                "Could not open file " + ConfigurationPath("New") + ".\n");
    std::filesystem::remove(folders.Configurations());
    std::filesystem::create_directory(folders.Configurations());
    // The same server stores again once the folder is back, so the earlier failures left no
    // lasting state.
    server->StoreConfiguration(MakeConfiguration("New", 1), "New");
    EXPECT_EQ(FolderEntries(folders.Configurations()), (std::set<std::string>{"New.config"}));
}

TEST_F(Registry, StoreLeavesNoTemporaryFiles) {
    std::filesystem::create_directories(ConfigurationPath("Busy") + "/inside");
    // Each round has one store that succeeds and one that fails at the rename, so leftovers of
    // either kind would pile up. Round 0 also covers a configuration without bindings.
    for (int i = 0; i < 20; ++i) {
        server->StoreConfiguration(MakeConfiguration("Racing", i), "Racing");
        EXPECT_THROW(server->StoreConfiguration(MakeConfiguration("Busy", i), "Busy"),
                     std::runtime_error);
    }
    EXPECT_EQ(FolderEntries(folders.Configurations()),
              (std::set<std::string>{"Racing.config", "Busy.config"}));
    // Busy is listed although it is a folder: names are chosen by suffix, not by file type.
    EXPECT_EQ(ConfigurationNames(), (std::set<std::string>{"Racing", "Busy"}));
}

// The temporary file of a save must not make a long name fail whose own file fits.
TEST_F(Registry, LongestNamesStore) {
    const long nameMax = pathconf(folders.Configurations().c_str(), _PC_NAME_MAX);
    // Also stops the test when pathconf returns -1, and keeps the subtraction of 11 below from
    // wrapping: a limit of 21 gives 14 and then 3.
    ASSERT_GT(nameMax, 20);
    // With a limit of 255 bytes this is 248, and the loop tries 237, 247 and 248.
    const std::size_t longest = static_cast<std::size_t>(nameMax) - std::string(".config").size();
    // From the first length that failed when the temporary name grew with the name.
    for (std::size_t length : {longest - 11, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        server->StoreConfiguration(MakeConfiguration(name, 2), name);
        EXPECT_EQ(server->LoadConfiguration(name)->GetName(), name);
        EXPECT_EQ(ConfigurationNames(), (std::set<std::string>{name}));
        EXPECT_EQ(FolderEntries(folders.Configurations()),
                  (std::set<std::string>{name + ".config"}));
        // Each round expects its own file alone in the folder, and the last check expects an empty
        // one.
        std::filesystem::remove(ConfigurationPath(name));
    }
    // One byte more is more than the file system takes, and leaves nothing behind.
    const std::string tooLong(longest + 1, 'n');
    ExpectError([&] { server->StoreConfiguration(MakeConfiguration(tooLong, 1), tooLong); },
                "Could not open file " + ConfigurationPath(tooLong) + ".\n");
    EXPECT_TRUE(std::filesystem::is_empty(folders.Configurations()));
}

TEST_F(Registry, Settings) {
    EXPECT_EQ(server->GetName(), "");
    // Values of a new server, before any setter has run.
    EXPECT_EQ(server->GetMouseSpeed(), 5);
    server->SetName("Living room");
    server->SetMouseSpeed(9);
    EXPECT_EQ(server->GetName(), "Living room");
    EXPECT_EQ(server->GetMouseSpeed(), 9);
    EXPECT_EQ(server->GetGamePadFolder(), folders.User() + "/Gamepads");
    EXPECT_EQ(server->GetConfigurationFolder(), folders.User() + "/Configurations");
    // The server was built with port 0 and not started, yet its two ports must already differ.
    EXPECT_NE(server->GetControlPort(), server->GetInputPort());
}

} // namespace
