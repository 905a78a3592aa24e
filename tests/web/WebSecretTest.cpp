/*
 * Follows the secret's file through its life: made on first use, reused, closed to others again,
 * replaced when damaged, renewed and compared. The fixture gives each test its own folder, so no
 * file exists until a WebSecret is constructed or the test writes one. The tests check the
 * object's answers against the file's content and mode, because a later start has only the file to
 * go by.
 */
#include "Files.h"
#include "TempFolder.h"
#include "WebSecret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

namespace {

using namespace JoyvaneTest;

class WebSecretFile : public ::testing::Test {
protected:
    static mode_t ModeOf(const std::string& path) {
        // The status starts zeroed, so a failed stat yields mode 0 besides the recorded failure.
        // The mask also keeps the set-ID and sticky bits, so a stray one fails the comparison with
        // 0600.
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    TempFolder folder{"joyvane-web-secret"};
    // Built from the folder, so it must stay declared after it.
    const std::string path = folder.Path() + "/web-secret";
};

TEST_F(WebSecretFile, FirstStartMakesAPrivateOneLineSecretThatLaterStartsReuse) {
    std::string made;
    {
        // The inner scope destroys this object before the next is made, so the reuse below can
        // come only from the file.
        WebSecret secret(path);
        made = secret.Get();
        EXPECT_TRUE(secret.GetNotice().empty());
    }
    // At 6 bits a character, 42 would hold 252 bits and 43 hold 258, so 43 is the fewest that
    // carry 256.
    EXPECT_TRUE(WebSecret::IsWellFormed(made));
    // 43 characters of 64 kinds: 256 bits.
    EXPECT_EQ(made.size(), 43u);
    EXPECT_EQ(made.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789-_"),
              std::string::npos);
    // The newline belongs to the file alone; Get returns the secret without it.
    EXPECT_EQ(ReadFile(path), made + "\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    WebSecret again(path);
    EXPECT_EQ(again.Get(), made);
    EXPECT_TRUE(again.GetNotice().empty());
    EXPECT_EQ(WebSecret::Read(path), made);
}

TEST_F(WebSecretFile, SecretsDifferBetweenFiles) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        TempFolder other{"joyvane-web-secret"};
        seen.insert(WebSecret(other.Path() + "/web-secret").Get());
    }
    // The set drops duplicates, so 20 entries mean that no two secrets were equal.
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(WebSecretFile, AnOpenedUpFileIsMadePrivateAgain) {
    const std::string stored = WebSecret(path).Get();
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(WebSecret(path).Get(), stored);
    EXPECT_EQ(ModeOf(path), 0600u);
}

// One row of the table: the label shown on failure, the file's content, and a word that the notice
// must contain.
struct DamageCase {
    const char* what;
    std::string content;
    const char* word;
};

class DamagedSecret : public WebSecretFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSecret, IsReplacedWithANoticeThatDoesNotShowIt) {
    const DamageCase& c = GetParam();
    WriteFile(path, c.content);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // Read has to be tried before the constructor runs, because the constructor replaces the
    // damaged content.
    EXPECT_THROW(WebSecret::Read(path), std::runtime_error) << c.what;
    WebSecret secret(path);
    EXPECT_TRUE(WebSecret::IsWellFormed(secret.Get())) << c.what;
    EXPECT_EQ(ReadFile(path), secret.Get() + "\n") << c.what;
    EXPECT_EQ(ModeOf(path), 0600u) << c.what;
    const std::string notice = secret.GetNotice();
    EXPECT_NE(notice.find(path), std::string::npos) << notice;
    EXPECT_NE(notice.find(c.word), std::string::npos) << notice;
    EXPECT_EQ(notice.find(secret.Get()), std::string::npos) << notice;
    // An empty string is found at position 0 of every notice, so this check would fail for the
    // empty file.
    if (!c.content.empty()) {
        EXPECT_EQ(notice.find(c.content), std::string::npos) << notice;
    }
}

// 26 small letters and the 17 capitals from A to Q make the 43 characters of a well-formed secret.
const std::string Valid = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";

// The "/" case keeps the length at 43, so only the character is wrong. The binary case passes its
// length of 3, since its first byte is a NUL that would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedSecret,
    ::testing::Values(DamageCase{"empty", "", "empty"}, DamageCase{"one newline", "\n", "empty"},
                      DamageCase{"cut short", Valid.substr(0, 20) + "\n", "damaged"},
                      DamageCase{"a character too many", Valid + "x\n", "damaged"},
                      DamageCase{"not URL-safe", Valid.substr(0, 42) + "/\n", "damaged"},
                      DamageCase{"a second line", Valid + "\n" + Valid + "\n", "damaged"},
                      DamageCase{"binary", std::string("\0\xff\x01", 3), "damaged"}));

TEST_F(WebSecretFile, AWellFormedSecretWrittenByHandIsKept) {
    // Written without a final newline, which is accepted too.
    WriteFile(path, Valid);
    WebSecret secret(path);
    EXPECT_EQ(secret.Get(), Valid);
    EXPECT_TRUE(secret.GetNotice().empty());
}

TEST_F(WebSecretFile, RenewStoresANewSecretAndOnlyItMatches) {
    WebSecret secret(path);
    const std::string old = secret.Get();
    const std::string renewed = secret.Renew();
    EXPECT_NE(renewed, old);
    EXPECT_EQ(secret.Get(), renewed);
    // Read goes to the file, so this shows that the new secret was stored and not just held in
    // memory.
    EXPECT_EQ(WebSecret::Read(path), renewed);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(secret.Matches(renewed));
    EXPECT_FALSE(secret.Matches(old));
}

TEST_F(WebSecretFile, MatchesOnlyTheWholeSecret) {
    WebSecret secret(path);
    const std::string stored = secret.Get();
    std::string lastChanged = stored;
    // A final 'A' becomes 'B' and anything else becomes 'A', so the last character is sure to
    // differ while the length stays the same.
    lastChanged.back() = lastChanged.back() == 'A' ? 'B' : 'A';
    EXPECT_TRUE(secret.Matches(stored));
    // The last value adds a NUL, which a comparison of C strings would overlook.
    for (const std::string& wrong : {std::string(), stored.substr(0, 42), stored + "A", lastChanged,
                                     std::string(43, 'A'), stored + std::string(1, '\0')}) {
        EXPECT_FALSE(secret.Matches(wrong)) << wrong;
    }
}

TEST_F(WebSecretFile, ClientsGetAClearMessageWhenThereIsNoSecret) {
    try {
        WebSecret::Read(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("joyvane-server"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
}

TEST_F(WebSecretFile, AFolderThatCannotBeWrittenIsAnError) {
    // The parent folder does not exist, so the secret cannot be stored, and the constructor must
    // throw instead of going on with one that the next start would not know.
    EXPECT_THROW(WebSecret(folder.Path() + "/missing/web-secret"), std::runtime_error);
}

} // namespace
