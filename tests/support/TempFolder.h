#pragma once

#include <string>

namespace JoyvaneTest {

// A fresh folder under the temporary folder, named after prefix and removed with its content.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "joyvane-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};

} // namespace JoyvaneTest
