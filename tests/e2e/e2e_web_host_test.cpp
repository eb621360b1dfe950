// Whole-program runs that serve the build's web settings host (localhost, port 80).
// Only one test at a time may serve it: CTest runs these under one resource lock, and
// each test also holds a lock file while it serves the host.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_flows.h"

#ifndef E2E_WEB_HOST
#define E2E_WEB_HOST "localhost"
#endif

using namespace e2e;

namespace {

class WebHost : public FetchwickTest {
protected:
    std::string web_log;
    std::string nobody;  // a download site where nothing listens
    std::string http;    // the web settings file's name
    int first_pass_fetches = 0;

    void SetUp() override {
        FetchwickTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string host = E2E_WEB_HOST;
        if (host != "localhost" && host.rfind("127.", 0) != 0)
            GTEST_SKIP() << "the web settings host " << host << " is not on this machine";
        ASSERT_TRUE(w.hold_lock("web-settings-host"));
        need_display();
        if (IsSkipped() || HasFatalFailure()) return;
        nobody = w.take_address();
        ASSERT_FALSE(nobody.empty());
    }
    // The web settings host; "localhost" is 127.0.0.1.
    void serve_web_host(const std::string &root) {
        WebOptions web;
        web.root = root;
        std::string host = E2E_WEB_HOST;
        ASSERT_NE(w.start_web_server(host == "localhost" ? "127.0.0.1" : host, web, &web_log), nullptr)
            << "cannot serve the web settings host";
    }
    int fetches(const std::string &http) {
        std::vector<std::string> r = World::web_requests(web_log);
        return (int)std::count(r.begin(), r.end(), "//" + http);
    }
    bool retry_box_shown() {
        Window box;
        return w.find_window("Not Complete", 0, &box);
    }
    // Pass 1: Download from a site nobody serves, Retry in the box; pass 2: Cancel in the
    // choice window, so "exec" starts.
    void download_fails_then_retry_then_cancel() {
        start({"--from-launcher"}, true);
        ASSERT_TRUE(click_until("ChooseBtnDownLoad", "choose", 1, [&] { return retry_box_shown(); }));
        first_pass_fetches = fetches(http);
        ASSERT_TRUE(answer_retry_box("Return"));
        ASSERT_TRUE(click_until("ChooseBtnCancel", "choose", 2, [&] { return w.exec_started(); }));
        ASSERT_TRUE(wait_end());
        EXPECT_EQ(w.exec_args(), std::vector<std::string>{"--from-launcher"});
        EXPECT_EQ(w.update_requests(), 2) << "each pass asks the update server";
    }
};

// The first pass's fetch fails (the host does not have the file): the update settings
// file's port and server are used, the local copy is deleted, and the Retry pass does
// not fetch again.
TEST_F(WebHost, FailedFetchFallsBackToLocalSettingsAndIsNotRepeated) {
    if (IsSkipped() || HasFatalFailure()) return;
    serve_web_host(w.path("www"));  // empty: the settings file is not found there
    serve_update({nobody + "/update.exe"});
    http = "web-settings.ini";
    write_settings("1.0", http);
    // A stale local copy pointing nowhere: using it would end the pass without an offer.
    write_text(w.path("web-settings.ini"), "port=1\r\nserver=127.0.0.9\r\n");
    download_fails_then_retry_then_cancel();
    // One failed fetch (its attempts all in the first pass), none in the Retry pass.
    EXPECT_GE(first_pass_fetches, 1);
    EXPECT_LE(first_pass_fetches, 10);
    EXPECT_EQ(fetches(http), first_pass_fetches) << "the Retry pass must not fetch again";
    EXPECT_FALSE(file_exists(w.path("web-settings.ini"))) << "the failed fetch's file must be deleted";
}

// The fetched file overrides port and server, is saved under its nested name, and is
// fetched again in every pass.
TEST_F(WebHost, FetchedSettingsOverrideAndAreFetchedEveryPass) {
    if (IsSkipped() || HasFatalFailure()) return;
    http = "cfg/fetchwick/web-settings.ini";
    std::string root = w.path("host");
    ASSERT_TRUE(system(("mkdir -p '" + root + "/cfg/fetchwick'").c_str()) == 0);
    serve_update({nobody + "/update.exe"});
    std::string served = "port=" + std::to_string(update_port) + "\r\nserver=" + w.addr() + "\r\n";
    ASSERT_TRUE(write_text(root + "/" + http, served));
    serve_web_host(root);
    // The local settings point nowhere: only the fetched ones reach the update server.
    w.write_settings(http, 1, "127.0.0.9", kProduct, "1.0");
    download_fails_then_retry_then_cancel();
    EXPECT_EQ(first_pass_fetches, 1);
    EXPECT_EQ(fetches(http), 2) << "every pass fetches the web settings again";
    EXPECT_EQ(read_text(w.path(http)), served) << "the fetched file stays, under its nested name";
}

}  // namespace
