// e2e_harness.cpp - processes, servers, the display and the program's folder for the
// whole-program tests. See e2e_harness.h.
#include "e2e_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The process environment; spawn and run copy it into each child's environment.
extern char **environ;

namespace fs = std::filesystem;

#ifndef E2E_KEY_FILE
// Defaults for the key file, binary folder and source folder, used when the build does not define
// them.
#define E2E_KEY_FILE ""
#endif
#ifndef E2E_BIN_DIR
#define E2E_BIN_DIR "bin"
#endif
#ifndef E2E_SOURCE_DIR
#define E2E_SOURCE_DIR "."
#endif

namespace e2e {

// ---- small helpers ------------------------------------------------------------------

static std::string env_or(const char *name, const std::string &fallback) {
    // An empty variable counts as unset, so ZQ_BIN set to nothing falls back to the build path.
    const char *v = getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// CTest gives the tests ZQ_BIN and ZQ_SOURCE; the build's own paths stand in when a test
// program is started by hand.
std::string bin_path(const std::string &program) { return env_or("ZQ_BIN", E2E_BIN_DIR) + "/" + program; }

std::string source_path(const std::string &rel) { return env_or("ZQ_SOURCE", E2E_SOURCE_DIR) + "/" + rel; }

// Searches each PATH entry for an executable file of that name; empty entries are skipped rather
// than read as the current folder, and an unset PATH falls back to /usr/bin:/bin.
bool on_path(const std::string &program) {
    std::string path = env_or("PATH", "/usr/bin:/bin");
    std::stringstream ss(path);
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// -1 when stat fails; unlike file_exists, this follows symbolic links.
int64_t file_size(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

// An unreadable file and an empty one both give an empty string.
std::string read_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Writes to path.part, sets the mode, then renames over path, so a reader sees either the old file
// or the complete new one; on failure the .part file may be left behind.
bool write_text(const std::string &path, const std::string &text, int mode) {
    std::string tmp = path + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f.flush()) return false;
    }
    if (chmod(tmp.c_str(), (mode_t)mode) != 0) return false;
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// CR LF and LF line ends both give bare lines, and a last line without a line end is kept.
std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::stringstream ss(read_text(path));
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Uses the steady clock, so changes to the wall clock do not stretch or cut short a wait.
uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Checks once more after the deadline, so a condition that comes true during the last sleep still
// counts; with timeout 0, ready() is called twice and no sleep happens.
bool wait_for(const std::function<bool()> &ready, int timeout_ms, int step_ms) {
    uint64_t end = now_ms() + (uint64_t)timeout_ms;
    for (;;) {
        if (ready()) return true;
        if (now_ms() >= end) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
}

static std::vector<std::string> split_ws(const std::string &s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string w;
    while (ss >> w) out.push_back(w);
    return out;
}

// ---- the skin's layout --------------------------------------------------------------

// `zqpic info BASE` prints one line per picture; the line that starts with the index
// gives its size as "WxH" and its origin as "X,Y".
static bool picture_place(const std::string &base, int index, ButtonPlace *place, std::string *why) {
    // Paths are wrapped in single quotes for the shell, and 2>&1 brings zqpic's error text into
    // out for the failure message.
    std::string cmd = "'" + bin_path("zqpic") + "' info '" + base + "' 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *why = "cannot run zqpic";
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit from zqpic counts as failure even when it printed something.
    if (pclose(p) != 0) {
        *why = "zqpic info " + base + " failed: " + out;
        return false;
    }
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        std::vector<std::string> words = split_ws(line);
        // Only a line whose first word is exactly the index counts: index 1 matches "1 ..." but
        // not "11 ...".
        if (words.empty() || words[0] != std::to_string(index)) continue;
        bool sized = false;
        for (const std::string &word : words) {
            int a = 0, b = 0;
            char sep = 0;
            // "%d%c%d" splits "120x40" into 120, 'x', 40 and "15,8" into 15, ',', 8; words that do
            // not give three fields are ignored.
            if (sscanf(word.c_str(), "%d%c%d", &a, &sep, &b) != 3) continue;
            if (sep == 'x' && a > 0 && b > 0) {
                place->width = a;
                place->height = b;
                sized = true;
            } else if (sep == ',') {
                // The origin is added, not assigned, so a position already in place (find_button
                // puts the ini offset there) ends up plus the picture's origin.
                place->x += a;
                place->y += b;
            }
        }
        // A matching line without a size is passed over, and the search goes on with later lines.
        if (sized) return true;
    }
    *why = "no size for picture " + std::to_string(index) + " in: " + out;
    return false;
}

// Only the size is passed back; the origin found along with it is dropped.
bool picture_size(const std::string &base, int index, int *width, int *height) {
    ButtonPlace place;
    std::string why;
    if (!picture_place(base, index, &place, &why)) return false;
    *width = place.width;
    *height = place.height;
    return true;
}

// Reads fetchwick.ini as tab-separated cells (key, picture index, x, y); lines with fewer than
// four cells are skipped, the first line with the key wins, and its picture is looked up in the
// named set.
bool find_button(const std::string &skin_dir, const std::string &key, const std::string &set,
                 ButtonPlace *place, std::string *why) {
    for (const std::string &line : read_lines(skin_dir + "/fetchwick.ini")) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        if (cells.size() < 4 || cells[0] != key) continue;
        // atoi gives 0 for a cell that is not a number, so such a cell selects picture 0 or
        // position 0.
        int index = atoi(cells[1].c_str());
        place->x = atoi(cells[2].c_str());
        place->y = atoi(cells[3].c_str());
        return picture_place(skin_dir + "/" + set, index, place, why);
    }
    *why = "no " + key + " line in " + skin_dir + "/fetchwick.ini";
    return false;
}

// ---- the world ----------------------------------------------------------------------

static std::string test_name() {
    // Outside a running test there is no TestInfo and the name is "e2e"; '/' in parameterized
    // names is replaced so the name stays a single path component.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
    for (char &c : name)
        if (c == '/') c = '_';
    return name;
}

World::World() {
    // SIGPIPE is ignored in the test process, so a write to a closed socket or pipe fails with an
    // error instead of ending the tests; children get the default back.
    signal(SIGPIPE, SIG_IGN);
    // The test name plus the process id keep folders apart across tests and across runs; a
    // leftover folder with the same name is removed first.
    dir_ = fs::current_path().string() + "/e2e-tmp/" + test_name() + "-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_ + "/www", ec);
    // Only create_directories decides here, because it resets ec on success; a failed removal of
    // an old folder is not reported.
    if (ec) {
        error_ = "cannot make " + dir_ + ": " + ec.message();
        return;
    }
    // An empty address means every candidate was locked by another world or could not be bound.
    addr_ = take_address();
    if (addr_.empty()) error_ = "no free loopback address with port 80";
}

// The lock folder is made world-writable with the sticky bit (01777), so test programs run by
// different users can share it.
static const char kLockDir[] = "/tmp/fetchwick-e2e-locks";

// Waits until the lock is held, retrying when a signal interrupts flock; the descriptor goes into
// lock_fds_, so the lock lasts until the destructor closes it.
bool World::hold_lock(const std::string &name) {
    mkdir(kLockDir, 01777);
    std::string lock = std::string(kLockDir) + "/" + name + ".lock";
    // O_NOFOLLOW makes open fail when the lock path is a symbolic link, and then no lock is taken.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        close(fd);
        return false;
    }
    lock_fds_.push_back(fd);
    return true;
}

std::string World::take_address() {
    // The lock files keep parallel tests (in this program or another) off each other's
    // address; the bind probe skips addresses that something else already serves.
    const char *lock_dir = kLockDir;
    mkdir(lock_dir, 01777);
    for (int x = 200; x <= 254; x++) {
        std::string addr = "127.0.0." + std::to_string(x);
        std::string lock = std::string(lock_dir) + "/" + addr + ".lock";
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) continue;
        // LOCK_NB: an address that another world holds is skipped rather than waited for.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // SO_REUSEADDR lets the probe bind while connections left by an earlier user of the
        // address linger in TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(80);
        inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        int bound = bind(s, (sockaddr *)&sa, sizeof sa) == 0;
        // The probe socket is closed at once; from here on only the lock reserves the address for
        // the web server started later.
        close(s);
        if (!bound) {
            close(fd);
            continue;
        }
        lock_fds_.push_back(fd);
        return addr;
    }
    return "";
}

