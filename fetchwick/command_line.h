// command_line.h - the command-line text a Windows program is given, rebuilt from an
// argument vector so that splitting it by the Windows rules gives the same arguments.
#ifndef FETCHWICK_COMMAND_LINE_H
#define FETCHWICK_COMMAND_LINE_H

#include <string>

// Joins argv[1..argc-1] with blanks, quoting where the Windows rules need it.
std::string join_command_line(int argc, char **argv);

#endif
