// fetchwick: the update client's program entry.
#include "command_line.h"
#include "session.h"

int main(int argc, char **argv) {
    std::string command_line = join_command_line(argc, argv);
    return fetchwick_main(command_line.c_str());
}
