// wait_screen.h - the web settings fetch with its "Please wait...." screen.
#ifndef FETCHWICK_WAIT_SCREEN_H
#define FETCHWICK_WAIT_SCREEN_H

// Shows "Please wait...." in the main window (when there is one), then downloads the
// web settings file named by the "http" value from the build's web settings host.
// 1 on success, 0 on failure.
int fetch_web_settings(const char *http_value);

#endif
