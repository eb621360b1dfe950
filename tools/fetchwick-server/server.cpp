// fetchwick-server: the update server publishers run.
//
// One thread, one epoll loop over non-blocking sockets. Each client has its own
// reassembly ring and output queue, both bounded: a client that sends 64 KB without a
// frame is closed, and one whose replies pile up past 64 KB is not read from until they
// have gone out, so no client can hold up another. Clients idle past a limit are closed.
// Every request gets one log line on standard output; SIGHUP reloads the offers file.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "offers.h"
#include "update_query.h"
#include "zq_net_frame.h"
#include "zq_socket.h"

namespace {

// since_frame is compared against this after each receive's frames have been answered.
const int32_t kNoFrameLimit = 65536;      // bytes a client may send without a whole frame
// When this many reply bytes wait unsent, update_watch stops watching for input.
const size_t kOutputLimit = 65536;        // queued reply bytes before reading pauses
// epoll is level-triggered here, so data left after one receive is reported again in the next
// round, after other clients had their turn.
const int32_t kReadChunk = 16384;         // one receive per readiness, for fairness
const int32_t kRingStartCapacity = 4096;  // requests are about 100 bytes

const char *kUsage =
    "usage: fetchwick-server --listen ADDR:PORT --offers FILE [--idle-timeout SECONDS]\n"
    "\n"
    "Answers fetchwick's update requests over framed TCP.\n"
    "  --listen ADDR:PORT       IPv4 address and port to listen on (port 0: any free port)\n"
    "  --offers FILE            offers file: one product a line, tab-separated:\n"
    "                           NAME, LATEST-VERSION, then 1 to 4 links host/path\n"
    "  --idle-timeout SECONDS   close clients silent this long (default 30)\n"
    "  --help                   this text\n"
    "\n"
    "A request whose version is below the product's latest gets an offer with its\n"
    "links; every other request gets a no-offer reply. The first line on standard\n"
    "output is \"listening on ADDR:PORT\"; then one line per request. SIGHUP reloads the\n"
    "offers file; bad lines are reported on standard error and skipped.\n";

// steady_clock does not jump with wall clock changes, so idle times and sweep times stay right.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One connection's state; the map in server_state owns it and drop_client destroys it.
struct client_conn {
    int fd = -1;
    std::string peer;
    ZQ_NET_RING ring;
    // Reset to the bytes left in the ring after each whole frame, so it counts only input not yet
    // part of a frame.
    int32_t since_frame = 0;  // bytes received since the last whole frame
    // Updated on every receive and every successful send; close_idle compares against it.
    int64_t last_active = 0;
    std::vector<uint8_t> out;
    // Bytes of out already sent; the sent part stays in out until the whole queue has gone.
    size_t out_sent = 0;
    // Set when the peer ended its sending; queued replies still go out, then the connection is
    // closed.
    bool read_closed = false;
    uint32_t events = 0;  // what epoll watches now
};

// One instance serves every client; the frame buffers are shared because one thread handles one
// frame at a time.
struct server_state {
    int epoll_fd = -1;
    int listen_fd = -1;
    int signal_fd = -1;
    int spare_fd = -1;  // given up to accept-and-close when out of descriptors
    std::string offers_path;
    offer_table offers;
    int64_t idle_limit_ms = 30000;
    std::unordered_map<int, std::unique_ptr<client_conn>> clients;
    uint8_t frame[ZQNET_EXTRACT_BUFFER_SIZE];
    uint8_t unpacked[ZQNET_MAX_PACKET_SIZE];
    uint8_t reply_frame[ZQNET_FRAME_BUFFER_SIZE];
};

// Changes the epoll mask only when it differs from the cached one, saving a system call per event.
void watch(server_state &s, client_conn &c, uint32_t events) {
    if (events == c.events) return;
    epoll_event ev = {};
    ev.events = events;
    ev.data.fd = c.fd;
    epoll_ctl(s.epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
}

// Unregisters, closes and destroys the client; any reference to it is invalid afterwards, so
// callers return at once. A null reason means no log line.
void drop_client(server_state &s, int fd, const char *why) {
    auto it = s.clients.find(fd);
    if (it == s.clients.end()) return;
    client_conn &c = *it->second;
    if (why) printf("%s closed: %s\n", c.peer.c_str(), why);
    epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    closesocket(fd);
    c.ring.teardown();
    s.clients.erase(it);
}

// What epoll should watch: input while the client may still send and its replies are
// not piling up; output while replies wait.
void update_watch(server_state &s, client_conn &c) {
    // With 70000 bytes queued and none sent, 70000 is not below 65536, so only EPOLLOUT is watched
    // until enough has gone out.
    uint32_t events = 0;
    if (!c.read_closed && c.out.size() - c.out_sent < kOutputLimit) events |= EPOLLIN;
    if (c.out_sent < c.out.size()) events |= EPOLLOUT;
    watch(s, c, events);
}

// Sends what is queued. false when the client is gone.
bool flush(server_state &s, client_conn &c) {
    // Sends until the queue is empty or the socket would block; a send of 0 bytes or any other
    // error drops the client.
    while (c.out_sent < c.out.size()) {
        ssize_t n = zq_send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, 0);
        if (n > 0) {
            c.out_sent += (size_t)n;
            c.last_active = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop_client(s, c.fd, "send failed");
        return false;
    }
    // An empty queue is cleared so out_sent starts from 0 again; a client that has stopped sending
    // and has nothing left is closed without a log line.
    if (c.out_sent == c.out.size()) {
        c.out.clear();
        c.out_sent = 0;
        if (c.read_closed) {
            drop_client(s, c.fd, nullptr);
            return false;
        }
    }
    // Returns false only when the client was dropped, and callers must then not touch c.
    update_watch(s, c);
    return true;
}

void answer(server_state &s, client_conn &c, const uint8_t *payload, int32_t length) {
    update_request_view request;
    // A payload that is not a request gets no reply; the connection stays open.
    if (!parse_update_request(payload, length, &request)) {
        printf("%s bad request (%d bytes), ignored\n", c.peer.c_str(), length);
        return;
    }
    std::vector<uint8_t> reply = build_update_reply(s.offers, request);
    int32_t type;
    // The reply's first 4 bytes are its type, logged for each request.
    memcpy(&type, reply.data(), sizeof type);
    printf("%s name=\"%s\" version=%g reply=%d\n", c.peer.c_str(), printable_name(request.name).c_str(),
           (double)request.ver, type);
    zq_frame_build(s.reply_frame, reply.data(), (int32_t)reply.size(), 1);
    // Only queued here; the caller's flush sends it.
    c.out.insert(c.out.end(), s.reply_frame, s.reply_frame + zq_frame_size(s.reply_frame));
}

// Cuts every whole frame out of the client's ring and answers it.
void take_frames(server_state &s, client_conn &c) {
    for (;;) {
        // Result 2 tries again at once, result 0 means no whole frame is ready, and any other
        // result leaves a whole frame in s.frame.
        int result = c.ring.extract_frame(s.frame);
        if (result == 2) continue;
        if (result == 0) {
            // A frame whose check failed has its magic spoiled: skip it now rather than
            // after the next receive, which may never come.
            if (c.ring.count >= ZQNET_FRAME_HEAD_SIZE && c.ring.storage[c.ring.start] != 'Z') continue;
            return;
        }
        // Bytes already after this frame count toward the next one: a 300-byte receive holding one
        // 100-byte frame leaves since_frame at 200.
        c.since_frame = c.ring.count;
        int32_t length = zq_frame_payload_length(s.frame);
        const uint8_t *payload = s.frame + ZQNET_FRAME_HEAD_SIZE;
        // A packed payload is unpacked into the shared buffer, at most ZQNET_MAX_PACKET_SIZE
        // bytes; one that fails is logged and skipped, and the next frame is still taken.
        if (zq_frame_is_packed(s.frame)) {
            uint32_t produced = ZQNET_MAX_PACKET_SIZE;
            if (!zq_lzo_decompress(s.unpacked, &produced, payload, (uint32_t)length)) {
                printf("%s bad request (packed payload does not unpack), ignored\n", c.peer.c_str());
                continue;
            }
            answer(s, c, s.unpacked, (int32_t)produced);
        } else {
            answer(s, c, payload, length);
        }
    }
}

void on_readable(server_state &s, client_conn &c) {
    uint8_t buffer[kReadChunk];
    // At most one receive per readiness event.
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        drop_client(s, c.fd, "receive failed");
        return;
    }
    // Kept so drop_client gets the descriptor even while c is being torn down.
    int fd = c.fd;
    if (n == 0) {
        c.read_closed = true;  // answer what came, then close
    } else {
        c.last_active = now_ms();
        // A ring that cannot grow ends the connection.
        if (!c.ring.append(buffer, (int32_t)n)) {
            drop_client(s, fd, "out of memory");
            return;
        }
        c.since_frame += (int32_t)n;
        take_frames(s, c);
        // Checked after the frames are answered, so only input without a frame counts: a client
        // sending no frame passes 65536 on its fifth 16384-byte receive (81920) and is closed.
        if (c.since_frame > kNoFrameLimit) {
            drop_client(s, fd, "64 KB without a frame");
            return;
        }
    }
    // Sends the new replies at once; after end of input it also closes the connection if nothing
    // is left queued.
    flush(s, c);
}

void accept_clients(server_state &s) {
    // The listening socket is non-blocking, so the loop takes every waiting client and stops at
    // the first failure with no other handling.
    for (;;) {
        sockaddr_in from = {};
        socklen_t from_len = sizeof from;
        int fd = accept4(s.listen_fd, (sockaddr *)&from, &from_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Only possible while the spare descriptor is held; it is reopened right after.
            if ((errno == EMFILE || errno == ENFILE) && s.spare_fd >= 0) {
                // Out of descriptors: take the waiting client with the spare one and close
                // it, so the listening socket does not stay ready for ever.
                close(s.spare_fd);
                int refused = accept(s.listen_fd, nullptr, nullptr);
                if (refused >= 0) close(refused);
                s.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                fprintf(stderr, "fetchwick-server: out of file descriptors, a client was refused\n");
                continue;
            }
            return;  // EAGAIN: none left waiting
        }
        int on = 1;
        // Replies are small; without TCP_NODELAY each could wait on Nagle's delay.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<client_conn>();
        c->fd = fd;
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // "a.b.c.d:port", the prefix of every log line for this client.
        c->peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        c->last_active = now_ms();
        // A client whose ring cannot be set up is closed silently.
        if (!c->ring.setup(kRingStartCapacity)) {
            closesocket(fd);
            continue;
        }
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            c->ring.teardown();
            closesocket(fd);
            continue;
        }
        // Matches the mask just registered so watch compares against the truth.
        c->events = EPOLLIN;
        s.clients.emplace(fd, std::move(c));
    }
}

