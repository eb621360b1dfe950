// Whole-program runs of fetchwick on loopback addresses of their own: the update
// server, the download site, the user's clicks, and what the program starts at the end.
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_flows.h"
#include "http_test_server.h"

using namespace e2e;

namespace {

// Wraps each argument in brackets so that splits and empty arguments stay visible: {"--open", "my
// file.txt"} gives "[--open][my file.txt]", {""} gives "[]", and an empty list gives "".
std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += "[" + x + "]";
    return s;
}

// ---- no window is shown: "exec" starts with the command line --------------------------

enum class Server { NoOfferReply, LatestInstalled, NotListening, OfferWithoutDisplay };

// One headless run: how the update server behaves, the command line fetchwick gets, and how many
// requests the update server must have answered (0 when nothing listens).
struct NoOfferCase {
    const char *label;
    Server server;
    std::vector<std::string> args;
    int replies;  // requests the update server answers
};

// Test names carry the label; this keeps CTest's names free of the parameter's bytes.
void PrintTo(const NoOfferCase &c, std::ostream *os) { *os << c.label; }

// Each case runs without a display, so fetchwick must end on its own and start "exec" with the
// command line unchanged.
class NoOffer : public FetchwickTest, public ::testing::WithParamInterface<NoOfferCase> {};

TEST_P(NoOffer, StartsExecWithTheCommandLine) {
    const NoOfferCase &c = GetParam();
    std::string web_log;
    // A web server and a signed installer are provided in every case, so the empty request log and
    // the absent installer files show that the program chose not to download rather than that it
    // could not.
    ASSERT_NE(w.start_web_server(w.addr(), WebOptions(), &web_log), nullptr);
    put_installer(Installer::Signed);
    switch (c.server) {
    case Server::NoOfferReply:
        serve_update({});
        write_settings("1.0");
        break;
    case Server::LatestInstalled:
        serve_update({link()});
        write_settings("2.5");
        break;
    case Server::NotListening:
        // Port 1 makes the update check fail to connect, which is why this case expects 0 answered
        // requests.
        update_port = 1;  // nothing listens there on this world's own address
        write_settings("1.0");
        break;
    // The offer is served as in the download tests, but start() below runs without a display, so
    // the offer cannot be accepted.
    case Server::OfferWithoutDisplay:
        serve_update({link()});
        write_settings("1.0");
        break;
    }
    uint64_t started = now_ms();
    start(c.args, false);
    ASSERT_TRUE(wait_end());
    ASSERT_TRUE(w.wait_exec(5000)) << "exec was not started";
    // The 8000 ms bound includes the 5000 ms allowed by wait_exec, so a run that hangs on a failed
    // connection or an unanswered box fails here.
    EXPECT_LT(now_ms() - started, 8000u);
    EXPECT_EQ(join(w.exec_args()), join(c.args));
    EXPECT_EQ(w.update_requests(), c.replies);
    EXPECT_TRUE(World::web_requests(web_log).empty()) << "nothing may be downloaded";
    EXPECT_FALSE(file_exists(w.path("installer-ran")));
    EXPECT_FALSE(file_exists(w.path("update.exe")));
    // Without a display every message box goes to standard error: none may appear, the
    // exit checks for leaked memory, files and pictures included.
    EXPECT_EQ(fetchwick_err(), "");
}

// The generator names each test after its label, e.g. Cases/NoOffer.no_offer_reply; the arguments
// include a space and a quote to show that they pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoOffer,
    ::testing::Values(NoOfferCase{"no_offer_reply", Server::NoOfferReply, {"--open", "my file.txt"}, 1},
                      NoOfferCase{"latest_installed_empty_command_line", Server::LatestInstalled, {}, 1},
                      NoOfferCase{"update_server_not_listening", Server::NotListening, {"-x", "a\"b"}, 0},
                      NoOfferCase{"offer_without_display_counts_as_declined", Server::OfferWithoutDisplay,
                                  {"--from-launcher"}, 1}),
    [](const ::testing::TestParamInfo<NoOfferCase> &info) { return std::string(info.param.label); });

class Headless : public FetchwickTest {};

