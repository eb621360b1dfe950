// e2e_flows.cpp - the common steps of the whole-program tests. See e2e_flows.h.
#include "e2e_flows.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace e2e {

// Gives the name gtest prints for an Installer parameter; a value outside the four cases gives
// "?".
std::string name_of(Installer kind) {
    switch (kind) {
    case Installer::Signed: return "signed";
    case Installer::Unsigned: return "unsigned";
    case Installer::Tampered: return "tampered";
    case Installer::OtherKey: return "signed_with_another_key";
    }
    return "?";
}

static void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Stops the test before it starts anything when the world failed to set up or when a program or
// the default skin is not built; a missing python3 only skips, because the web server runs on it.
void FetchwickTest::SetUp() {
    ASSERT_TRUE(w.ok()) << w.error();
    for (const char *program : {"fetchwick-e2e", "fetchwick-server", "zqsign", "zqpic"})
        ASSERT_TRUE(file_exists(bin_path(program))) << bin_path(program) << " is not built";
    ASSERT_TRUE(file_exists(w.skin_dir() + "/fetchwick.ini")) << "the default skin is not built";
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
}

void FetchwickTest::need_display() {
    for (const char *tool : {"Xvfb", "xdotool", "xwininfo"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(w.start_display()) << w.report();
}

// Another product's offer is always written, so the offers file is never empty; with no links,
// kProduct has no line at all.
void FetchwickTest::serve_update(const std::vector<std::string> &links) {
    std::vector<std::string> offers = {"other-product\t9.0\t" + w.addr() + "/other.exe"};
    if (!links.empty()) {
        // One tab-separated line: the product, version 2.5, then each link in the given order.
        std::string line = std::string(kProduct) + "\t2.5";
        for (const std::string &l : links) line += "\t" + l;
        offers.push_back(line);
    }
    ASSERT_TRUE(w.start_update_server(offers, &update_port)) << w.report();
}

void FetchwickTest::write_settings(const std::string &ver, const std::string &http) {
    // A web settings name of the test's own: while another test serves the web settings
    // host, this test's fetch asks for a file that server does not have.
    std::string name = http.empty() ? "web-" + std::string(::testing::UnitTest::GetInstance()
                                                               ->current_test_info()->name()) + ".ini"
                                    : http;
    // Parameterized test names contain '/', which would split the path; only the derived name is
    // rewritten, and a given http name is kept as it is.
    for (char &c : name)
        if (c == '/' && http.empty()) c = '_';
    w.write_settings(name, update_port, w.addr(), kProduct, ver);
}

// The script is written first; each kind then returns at the point where its signing or spoiling
// is complete.
void FetchwickTest::put_installer(Installer kind, size_t padding) {
    std::string file = w.path("www/update.exe");
    std::string script = w.installer_script();
    if (padding) {
        // A large installer: the script ends at "exit 0", the rest is never read.
        script += "# padding\n";
        script += std::string(padding, '#');
        script += "\n";
    }
    ASSERT_TRUE(write_text(file, script, 0644));
    if (kind == Installer::Unsigned) return;
    // Signs with a key pair freshly made under "other", so the signature is well formed but is not
    // made with the world's key.
    if (kind == Installer::OtherKey) {
        int status = -1;
        w.run({bin_path("zqsign"), "keygen", w.path("other")}, 20000, &status);
        ASSERT_EQ(status, 0) << "zqsign keygen failed";
        w.run({bin_path("zqsign"), "sign", w.path("other.key"), file}, 20000, &status);
        ASSERT_EQ(status, 0) << "zqsign sign failed";
        return;
    }
    // Tampered is signed first and changed afterwards, so a signature exists but no longer matches
    // the bytes.
    ASSERT_TRUE(w.sign(file));
    if (kind == Installer::Tampered) {
        // One changed byte inside the signed script: it still runs, it would still leave
        // the mark, only the signature tells.
        std::string signed_text = read_text(file);
        size_t at = signed_text.find("installer ran");
        ASSERT_NE(at, std::string::npos);
        // Overwrites the first byte of "installer ran" in place with 'I', so the file length stays
        // the same.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((std::streamoff)at);
        f.put('I');
    }
}

void FetchwickTest::start(const std::vector<std::string> &args, bool with_display) {
    ASSERT_NE(w.start_fetchwick(args, with_display)->pid, -1);
}

bool FetchwickTest::wait_end(int timeout_ms) {
    bool ended = w.wait_exit(w.fetchwick(), timeout_ms);
    if (!ended) w.note("fetchwick did not end within " + std::to_string(timeout_ms) + " ms");
    return ended;
}

bool FetchwickTest::main_window(Window *win, int timeout_ms) {
    return w.find_window("fetchwick", timeout_ms, win);
}

// The button's centre in skin coordinates, plus the window's absolute origin, gives the point on
// the screen.
bool FetchwickTest::button_on_screen(const std::string &key, const std::string &set, int *x, int *y) {
    ButtonPlace place;
    std::string why;
    if (!find_button(w.skin_dir(), key, set, &place, &why)) {
        w.note(why);
        return false;
    }
    Window win;
    if (!main_window(&win)) {
        w.note("no fetchwick window");
        return false;
    }
    *x = win.x + place.cx();
    *y = win.y + place.cy();
    return true;
}

bool FetchwickTest::click_until(const std::string &key, const std::string &set, int replies,
                                const std::function<bool()> &done, int tries) {
    // Clicking waits for the reply count, since the window for this step cannot be up before that
    // many answers.
    if (!wait_for([&] { return w.update_requests() >= replies; }, 10000)) {
        w.note("the update server did not answer " + std::to_string(replies) + " requests");
        return false;
    }
    // The window opens once the client has seen the reply (it polls every 100 ms).
    pause_ms(400);
    for (int i = 0; i < tries; i++) {
        int x = 0, y = 0;
        if (!button_on_screen(key, set, &x, &y)) return false;
        w.click(x, y);
        if (wait_for(done, 2500)) return true;
        w.note("click on " + key + " had no effect yet, clicking again");
    }
    return false;
}

// The progress window is recognised only by its size, taken from picture 0 of the skin's progress
// set; each probe looks once (timeout 0), and probes repeat every 50 ms.
bool FetchwickTest::wait_progress_window(int timeout_ms) {
    int width = 0, height = 0;
    if (!picture_size(w.skin_dir() + "/progress", 0, &width, &height)) {
        w.note("no size for the progress picture");
        return false;
    }
    return wait_for(
        [&] {
            Window win;
            return main_window(&win, 0) && win.width == width && win.height == height;
        },
        timeout_ms, 50);
}

// Waits up to 15 s for the box titled "Not Complete" before sending the key.
bool FetchwickTest::answer_retry_box(const std::string &key) { return w.answer_box("Not Complete", key, 15000); }

}  // namespace e2e
