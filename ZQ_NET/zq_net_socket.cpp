// Socket library start and end, waits, closing and the connection-ending error check.
#include <cstdio>

#include "zq_net_tcp_common.h"
#include "zq_platform.h"

// Counts zq_net_startup calls not yet matched by zq_net_shutdown.
static std::atomic<int32_t> g_use_count{0};

int zq_net_startup() {
    if (g_use_count.load() > 0) {
        g_use_count.fetch_add(1);
        return 1;
    }
    WSADATA data;
    // The count becomes 1 only after WSAStartup succeeds, so a failed start leaves it at 0.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    g_use_count.store(1);
    return 1;
}

void zq_net_shutdown() {
    if (g_use_count.load() == 0) return;
    // Only the call that brings the count to 0 runs WSACleanup.
    if (g_use_count.fetch_sub(1) - 1 != 0) return;
    // A cleanup refused with WSAEINPROGRESS cancels the blocking call and retries once.
    if (WSACleanup() != 0 && WSAGetLastError() == WSAEINPROGRESS) {
        WSACancelBlockingCall();
        WSACleanup();
    }
}

int32_t zq_net_use_count() { return g_use_count.load(); }

int zq_net_close_socket(SOCKET s) {
    if (s == 0) return 0;
    shutdown(s, SD_BOTH);
    closesocket(s);
    return 1;
}

static int wait_one(SOCKET s, int for_write, int32_t timeout_us) {
    for (;;) {
        int r = zq_select_one(s, for_write, timeout_us);
        // A wait interrupted by a signal is retried with the full timeout.
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int zq_net_wait_readable(SOCKET s, int32_t timeout_us) { return wait_one(s, 0, timeout_us); }
int zq_net_wait_writable(SOCKET s, int32_t timeout_us) { return wait_one(s, 1, timeout_us); }

// Returns 0, after printing the name, only for the six connection-ending errors listed. Any other
// error, would-block included, returns 1.
int zq_net_check_error(int error) {
    const char *name = nullptr;
    switch (error) {
    case WSAENOTSOCK: name = " [WSAENOTSOCK]"; break;
    case WSAENETDOWN: name = " [WSAENETDOWN]"; break;
    case WSAECONNABORTED: name = " [WSAECONNABORTED]"; break;
    case WSAECONNRESET: name = " [WSAECONNRESET]"; break;
    case WSAENOTCONN: name = " [WSAENOTCONN]"; break;
    case WSAESHUTDOWN: name = " [WSAESHUTDOWN]"; break;
    default: return 1;
    }
    fputs(name, stdout);
    return 0;
}

// Returns 1 when all n bytes went out. It returns 0 when an ending error sets *ended or keep_going
// says stop. It returns -1 for other errors or a zero-byte send.
int zq_net_send_all(SOCKET s, const uint8_t *p, int32_t n, int32_t write_timeout_us,
                    int (*keep_going)(void *), void *arg, int *ended) {
    *ended = 0;
    int32_t left = n;
    while (left > 0) {
        // A timeout (ready 0) sends nothing and loops after the keep_going check. For example,
        // with n = 100 and a first send of 60, 40 bytes remain and keep_going is asked before the
        // next try.
        int ready = zq_net_wait_writable(s, write_timeout_us);
        if (ready > 0) {
            ssize_t sent = zq_send(s, p, (size_t)left, 0);
            if (sent > 0) {
                p += sent;
                left -= (int32_t)sent;
            } else if (sent < 0) {
                int error = WSAGetLastError();
                if (error == WSAEINTR) continue;
                if (!zq_net_check_error(error)) {
                    *ended = 1;
                    return 0;
                }
                // Would-block waits 100 ms before the next readiness check.
                if (error != WSAEWOULDBLOCK) return -1;
                zq_sleep(100);
            } else {
                return -1;
            }
        } else if (ready < 0) {
            if (!zq_net_check_error(WSAGetLastError())) {
                *ended = 1;
                return 0;
            }
            return -1;
        }
        // A close that comes after the last byte went out does not undo the send.
        if (left > 0 && !keep_going(arg)) return 0;
    }
    return 1;
}
