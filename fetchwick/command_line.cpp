#include "command_line.h"

#include <cstring>

// Quotes one argument so CommandLineToArgvW gives it back unchanged: backslashes are
// doubled only where they come before a quote (an inner one or the closing one).
static void append_quoted(std::string &out, const char *arg) {
    if (*arg && !strpbrk(arg, " \t\"")) {
        out += arg;
        return;
    }
    out += '"';
    size_t backslashes = 0;
    for (const char *p = arg;; p++) {
        if (*p == '\\') {
            backslashes++;
            continue;
        }
        if (*p == 0) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (*p == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += *p;
    }
    out += '"';
}

std::string join_command_line(int argc, char **argv) {
    std::string out;
    for (int i = 1; i < argc; i++) {
        if (i > 1) out += ' ';
        append_quoted(out, argv[i]);
    }
    return out;
}
