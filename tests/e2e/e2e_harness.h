// e2e_harness.h - whole-program runs of fetchwick: one World per test.
//
// A World owns everything a run needs and removes it at the end: a fresh folder under
// the working directory (kept when the test failed), a loopback address of its own
// (127.0.0.x, port 80 free, held with a lock file while the test runs), the update
// server, web servers, an Xvfb display of its own, and every process started, each in
// its own process group so that stopping it also stops what it started.
#ifndef E2E_HARNESS_H
#define E2E_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// ---- small helpers ------------------------------------------------------------------

std::string bin_path(const std::string &program);  // $ZQ_BIN/program
std::string source_path(const std::string &rel);   // $ZQ_SOURCE/rel
bool on_path(const std::string &program);          // found in $PATH
bool file_exists(const std::string &path);
int64_t file_size(const std::string &path);        // -1 when absent
std::string read_text(const std::string &path);    // "" when absent
bool write_text(const std::string &path, const std::string &text, int mode = 0644);
std::vector<std::string> read_lines(const std::string &path);
// Polls until ready() holds or timeout_ms pass; returns the last answer.
bool wait_for(const std::function<bool()> &ready, int timeout_ms, int step_ms = 10);
uint64_t now_ms();  // monotonic

// ---- processes ----------------------------------------------------------------------

struct Child {
    std::string name;
    pid_t pid = -1;
    std::string out_path, err_path;  // standard output and error go to these files
    bool exited = false;
    int status = 0;  // waitpid status once exited
    std::string out() const { return read_text(out_path); }
    std::string err() const { return read_text(err_path); }
};

struct SpawnOptions {
    std::string cwd;                           // "" = the World's folder
    std::map<std::string, std::string> env;    // added or replaced
    std::vector<std::string> unset_env;        // removed
    int pass_fd = -1;                          // handed to the program as descriptor 3
};

// ---- the skin's layout, to know where to click ---------------------------------------

struct ButtonPlace {
    int x = 0, y = 0, width = 0, height = 0;  // window coordinates of the button picture
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};

// Size of picture index of the picture file pair BASE (.idx1/.pic1), by `zqpic info`.
bool picture_size(const std::string &base, int index, int *width, int *height);

// Looks up a button key ("ChooseBtnDownLoad", ...) in SKIN_DIR/fetchwick.ini and the size
// of its picture in SKIN_DIR/<set> through `zqpic info`. Returns false when unknown.
bool find_button(const std::string &skin_dir, const std::string &key, const std::string &set,
                 ButtonPlace *place, std::string *why);

// ---- one test's world ---------------------------------------------------------------

struct WebOptions {
    std::string root;      // "" = <world>/www
    int rate = 0;          // bytes per second, 0 = unthrottled
    int64_t truncate = -1; // close after this many body bytes (-1 = send all)
    std::string head;      // file with scripted header lines
};

struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

class World {
public:
    World();
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &dir() const { return dir_; }
    const std::string &addr() const { return addr_; }  // this world's own loopback address
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }

    // Waits for the lock file of this name (shared by every test program) and holds it
    // until the world has stopped all its processes.
    bool hold_lock(const std::string &name);
    // Takes one more free loopback address (port 80 free), held for the world's life.
    std::string take_address();

    Child *spawn(const std::string &name, const std::vector<std::string> &argv,
                 const SpawnOptions &opts = SpawnOptions());
    bool wait_exit(Child *c, int timeout_ms);  // true when it ended in time
    void stop(Child *c);                       // TERM to its group, then KILL

    // Runs a short command to its end and returns its standard output (and its exit
    // status through *status when given).
    std::string run(const std::vector<std::string> &argv, int timeout_ms = 20000,
                    int *status = nullptr, const SpawnOptions &opts = SpawnOptions());

    // ---- servers
    // fetchwick-server on addr():port with the given offers lines ("name\tver\tlink...").
    bool start_update_server(const std::vector<std::string> &offers, int *port);
    std::string update_server_log() const;     // its standard output
    int update_requests() const;               // requests it answered
    // The web server on address:80 serving opts.root; logs requests into *log_path.
    Child *start_web_server(const std::string &address, const WebOptions &opts,
                            std::string *log_path);
    // Request paths (GET lines) a web server's log holds, in order.
    static std::vector<std::string> web_requests(const std::string &log_path);

    // ---- the program's folder
    // Writes korva_update.ini, the exec recorder "record_exec" and links the skin.
    void write_settings(const std::string &http, int port, const std::string &server,
                        const std::string &name, const std::string &ver,
                        const std::string &exec = "record_exec");
    std::string skin_dir() const;  // the built default skin
    // Arguments "record_exec" was started with, once it has run (empty list before).
    bool exec_started() const;
    std::vector<std::string> exec_args() const;
    bool wait_exec(int timeout_ms) const;

    // Installers: a shell script that writes "installer-ran" in the world's folder.
    std::string installer_script() const;
    bool sign(const std::string &file);  // with the build's test key

    // ---- fetchwick
    Child *start_fetchwick(const std::vector<std::string> &args, bool with_display);
    Child *fetchwick() const { return fetchwick_; }

    // ---- the display
    bool start_display();  // Xvfb on a display of its own; skips nothing by itself
    const std::string &display() const { return display_; }
    std::string xdo(const std::vector<std::string> &args, int *status = nullptr);
    bool find_window(const std::string &title, int timeout_ms, Window *w);
    bool window_geometry(const std::string &id, Window *w);
    bool click(int x, int y);
    bool key_to_window(const std::string &id, const std::string &key);
    bool screenshot(const std::string &file);
    // Waits for the message box with this caption and answers it with a key (Return
    // for the default button Retry, Escape for Cancel).
    bool answer_box(const std::string &caption, const std::string &key, int timeout_ms);

    // Notes shown when the test fails.
    void note(const std::string &text) { notes_ += text + "\n"; }
    std::string report() const;

private:
    std::string error_, dir_, addr_, display_, notes_;
    std::vector<int> lock_fds_;
    std::vector<Child *> children_;
    Child *update_server_ = nullptr;
    Child *fetchwick_ = nullptr;
    Child *xvfb_ = nullptr;
};

}  // namespace e2e

#endif
