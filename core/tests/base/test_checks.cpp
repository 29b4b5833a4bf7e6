#include <string>

#include <gtest/gtest.h>

#include "tarvox/base/checks.hpp"

// A message that quotes what a file held must stay valid UTF-8: valid sequences
// pass unchanged, every other byte (and every control character) is escaped.
TEST(Printable, EscapesExactlyWhatIsNotValidUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii", "last read: '\"ab'", "last read: '\"ab'"},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"stray bytes", "\xff\xfe", "\\xff\\xfe"},
        {"truncated sequence", "a\xc3", "a\\xc3"},
        {"bad continuation", "\xc3\x28", "\\xc3("},
        {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"control characters", std::string("a\nb\0c", 5), "a\\x0ab\\x00c"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvox::printable(c.text), c.expected) << c.name;
}
