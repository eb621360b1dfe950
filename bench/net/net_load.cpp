// net_load: fetchwick-server under many concurrent clients on loopback.
//
// Starts fetchwick-server with one offer, opens N connections (default 1000), sends
// every client's request at once and waits for every reply, timing each from its send
// to its last reply byte. The same driver then runs against a reference responder in
// this process (one epoll thread that answers each request with a canned reply frame,
// no parsing, no logging), so each figure stands beside the loopback's own cost
// measured in the same run.
//
//   net_load [--server PATH] [--clients N] [--rounds R]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "update_query.h"
#include "zq_net_frame.h"
#include "zq_socket.h"

// Passed to posix_spawn so the server starts with this process's environment.
extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

// The request is zeroed first so unused name bytes and padding are the same in every frame. It is
// built with the flag at 1 and trimmed to zq_frame_size, so one send writes exactly one frame.
std::vector<uint8_t> request_frame() {
    UPDATE_REQUEST request;
    memset(&request, 0, sizeof request);
    request.type = UPDATE_REQUEST_TYPE;
    request.size = (int32_t)sizeof request;
    snprintf(request.name, sizeof request.name, "Korva Player");
    request.ver = 1.0f;
    std::vector<uint8_t> frame(ZQNET_FRAME_BUFFER_SIZE);
    zq_frame_build(frame.data(), &request, (int32_t)sizeof request, 1);
    frame.resize((size_t)zq_frame_size(frame.data()));
    return frame;
}

// answered counts clients whose offer arrived, out of clients. wall_ms runs from the first send to
// the end of the wait loop.
struct round_result {
    int answered = 0;
    int clients = 0;
    double p50_ms = 0, p99_ms = 0, max_ms = 0, wall_ms = 0;
};

// The ring reassembles replies that arrive split across reads. done is set at the first offer so
// later frames cannot add a second latency.
struct load_client {
    int fd = -1;
    clock_type::time_point sent;
    ZQ_NET_RING ring;
    bool done = false;
};

// Opens `count` connections, sends each request, and waits (at most 20 s) for replies.
round_result drive(uint16_t port, int count) {
    round_result result;
    result.clients = count;
    std::vector<uint8_t> frame = request_frame();
    std::vector<load_client> clients((size_t)count);
    int ep = epoll_create1(0);
    // connect runs while the socket is still blocking, so each connection is complete before the
    // next. Only afterwards does O_NONBLOCK keep the receive loop's recv from stalling.
    // ev.data.u32 carries the client index back from epoll.
    for (int i = 0; i < count; i++) {
        load_client &c = clients[(size_t)i];
        c.fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Any failed connect ends the whole program, for example when the descriptor limit is
        // reached.
        if (connect(c.fd, (sockaddr *)&to, sizeof to) != 0) {
            perror("net_load: connect");
            exit(1);
        }
        int on = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fcntl(c.fd, F_SETFL, O_NONBLOCK);
        c.ring.setup(4096);
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u32 = (uint32_t)i;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    }
    // The 20 s deadline and wall_ms are both measured from this point, before the first send.
    auto begun = clock_type::now();
    for (auto &c : clients) {
        // Each client's clock starts just before its own send, so its latency excludes the time
        // spent sending to earlier clients.
        c.sent = clock_type::now();
        // A send that writes fewer bytes than the frame is only reported, not retried.
        if (send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size()) perror("net_load: send");
    }
    std::vector<double> latencies;
    std::vector<uint8_t> out(ZQNET_EXTRACT_BUFFER_SIZE), unpacked(ZQNET_MAX_PACKET_SIZE);
    std::vector<epoll_event> events(512);
    auto deadline = begun + std::chrono::seconds(20);
    // The loop ends once every client has a latency or the deadline passes. The 100 ms epoll
    // timeout lets the deadline be checked even when nothing arrives.
    while ((int)latencies.size() < count && clock_type::now() < deadline) {
        int n = epoll_wait(ep, events.data(), (int)events.size(), 100);
        for (int k = 0; k < n; k++) {
            load_client &c = clients[events[k].data.u32];
            uint8_t buffer[4096];
            // One recv of up to 4096 bytes per event; EPOLLIN is level-triggered, so bytes left
            // behind are reported again.
            ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
            // A closed or failed connection leaves epoll, but its descriptor stays open until the
            // cleanup after the loop.
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            c.ring.append(buffer, (int32_t)got);
            int r;
            // Cuts out every complete frame in the ring, stopping when extract_frame returns 0 or
            // the client is done.
            while (!c.done && (r = c.ring.extract_frame(out.data())) != 0) {
                if (r != 1) continue;
                // The code takes the payload from byte 8 of the extracted frame, with its length
                // from zq_frame_payload_length.
                const uint8_t *payload = out.data() + 8;
                uint32_t length = (uint32_t)zq_frame_payload_length(out.data());
                if (zq_frame_is_packed(out.data())) {
                    // Before the call, length holds the capacity of the unpacked buffer.
                    length = ZQNET_MAX_PACKET_SIZE;
                    zq_lzo_decompress(unpacked.data(), &length, out.data() + 8, (uint32_t)zq_frame_payload_length(out.data()));
                    payload = unpacked.data();
                }
                int32_t type = 0;
                // The first four bytes are read as the reply type. A shorter payload leaves type 0
                // and is not counted.
                if (length >= 4) memcpy(&type, payload, 4);
                // Only an offer completes a client; replies of any other type are passed over.
                if (type == UPDATE_REPLY_OFFER) {
                    c.done = true;
                    latencies.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - c.sent).count());
                }
            }
        }
    }
    // If some clients never answer, this wall time includes the wait up to the deadline.
    result.wall_ms = std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
    for (auto &c : clients) {
        c.ring.teardown();
        close(c.fd);
    }
    close(ep);
    result.answered = (int)latencies.size();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // Nearest-rank pick: index q times size, capped at the last element. With 1000 latencies,
        // p50 is index 500 and p99 is index 990; with 1 latency both are index 0.
        auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, (size_t)(q * (double)latencies.size()))]; };
        result.p50_ms = at(0.50);
        result.p99_ms = at(0.99);
        result.max_ms = latencies.back();
    }
    return result;
}

