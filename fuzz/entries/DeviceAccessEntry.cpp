/*
 * Checks that parsed access entries and flags survive being written and read again, then starts
 * DeviceAccess on files holding the same text. The direct parse results serve as the expectation
 * for the start-up.
 */
#include "FuzzEntries.h"
#include "TempFolder.h"

#include "DeviceAccess.h"
#include "Files.h"

#include <filesystem>
#include <string>

namespace Fuzz {

// The bytes as a list file and as the flag file, both as text and through a real start-up
// that reads them from disk.
int DeviceAccessFiles(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    DeviceAccess::Entries entries;
    const int damagedLine = DeviceAccess::ParseEntries(text, entries);
    Require(damagedLine >= 0, "a line number is never negative");
    DeviceAccess::Entries reread;
    Require(DeviceAccess::ParseEntries(DeviceAccess::FormatEntries(entries, "# x\n"), reread) == 0,
            "written entries read back without damage");
    Require(reread == entries, "written entries read back the same");

    bool flag = false;
    if (DeviceAccess::ParseFlag(text, flag) == 0) {
        // Starts as the opposite value, so the check passes only if ParseFlag really stores its
        // result.
        bool again = !flag;
        Require(DeviceAccess::ParseFlag(DeviceAccess::FormatFlag(flag), again) == 0 &&
                    again == flag,
                "a written flag reads back the same");
    }

    // The folder is shared by all runs, so it is emptied first to keep files of an earlier run out
    // of this start-up.
    static const JoyvaneTest::TempFolder folder("joyvane-fuzz-access");
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        std::filesystem::remove_all(entry.path());
    }
    JoyvaneTest::WriteFile(folder.Path() + "/" + DeviceAccess::BlockedFileName, text);
    JoyvaneTest::WriteFile(folder.Path() + "/" + DeviceAccess::AskFileName, text);
    DeviceAccess access(folder.Path());
    const bool tooLarge = size > DeviceAccess::MaximumFileSize;
    Require(access.GetBlocked().size() == (tooLarge ? 0 : entries.size()),
            "start-up keeps what the text holds");
    // Text over the size limit counts as two damaged files and must yield no entries. Below it, a
    // damaged list still keeps its parsed entries and adds one message, as does an unreadable
    // flag.
    const std::size_t damagedFiles = (tooLarge || damagedLine != 0 ? 1 : 0) +
                                     (tooLarge || DeviceAccess::ParseFlag(text, flag) != 0 ? 1 : 0);
    Require(access.GetMessages().size() == damagedFiles, "each damaged file is reported once");
    return 0;
}

} // namespace Fuzz
