// download_window.h - the progress screen that downloads the chosen installer.
#ifndef FETCHWICK_DOWNLOAD_WINDOW_H
#define FETCHWICK_DOWNLOAD_WINDOW_H

#include <cstdint>

// The percentage shown; kept across downloads of one run.
extern int32_t percent;

// Fetches the offer's link at link_index into "update.exe" behind the progress screen.
// Leaves the update state at downloaded, cancelled, stalled or unreachable.
void run_download_window(int32_t link_index);

// received * 100 / content_length, at most 100; 0 while no length is known.
int32_t download_percent(int32_t received, int32_t content_length);

#endif
