// The update client's session controller and its helpers, on the fake backend.
#include "app_fixture.h"

#include "command_line.h"
#include "download_window.h"
#include "messages.h"
#include "posix/zq_posix.h"
#include "session.h"
#include "update_state.h"

// The rows pin down the rounding and the edges. 5120/10000 gives 51, so 51.2 rounds down. A length
// of 0 or below gives 0, and received above length is held at 100. With 2147483647/2147483647 and
// 1073741824/2147483647 giving 100 and 50, the arithmetic cannot overflow 32 bits.
TEST(DownloadPercent, FollowsTheBytesWithoutDividingByZero) {
    struct {
        int32_t received, length, percent;
    } cases[] = {
        {5120, 10000, 51},  {10000, 10000, 100}, {150, 150, 100},   {0, 150, 0},
        {25, 50, 50},       {7, 0, 0},           {7, -1, 0},        {99, 99, 100},
        {2147483647, 2147483647, 100}, {1073741824, 2147483647, 50}, {20, 10, 100},
    };
    for (auto &c : cases)
        EXPECT_EQ(download_percent(c.received, c.length), c.percent) << c.received << "/" << c.length;
}

// Each row must survive join then split unchanged: empty arguments, embedded quotes, trailing and
// doubled backslashes, spaces and tabs. join_command_line leaves out argv[0], since only the
// arguments after it are compared.
TEST(CommandLine, SplitsBackIntoTheSameArguments) {
    std::vector<std::vector<std::string>> cases = {
        {"fetchwick"},
        {"fetchwick", "a", "b"},
        {"fetchwick", "two words", "x"},
        {"fetchwick", "say \"hi\"", ""},
        {"fetchwick", "C:\\dir\\", "back\\\\slash\"", "\\\\server\\share"},
        {"fetchwick", "tab\there"},
    };
    for (auto &args : cases) {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        std::string text = join_command_line((int)argv.size(), argv.data());
        // The "prog " prefix supplies a program name. The split returns it first and the next
        // lines erase it.
        std::vector<std::string> back = zq_split_command_line(("prog " + text).c_str());
        ASSERT_FALSE(back.empty());
        back.erase(back.begin());
        EXPECT_EQ(back, std::vector<std::string>(args.begin() + 1, args.end())) << text;
    }
}

class Session : public ::testing::Test {
protected:
    WorkDir work;
    void SetUp() override {
        // A zero pause keeps any retry loop at startup from slowing the suite.
        g_startup_retry_pause_ms = 0;
        // The message is cleared so that text loaded by MessagesComeFromTheSkinSettings cannot
        // carry into the next test.
        g_msg_try[0] = 0;
    }
    // This builds the text of korva_update.ini. The name korva and version 1.5 are what
    // TheRequestCarriesNameAndVersion later finds in the request.
    static std::string settings(const std::string &server, int port, const std::string &exec,
                                const std::string &http = "web_settings.ini") {
        return "http=" + http + "\nport=" + std::to_string(port) + "\nserver=" + server +
               "\nname=korva\nver=1.5\nexec=" + exec + "\n";
    }
};

// The fresh folder holds no korva_update.ini, so the session stops at the error box, with the text
// matched exactly as shown.
TEST_F(Session, MissingSettingsShowTheBoxAndStartNothing) {
    run_update_session("x");
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].text, "file not fond...korva_update.ini");
    EXPECT_EQ(zq_fake_boxes()[0].caption, "error");
    EXPECT_TRUE(zq_fake_started().empty());
}

// The started command is exec, one space, then the command line as given. An empty line therefore
// still leaves "korva.sh " with its trailing space.
TEST_F(Session, NoOfferStartsExecWithTheCommandLine) {
    struct {
        const char *command_line, *started;
    } cases[] = {
        {"", "korva.sh "},
        {"-x \"two words\"", "korva.sh -x \"two words\""},
    };
    for (auto &c : cases) {
        ScriptedUpdateServer server;
        server.start("127.0.0.60", no_offer_reply());
        write_file("korva_update.ini", settings("127.0.0.60", server.port, "korva.sh"));
        // The reset comes again inside the loop, so the second row's counts of boxes and started
        // commands do not include the first row's.
        zq_fake_reset();
        run_update_session(c.command_line);
        EXPECT_EQ(server.connections.load(), 1);
        EXPECT_EQ(g_update_state.load(), UPDATE_NO_OFFER);
        ASSERT_EQ(zq_fake_started().size(), 1u);
        EXPECT_EQ(zq_fake_started()[0], c.started);
        EXPECT_TRUE(zq_fake_boxes().empty());
    }
}