// Only the ini file is removed after write_settings, so the skin and "record_exec" are still
// present and the missing settings file is the only reason for the error.
TEST_F(Headless, MissingSettingsFileShowsTheErrorAndStartsNothing) {
    write_settings("1.0");
    ASSERT_EQ(unlink(w.path("korva_update.ini").c_str()), 0);
    start({"--from-launcher"}, false);
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(fetchwick_err(), "error: file not fond...korva_update.ini\n");
    // The short 300 ms wait only confirms that nothing was started, because fetchwick has already
    // ended.
    EXPECT_FALSE(w.wait_exec(300)) << "nothing may be started";
}

// ---- the windows under Xvfb -----------------------------------------------------------

class Session : public FetchwickTest {
protected:
    // Set by start_web_server to the path of its request log and read by download_requested.
    std::string web_log;

    // An offer of this world's download site, with the installer of the given kind.
    void offer_download(Installer kind, const WebOptions &web = WebOptions(), size_t padding = 0) {
        // ASSERT and skip inside this void helper only return from the helper, so every caller
        // must check IsSkipped() or HasFatalFailure() again before it goes on.
        need_display();
        if (IsSkipped() || HasFatalFailure()) return;
        put_installer(kind, padding);
        if (HasFatalFailure()) return;
        ASSERT_NE(w.start_web_server(w.addr(), web, &web_log), nullptr);
        serve_update({link()});
        write_settings("1.0");
        // The arguments "--from-launcher" and "42" are what expect_retry_then_exec and the other
        // tests compare exec_args() against.
        start({"--from-launcher", "42"}, true);
    }
    bool download_requested() const { return !World::web_requests(web_log).empty(); }
    bool retry_box_shown() {
        Window box;
        // A timeout of 0 makes this a single look with no waiting, so it can serve as a predicate
        // polled by wait_for and click_until.
        return w.find_window("Not Complete", 0, &box);
    }
    // After a failed or cancelled download: the retry box, answered Cancel, then "exec".
    void expect_retry_then_exec() {
        // Escape chooses Cancel in the retry box; the run must then end with "exec" started and no
        // installer run.
        ASSERT_TRUE(answer_retry_box("Escape")) << "no retry box";
        ASSERT_TRUE(wait_end());
        ASSERT_TRUE(w.wait_exec(5000)) << "exec was not started after Cancel in the retry box";
        EXPECT_EQ(join(w.exec_args()), join({"--from-launcher", "42"}));
        EXPECT_FALSE(file_exists(w.path("installer-ran"))) << "the installer must not run";
    }
};

TEST_F(Session, DownloadStartsTheVerifiedInstaller) {
    offer_download(Installer::Signed);
    if (IsSkipped() || HasFatalFailure()) return;
    // Clicking is confirmed by the web server's log recording a GET, not by anything on the
    // screen.
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return download_requested(); }));
    ASSERT_TRUE(wait_for([&] { return file_exists(w.path("installer-ran")); }, 10000)) << "the installer did not run";
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(read_text(w.path("installer-ran")), "") << "the installer gets no arguments";
    // The saved file must match the served installer byte for byte before it is allowed to run.
    EXPECT_EQ(read_text(w.path("update.exe")), read_text(w.path("www/update.exe")));
    EXPECT_EQ(World::web_requests(web_log), std::vector<std::string>{"/update.exe"});
    EXPECT_FALSE(w.exec_started()) << "exec must not start after a download";
}

TEST_F(Session, CancelInTheChoiceWindowStartsExec) {
    offer_download(Installer::Signed);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(click_until("ChooseBtnCancel", "choose", 1, [&] { return w.exec_started(); }));
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(join(w.exec_args()), join({"--from-launcher", "42"}));
    EXPECT_FALSE(download_requested());
    EXPECT_FALSE(retry_box_shown());
}

TEST_F(Session, UnreachableSiteOffersARetry) {
    need_display();
    if (IsSkipped() || HasFatalFailure()) return;
    // A second loopback address with no server on it, so every connection to it is refused.
    std::string nobody = w.take_address();  // nothing listens there
    ASSERT_FALSE(nobody.empty());
    serve_update({nobody + "/update.exe"});
    write_settings("1.0");
    start({"--from-launcher", "42"}, true);
    uint64_t clicked = 0;
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] {
        // The time is taken when the predicate is first checked, close to the first click, so the
        // bound below measures the retries rather than window start-up.
        if (!clicked) clicked = now_ms();
        return retry_box_shown();
    }));
    // Ten refused attempts ten milliseconds apart: the box comes quickly.
    EXPECT_LT(now_ms() - clicked, 5000u);
    expect_retry_then_exec();
    EXPECT_FALSE(file_exists(w.path("update.exe")));
}

