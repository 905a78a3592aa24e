#pragma once

#include <optional>
#include <string>

namespace JoyvaneTest {

// Puts HOME back as it was at construction, set or unset, so that a test may change it freely.
class SavedHome {
public:
    SavedHome();
    ~SavedHome();
    SavedHome(const SavedHome&) = delete;
    SavedHome& operator=(const SavedHome&) = delete;

private:
    std::optional<std::string> home;
};

} // namespace JoyvaneTest