TEST_F(Session, TheRequestCarriesNameAndVersion) {
    ScriptedUpdateServer server;
    server.start("127.0.0.60", no_offer_reply());
    write_file("korva_update.ini", settings("127.0.0.60", server.port, "korva.sh"));
    run_update_session("");
    // Joining waits until the server thread has stored the request, so reading it afterwards does
    // not race that thread.
    server.thread.join();
    ASSERT_GE(server.request.size(), 8u);
    // The request goes compressed when that saves bytes, as it does for 92 mostly zero bytes.
    uint8_t record[ZQNET_MAX_PACKET_SIZE];
    uint32_t length = sizeof record;
    const uint8_t *payload = server.request.data() + 8;
    uint32_t payload_length = (uint32_t)zq_frame_payload_length(server.request.data());
    if (zq_frame_is_packed(server.request.data())) {
        ASSERT_TRUE(zq_lzo_decompress(record, &length, payload, payload_length));
    } else {
        memcpy(record, payload, payload_length);
        length = payload_length;
    }
    // The 92-byte record holds type 1 at byte 0, its own length 92 at byte 4, the name from byte
    // 8, and the version as a float at byte 88.
    ASSERT_EQ(length, 92u);
    int32_t type, size;
    float ver;
    memcpy(&type, record, 4);
    memcpy(&size, record + 4, 4);
    memcpy(&ver, record + 88, 4);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(size, 92);
    EXPECT_STREQ((const char *)record + 8, "korva");
    EXPECT_FLOAT_EQ(ver, 1.5f);
}

TEST_F(Session, AnUnreachableServerStartsExecWithoutAPrompt) {
    // A port nobody listens on: bind one, then let it go.
    ScriptedUpdateServer probe;
    probe.start("127.0.0.61", {});
    uint16_t port = probe.port;
    // shutdown wakes the probe's accept so its thread can be joined. Setting fd to -1 keeps the
    // destructor from closing it twice.
    shutdown(probe.fd, SHUT_RDWR);
    close(probe.fd);
    probe.fd = -1;
    probe.thread.join();
    write_file("korva_update.ini", settings("127.0.0.61", port, "korva.sh"));
    run_update_session("a");
    EXPECT_TRUE(zq_fake_boxes().empty());
    ASSERT_EQ(zq_fake_started().size(), 1u);
    EXPECT_EQ(zq_fake_started()[0], "korva.sh a");
}

// A 300-character line gives a command too long for the session to build. Only the box appears,
// and nothing is started with a truncated line.
TEST_F(Session, ACommandThatDoesNotFitIsNotStartedCut) {
    ScriptedUpdateServer server;
    server.start("127.0.0.60", no_offer_reply());
    write_file("korva_update.ini", settings("127.0.0.60", server.port, "korva.sh"));
    std::string long_line(300, 'x');
    run_update_session(long_line.c_str());
    EXPECT_TRUE(zq_fake_started().empty());
    ASSERT_EQ(zq_fake_boxes().size(), 1u);
    EXPECT_EQ(zq_fake_boxes()[0].text, "command line too long");
}

TEST_F(Session, AFailedWebFetchDeletesTheLocalCopyAndUsesTheLocalServer) {
    ScriptedUpdateServer server;
    server.start("127.0.0.60", no_offer_reply());
    // A stale copy that names another server: it must not be used, and goes away.
    write_file("web_settings.ini", "server=127.0.0.62\nport=1\n");
    write_file("korva_update.ini", settings("127.0.0.60", server.port, "korva.sh", "web_settings.ini"));
    run_update_session("");
    EXPECT_EQ(server.connections.load(), 1);
    EXPECT_FALSE(fs::exists("web_settings.ini"));
    ASSERT_EQ(zq_fake_started().size(), 1u);
}

// The Session folder holds no skin and no main window is opened, so the offered link is neither
// downloaded nor saved as update.exe. The session still starts exec with its line.
TEST_F(Session, AnOfferThatCannotBeShownCountsAsDeclined) {
    ScriptedUpdateServer server;
    server.start("127.0.0.60", offer_reply({"127.0.0.63/update.exe"}));
    write_file("korva_update.ini", settings("127.0.0.60", server.port, "korva.sh"));
    run_update_session("z");
    EXPECT_EQ(g_update_state.load(), UPDATE_DECLINED);
    ASSERT_EQ(zq_fake_started().size(), 1u);
    EXPECT_EQ(zq_fake_started()[0], "korva.sh z");
    EXPECT_FALSE(fs::exists("update.exe"));
}

// The skin file holds key, tab, value lines ending in CRLF. The first MsgTry wins over the later
// one, and MsgFileErrorX does not count as MsgFileError, which stays empty. The 80-character link
// message is cut to 63.
TEST_F(Session, MessagesComeFromTheSkinSettings) {
    write_file("updpics/fetchwick.ini",
               "MsgTry\tTry again?\r\nMsgTry\tsecond\r\nMsgFileErrorX\tno\r\n"
               "MsgLinkError\t" + std::string(80, 'L') + "\r\n");
    load_messages();
    EXPECT_STREQ(g_msg_try, "Try again?");
    EXPECT_EQ(std::string(g_msg_link_error), std::string(63, 'L'));
    EXPECT_STREQ(g_msg_file_error, "");
}
