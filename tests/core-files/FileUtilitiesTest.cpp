/*
 * Checks file and folder helpers against a real temporary folder: paths, creation, existence,
 * copying, deletion, atomic writing and listing. The tests share a fixture that writes input files
 * and lists folders as sets, and most then look at the disk itself through stat, std::filesystem
 * or ReadFile. Process-wide settings such as the umask and the effective user are changed briefly
 * and put back before the checks that could end a test early.
 */
#include "FileUtilities.h"
#include "FolderIterator.h"

#include "ExpectError.h"
#include "Files.h"
#include "SavedHome.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;

class FileUtilities : public ::testing::Test {
protected:
    // Creates the file or replaces its contents. The stream is a temporary that closes at the end
    // of its statement, so the bytes are on file before the path is returned.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    // Returns a set because a folder lists its entries in no fixed order. The insert result
    // reveals an entry that is delivered twice, which the set alone would hide.
    static std::set<std::string> Entries(const std::string& path) {
        std::set<std::string> names;
        for (FolderIterator it(path); it.IsValid(); it.Next()) {
            EXPECT_TRUE(names.insert(it.GetEntryName()).second) << it.GetEntryName();
        }
        return names;
    }

    SavedHome savedHome;
    TempFolder temp{"joyvane-files"};
    // Must stay below temp: members are initialised in the order of declaration, and this one
    // reads temp.
    const std::string folder = temp.Path();
};

// An empty HOME still counts as set and yields a path at the root, and an end slash is not merged.
// Only an unset HOME is an error.
TEST_F(FileUtilities, UserFolderPath) {
    const struct {
        const char* home;
        const char* path;
    } cases[] = {
        {"/home/ann", "/home/ann/.JoyvaneServer"},
        {"", "/.JoyvaneServer"},
        {"/home/ann/", "/home/ann//.JoyvaneServer"},
    };
    for (const auto& [home, path] : cases) {
        setenv("HOME", home, 1);
        EXPECT_EQ(UserFolderPath(), path) << '"' << home << '"';
    }
    unsetenv("HOME");
    ExpectError([] { UserFolderPath(); }, "Could not determine user's HOME directory.");
}

TEST_F(FileUtilities, ShareFolderPathIsTheBuiltInOne) {
    EXPECT_EQ(ShareFolderPath(), JOYVANE_SHARE_DIR);
}

TEST_F(FileUtilities, MakeFolder) {
    const std::string path = folder + "/Configurations";
    // With 022 the requested 0750 passes unchanged, so the mode can be compared exactly. A
    // stricter mask of the caller, such as 077, would turn it into 0700.
    const mode_t savedMask = umask(022);
    MakeFolder(path, 0750);
    umask(savedMask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    // Existing folders and impossible paths are silently left alone.
    Write("Configurations/keep", "x");
    MakeFolder(path, 0700);
    EXPECT_EQ(ReadFile(path + "/keep"), "x");
    // The parent does not exist either, and it must not be created along the way.
    MakeFolder(folder + "/missing/deeper", 0750);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
}

TEST_F(FileUtilities, FileExists) {
    EXPECT_TRUE(FileExists(Write("present", "")));
    EXPECT_FALSE(FileExists(folder + "/absent"));
    EXPECT_FALSE(FileExists(folder + "/absent/below"));
}

TEST_F(FileUtilities, FileExistsFalseWhenUnreadable) {
    const std::string path = Write("secret", "data");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(FileExists(path));
        return;
    }
    // Permission bits do not stop root, so ask as an unprivileged user instead.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const uid_t nobody = 65534;
    if (seteuid(nobody) != 0) {
        GTEST_SKIP() << "cannot take on an unprivileged user to make a file unreadable";
    }
    const bool exists = FileExists(path);
    // Shows that the unprivileged user can get into the folder at all. Otherwise a false for the
    // file could come from the folder's permissions instead of its own.
    const bool visible = FileExists(folder + "/.");
    // Root is taken back before the expectations, which is why both answers were stored first.
    // Later tests and the clean-up run in the same process.
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(visible);
}