// Children are stopped newest first, except Xvfb, which is stopped last so that the program loses
// its display only after it has ended.
World::~World() {
    // The program first, then its servers, the display last.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (*it != xvfb_) stop(*it);
    if (xvfb_) stop(xvfb_);
    // On failure the report goes to stderr and the folder is kept; on success the folder is
    // removed.
    bool failed = ::testing::Test::HasFailure();
    if (failed) {
        fprintf(stderr, "%s", report().c_str());
        fprintf(stderr, "-- the test's folder is kept: %s\n", dir_.c_str());
    }
    // Children are deleted only after stopping and reporting, both of which still read them.
    for (Child *c : children_) delete c;
    // Closing the lock descriptors releases the address lock and any named locks.
    for (int fd : lock_fds_) close(fd);
    if (!failed && !dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string World::report() const {
    std::string r = "-- notes:\n" + notes_;
    for (const Child *c : children_) {
        std::string out = c->out(), err = c->err();
        // Long outputs are cut to their last 3000 bytes, marked with a leading "...".
        if (out.size() > 3000) out = "..." + out.substr(out.size() - 3000);
        if (err.size() > 3000) err = "..." + err.substr(err.size() - 3000);
        r += "-- " + c->name + " (pid " + std::to_string(c->pid) + (c->exited ? ", ended" : "") +
             ") stdout:\n" + out + "-- " + c->name + " stderr:\n" + err;
    }
    return r;
}

// The Child is recorded before fork, so even one that fails to start appears in the report and is
// deleted by the destructor.
Child *World::spawn(const std::string &name, const std::vector<std::string> &argv, const SpawnOptions &opts) {
    Child *c = new Child;
    c->name = name;
    // Repeated names get a counter: the second "fetchwick" writes fetchwick-1.out and
    // fetchwick-1.err, the third fetchwick-2.
    int n = 0;
    for (const Child *other : children_)
        if (other->name == name) n++;
    std::string base = dir_ + "/" + name + (n ? "-" + std::to_string(n) : "");
    c->out_path = base + ".out";
    c->err_path = base + ".err";
    children_.push_back(c);

    // The child's environment is the test's own, then opts.env overrides, then opts.unset_env
    // removals, so an unset wins over an override of the same name.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq) env[std::string(*e, eq - *e)] = eq + 1;
    }
    for (const auto &kv : opts.env) env[kv.first] = kv.second;
    for (const auto &k : opts.unset_env) env.erase(k);
    std::vector<std::string> env_text;
    for (const auto &kv : env) env_text.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    for (auto &s : env_text) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // execvpe needs char* strings; these point into argv_copy and env_text, which stay alive
    // across fork.
    std::vector<std::string> argv_copy = argv;
    for (auto &s : argv_copy) args.push_back(&s[0]);
    args.push_back(nullptr);
    std::string cwd = opts.cwd.empty() ? dir_ : opts.cwd;

    pid_t pid = fork();
    if (pid == 0) {
        // The child leads its own process group, set on both sides of fork so the group exists
        // whichever side runs first; stop() signals the whole group, grandchildren included.
        setpgid(0, 0);
        // SIGPIPE is restored because the ignored disposition of the test process would survive
        // exec.
        signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        int out = open(c->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(c->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 marks a failure before exec and 127 an exec that failed.
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Descriptor 3 carries pass_fd into the program (Xvfb's -displayfd 3); the copy made by
        // dup2 does not have close-on-exec.
        if (opts.pass_fd >= 0) {
            dup2(opts.pass_fd, 3);
        }
        execvpe(args[0], args.data(), envp.data());
        fprintf(stderr, "cannot start %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // When fork fails, the Child is marked as ended, so reap, stop and wait_exit treat it as done.
    if (pid < 0) {
        c->exited = true;
        return c;
    }
    setpgid(pid, pid);
    c->pid = pid;
    return c;
}

// Returns true when the child has ended or never had a process; with WNOHANG it only probes, and a
// waitpid error other than EINTR also counts as ended.
static bool reap(Child *c, int flags) {
    if (c->exited || c->pid <= 0) return true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(c->pid, &status, flags)) < 0 && errno == EINTR) {
    }
    if (r == c->pid || r < 0) {
        c->exited = true;
        c->status = status;
        return true;
    }
    return false;
}

// Probes every 5 ms until the child is reaped or the time runs out.
bool World::wait_exit(Child *c, int timeout_ms) {
    return wait_for([&] { return reap(c, WNOHANG); }, timeout_ms, 5);
}

// Sends SIGTERM to the whole group and waits up to 2 s; a group still running then gets SIGKILL
// and a blocking wait, so no zombie is left.
void World::stop(Child *c) {
    if (!c || c->exited || c->pid <= 0) return;
    kill(-c->pid, SIGTERM);
    if (!wait_exit(c, 2000)) {
        kill(-c->pid, SIGKILL);
        reap(c, 0);
    }
}

std::string World::run(const std::vector<std::string> &argv, int timeout_ms, int *status,
                       const SpawnOptions &opts) {
    // Short commands keep no record: their output comes back through a pipe; standard
    // error goes to one shared file of the world.
    if (status) *status = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // Overridden and unset variables are dropped from the inherited list, and overrides are
        // appended after it, so each name occurs only once.
        bool dropped = opts.env.count(key) > 0;
        for (const std::string &u : opts.unset_env) dropped = dropped || u == key;
        if (!dropped) env_text.push_back(kv);
    }
    for (const auto &kv : opts.env) env_text.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    for (auto &t : env_text) envp.push_back(&t[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto &a : argv_copy) args.push_back(&a[0]);
    args.push_back(nullptr);
    std::string err_path = path("commands.err");
    std::string cwd = opts.cwd.empty() ? dir_ : opts.cwd;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(fds[1], 1);
        dup2(err, 2);
        execvpe(args[0], args.data(), envp.data());
        fprintf(stderr, "cannot start %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // The parent closes the write end, so read sees end of file once the child, and every process
    // that inherited its stdout, has closed it.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return "";
    }
    std::string out;
    uint64_t end = now_ms() + (uint64_t)timeout_ms;
    bool timed_out = false;
    for (;;) {
        // min keeps the subtraction from wrapping once now passes end, so left reaches exactly 0
        // at the deadline.
        int left = (int)(end - std::min(end, now_ms()));
        if (left == 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        // A poll timeout (0) loops back, where left is then 0 and the loop ends as timed out.
        if (r <= 0) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    if (timed_out) {
        // The whole group is killed and then waited for below; the output read so far is still
        // returned.
        kill(-pid, SIGKILL);
        note("timed out: " + argv[0]);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status && !timed_out) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// ---- servers ------------------------------------------------------------------------

bool World::start_update_server(const std::vector<std::string> &offers, int *port) {
    std::string text;
    for (const std::string &line : offers) text += line + "\n";
    write_text(path("offers.tsv"), text);
    // Port 0 lets the server choose its port, which is read back from its "listening on ADDR:PORT"
    // line.
    update_server_ = spawn("fetchwick-server",
                           {bin_path("fetchwick-server"), "--listen", addr_ + ":0", "--offers", path("offers.tsv")});
    int found = 0;
    wait_for(
        [&] {
            std::string out = update_server_->out();
            size_t at = out.find("listening on ");
            // With no such line yet, the wait goes on unless the server has exited, which ends the
            // wait with found still 0.
            if (at == std::string::npos) return reap(update_server_, WNOHANG);
            // 13 is the length of "listening on ", so the search for ':' starts after that text;
            // requiring the newline waits until the whole line is written.
            size_t colon = out.find(':', at + 13);
            size_t eol = out.find('\n', at);
            if (colon == std::string::npos || eol == std::string::npos) return false;
            found = atoi(out.c_str() + colon + 1);
            return true;
        },
        20000);
    if (found <= 0) {
        note("fetchwick-server did not start");
        return false;
    }
    *port = found;
    return true;
}

std::string World::update_server_log() const { return update_server_ ? update_server_->out() : ""; }

// Counts answered requests as the log lines that contain " reply=".
int World::update_requests() const {
    int n = 0;
    std::stringstream ss(update_server_log());
    std::string line;
    while (std::getline(ss, line))  // one line per answered request: "... reply=N"
        if (line.find(" reply=") != std::string::npos) n++;
    return n;
}

Child *World::start_web_server(const std::string &address, const WebOptions &opts, std::string *log_path) {
    std::string root = opts.root.empty() ? path("www") : opts.root;
    // Each address gets its own log, so several web servers in one world stay apart.
    std::string log = path("web-" + address + ".log");
    // The system's interpreter when there is one: version-manager shims can take seconds
    // to start on a busy machine.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, source_path("tests/e2e/web_server.py"), "--bind", address,
                                     "--port", "80", "--root", root, "--log", log};
    // Options are passed only when set: a rate above 0, a truncate of 0 or more, a non-empty head.
    if (opts.rate > 0) argv.insert(argv.end(), {"--rate", std::to_string(opts.rate)});
    if (opts.truncate >= 0) argv.insert(argv.end(), {"--truncate", std::to_string(opts.truncate)});
    if (!opts.head.empty()) argv.insert(argv.end(), {"--head", opts.head});
    Child *c = spawn("web-" + address, argv);
    // The wait ends on the "listening on" line or on the server's exit; an exit is reported as
    // failure just below.
    bool up = wait_for([&] { return c->out().find("listening on") != std::string::npos || reap(c, WNOHANG); }, 20000);
    if (!up || c->exited) {
        note("web server on " + address + " did not start");
        return nullptr;
    }
    if (log_path) *log_path = log;
    return c;
}

std::vector<std::string> World::web_requests(const std::string &log_path) {
    std::vector<std::string> paths;
    for (const std::string &line : read_lines(log_path)) {
        std::vector<std::string> w = split_ws(line);
        // A log line with GET as its second word gives the requested path as its third.
        if (w.size() >= 3 && w[1] == "GET") paths.push_back(w[2]);
    }
    return paths;
}

// ---- the program's folder -----------------------------------------------------------

std::string World::skin_dir() const { return bin_path("../updpics"); }

void World::write_settings(const std::string &http, int port, const std::string &server,
                           const std::string &name, const std::string &ver, const std::string &exec) {
    // CR LF line ends, as the file comes on Windows.
    std::string ini = "http=" + http + "\r\nport=" + std::to_string(port) + "\r\nserver=" + server +
                      "\r\nname=" + name + "\r\nver=" + ver + "\r\nexec=" + exec + "\r\n";
    write_text(path("korva_update.ini"), ini);
    // The stand-in for the publisher's program: records its arguments, one a line.
    write_text(path("record_exec"),
               "#!/bin/sh\n"
               "out='" + dir_ + "/exec-args'\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\" && mv \"$out.part\" \"$out\"\n",
               0755);
    std::error_code ec;
    // Links updpics in the world's folder to the built skin once; later calls leave an existing
    // link alone.
    if (!file_exists(path("updpics"))) fs::create_directory_symlink(fs::absolute(skin_dir()), path("updpics"), ec);
}

bool World::exec_started() const { return file_exists(path("exec-args")); }

std::vector<std::string> World::exec_args() const { return read_lines(path("exec-args")); }

bool World::wait_exec(int timeout_ms) const {
    return wait_for([&] { return exec_started(); }, timeout_ms);
}

// The script writes its arguments to installer-ran through a .part file and mv, so the mark only
// appears complete; the echoed text is what put_installer's Tampered case alters.
std::string World::installer_script() const {
    return "#!/bin/sh\n"
           "# Stands in for an installer: says that it ran and leaves a mark.\n"
           "echo 'installer ran'\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir_ + "/installer-ran.part' && mv '" +
           dir_ + "/installer-ran.part' '" + dir_ + "/installer-ran'\n"
           "exit 0\n";
}

bool World::sign(const std::string &file) {
    int status = -1;
    // Signs with the key file the build names in E2E_KEY_FILE.
    run({bin_path("zqsign"), "sign", E2E_KEY_FILE, file}, 20000, &status);
    if (status != 0) note("zqsign sign failed for " + file);
    return status == 0;
}

// ---- fetchwick ----------------------------------------------------------------------

Child *World::start_fetchwick(const std::vector<std::string> &args, bool with_display) {
    std::vector<std::string> argv = {bin_path("fetchwick-e2e")};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions opts;
    // Without a display, both DISPLAY and WAYLAND_DISPLAY are removed, so the program finds no
    // display of the machine running the tests.
    if (with_display) {
        opts.env["DISPLAY"] = display_;
    } else {
        opts.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    }
    fetchwick_ = spawn("fetchwick", argv, opts);
    return fetchwick_;
}

// ---- the display --------------------------------------------------------------------

bool World::start_display() {
    // Xvfb writes its display number and a newline to descriptor 3 (-displayfd 3), which here is
    // the write end of this pipe.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    SpawnOptions opts;
    opts.pass_fd = fds[1];
    xvfb_ = spawn("Xvfb", {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                  opts);
    // The parent closes its write end, so read returns end of file if Xvfb exits without writing.
    close(fds[1]);
    std::string number;
    uint64_t end = now_ms() + 10000;
    // Reads until a newline, end of file, Xvfb's exit or 10 s; partial reads are joined, so "9"
    // then "9\n" give "99".
    while (now_ms() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, (size_t)n);
            if (number.find('\n') != std::string::npos) break;
        }
        if (reap(xvfb_, WNOHANG)) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        note("Xvfb did not report a display");
        return false;
    }
    display_ = ":" + number;
    return true;
}

std::string World::xdo(const std::vector<std::string> &args, int *status) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions opts;
    opts.env["DISPLAY"] = display_;
    return run(argv, 10000, status, opts);
}

// Windows are found with xwininfo: SDL names its windows with a UTF-8 WM_NAME, which
// `xdotool search --name` does not match.
static bool parse_tree_line(const std::string &line, const std::string &title, Window *w) {
    // The title is matched exactly, with its quotes and colon, so "fetchwick" does not match a
    // window titled "fetchwick-e2e".
    std::string quoted = "\"" + title + "\":";
    size_t at = line.find(quoted);
    if (at == std::string::npos) return false;
    std::vector<std::string> words = split_ws(line.substr(0, at));
    if (words.empty()) return false;
    std::vector<std::string> rest = split_ws(line.substr(at + quoted.size()));
    int width = 0, height = 0, x = 0, y = 0, ax = 0, ay = 0;
    bool size = false, abs = false;
    for (const std::string &word : rest) {
        // "%dx%d%d%d" reads "300x200+10+20" as 300, 200, 10, 20, since the signs belong to the
        // numbers; the next word that gives two numbers, such as "+40+60", is the absolute
        // position.
        if (!size && sscanf(word.c_str(), "%dx%d%d%d", &width, &height, &x, &y) == 4) size = true;
        else if (size && sscanf(word.c_str(), "%d%d", &ax, &ay) == 2) abs = true;
    }
    if (!size || !abs) return false;
    // The window id is the last word before the quoted title.
    w->id = words.back();
    w->x = ax;
    w->y = ay;
    w->width = width;
    w->height = height;
    return true;
}

bool World::window_geometry(const std::string &id, Window *w) {
    int status = -1;
    SpawnOptions opts;
    opts.env["DISPLAY"] = display_;
    std::string out = run({"xwininfo", "-id", id}, 10000, &status, opts);
    if (status != 0) return false;
    w->id = id;
    int got = 0;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        // Bits 1, 2, 4 and 8 record each of the four fields, so 15 means all four were found.
        if (sscanf(line.c_str(), " Absolute upper-left X: %d", &w->x) == 1) got |= 1;
        if (sscanf(line.c_str(), " Absolute upper-left Y: %d", &w->y) == 1) got |= 2;
        if (sscanf(line.c_str(), " Width: %d", &w->width) == 1) got |= 4;
        if (sscanf(line.c_str(), " Height: %d", &w->height) == 1) got |= 8;
    }
    return got == 15;
}

bool World::find_window(const std::string &title, int timeout_ms, Window *w) {
    SpawnOptions opts;
    opts.env["DISPLAY"] = display_;
    // Each probe runs a fresh xwininfo tree listing, repeated every 50 ms until the timeout.
    return wait_for(
        [&] {
            int status = -1;
            std::string out = run({"xwininfo", "-root", "-tree"}, 10000, &status, opts);
            std::stringstream ss(out);
            std::string line;
            while (std::getline(ss, line))
                if (parse_tree_line(line, title, w) && w->width > 1 && w->height > 1) return true;
            return false;
        },
        timeout_ms, 50);
}

bool World::click(int x, int y) {
    int status = -1;
    // Moves the pointer, pauses 50 ms, then presses button 1; true only when xdotool exits with 0.
    xdo({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05", "click", "1"}, &status);
    return status == 0;
}

bool World::key_to_window(const std::string &id, const std::string &key) {
    int status = -1;
    // --sync waits until the window has focus, so the key goes to the box and not to whichever
    // window held focus before.
    xdo({"windowfocus", "--sync", id, "sleep", "0.05", "key", key}, &status);
    return status == 0;
}

bool World::screenshot(const std::string &file) {
    int status = -1;
    SpawnOptions opts;
    opts.env["DISPLAY"] = display_;
    // Captures the root window with ImageMagick's import; true only on exit status 0.
    run({"import", "-window", "root", file}, 20000, &status, opts);
    return status == 0;
}

bool World::answer_box(const std::string &caption, const std::string &key, int timeout_ms) {
    Window w;
    if (!find_window(caption, timeout_ms, &w)) {
        note("no message box \"" + caption + "\" appeared");
        return false;
    }
    // The box draws itself after it is mapped; give it a moment to take input.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return key_to_window(w.id, key);
}

}  // namespace e2e
