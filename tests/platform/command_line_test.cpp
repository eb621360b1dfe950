// The Windows argument rules of zq_split_command_line (CommandLineToArgvW).
#include <gtest/gtest.h>

#include "posix/zq_posix.h"

namespace {

struct split_case {
    const char *line;
    std::vector<std::string> args;
};

const split_case kCases[] = {
    {"prog a b", {"prog", "a", "b"}},
    {"  prog   a  ", {"prog", "a"}},
    {"prog\ta\t\tb", {"prog", "a", "b"}},
    {"", {}},
    {" \t ", {}},
    // The program name ends at the closing quote and keeps its backslashes.
    {"\"C:\\Program Files\\app.exe\" x", {"C:\\Program Files\\app.exe", "x"}},
    {"dir\\app.exe a\\b", {"dir\\app.exe", "a\\b"}},
    // Quotes group blanks and may start or end inside an argument.
    {"prog \"a b\" c", {"prog", "a b", "c"}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    {"prog \"a\tb\"", {"prog", "a\tb"}},
    {"prog \"unclosed arg", {"prog", "unclosed arg"}},
    // Empty arguments survive when quoted.
    {"prog \"\" b", {"prog", "", "b"}},
    {"prog a \"\"", {"prog", "a", ""}},
    // "" inside quotes is a literal quote.
    {"prog \"a\"\"b\"", {"prog", "a\"b"}},
    // Backslashes: literal unless before a quote; 2n + quote = n and the quote acts,
    // 2n+1 + quote = n and a literal quote.
    {"prog a\\\\b", {"prog", "a\\\\b"}},
    {"prog a\\\"b", {"prog", "a\"b"}},
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    {"prog trailing\\", {"prog", "trailing\\"}},
    {"prog \"ends with\\\\\" x", {"prog", "ends with\\", "x"}},
};

TEST(SplitCommandLine, FollowsTheWindowsArgumentRules) {
    for (const split_case &c : kCases) EXPECT_EQ(zq_split_command_line(c.line), c.args) << "[" << c.line << "]";
}

TEST(SplitCommandLine, NullIsNoArguments) { EXPECT_TRUE(zq_split_command_line(nullptr).empty()); }

}  // namespace
