/*
 * Checks the conversion between 16-byte UUIDs and their 36-character text. One constant serves
 * both directions: text in either letter case must parse to it, and it must unparse to lower case.
 * Other spellings must be refused with one fixed error.
 */
#include "Uuid.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using Joyvane::ParseUUID;
using Joyvane::UnparseUUID;
using Joyvane::UUID;

// The bytes rise and then fall, so a swapped pair or group would show.
const UUID expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                       0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(Uuid, ParsesBothCases) {
    for (const char* text :
         {"01234567-89ab-cdef-fedc-ba9876543210", "01234567-89AB-CDEF-FEDC-BA9876543210",
          "01234567-89aB-CdEf-FEdc-bA9876543210"}) {
        EXPECT_EQ(ParseUUID(text), expected) << text;
    }
}

TEST(Uuid, UnparsesInLowerCase) {
    EXPECT_EQ(UnparseUUID(expected), "01234567-89ab-cdef-fedc-ba9876543210");
    EXPECT_EQ(UnparseUUID(UUID{}), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(ParseUUID(UnparseUUID(expected)), expected);
}

// Lengths alone do not decide: several rows have 36 characters with a hyphen or digit out of
// place. The last two hold a null byte, given by explicit length, which code stopping at the null
// would misjudge.
TEST(Uuid, RefusesOtherForms) {
    const std::string cases[] = {
        "",
        "01234567-89ab-cdef-fedc-ba987654321",   // 35 characters
        "01234567-89ab-cdef-fedc-ba98765432100", // 37 characters
        "0123456-789ab-cdef-fedc-ba9876543210",  // first hyphen one early
        "01234567-89abc-def-fedc-ba9876543210",  // second hyphen one late
        "01234567089ab-cdef-fedc-ba9876543210",  // digit in place of a hyphen
        "0123456789abcdeffedcba9876543210",      // no hyphens
        " 01234567-89ab-cdef-fedc-ba987654321",  // leading space
        "01234567-89ab-cdef-fedc-ba987654321 ",  // trailing space
        "01234567-89ab-cdef-fedc ba9876543210",  // space for a hyphen
        "0123456g-89ab-cdef-fedc-ba9876543210",  // not hexadecimal
        "{1234567-89ab-cdef-fedc-ba987654321}",  // braces
        std::string("01234567-89ab-cdef-fedc-ba987654321\0", 36),
        std::string("01234567-89ab-cdef-fedc-ba9876543210\0", 37),
    };
    for (const auto& text : cases) {
        try {
            ParseUUID(text);
            // ADD_FAILURE does not throw, so the remaining rows still run. An exception of another
            // type passes the catch and fails the test.
            ADD_FAILURE() << "accepted \"" << text << '"';
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid UUID\n");
        }
    }
}

} // namespace
