// ZQ_TABLEFILE: cutting CR LF / TAB files into cells, quotes, numbers, the row search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_builder.h"
#include "balanced_test.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_tablefile.h"
#include "zq_util.h"

namespace {

// load always writes and loads t.ini, so each call replaces the table; Release runs before the
// base teardown checks the balance.
class TableFileTest : public BalancedTest {
  protected:
    void TearDown() override {
        table_.Release();
        BalancedTest::TearDown();
    }
    void load(const std::string &bytes) {
        write_file("t.ini", bytes);
        table_.Load("t.ini");
    }
    ZQ_TABLEFILE table_;
};

TEST_F(TableFileTest, CellsOfASmallTable) {
    // columns is the widest row; Cell takes column first and row second, and returns an empty
    // string for a cell the row lacks and for any index out of range, negative ones included.
    load("a\tb\r\nc\r\n");
    EXPECT_EQ(table_.rows, 2);
    EXPECT_EQ(table_.columns, 2);
    EXPECT_STREQ(table_.Cell(0, 0), "a");
    EXPECT_STREQ(table_.Cell(1, 0), "b");
    EXPECT_STREQ(table_.Cell(0, 1), "c");
    EXPECT_STREQ(table_.Cell(1, 1), "");
    EXPECT_STREQ(table_.Cell(2, 0), "");
    EXPECT_STREQ(table_.Cell(0, 2), "");
    EXPECT_STREQ(table_.Cell(-1, 0), "");
    EXPECT_STREQ(table_.Cell(0, -1), "");
}

TEST_F(TableFileTest, LineEndsDecideTheRows) {
    struct {
        const char *name;
        std::string bytes;
        std::vector<std::string> first_column;
    } cases[] = {
        {"last_line_without_crlf_is_dropped", "a\tb\r\nc", {"a"}},
        {"lf_only_gives_no_rows", "a\nb\n", {}},
        {"cr_only_loses_first_byte_of_later_lines", "abc\rdef\rghi\r", {"abc", "ef", "hi"}},
        {"empty_line_is_an_empty_row", "x\r\n\r\ny\r\n", {"x", "", "y"}},
        {"empty_file", "", {}},
        {"trailing_tab_makes_an_empty_cell", "k\t\r\n", {"k"}},
    };
    // In these cases a row ends at each CR and the byte after it is dropped as the LF would be,
    // which explains the CR-only case; without a final CR LF the last line is not a row, so
    // LF-only text has no rows.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.bytes);
        std::vector<std::string> got;
        for (int32_t r = 0; r < table_.rows; r++) got.push_back(table_.Cell(0, r));
        EXPECT_EQ(got, c.first_column);
        // Frees each case's table before the next Load.
        table_.Release();
    }
}

TEST_F(TableFileTest, QuotesAroundACellAreRemoved) {
    // The four cells are "Hello" in quotes, "open with only a leading quote, a single quote and
    // a""b: quotes are removed only when they enclose the whole cell, which turns the lone quote
    // into an empty cell, and inner quotes stay.
    load("\"Hello\"\t\"open\t\"\ta\"\"b\r\n");
    EXPECT_STREQ(table_.Cell(0, 0), "Hello");
    EXPECT_STREQ(table_.Cell(1, 0), "\"open");
    EXPECT_STREQ(table_.Cell(2, 0), "");  // a lone quote character
    EXPECT_STREQ(table_.Cell(3, 0), "a\"\"b");
}

