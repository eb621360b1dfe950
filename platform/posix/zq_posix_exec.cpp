// POSIX backend: starting programs with WinExec meaning.
#include "zq_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// For example, prog a\\\"b "c d" gives prog, a\"b and c d. The three backslashes give one
// backslash and a literal quote, and the quotes group the blank.
std::vector<std::string> zq_split_command_line(const char *cmd) {
    std::vector<std::string> args;
    if (!cmd) return args;
    const char *p = cmd;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return args;

    // Program name: no backslash processing.
    std::string prog;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') prog += *p++;
        if (*p == '"') p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') prog += *p++;
    }
    args.push_back(prog);

    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        while (*p) {
            if (!quoted && (*p == ' ' || *p == '\t')) break;
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    n++;
                    p++;
                }
                // With an even count the quote is not consumed, so the next pass toggles quoting.
                if (*p == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        p++;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (*p == '"') {
                // Inside quotes, "" adds one quote and quoting stays on.
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                p++;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

// A bare name found as a regular file in the current directory gets "./". Otherwise execvp would
// search only PATH for a name without a slash.
static std::string program_path(const std::string &name) {
    std::string p = name;
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.find('/') == std::string::npos) {
        struct stat st;
        // As on Windows, the current directory is searched before the path.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return "./" + p;
    }
    return p;
}

unsigned zq_posix_win_exec(const char *command_line) {
    std::vector<std::string> args = zq_split_command_line(command_line);
    if (args.empty() || args[0].empty()) return 2;
    std::string path = program_path(args[0]);
    std::vector<char *> argv;
    // argv points into the strings in args, which stay alive in both children until exec.
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec matters here. A successful exec closes the grandchild's write end, so the
    // parent's read sees end of file. A failure writes errno instead.
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (child == 0) {
        // Intermediate child: start the program and leave at once, so the program is
        // adopted by init and never becomes our zombie.
        close(fds[0]);
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(1);
        }
        if (grandchild == 0) {
            // The new session detaches the program from our terminal. SIGPIPE is reset because an
            // ignored signal stays ignored across exec.
            setsid();
            signal(SIGPIPE, SIG_DFL);
            execvp(path.c_str(), argv.data());
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    // The parent's write end must close, or the read below would never see end of file.
    close(fds[1]);
    int status = 0;
    // Reaps the intermediate child, which exits right after its fork.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    // Blocks until the grandchild has exec'd or reported its errno.
    while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    // Missing, unreadable or non-executable programs give 2; other errors give 0.
    if (n > 0) return (err == ENOENT || err == EACCES || err == ENOEXEC) ? 2 : 0;
    return 33;
}