class RefusedInstaller : public Session, public ::testing::WithParamInterface<Installer> {};

// The file downloads whole, but each of these installer kinds must be refused at the signature
// check.
TEST_P(RefusedInstaller, IsNeverStartedAndARetryIsOffered) {
    offer_download(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return download_requested(); }));
    ASSERT_TRUE(wait_for([&] { return retry_box_shown(); }, 10000));
    // The downloaded file is there, whole; only its signature keeps it from running.
    EXPECT_EQ(read_text(w.path("update.exe")), read_text(w.path("www/update.exe")));
    expect_retry_then_exec();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedInstaller,
                         ::testing::Values(Installer::Unsigned, Installer::Tampered, Installer::OtherKey),
                         [](const ::testing::TestParamInfo<Installer> &info) { return name_of(info.param); });

TEST_F(Session, CancelDuringTheDownload) {
    WebOptions slow;
    // With 400000 bytes of padding at 40000 bytes per second, the download lasts about ten
    // seconds, which leaves time to click Cancel while it runs.
    slow.rate = 40000;  // the whole installer would take ten seconds
    offer_download(Installer::Signed, slow, 400000);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return download_requested(); }));
    ASSERT_TRUE(wait_progress_window()) << "the progress window did not open";
    // Waiting for the first saved bytes ensures that Cancel interrupts a transfer already in
    // progress.
    ASSERT_TRUE(wait_for([&] { return file_size(w.path("update.exe")) > 0; }, 5000));
    int x = 0, y = 0;
    ASSERT_TRUE(button_on_screen("ProgressBtnCancel", "progress", &x, &y));
    w.screenshot(w.path("progress.png"));
    bool boxed = false;
    // Up to three clicks, each followed by a wait of up to 2 s, so one lost click does not fail
    // the test; this still finishes well within the ten-second transfer.
    for (int i = 0; i < 3 && !boxed; i++) {
        w.click(x, y);
        boxed = wait_for([&] { return retry_box_shown(); }, 2000);
    }
    ASSERT_TRUE(boxed) << "Cancel in the progress window did not end the download";
    int64_t size = file_size(w.path("update.exe"));
    EXPECT_GT(size, 0);
    // The partial file must be smaller than the full installer, which shows that the transfer
    // stopped when Cancel was clicked.
    EXPECT_LT(size, file_size(w.path("www/update.exe"))) << "the download went on after Cancel";
    expect_retry_then_exec();
}

TEST_F(Session, ServerClosingEarlyStalls) {
    WebOptions early;
    early.truncate = 100;
    offer_download(Installer::Signed, early);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return download_requested(); }));
    ASSERT_TRUE(wait_for([&] { return retry_box_shown(); }, 10000));
    expect_retry_then_exec();
    // The server closes after 100 body bytes, so exactly those 100 bytes are saved and the message
    // reads "Download stalled: 100/<full size>".
    EXPECT_EQ(file_size(w.path("update.exe")), 100);
    std::string full = std::to_string(file_size(w.path("www/update.exe")));
    // The stall is reported on standard output with the skin's "MsgFileError" text.
    EXPECT_NE(fetchwick_out().find("Download stalled: 100/" + full), std::string::npos) << fetchwick_out();
}

// ---- the HTTP fetcher's header rules, seen from the whole program ----------------------

enum class Outcome { InstallerRuns, RetryBox };

// One scripted response from the site and what the whole program must then do with it.
struct QuirkCase {
    const char *label;
    std::vector<std::string> header;  // "{N}" stands for the installer's size
    Outcome outcome;
    // The bad-line case expects 10 requests because each attempt is refused until the retry box
    // appears.
    int connections;   // requests the site receives
    const char *said;  // expected on standard output ("" = nothing particular)
    bool body = true;    // false: the response has an empty body
    int64_t saved = -1;  // size of "update.exe" afterwards (-1: the installer's size)
};

void PrintTo(const QuirkCase &c, std::ostream *os) { *os << c.label; }