TEST_F(TableFileTest, CellIntAcceptsOnlyNumbers) {
    struct {
        const char *cell;
        int32_t value;
    } cases[] = {
        {"7", 7},   {" 7", 7},   {"7 ", 7},   {"+5", 5},     {"-3", -3},  {"1.5", 1},
        {"7x", 0},  {"5-", 0},   {"--5", 0},  {"1 2", 0},    {"x5", 0},   {"", 0},
        {"abc", 0}, {"12  ", 12}, {"0", 0},   {"-", 0},
    };
    // All cells go into one row separated by tabs; the last tab becomes CR and an LF is added, so
    // the row has a proper line end.
    std::string row;
    for (auto &c : cases) row += std::string(c.cell) + "\t";
    row.back() = '\r';
    load(row + "\n");
    // CellInt accepts blanks around a number, one sign and a fractional part that is dropped
    // ("1.5" gives 1); anything else, like "7x", "1 2" or "--5", gives 0, and so does a column
    // past the row's end.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(table_.CellInt((int32_t)i, 0), cases[i].value) << "[" << cases[i].cell << "]";
    EXPECT_EQ(table_.CellInt(99, 0), 0);
}

TEST_F(TableFileTest, RowSearchAsTheWindowsUseIt) {
    load("MsgTry\tTry again?\r\n"
         "Font\t12\tSimSun\r\n"
         "row2\r\n"
         "Btn\t10\t20\t-5\r\n"
         "Btn\t99\r\n");
    // The search reads the first cell of each row and moves on with SelectRow(i + 1) until that
    // fails, stopping at the first "Btn" in row 3 and never reaching the second one in row 4.
    ASSERT_TRUE(table_.SelectRow(0));
    int32_t found = -1;
    for (int32_t i = 0;; i++) {
        if (std::string(table_.NextText(i)) == "Btn") {
            found = i;
            break;
        }
        if (!table_.SelectRow(i + 1)) break;
    }
    ASSERT_EQ(found, 3);
    // NextInt and NextText share the row's cursor, which stands after "Btn", so they give 10, 20
    // and -5, and then an empty string once the cells run out.
    EXPECT_EQ(table_.NextInt(3), 10);
    EXPECT_EQ(table_.NextInt(3), 20);
    EXPECT_EQ(table_.NextInt(3), -5);
    EXPECT_STREQ(table_.NextText(3), "");

    // SelectRow puts the cursor back on the first cell; with 5 rows, index 5 is refused.
    ASSERT_TRUE(table_.SelectRow(1));
    EXPECT_STREQ(table_.NextText(1), "Font");
    EXPECT_STREQ(table_.NextText(1), "12");
    EXPECT_STREQ(table_.NextText(1), "SimSun");
    EXPECT_FALSE(table_.SelectRow(5));
}

TEST_F(TableFileTest, MissingFileShowsTheBoxAndLeavesAnEmptyTable) {
    // Unlike ZQ_KEYFILE, a missing table file shows exactly one box, with an empty caption and the
    // path followed by "file not found!", and leaves a table that selects no row and gives "" and
    // 0.
    table_.Load("updpics\\nothing.ini");
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].caption, "");
    EXPECT_EQ(zq_fake_boxes()[0].text, "updpics\\nothing.ini file not found!");
    EXPECT_FALSE(table_.SelectRow(0));
    EXPECT_STREQ(table_.NextText(0), "");
    EXPECT_EQ(table_.NextInt(0), 0);
}

TEST_F(TableFileTest, LoadingAgainReplacesTheTable) {
    load("old\tx\r\n");
    // rows and columns come only from the second file, and the first table's blocks must have been
    // freed for the teardown to pass.
    load("new\r\nrow\r\n");
    EXPECT_EQ(table_.rows, 2);
    EXPECT_EQ(table_.columns, 1);
    EXPECT_STREQ(table_.Cell(0, 0), "new");
    // TearDown checks that the first table's blocks were freed.
}

TEST_F(TableFileTest, LoadsFromAPackageMember) {
    write_file("updpics.zqpkg", build_package({{"fetchwick.ini", "MsgTry\tagain\r\n"}}));
    // The path resolves to member fetchwick.ini of updpics.zqpkg, so no "not found" box appears.
    table_.Load("updpics\\fetchwick.ini");
    EXPECT_TRUE(zq_fake_boxes().empty());
    EXPECT_STREQ(table_.Cell(1, 0), "again");
}

}  // namespace