// The reference: answers every request-sized read with a prebuilt reply frame.
struct reference_responder {
    // The reply is built once and sent as is. request_size tells the loop how many received bytes
    // make one request.
    int listen_fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<uint8_t> reply;
    size_t request_size = 0;

    void start() {
        UPDATE_REPLY r;
        memset(&r, 0, sizeof r);
        r.type = UPDATE_REPLY_OFFER;
        r.size = (int32_t)sizeof r;
        r.offer.link_count = 2;
        // The reply carries two fixed links, built with the flag at 1 like the request.
        snprintf(r.offer.links[0], UPDATE_LINK_SIZE, "dl.example.com/k/update.exe");
        snprintf(r.offer.links[1], UPDATE_LINK_SIZE, "mirror.example.org/k.exe");
        reply.resize(ZQNET_FRAME_BUFFER_SIZE);
        zq_frame_build(reply.data(), &r, (int32_t)sizeof r, 1);
        reply.resize((size_t)zq_frame_size(reply.data()));
        request_size = request_frame().size();
        // The bound address leaves the port at 0, so the system picks a free one and getsockname
        // reads it back.
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, (sockaddr *)&at, sizeof at);
        listen(listen_fd, SOMAXCONN);
        socklen_t len = sizeof at;
        getsockname(listen_fd, (sockaddr *)&at, &len);
        port = ntohs(at.sin_port);
        // The thread starts last, after port is known and the listening socket is ready.
        thread = std::thread([this] { loop(); });
    }
    void loop() {
        int ep = epoll_create1(0);
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = listen_fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
        // Holds the received bytes not yet making a whole request, indexed by descriptor number.
        std::vector<size_t> pending(65536, 0);
        std::vector<epoll_event> events(512);
        while (!stop.load()) {
            int n = epoll_wait(ep, events.data(), (int)events.size(), 100);
            for (int k = 0; k < n; k++) {
                int fd = events[k].data.fd;
                if (fd == listen_fd) {
                    int c;
                    // The listening socket is non-blocking, so accepting repeats until it fails
                    // and every queued connection is taken in one event.
                    while ((c = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                        int on = 1;
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        epoll_event cev = {};
                        cev.events = EPOLLIN;
                        cev.data.fd = c;
                        epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                        // A descriptor number can be reused after a close, so the count for a new
                        // connection starts at 0.
                        if ((size_t)c < pending.size()) pending[(size_t)c] = 0;
                    }
                    continue;
                }
                uint8_t buffer[4096];
                ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    continue;
                }
                size_t &have = pending[(size_t)fd % pending.size()];
                have += (size_t)got;
                // Sends one reply per request_size bytes received, without parsing. For example,
                // two and a half requests' worth sends two replies and keeps the half for later.
                while (have >= request_size) {
                    have -= request_size;
                    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
        close(ep);
    }
    // The loop sees stop within one 100 ms wait, so join returns shortly after.
    void finish() {
        stop.store(true);
        thread.join();
        close(listen_fd);
    }
};

// Raises the soft descriptor limit to the hard one and only warns if that is still below want.
// main asks for two per client because the reference responder's accepted ends live in this
// process too.
void raise_file_limit(int want) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if ((int)limit.rlim_cur < want) fprintf(stderr, "net_load: only %d descriptors allowed\n", (int)limit.rlim_cur);
}

void print(const char *what, const round_result &r) {
    printf("%-22s answered %d/%d  p50 %.2f ms  p99 %.2f ms  max %.2f ms  all in %.1f ms\n", what, r.answered, r.clients,
           r.p50_ms, r.p99_ms, r.max_ms, r.wall_ms);
}

}  // namespace