class HeaderQuirk : public Session, public ::testing::WithParamInterface<QuirkCase> {};

// The site is a scripted HttpTestServer rather than the World's web server, so the exact header
// lines and the raw request bytes can be controlled and checked.
TEST_P(HeaderQuirk, DecidesTheOutcome) {
    const QuirkCase &c = GetParam();
    need_display();
    if (IsSkipped() || HasFatalFailure()) return;
    put_installer(Installer::Signed);
    std::string body = read_text(w.path("www/update.exe"));
    HttpTestResponse response;
    for (std::string line : c.header) {
        size_t at = line.find("{N}");
        // Only the first "{N}" in each line is replaced: "Content-Length: {N}" with a 5000-byte
        // installer becomes "Content-Length: 5000".
        if (at != std::string::npos) line.replace(at, 3, std::to_string(body.size()));
        response.header_lines.push_back(line);
    }
    if (c.body) response.body = body;
    HttpTestServer site;
    ASSERT_TRUE(site.start(w.addr()));
    site.push(response);
    serve_update({link()});
    write_settings("1.0");
    start({"--from-launcher", "42"}, true);
    ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return site.connections() > 0; }));
    if (c.outcome == Outcome::InstallerRuns) {
        ASSERT_TRUE(wait_for([&] { return file_exists(w.path("installer-ran")); }, 10000));
        ASSERT_TRUE(wait_end());
        EXPECT_FALSE(w.exec_started());
    } else {
        ASSERT_TRUE(wait_for([&] { return retry_box_shown(); }, 10000));
        expect_retry_then_exec();
    }
    EXPECT_EQ(site.connections(), c.connections);
    // The saved size is only checked for single-request cases; with ten attempts the file on disk
    // reflects only the last one.
    if (c.connections == 1) {
        EXPECT_EQ(file_size(w.path("update.exe")), c.saved >= 0 ? c.saved : (int64_t)body.size());
    }
    // An empty "said" string means there is no expected text, so the output check is skipped.
    if (*c.said) {
        std::string said = c.said;
        size_t at = said.find("{N}");
        if (at != std::string::npos) said.replace(at, 3, std::to_string(body.size()));
        EXPECT_NE(fetchwick_out().find(said), std::string::npos) << fetchwick_out();
    }
    // The request, byte for byte: three header lines, the empty line, two spare CR LF.
    std::vector<std::string> requests = site.requests();
    ASSERT_FALSE(requests.empty());
    // Compared as one string, so any change to the order of header lines, the Host value or the
    // trailing CR LF pairs makes this check fail.
    EXPECT_EQ(requests[0], "GET /update.exe HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nHost: " + w.addr() +
                               "\r\n\r\n\r\n\r\n");
}

// In the first case the status line says 404, yet the Date line contains "200" inside "2000" and
// the download is accepted; in the stall cases the length is read as 0, so the message shows {N}
// bytes received of 0 expected.
INSTANTIATE_TEST_SUITE_P(
    Rules, HeaderQuirk,
    ::testing::Values(
        QuirkCase{"any_line_with_200_accepts",
                  {"HTTP/1.0 404 Not Found", "Date: Fri, 15 Dec 2000 04:20:00 GMT", "Content-Length: {N}"},
                  Outcome::InstallerRuns, 1, ""},
        QuirkCase{"bad_line_blocks_a_later_200",
                  {"HTTP/1.0 400 Bad Request", "X-Status: 200", "Content-Length: {N}"},
                  Outcome::RetryBox, 10, ""},
        QuirkCase{"lower_case_length_is_not_read",
                  {"HTTP/1.0 200 OK", "content-length: {N}"},
                  Outcome::RetryBox, 1, "Download stalled: {N}/0"},
        QuirkCase{"length_not_at_line_start_reads_zero",
                  {"HTTP/1.0 200 OK", "X-Content-Length: {N}"},
                  Outcome::RetryBox, 1, "Download stalled: {N}/0"},
        QuirkCase{"no_length_and_empty_body_completes_then_fails_the_check",
                  {"HTTP/1.0 200 OK"},
                  Outcome::RetryBox, 1, "", false, 0}),
    [](const ::testing::TestParamInfo<QuirkCase> &info) { return std::string(info.param.label); });

}  // namespace
