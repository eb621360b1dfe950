// The choice and progress screens on the fake backend with the default skin.
#include "app_fixture.h"

#include "choice_window.h"
#include "download_window.h"
#include "http_test_server.h"
#include "main_window.h"
#include "messages.h"
#include "update_state.h"
#include "widgets.h"
#include "zq_pic.h"
#include "zq_tablefile.h"

namespace {

// The button arrays are read from the skin settings. Index 1 and index 2 are the x and y offsets
// from the window's corner. link_text holds the first row's x and y, then the height of one row.
struct Layout {
    int32_t origin_x, origin_y;  // where the choice window will sit
    int32_t download[4], cancel[4], link_text[3];
    int32_t progress_origin_x, progress_origin_y;
    int32_t progress_cancel[4];
};

// A picture is loaded only to read its size, then released. The clear comes before the load so the
// struct starts empty.
int32_t picture_size(const char *set, int32_t index, bool height) {
    ZQ_PIC pic;
    zq_pic_clear(&pic);
    zq_pic_load(&pic, set, index);
    int32_t v = height ? pic.height : pic.width;
    zq_pic_release(&pic);
    return v;
}

Layout read_layout() {
    Layout l{};
    ZQ_TABLEFILE t;
    t.Load(SKIN_SETTINGS_FILE);
    skin_lookup(&t, "ChooseBtnDownLoad", 4, l.download);
    skin_lookup(&t, "ChooseBtnCancel", 4, l.cancel);
    skin_lookup(&t, "LinkTextPXY", 3, l.link_text);
    skin_lookup(&t, "ProgressBtnCancel", 4, l.progress_cancel);
    t.Release();
    // Each window is centred on a 1024 by 768 screen. A picture 400 wide, for example, gives (1024
    // - 400) / 2 = 312.
    l.origin_x = (1024 - picture_size(CHOICE_PICS, 0, false)) / 2;
    l.origin_y = (768 - picture_size(CHOICE_PICS, 0, true)) / 2;
    l.progress_origin_x = (1024 - picture_size(PROGRESS_PICS, 0, false)) / 2;
    l.progress_origin_y = (768 - picture_size(PROGRESS_PICS, 0, true)) / 2;
    return l;
}

void set_offer(const std::vector<std::string> &links) {
    // Zeroing the offer first means links from a longer earlier offer cannot remain past
    // link_count.
    memset(&g_update_offer, 0, sizeof g_update_offer);
    g_update_offer.link_count = (int32_t)links.size();
    for (size_t i = 0; i < links.size(); i++)
        snprintf(g_update_offer.links[i], sizeof g_update_offer.links[i], "%s", links[i].c_str());
}

class Screens : public ::testing::Test {
protected:
    // The skin is copied because the windows load their pictures and settings from updpics.
    WorkDir work{true};
    Layout layout;
    void SetUp() override {
        // The main window is opened before the layout is read. Resetting afterwards drops whatever
        // opening and loading recorded, so the tests count only their own frames and texts.
        ASSERT_TRUE(open_main_window());
        layout = read_layout();
        zq_fake_reset();
    }
    void TearDown() override { close_main_window(); }

    // Screen point a few pixels inside a button of the choice window.
    ZQ_POINT choice_button(const int32_t *b) const { return {layout.origin_x + b[1] + 6, layout.origin_y + b[2] + 6}; }
    // This gives a point inside row i: 10 pixels past the row's x and 4 below its top. The top is
    // the first row's y plus i row heights.
    ZQ_POINT link_row(int32_t i) const {
        return {layout.origin_x + layout.link_text[0] + 10,
                layout.origin_y + layout.link_text[1] + i * layout.link_text[2] + 4};
    }
};

}  // namespace

TEST_F(Screens, DownloadAtOnceChoosesTheFirstLink) {
    set_offer({"a.example/x", "b.example/y"});
    ZQ_POINT p = choice_button(layout.download);
    script_idle(0, 0, 2);
    script_click(p.x, p.y);
    // With no link clicked, Download returns index 0, the first link.
    EXPECT_EQ(run_choice_window(), 0);
}

TEST_F(Screens, AClickedLinkIsSelectedAndOutlined) {
    set_offer({"first.example/a", "second.example/b/c", "third"});
    ZQ_POINT l1 = link_row(1), d = choice_button(layout.download);
    script_idle(0, 0, 2);
    script_click(l1.x, l1.y);
    script_idle(0, 0, 3);
    script_click(d.x, d.y);
    // Selecting row 1 before Download makes the window return that row's index.
    EXPECT_EQ(run_choice_window(), 1);
    // The last frame drew the outline (four offsets) then every label once.
    std::vector<std::string> texts;
    for (auto &t : zq_fake_texts()) texts.push_back(t.text);
    // The last seven texts are "second.example" drawn four times for the outline, then each label
    // once. Each label shows only what comes before the first slash, so "second.example/b/c"
    // becomes "second.example" and "third" stays whole.
    ASSERT_GE(texts.size(), 7u);
    std::vector<std::string> last(texts.end() - 7, texts.end());
    EXPECT_EQ(last, (std::vector<std::string>{"first.example", "second.example", "second.example",
                                              "second.example", "second.example", "second.example", "third"}));
}