int main(int argc, char **argv) {
    // By default, the server is looked for next to this program.
    std::string server = std::filesystem::path(argv[0]).parent_path() / "fetchwick-server";
    int clients = 1000, rounds = 3;
    // Options are read in pairs; an unknown option or a trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--server") server = argv[i + 1];
        else if (arg == "--clients") clients = atoi(argv[i + 1]);
        else if (arg == "--rounds") rounds = atoi(argv[i + 1]);
    }
    raise_file_limit(clients * 2 + 64);
    // Ignoring SIGPIPE means a peer closing early cannot end this program.
    signal(SIGPIPE, SIG_IGN);

    // A directory per process id holds the offers file and is removed at the end.
    auto dir = std::filesystem::temp_directory_path() / ("net_load_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string offers = (dir / "offers.txt").string();
    // The server's single offer: one tab-separated line with a name, a version and two links.
    std::ofstream(offers) << "Korva Player\t1.5\tdl.example.com/k/update.exe\tmirror.example.org/k.exe\n";

    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's standard output goes to the pipe, and the child does not keep the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Listening on port 0 lets the server pick the port, which it reports on its first line.
    std::vector<std::string> args = {server, "--listen", "127.0.0.1:0", "--offers", offers};
    std::vector<char *> argv_server;
    for (auto &a : args) argv_server.push_back(const_cast<char *>(a.c_str()));
    argv_server.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, server.c_str(), &actions, nullptr, argv_server.data(), environ) != 0) {
        fprintf(stderr, "net_load: cannot start %s\n", server.c_str());
        return 1;
    }
    // The parent closes its write end so that reads see end of file once the server exits;
    // otherwise the drain thread would never finish.
    close(out[1]);
    // The first line names the port; the rest (one line per request) is drained and
    // its reply lines counted.
    std::string first;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') first += ch;
    unsigned port = 0;
    if (sscanf(first.c_str(), "listening on 127.0.0.1:%u", &port) != 1) {
        fprintf(stderr, "net_load: server said \"%s\"\n", first.c_str());
        return 1;
    }
    std::atomic<long> logged{0};
    // Counting newlines keeps the pipe emptied, so the server never blocks writing its log while
    // under load.
    std::thread drain([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            for (ssize_t i = 0; i < n; i++) logged += buffer[i] == '\n';
    });

    reference_responder reference;
    reference.start();
    printf("%d concurrent clients on loopback, %d rounds\n", clients, rounds);
    // Each round drives the server, then the reference, so each pair of figures comes from the
    // same conditions.
    for (int r = 0; r < rounds; r++) {
        print("fetchwick-server", drive((uint16_t)port, clients));
        print("reference responder", drive(reference.port, clients));
    }
    reference.finish();
    // Order matters: the server's exit closes the pipe's last write end, its read returns 0, and
    // only then can drain be joined.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    drain.join();
    close(out[0]);
    // One line per request plus a stop line gives clients times rounds plus one expected.
    printf("server logged %ld lines (%d requests + its stop line expected)\n", logged.load(), clients * rounds);
    std::filesystem::remove_all(dir);
    return 0;
}
