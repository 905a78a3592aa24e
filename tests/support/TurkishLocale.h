#pragma once

#include "TempFolder.h"

#include <string>

namespace JoyvaneTest {

// tr_TR.UTF-8 built with localedef into a temporary folder, for programs that must read the
// same whatever the desktop's locale: in it the C library lower-cases "I" to a dotless i and
// upper-cases "i" to a dotted I, neither of which fits in one byte.
class TurkishLocale {
public:
    static constexpr const char* name = "tr_TR.UTF-8";

    // Builds the locale; Error() says what went wrong when it could not.
    TurkishLocale();
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

    // Empty when the locale was built.
    const std::string& Error() const { return error; }
    // The value of LOCPATH that makes the locale known.
    const std::string& Folder() const { return folder.Path(); }

    // Points LOCPATH at the folder and switches this process to the locale, as QApplication
    // does from the environment; true when the C library then follows the Turkish rules.
    bool Use() const;

private:
    TempFolder folder{"joyvane-locale"};
    std::string error;
};

} // namespace JoyvaneTest