// Parses into a fresh table so the old one stays when the file cannot be read; bad lines are
// skipped, and the remaining good lines replace the old table.
void reload_offers(server_state &s) {
    offer_table fresh;
    std::string errors;
    int ok = load_offers(s.offers_path.c_str(), &fresh, &errors);
    if (!errors.empty()) fputs(errors.c_str(), stderr);
    if (!ok) {
        printf("reload failed, keeping %zu offers\n", s.offers.products.size());
        return;
    }
    s.offers = std::move(fresh);
    printf("reloaded %zu offers from %s\n", s.offers.products.size(), s.offers_path.c_str());
}

// Descriptors are collected first because drop_client erases from the map being walked.
void close_idle(server_state &s) {
    int64_t now = now_ms();
    std::vector<int> idle;
    for (auto &entry : s.clients)
        if (now - entry.second->last_active > s.idle_limit_ms) idle.push_back(entry.first);
    for (int fd : idle) drop_client(s, fd, "idle");
}

// "ADDR:PORT" with a dotted IPv4 address and a port 0..65535.
bool parse_listen(const char *text, sockaddr_in *out) {
    const char *colon = strrchr(text, ':');
    if (!colon || colon == text) return false;
    std::string host(text, (size_t)(colon - text));
    char *end = nullptr;
    long port = strtol(colon + 1, &end, 10);
    if (!colon[1] || *end || port < 0 || port > 65535) return false;
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons((uint16_t)port);
    // inet_pton with AF_INET takes only dotted IPv4, so host names are refused.
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

// More descriptors for many clients: the soft limit up to the hard one.
void raise_file_limit() {
    rlimit limit;
    // Failures are ignored; the server runs with the current limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run(server_state &s, const sockaddr_in &listen_at) {
    s.listen_fd = zq_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s.listen_fd == INVALID_SOCKET) {
        perror("fetchwick-server: socket");
        return 1;
    }
    int on = 1;
    // Lets a restarted server bind the port while earlier connections linger.
    setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s.listen_fd, (const sockaddr *)&listen_at, sizeof listen_at) != 0 || listen(s.listen_fd, SOMAXCONN) != 0) {
        perror("fetchwick-server: cannot listen");
        return 1;
    }
    sockaddr_in bound = {};
    socklen_t bound_len = sizeof bound;
    // Reports the port actually bound, which matters when port 0 was asked for.
    getsockname(s.listen_fd, (sockaddr *)&bound, &bound_len);
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &bound.sin_addr, host, sizeof host);
    printf("listening on %s:%u\n", host, (unsigned)ntohs(bound.sin_port));
    // stdout is fully buffered, so the line is flushed now for whoever waits on it.
    fflush(stdout);

    s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = s.listen_fd;
    epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.listen_fd, &ev);
    ev.data.fd = s.signal_fd;
    // The same event record is reused; only the descriptor changes.
    epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.signal_fd, &ev);
    // Held in reserve so accept_clients can free one descriptor when the process runs out.
    s.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    int64_t next_sweep = now_ms() + 1000;
    std::vector<epoll_event> events(256);
    bool stop = false;
    while (!stop) {
        // epoll_wait returns by the next sweep; a sweep already due makes it poll without waiting.
        int64_t wait = next_sweep - now_ms();
        int n = epoll_wait(s.epoll_fd, events.data(), (int)events.size(), wait < 0 ? 0 : (int)wait);
        // On EINTR n is negative, so the loop below is skipped and the round goes on.
        if (n < 0 && errno != EINTR) {
            perror("fetchwick-server: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd == s.listen_fd) {
                accept_clients(s);
            } else if (fd == s.signal_fd) {
                signalfd_siginfo info;
                // Drains every pending signal; SIGHUP reloads, SIGINT or SIGTERM ends the loop
                // after this round.
                while (read(s.signal_fd, &info, sizeof info) == (ssize_t)sizeof info) {
                    if (info.ssi_signo == SIGHUP)
                        reload_offers(s);
                    else
                        stop = true;
                }
            } else {
                auto it = s.clients.find(fd);
                // A client dropped earlier in this round leaves its event behind.
                if (it == s.clients.end()) continue;  // closed earlier in this round
                client_conn &c = *it->second;
                uint32_t what = events[i].events;
                if (what & EPOLLOUT) {
                    // Output is handled first; false means the client is gone.
                    if (!flush(s, c)) continue;
                }
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    // Input is no longer watched then, but epoll reports hang-up and error anyway,
                    // and such an event closes the client.
                    if (c.read_closed) {  // nothing more to read; an error ends it
                        if (what & (EPOLLHUP | EPOLLERR)) drop_client(s, fd, nullptr);
                        continue;
                    }
                    on_readable(s, c);
                }
            }
        }
        if (now_ms() >= next_sweep) {
            close_idle(s);
            // Sweeps every second, or for limits under a second at half the limit plus 1 ms: a 400
            // ms limit sweeps every 201 ms.
            next_sweep = now_ms() + (s.idle_limit_ms < 1000 ? s.idle_limit_ms / 2 + 1 : 1000);
        }
        // Log lines go out once per round because stdout is fully buffered.
        fflush(stdout);
    }
    // Collected first since drop_client erases from the map; replies still queued are not sent.
    std::vector<int> open_fds;
    for (auto &entry : s.clients) open_fds.push_back(entry.first);
    for (int fd : open_fds) drop_client(s, fd, nullptr);
    closesocket(s.listen_fd);
    close(s.epoll_fd);
    close(s.signal_fd);
    if (s.spare_fd >= 0) close(s.spare_fd);
    printf("stopped\n");
    return 0;
}

}  // namespace

