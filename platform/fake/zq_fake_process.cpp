// Fake backend: message boxes and program starts are recorded, never shown or run.
// Boxes may come from any thread, so their records are locked.
#include "zq_fake.h"
#include "zq_platform.h"

#include <deque>
#include <mutex>

// The records are never destroyed: exit handlers show boxes after static destructors ran.
namespace {
std::mutex g_mutex;
std::deque<int> &answers() {
    static std::deque<int> *a = new std::deque<int>();
    return *a;
}
}  // namespace

void zq_fake_reset_desktop_records();  // zq_fake_window.cpp

std::vector<zq_fake_box> &zq_fake_boxes() {
    static std::vector<zq_fake_box> *boxes = new std::vector<zq_fake_box>();
    return *boxes;
}

std::vector<std::string> &zq_fake_started() {
    static std::vector<std::string> *started = new std::vector<std::string>();
    return *started;
}

void zq_fake_push_box_answer(int answer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    answers().push_back(answer);
}

void zq_fake_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    zq_fake_boxes().clear();
    zq_fake_started().clear();
    answers().clear();
    zq_fake_reset_desktop_records();
    zq_fake_fonts().clear();
    zq_fake_texts().clear();
}

int zq_message_box(ZQ_HWND, const char *text, const char *caption, uint32_t type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int answer = (type & 0xF) == MB_RETRYCANCEL ? IDCANCEL : IDOK;
    if (!answers().empty()) {
        answer = answers().front();
        answers().pop_front();
    }
    fprintf(stderr, "[box] %s | %s\n", caption ? caption : "", text ? text : "");
    fflush(stderr);
    zq_fake_boxes().push_back({text ? text : "", caption ? caption : "", type, answer});
    return answer;
}

unsigned zq_win_exec(const char *command_line, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    zq_fake_started().push_back(command_line ? command_line : "");
    return 33;
}
