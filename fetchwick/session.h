// session.h - the spine of the update client: its entry and the update session.
//
// One session runs passes until a program is started (the verified installer, or the
// "exec" command with the user's command line) or the update settings are missing.
#ifndef FETCHWICK_SESSION_H
#define FETCHWICK_SESSION_H

#include <cstdint>

// Fills the three message texts from the skin settings file.
void load_messages();

// Runs the update session with the command-line text the program was given.
void run_update_session(const char *command_line);

// The whole program: messages, main window, session, one pending message, window
// closed. Returns the exit code.
int fetchwick_main(const char *command_line);

// Pause after a pass whose network start-up failed, so a start-up that keeps failing
// does not spin. Tests lower it.
extern uint32_t g_startup_retry_pause_ms;

#endif