// Every option but --help takes a value, so an option with nothing after it is refused with code
// 2.
int main(int argc, char **argv) {
    const char *listen_text = nullptr;
    const char *offers_path = nullptr;
    double idle_seconds = 30;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Checked before the value test, so --help works even as the last argument.
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "fetchwick-server: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        const char *value = argv[++i];
        if (arg == "--listen") {
            listen_text = value;
        } else if (arg == "--offers") {
            offers_path = value;
        } else if (arg == "--idle-timeout") {
            char *end = nullptr;
            idle_seconds = strtod(value, &end);
            // !(x > 0) also rejects NaN; 0 < seconds <= 86400 is accepted.
            if (*end || !(idle_seconds > 0) || idle_seconds > 86400) {
                fprintf(stderr, "fetchwick-server: --idle-timeout wants seconds above 0, got \"%s\"\n", value);
                return 2;
            }
        } else {
            fprintf(stderr, "fetchwick-server: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (!listen_text || !offers_path) {
        fprintf(stderr, "fetchwick-server: --listen and --offers are required\n%s", kUsage);
        return 2;
    }
    sockaddr_in listen_at;
    if (!parse_listen(listen_text, &listen_at)) {
        fprintf(stderr, "fetchwick-server: --listen wants ADDR:PORT with an IPv4 address, got \"%s\"\n", listen_text);
        return 2;
    }

    // Large: the frame buffers live in it.
    std::unique_ptr<server_state> s = std::make_unique<server_state>();
    s->offers_path = offers_path;
    // Seconds to milliseconds: 2.5 becomes 2500.
    s->idle_limit_ms = (int64_t)(idle_seconds * 1000);
    std::string errors;
    int loaded = load_offers(offers_path, &s->offers, &errors);
    if (!errors.empty()) fputs(errors.c_str(), stderr);
    // Bad lines only warn; an unreadable file stops the server with code 1.
    if (!loaded) return 1;

    // 64 KB buffer; run flushes it after every round.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // flushed after every loop round
    // Writing to a connection the peer has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGHUP);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    // Blocked so these signals are not acted on by default but wait to be read from the signalfd
    // made next.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    s->signal_fd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    raise_file_limit();

    int rc = run(*s, listen_at);
    fflush(stdout);
    return rc;
}
