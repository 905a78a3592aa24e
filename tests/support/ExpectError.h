#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace JoyvaneTest {

// Fails the test unless call throws a std::runtime_error of exactly text.
inline void ExpectError(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no error, expected \"" << text << '"';
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), text);
    }
}

} // namespace JoyvaneTest
