// run_program.h - runs a built program in a folder of the test's choosing, with chosen
// environment variables removed and its standard error kept in a file.
#ifndef ZQ_RUN_PROGRAM_H
#define ZQ_RUN_PROGRAM_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Path of a program in the build's bin/ folder (ZQ_BIN, set by CTest).
inline std::string zq_bin(const std::string &program) {
    const char *bin = getenv("ZQ_BIN");
    return bin ? std::string(bin) + "/" + program : std::string();
}

struct program_result {
    int exit_code = -1;  // -1 when it did not exit normally (signal, crash)
    int signal = 0;
    std::string out, err;
};

inline std::string slurp(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

inline program_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                                  const std::vector<std::string> &unset_env = {}) {
    program_result r;
    char out_tmpl[] = "/tmp/zqrun_out.XXXXXX", err_tmpl[] = "/tmp/zqrun_err.XXXXXX";
    int out_fd = mkstemp(out_tmpl), err_fd = mkstemp(err_tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string &name : unset_env) unsetenv(name.c_str());
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    close(out_fd);
    close(err_fd);
    r.out = slurp(out_tmpl);
    r.err = slurp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return r;
}

#endif
