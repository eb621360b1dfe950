// zq_posix.h - POSIX pieces that more than one backend shares.
#ifndef ZQ_POSIX_H
#define ZQ_POSIX_H

#include <string>
#include <vector>

// Splits a command line by the Windows argument rules (CommandLineToArgvW): the program
// name ends at the first blank or closing quote and keeps its backslashes; in the other
// arguments quotes group blanks, 2n backslashes before a quote give n backslashes and
// the quote acts, 2n+1 give n backslashes and a literal quote, "" inside quotes is a quote.
std::vector<std::string> zq_split_command_line(const char *command_line);

// WinExec on POSIX: no shell, no wait, no zombie (the program is started from a
// short-lived intermediate child that is reaped at once). Returns 33 when the program
// was started, 2 when it could not be found or run, 0 on other failures.
unsigned zq_posix_win_exec(const char *command_line);

#endif