// A press on Download released over Cancel must trigger nothing. Only the full click on Cancel
// that follows ends the window, with -1.
TEST_F(Screens, APressMustBeginAndEndOnTheSameButton) {
    set_offer({"a.example/x"});
    ZQ_POINT d = choice_button(layout.download), c = choice_button(layout.cancel);
    script_idle(0, 0, 2);
    // Pressed on Download, released over Cancel: nothing.
    zq_fake_push_poll({d.x, d.y, true, false, true, false});
    zq_fake_push_poll({c.x, c.y, false, false, false, false});
    zq_fake_push_poll({c.x, c.y, false, false, false, false});
    script_idle(c.x, c.y, 2);
    script_click(c.x, c.y);
    EXPECT_EQ(run_choice_window(), -1);
}

// With no links, a click on row 0 selects nothing and Download still returns 0. The window also
// draws no text at all.
TEST_F(Screens, WithoutLinksNothingIsListedAndDownloadGivesZero) {
    set_offer({});
    ZQ_POINT l0 = link_row(0), d = choice_button(layout.download);
    script_idle(0, 0, 2);
    script_click(l0.x, l0.y);
    script_click(d.x, d.y);
    EXPECT_EQ(run_choice_window(), 0);
    EXPECT_TRUE(zq_fake_texts().empty());
}

class Download : public Screens {
protected:
    HttpTestServer web;
    void SetUp() override {
        Screens::SetUp();
        ASSERT_TRUE(web.start("127.0.0.64"));
        set_offer({"127.0.0.64/files/update.exe"});
        // The file-error message prefixes the progress line printed when a download stalls, as
        // ABodyShortOfItsLengthStalls checks.
        snprintf(g_msg_file_error, sizeof g_msg_file_error, "stalled:");
    }
};

TEST_F(Download, ACompleteBodyEndsDownloaded) {
    std::string body(70000, 'b');
    // The bytes follow i * 7, cut to a char, so the byte-for-byte comparison would catch bytes
    // that were reordered or lost.
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 7);
    web.push(HttpTestResponse::ok(body));
    run_download_window(0);
    EXPECT_EQ(g_update_state.load(), UPDATE_DOWNLOADED);
    EXPECT_EQ(read_file("update.exe"), body);
    EXPECT_EQ(percent, 100);
    ASSERT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(web.requests()[0].rfind("GET /files/update.exe HTTP/1.0\r\n", 0), 0u);
    EXPECT_GT(zq_fake_frame_count(), 1);
}

TEST_F(Download, ATinyBodyNeverDividesByZero) {
    web.push(HttpTestResponse::ok("tiny"));
    run_download_window(0);
    EXPECT_EQ(g_update_state.load(), UPDATE_DOWNLOADED);
    EXPECT_EQ(percent, 100);
}

TEST_F(Download, ABodyShortOfItsLengthStalls) {
    web.push(HttpTestResponse::wrong_length("only part", "5000"));
    testing::internal::CaptureStdout();
    run_download_window(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_update_state.load(), UPDATE_STALLED);
    // "only part" is 9 bytes against an announced 5000, so the line reads prefix, received, slash,
    // length.
    EXPECT_NE(out.find("stalled: 9/5000\n"), std::string::npos) << out;
    EXPECT_EQ(read_file("update.exe"), "only part");
}

TEST_F(Download, ARefusingSiteIsUnreachableWithoutAFrame) {
    web.push(HttpTestResponse::status("HTTP/1.0 404 Not Found"));
    int frames = zq_fake_frame_count();
    run_download_window(0);
    EXPECT_EQ(g_update_state.load(), UPDATE_UNREACHABLE);
    // A refused response is tried ten times over. The download window never draws a frame because
    // no accepted body ever starts.
    EXPECT_EQ(web.connections(), 10);
    EXPECT_EQ(zq_fake_frame_count(), frames);
}

TEST_F(Download, CancelEndsTheDownload) {
    HttpTestResponse slow = HttpTestResponse::ok(std::string(64 * 1024, 'c'));
    // Sixty-four pieces of 1024 bytes, 5 ms apart, take over 300 ms. That leaves time for the
    // scripted Cancel click to land before the body completes.
    slow.piece_size = 1024;
    slow.piece_delay_ms = 5;
    web.push(slow);
    ZQ_POINT c = {layout.progress_origin_x + layout.progress_cancel[1] + 6,
                  layout.progress_origin_y + layout.progress_cancel[2] + 6};
    script_idle(0, 0, 3);
    script_click(c.x, c.y);
    run_download_window(0);
    EXPECT_EQ(g_update_state.load(), UPDATE_CANCELLED);
    EXPECT_LT(read_file("update.exe").size(), 64u * 1024u);
}
