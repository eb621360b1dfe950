// ZQ_KEYFILE: parsing key=value lines, lookups, replacing, bounded copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pkg_builder.h"
#include "balanced_test.h"
#include "zq_fake.h"
#include "zq_file.h"
#include "zq_keyfile.h"
#include "zq_util.h"

namespace {

// Releases the key file before the base teardown, then requires that the bytes allocated since
// mem_before_ equal the bytes freed since then, so every block the key file took was returned.
class KeyFileTest : public BalancedTest {
  protected:
    void TearDown() override {
        keys_.Release();
        BalancedTest::TearDown();
        zq_alloc_stats now = zq_alloc_get_stats();
        EXPECT_EQ(now.alloc_size - mem_before_.alloc_size, now.free_size - mem_before_.free_size);
    }
    std::string get(const char *key) {
        char out[1024];
        if (!keys_.GetString(key, out, sizeof out)) return "<none>";
        return out;
    }
    ZQ_KEYFILE keys_;
};

TEST_F(KeyFileTest, LinesAreParsedAndTrimmed) {
    write_file("s.ini",
               "  port \t=  99 \t\r\n"
               "a=b=c\r\n"
               "=x\r\n"
               "k=\r\n"
               "k\r\n"
               "[main]\r\n"
               ";c=1\r\n"
               "#k=v\r\n"
               "q=\"quoted\"\r\n"
               "Case=upper\n"
               "case=lower\n"
               "sp ace = in side \n"
               "\x81=x=y\r\n"
               "last=no line end");
    // The table below traces the parsing rules. Blanks and tabs are trimmed around both key and
    // value, and the lookup key is trimmed too, since " port\t" finds 99. Keys are case sensitive,
    // the line splits at its first '=', a line with an empty key, an empty value or no '=' adds
    // nothing, ';' and '#' do not start comments, quotes are kept, and a last line without a line
    // end is still read.
    ASSERT_EQ(keys_.Load("s.ini"), 1);
    struct {
        const char *key, *value;
    } expect[] = {
        {"port", "99"},     {" port\t", "99"}, {"PORT", "<none>"},   {"a", "b=c"},
        {"", "<none>"},     {"k", "<none>"},   {"[main]", "<none>"}, {";c", "1"},
        {"#k", "v"},        {"q", "\"quoted\""}, {"Case", "upper"},  {"case", "lower"},
        {"sp ace", "in side"},
        // '=' as the second byte of a double-byte character does not split the line.
        {"\x81=x", "y"},
        {"last", "no line end"},
    };
    for (auto &e : expect) EXPECT_EQ(get(e.key), e.value) << "key [" << e.key << "]";
    int32_t port = 0;
    // The same trimmed text "99" also parses as a number.
    ASSERT_EQ(keys_.GetInt("port", &port), 1);
    EXPECT_EQ(port, 99);
}

TEST_F(KeyFileTest, LaterValuesReplaceEarlierOnes) {
    // Within one file a later line replaces an earlier value of the same key, and a second Load
    // adds to the keys already present instead of clearing them.
    write_file("one.ini", "k=first\nk=second\nonly1=a\n");
    write_file("two.ini", "k=third\nonly2=b\n");
    ASSERT_EQ(keys_.Load("one.ini"), 1);
    EXPECT_EQ(get("k"), "second");
    ASSERT_EQ(keys_.Load("two.ini"), 1);
    EXPECT_EQ(get("k"), "third");
    EXPECT_EQ(get("only1"), "a");
    EXPECT_EQ(get("only2"), "b");
}

TEST_F(KeyFileTest, MissingFileLeavesTheObjectUnchanged) {
    keys_.Set("kept", "1");
    // A missing file returns 0, keeps the keys already set and, unlike ZQ_TABLEFILE, shows no box.
    EXPECT_EQ(keys_.Load("nothing.ini"), 0);
    EXPECT_EQ(get("kept"), "1");
    EXPECT_TRUE(zq_fake_boxes().empty());
}

TEST_F(KeyFileTest, EmptyFileLoads) {
    write_file("e.ini", "");
    EXPECT_EQ(keys_.Load("e.ini"), 1);
    EXPECT_EQ(get("x"), "<none>");
}

TEST_F(KeyFileTest, NumbersFollowAtoiAndAtof) {
    // GetInt follows atoi: "12abc" gives 12, and "abc" gives 0 while still returning 1. 1e300 does
    // not fit a float and comes back as infinity. A missing key returns 0 and leaves the caller's
    // variable as it was.
    write_file("n.ini", "i=12abc\nz=abc\nneg= -7\nf=0.5\nbig=1e300\n");
    ASSERT_EQ(keys_.Load("n.ini"), 1);
    int32_t i = -1;
    EXPECT_EQ(keys_.GetInt("i", &i), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(keys_.GetInt("z", &i), 1);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(keys_.GetInt("neg", &i), 1);
    EXPECT_EQ(i, -7);
    i = 42;
    EXPECT_EQ(keys_.GetInt("missing", &i), 0);
    EXPECT_EQ(i, 42);
    float f = 0;
    EXPECT_EQ(keys_.GetFloat("f", &f), 1);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(keys_.GetFloat("big", &f), 1);
    EXPECT_TRUE(std::isinf(f));
    f = 3;
    EXPECT_EQ(keys_.GetFloat("missing", &f), 0);
    EXPECT_EQ(f, 3.0f);
}

TEST_F(KeyFileTest, GetStringNeverWritesPastTheCallersBuffer) {
    keys_.Set("server", "a-very-long-host-name.example.com");
    char out[21];
    memset(out, '#', sizeof out);
    // With size 20, at most 19 characters plus the terminator are copied, and the sentinel at
    // out[20] stays untouched.
    ASSERT_EQ(keys_.GetString("server", out, 20), 1);
    EXPECT_STREQ(out, "a-very-long-host-na");
    EXPECT_EQ(out[20], '#');
    char untouched[4] = "abc";
    EXPECT_EQ(keys_.GetString("absent", untouched, sizeof untouched), 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(KeyFileTest, LongLinesArriveInPieces) {
    // The first 1023 bytes form one line; the rest is a line of its own.
    std::string line = "k=" + std::string(1021, 'v') + "z=tail";
    // The line is 2 + 1021 + 6 = 1029 bytes, so "z=tail" starts right at the 1024th byte and is
    // parsed as a line of its own.
    write_file("l.ini", line + "\r\n");
    ASSERT_EQ(keys_.Load("l.ini"), 1);
    EXPECT_EQ(get("k"), std::string(1021, 'v'));
    EXPECT_EQ(get("z"), "tail");
}

TEST_F(KeyFileTest, SetRemoveAndGrowth) {
    // Set refuses a key made only of blanks, a value made only of blank and tab, and a key of 1024
    // bytes.
    EXPECT_EQ(keys_.Set("  ", "v"), 0);
    EXPECT_EQ(keys_.Set("k", " \t"), 0);
    EXPECT_EQ(keys_.Set(std::string(1024, 'k').c_str(), "v"), 0);
    // 500 keys make the storage grow several times; every seventh value is then checked.
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(keys_.Set(("key" + std::to_string(i)).c_str(), std::to_string(i * 3).c_str()), 1);
    for (int i = 0; i < 500; i += 7) EXPECT_EQ(get(("key" + std::to_string(i)).c_str()), std::to_string(i * 3));
    // Remove returns 1 only while the key exists; removing key10 must not disturb its neighbours.
    EXPECT_EQ(keys_.Remove("key10"), 1);
    EXPECT_EQ(keys_.Remove("key10"), 0);
    EXPECT_EQ(get("key10"), "<none>");
    EXPECT_EQ(get("key11"), "33");
    int32_t used = keys_.used;
    // Replacing "33" with "changed" grows used by exactly 7 - 2 = 5 bytes.
    ASSERT_EQ(keys_.Set("key11", "changed"), 1);
    EXPECT_EQ(keys_.used, used + 5);
    EXPECT_EQ(get("key11"), "changed");
    EXPECT_EQ(get("key499"), "1497");
    // Release leaves a null buffer and a used count of 0, and lookups then find nothing.
    keys_.Release();
    EXPECT_EQ(keys_.buffer, nullptr);
    EXPECT_EQ(keys_.used, 0);
    EXPECT_EQ(get("key11"), "<none>");
}

TEST_F(KeyFileTest, LoadsFromAPackageMember) {
    write_file("unreg.zqpkg", build_package({{"marrowrun.ini", "exec=prog --x\r\n"}}));
    // Load opens through the same package lookup as ZQ_FILE: member marrowrun.ini of unreg.zqpkg;
    // the CR LF is dropped and the inner space kept.
    ASSERT_EQ(keys_.Load("unreg\\marrowrun.ini"), 1);
    EXPECT_EQ(get("exec"), "prog --x");
}

TEST(StrTrim, TrimsBlanksAndTabsOnly) {
    struct {
        const char *in, *out;
    } cases[] = {{"  a b \t", "a b"}, {"\t\t", ""}, {"", ""}, {"x", "x"}, {" \r ", "\r"}};
    for (auto &c : cases) {
        char out[16];
        // The return value is the length of the trimmed text; only blanks and tabs are removed, so
        // " \r " leaves "\r".
        EXPECT_EQ(zq_str_trim(c.in, out, sizeof out), (int32_t)strlen(c.out));
        EXPECT_STREQ(out, c.out);
    }
    char small[4];
    // Into a 4-byte buffer only "abc" fits, but the return value is still the full trimmed length
    // of 6.
    EXPECT_EQ(zq_str_trim("  abcdef ", small, sizeof small), 6);
    EXPECT_STREQ(small, "abc");
}

}  // namespace
