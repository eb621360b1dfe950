// e2e_flows.h - the steps whole-program tests are made of: an update server with or
// without an offer, a web server with the installer, fetchwick started in the world's
// folder, and the clicks a user makes in its windows.
#ifndef E2E_FLOWS_H
#define E2E_FLOWS_H

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace e2e {

enum class Installer { Signed, Unsigned, Tampered, OtherKey };
std::string name_of(Installer kind);
inline void PrintTo(Installer kind, std::ostream *os) { *os << name_of(kind); }

class FetchwickTest : public ::testing::Test {
protected:
    static constexpr const char *kProduct = "korva";

    World w;
    int update_port = 0;

    void SetUp() override;

    // Skips the test when Xvfb, xdotool or xwininfo is missing; else starts the display.
    void need_display();

    // fetchwick-server offering kProduct at version 2.5 with these links (none: the
    // product is not in the offers file).
    void serve_update(const std::vector<std::string> &links);
    // korva_update.ini pointing at that server; installed version ver ("1.0" is offered
    // an update, "2.5" is not).
    void write_settings(const std::string &ver = "1.0", const std::string &http = "");
    // www/update.exe: the stand-in installer, signed or spoiled as asked.
    void put_installer(Installer kind, size_t padding = 0);
    std::string link(const std::string &path = "/update.exe") const { return w.addr() + path; }

    // Starts fetchwick with the command line args; with_display uses the world's Xvfb.
    void start(const std::vector<std::string> &args, bool with_display);
    // Waits for fetchwick to end (it starts its program just before).
    bool wait_end(int timeout_ms = 15000);

    // The main window and the place of a skin button on the screen.
    bool main_window(Window *win, int timeout_ms = 10000);
    bool button_on_screen(const std::string &key, const std::string &set, int *x, int *y);
    // Clicks a skin button of the window shown once the update server has answered
    // `replies` requests, until done() holds (a click made before the window took input
    // is repeated; a click it took is not, since done() then follows quickly).
    bool click_until(const std::string &key, const std::string &set, int replies,
                     const std::function<bool()> &done, int tries = 3);
    // Waits until the window has the size of the progress window.
    bool wait_progress_window(int timeout_ms = 10000);

    // Answers the retry box under the display: "Return" (Retry) or "Escape" (Cancel).
    bool answer_retry_box(const std::string &key);

    std::string fetchwick_out() const { return w.fetchwick() ? w.fetchwick()->out() : ""; }
    std::string fetchwick_err() const { return w.fetchwick() ? w.fetchwick()->err() : ""; }
};

}  // namespace e2e

#endif
