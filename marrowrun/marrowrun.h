// marrowrun.h - the launcher: starts the command named by "exec" in unreg\marrowrun.ini.
#ifndef MARROWRUN_H
#define MARROWRUN_H

// The whole launcher. Returns the process exit code: the wParam of the one message
// taken at the end, or 0 when none was pending.
int run_marrowrun();

#endif