TEST_F(FileUtilities, CopyFile) {
    // The fixed seed gives the same bytes on each run. They include nulls and high values, which a
    // copy made as text would damage.
    std::mt19937 random(3);
    std::string bytes(5000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const struct {
        const char* what;
        std::string source;
        // A destination longer than the source must be truncated: after copying 5 bytes onto 5000,
        // only the 5 may remain.
        std::string destinationBefore;
    } cases[] = {
        {"several chunks", bytes, ""},
        {"exactly one chunk", bytes.substr(0, 1024), ""},
        {"onto a longer file", "short", bytes},
        {"empty file", "", "old contents"},
    };
    for (const auto& [what, source, destinationBefore] : cases) {
        const std::string from = Write("from", source);
        const std::string to = Write("to", destinationBefore);
        EXPECT_TRUE(CopyFile(from, to)) << what;
        EXPECT_EQ(ReadFile(to), source) << what;
        EXPECT_EQ(ReadFile(from), source) << what;
    }
    const std::string created = folder + "/created";
    // An empty source must still create the destination, though there is nothing to write.
    EXPECT_TRUE(CopyFile(Write("from", ""), created));
    EXPECT_TRUE(std::filesystem::exists(created));
    EXPECT_EQ(std::filesystem::file_size(created), 0u);
}

TEST_F(FileUtilities, CopyFileErrors) {
    const std::string missing = folder + "/missing.gamepad";
    const std::string to = folder + "/to";
    // The source is opened first, so a missing one leaves no empty destination behind.
    ExpectError([&] { CopyFile(missing, to); }, missing + ": File not found.");
    EXPECT_FALSE(std::filesystem::exists(to));

    const std::string from = Write("from", "data");
    const std::string unwritable = folder + "/no/such/folder";
    ExpectError([&] { CopyFile(from, unwritable); },
                unwritable + ": File could not be opened for writing.");
}

TEST_F(FileUtilities, CopyFileReportsPartialCopies) {
    // Reading a folder fails after it opened.
    EXPECT_FALSE(CopyFile(folder, folder + "/to"));
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to make writes fail";
    }
    // Writes to /dev/full fail for lack of space. Failures after both files are open are reported
    // by false, while a file that cannot be opened throws.
    EXPECT_FALSE(CopyFile(Write("from", std::string(5000, 'x')), "/dev/full"));
}

TEST_F(FileUtilities, DeleteFile) {
    const std::string path = Write("Old.config", "x");
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_FALSE(DeleteFile(folder + "/never/there"));
}

TEST_F(FileUtilities, WriteFileAtomically) {
    // Builds a writer that succeeds only if the sink took the whole text. The text is captured by
    // value because the writer outlives the call that made it.
    const auto writeText = [](const std::string& text) {
        return [text](DataSink& sink) {
            return sink.Write(text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        };
    };
    const std::string path = folder + "/Rules.txt";
    // Nothing is masked out here, so the 0600 found below must come from the function itself.
    const mode_t savedMask = umask(0);
    const bool created = WriteFileAtomically(path, writeText("first\n"));
    umask(savedMask);
    ASSERT_TRUE(created);
    EXPECT_EQ(ReadFile(path), "first\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "even with an open umask";

    EXPECT_TRUE(WriteFileAtomically(path, writeText("second\n")));
    EXPECT_EQ(ReadFile(path), "second\n");

    // A writer that fails, or throws the stream's error, leaves the old file whole.
    EXPECT_FALSE(WriteFileAtomically(path, [](DataSink& sink) {
        sink.Write("partial", 7);
        return false;
    }));
    EXPECT_FALSE(WriteFileAtomically(
        path, [](DataSink&) -> bool { throw std::runtime_error("Could not open file x.\n"); }));
    EXPECT_EQ(ReadFile(path), "second\n");
    EXPECT_FALSE(WriteFileAtomically(folder + "/no/such/folder", writeText("x")));
    // Both failed writers had a temporary file under way or about to start, and only the finished
    // target may be listed.
    EXPECT_EQ(Entries(folder + "/"), (std::set<std::string>{".", "..", "Rules.txt"}))
        << "no temporary file is left behind";
}

TEST_F(FileUtilities, FolderIterator) {
    EXPECT_EQ(Entries(folder + "/"), (std::set<std::string>{".", ".."}));

    Write("a.gamepad", "");
    Write("b", "");
    std::filesystem::create_directory(folder + "/sub");
    EXPECT_EQ(Entries(folder + "/"), (std::set<std::string>{".", "..", "a.gamepad", "b", "sub"}));

    FolderIterator missing(folder + "/missing/");
    EXPECT_FALSE(missing.IsValid());
    // Advancing an iterator that never became valid must be harmless, since a missing folder is
    // not reported by an exception.
    missing.Next();
    EXPECT_FALSE(missing.IsValid());

    FolderIterator file(folder + "/b");
    EXPECT_FALSE(file.IsValid());
}

TEST_F(FileUtilities, FolderIteratorStaysExhausted) {
    FolderIterator it(folder + "/");
    int count = 0;
    while (it.IsValid()) {
        it.Next();
        ++count;
    }
    // An empty folder still lists the entries . and .., hence two.
    EXPECT_EQ(count, 2);
    it.Next();
    EXPECT_FALSE(it.IsValid());
}

} // namespace
