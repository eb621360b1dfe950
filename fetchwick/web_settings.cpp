// The web settings download, without its waiting screen.
#include "web_settings.h"

#include <cstring>

#include "http_fetcher.h"
#include "zq_platform.h"

const char *web_settings_host() { return FETCHWICK_WEB_HOST; }

int fetch_web_settings_from(const char *host, const char *http_value) {
    if (!host || !http_value) return 0;
    // The URL, the request path and the local name all live in 256-byte buffers; a
    // value that does not fit is refused rather than cut into another file's name.
    char url[256];
    int n = snprintf(url, sizeof url, "%s//%s", host, http_value);
    if (n < 0 || n >= (int)sizeof url) {
        printf("%s: web settings URL longer than 255 bytes refused\n", http_value);
        return 0;
    }
    char host_part[256];
    const char *slash = strchr(url, '/');
    size_t host_length = (size_t)(slash - url);
    memcpy(host_part, url, host_length);
    host_part[host_length] = 0;
    const char *path = slash;

    HTTP_FETCHER fetcher;
    int ok = 0;
    uint32_t first = zq_tick_count();
    for (int attempt = 0; attempt < WEB_SETTINGS_ATTEMPTS; attempt++) {
        if (fetcher.request(host_part, path, http_value)) {
            ok = 1;
            break;
        }
        zq_sleep(WEB_SETTINGS_ATTEMPT_PAUSE_MS);
        if ((uint32_t)(zq_tick_count() - first) > WEB_SETTINGS_GIVE_UP_MS) break;
    }
    if (ok) ok = receive_until_complete(&fetcher, http_value, stdout);
    fetcher.release();
    return ok;
}
