// The default skin on the real desktop backend: skinview under Xvfb, driven with
// xdotool, checked on screenshots of the X screen. Skipped when Xvfb, xdotool or
// ImageMagick's import are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool have(const char *program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run_output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

class SkinviewOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("Xvfb") || !have("xdotool") || !have("import") || !have("convert"))
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
        const char *bin = getenv("ZQ_BIN");
        bin_ = bin ? bin : "bin";
        ASSERT_TRUE(fs::exists(bin_ + "/skinview"));
        dir_ = fs::temp_directory_path() / ("skinview_e2e_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        start_xvfb();
    }
    void TearDown() override {
        if (viewer_ > 0) {
            kill(viewer_, SIGTERM);
            waitpid(viewer_, nullptr, 0);
        }
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Xvfb picks a free display and writes its number to the pipe.
    void start_xvfb() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
    }

    void start_viewer(const std::string &args) {
        std::string out = (dir_ / "viewer.out").string();
        std::string skin = fs::path(bin_).parent_path().string();
        viewer_ = fork();
        if (viewer_ == 0) {
            setenv("DISPLAY", display_.c_str(), 1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            std::string command = bin_ + "/skinview " + skin + " " + args;
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char *)nullptr);
            _exit(127);
        }
        std::string found = xdo("search --sync --name fetchwick");
        ASSERT_FALSE(found.empty()) << "no window";
        // The window is centred on the 1024 x 768 screen before its first frame.
        std::istringstream geometry(xdo("getwindowgeometry --shell " + found.substr(0, found.find('\n'))));
        std::string line;
        while (std::getline(geometry, line)) {
            if (line.rfind("X=", 0) == 0) origin_x_ = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) origin_y_ = std::stoi(line.substr(2));
        }
        pause_ms(300);
    }

    std::string xdo(const std::string &args) {
        return run_output("DISPLAY=" + display_ + " timeout 10 xdotool " + args + " 2>/dev/null");
    }
    void move_to(int x, int y) {
        xdo("mousemove " + std::to_string(origin_x_ + x) + " " + std::to_string(origin_y_ + y));
        pause_ms(250);
    }

    // The colour of window pixel (x, y) on a screenshot of the X screen.
    rgb pixel(int x, int y) {
        std::string shot = (dir_ / "shot.png").string();
        run_output("DISPLAY=" + display_ + " import -window root " + shot);
        std::string text = run_output("convert " + shot + " -crop 1x1+" + std::to_string(origin_x_ + x) + "+" +
                                      std::to_string(origin_y_ + y) + " -depth 8 txt:-");
        rgb c;
        size_t hash = text.find('#', text.find("0,0:"));  // after the header comment
        if (hash != std::string::npos && hash + 7 <= text.size()) {
            c.r = std::stoi(text.substr(hash + 1, 2), nullptr, 16);
            c.g = std::stoi(text.substr(hash + 3, 2), nullptr, 16);
            c.b = std::stoi(text.substr(hash + 5, 2), nullptr, 16);
        }
        return c;
    }

    int wait_viewer() {
        int status = -1;
        for (int i = 0; i < 100; i++) {
            if (waitpid(viewer_, &status, WNOHANG) == viewer_) {
                viewer_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pause_ms(50);
        }
        return -1;
    }

    std::string viewer_output() {
        std::ifstream in(dir_ / "viewer.out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string bin_, display_;
    fs::path dir_;
    pid_t xvfb_ = 0, viewer_ = 0;
    int origin_x_ = -1, origin_y_ = -1;
};

// skinview's grid: style n at (16 + (n % 3) * 134, 90 + (n / 3) * 58), 110 x 32; the
// Cancel button where the skin puts it, (300, 244) 100 x 32.
const int kStyle0X = 16 + 55, kStyle0Y = 90 + 16;
const int kStyle3X = 16 + 55, kStyle3Y = 90 + 58 + 16;
const int kCancelX = 300 + 50, kCancelY = 244 + 16;

TEST_F(SkinviewOnXvfb, HoverPressAndClickShowAndAct) {
    start_viewer("");
    ASSERT_EQ(origin_x_, (1024 - 420) / 2);
    ASSERT_EQ(origin_y_, (768 - 300) / 2);

    // Style 0 shows nothing until the pointer is over it, then its green face.
    move_to(5, 295);
    rgb idle = pixel(kStyle0X, kStyle0Y);
    move_to(kStyle0X, kStyle0Y);
    rgb hover = pixel(kStyle0X, kStyle0Y);
    EXPECT_FALSE(idle == hover);
    EXPECT_GT(hover.g, hover.r + 40) << hover.r << "," << hover.g << "," << hover.b;
    xdo("click 1");
    pause_ms(250);

    // Style 3 shows its first picture, and its second while pressed, wherever the
    // pointer goes; the click counts only because it ends on the button.
    move_to(kStyle3X, kStyle3Y);
    rgb up = pixel(kStyle3X, kStyle3Y);
    xdo("mousedown 1");
    pause_ms(250);
    move_to(kStyle3X + 20, kStyle3Y);
    rgb down = pixel(kStyle3X, kStyle3Y);
    EXPECT_FALSE(up == down);
    EXPECT_GT(down.g, down.r + 40);
    xdo("mouseup 1");
    pause_ms(250);

    // A press that begins on style 3 and ends on Cancel does nothing.
    xdo("mousedown 1");
    pause_ms(250);
    move_to(kCancelX, kCancelY);
    xdo("mouseup 1");
    pause_ms(250);
    EXPECT_EQ(waitpid(viewer_, nullptr, WNOHANG), 0) << "the viewer ended";

    xdo("click 1");  // Cancel ends the viewer
    EXPECT_EQ(wait_viewer(), 0);
    EXPECT_EQ(viewer_output(), "clicked style 0\nclicked style 3\nclicked close\n");
}

}  // namespace
