// web_settings.h - downloading the web settings file.
//
// The "http" value of the update settings file names the web settings file twice: as
// the path requested from the web settings host (after "//") and as the local file it
// is saved to. The "Please wait...." screen around the download belongs to the windows
// code, which wraps fetch_web_settings_from with the build's web settings host.
#ifndef FETCHWICK_WEB_SETTINGS_H
#define FETCHWICK_WEB_SETTINGS_H

#include <cstdint>
#include <cstdio>

#ifndef FETCHWICK_WEB_HOST
#define FETCHWICK_WEB_HOST "localhost"
#endif

#define WEB_SETTINGS_ATTEMPTS 10
#define WEB_SETTINGS_ATTEMPT_PAUSE_MS 5
#define WEB_SETTINGS_GIVE_UP_MS 10000
#define WEB_SETTINGS_IDLE_TURNS 10  // empty receives tolerated; the next one after fails

// The build's web settings host.
const char *web_settings_host();

// Downloads the web settings file: URL host//http_value, up to 10 request attempts
// within 10,000 ms, then receives until the body is complete. 1 when the file was
// saved complete under http_value; 0 otherwise (a partial file may stay). A URL that
// does not fit 255 bytes is refused.
int fetch_web_settings_from(const char *host, const char *http_value);

// The receive turns of one download: receive until a turn brings nothing; then the
// download succeeds when complete, and otherwise counts an idle turn and goes on. The
// count is never reset, so the twelfth empty turn without completion fails, after the
// line "NAME RECEIVED/CONTENT_LENGTH" on out. Works on any object with receive,
// is_complete, received and content_length.
template <class FETCHER>
int receive_until_complete(FETCHER *fetcher, const char *name, FILE *out) {
    int32_t idle_turns = 0;
    for (;;) {
        if (fetcher->receive()) continue;
        if (fetcher->is_complete()) return 1;
        if (idle_turns > WEB_SETTINGS_IDLE_TURNS) {
            fprintf(out, "%s %d/%d\n", name, (int)fetcher->received(), (int)fetcher->content_length());
            fflush(out);
            return 0;
        }
        idle_turns++;
    }
}

#endif
