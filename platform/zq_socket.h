// zq_socket.h - the BSD / Winsock socket calls, spelled the Winsock way.
//
// The network library and the HTTP fetcher include this header instead of the OS's
// socket headers. WSAGetLastError returns Winsock error numbers on every platform, so
// the numbers and names the library prints are the same everywhere.
#ifndef ZQ_SOCKET_H
#define ZQ_SOCKET_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define WSAEINTR 10004
#define WSAEINVAL 10022
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAECONNREFUSED 10061
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAEHOSTUNREACH 10065

#ifndef SD_BOTH
#define SD_BOTH SHUT_RDWR
#endif

struct WSADATA {
    unsigned short wVersion;
};
#define MAKEWORD(a, b) ((unsigned short)(((unsigned char)(a)) | ((unsigned short)((unsigned char)(b))) << 8))

inline int WSAStartup(unsigned short version, WSADATA *data) {
    if (data) data->wVersion = version;
    return 0;
}
inline int WSACleanup() { return 0; }
inline int WSACancelBlockingCall() { return 0; }
inline int closesocket(SOCKET s) { return close(s); }

inline int ioctlsocket(SOCKET s, long cmd, unsigned long *arg) {
    if (cmd != (long)FIONBIO) return ioctl(s, (unsigned long)cmd, arg);
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags);
}

// errno in Winsock numbers.
inline int zq_winsock_error(int e) {
    switch (e) {
    case EINTR: return WSAEINTR;
    case EINVAL: return WSAEINVAL;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return WSAEWOULDBLOCK;
#endif
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK:
    case EBADF: return WSAENOTSOCK;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return e;
    }
}
inline int WSAGetLastError() { return zq_winsock_error(errno); }

// send() that never raises SIGPIPE on a closed peer.
inline ssize_t zq_send(SOCKET s, const void *buf, size_t len, int flags) {
    return send(s, buf, len, flags | MSG_NOSIGNAL);
}

// socket() that never hands out descriptor 0: the library reads socket 0 as "no socket",
// and a process started with standard input closed would otherwise get it. The handle
// is not inherited by programs the process starts.
inline SOCKET zq_socket(int family, int type, int protocol) {
    SOCKET s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s == 0) {
        SOCKET moved = fcntl(s, F_DUPFD_CLOEXEC, 1);
        close(s);
        s = moved;
    }
    return s < 0 ? INVALID_SOCKET : s;
}

// select() on one socket: 1 ready, 0 time-out, -1 error (WSAGetLastError tells which).
// Built on ppoll(), which has no FD_SETSIZE ceiling and keeps microseconds; an end of
// stream or a pending error counts as ready, as select reports it. Interrupted waits are
// not repeated here.
inline int zq_select_one(SOCKET s, int for_write, long timeout_us) {
    struct pollfd p;
    p.fd = s;
    p.events = for_write ? POLLOUT : POLLIN;
    p.revents = 0;
    if (timeout_us < 0) timeout_us = 0;
    struct timespec ts;
    ts.tv_sec = timeout_us / 1000000;
    ts.tv_nsec = (timeout_us % 1000000) * 1000;
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r <= 0) return r;
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return 1;
}

#endif
