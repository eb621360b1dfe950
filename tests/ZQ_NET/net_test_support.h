// net_test_support.h - loopback helpers for the network tests: a scripted one-connection
// server, blocking socket helpers and frame helpers.
#ifndef NET_TEST_SUPPORT_H
#define NET_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zq_net_frame.h"

namespace nettest {

inline uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// The bytes of one frame carrying `payload`.
inline std::vector<uint8_t> frame_of(const std::vector<uint8_t> &payload, int compress = 0) {
    std::vector<uint8_t> frame(ZQNET_FRAME_BUFFER_SIZE);
    zq_frame_build(frame.data(), payload.data(), (int32_t)payload.size(), compress);
    frame.resize((size_t)zq_frame_size(frame.data()));
    return frame;
}

inline std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bool send_all(int fd, const void *data, size_t n) {
    const uint8_t *p = (const uint8_t *)data;
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= (size_t)sent;
    }
    return true;
}
inline bool send_all(int fd, const std::vector<uint8_t> &bytes) { return send_all(fd, bytes.data(), bytes.size()); }

// Sends in pieces of `piece` bytes with a pause between them, so they arrive apart.
inline bool send_in_pieces(int fd, const std::vector<uint8_t> &bytes, size_t piece, int pause_ms = 5) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        if (!send_all(fd, bytes.data() + at, n)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return true;
}

// Reads whole frames from a blocking socket, keeping bytes that arrived beyond a frame
// for the next read.
class frame_reader {
public:
    explicit frame_reader(int fd) : fd_(fd), frame_(ZQNET_EXTRACT_BUFFER_SIZE) { ring_.setup(4096); }
    ~frame_reader() { ring_.teardown(); }
    // The next payload (unpacked when packed) within timeout_ms; false on close,
    // time-out or a packed payload that does not unpack.
    bool next(std::vector<uint8_t> *payload, int timeout_ms = 5000, bool *was_packed = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int r = ring_.extract_frame(frame_.data());
            if (r == 1) return unpack(payload, was_packed);
            if (r == 2) continue;
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            uint8_t buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            ring_.append(buffer, (int32_t)n);
        }
    }

private:
    bool unpack(std::vector<uint8_t> *payload, bool *was_packed) {
        int32_t len = zq_frame_payload_length(frame_.data());
        bool packed = zq_frame_is_packed(frame_.data()) != 0;
        if (was_packed) *was_packed = packed;
        if (!packed) {
            payload->assign(frame_.data() + 8, frame_.data() + 8 + len);
            return true;
        }
        std::vector<uint8_t> out(ZQNET_MAX_PACKET_SIZE);
        uint32_t produced = ZQNET_MAX_PACKET_SIZE;
        if (!zq_lzo_decompress(out.data(), &produced, frame_.data() + 8, (uint32_t)len)) return false;
        out.resize(produced);
        *payload = out;
        return true;
    }
    int fd_;
    ZQ_NET_RING ring_;
    std::vector<uint8_t> frame_;
};

// One frame from a socket whose further bytes do not matter.
inline bool read_frame(int fd, std::vector<uint8_t> *payload, int timeout_ms = 5000, bool *was_packed = nullptr) {
    frame_reader reader(fd);
    return reader.next(payload, timeout_ms, was_packed);
}

// 1 when the peer closed the connection (recv gives 0 or an error) within timeout_ms;
// bytes that arrive before are drained.
inline bool wait_closed(int fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        uint8_t buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

inline int connect_to(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(fd, (sockaddr *)&to, sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1 with an OS-chosen port; one connection is accepted
// and handed to the script on a thread of its own. join() waits for the script; the
// destructor joins too. Whatever the script records, read it after join().
class script_server {
public:
    explicit script_server(std::function<void(int fd)> script, int backlog = 4) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, (sockaddr *)&at, sizeof at);
        listen(listen_fd_, backlog);
        socklen_t len = sizeof at;
        getsockname(listen_fd_, (sockaddr *)&at, &len);
        port_ = ntohs(at.sin_port);
        if (script)
            thread_ = std::thread([this, script] {
                pollfd p = {listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) return;
                int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd < 0) return;
                script(fd);
                close(fd);
            });
    }
    ~script_server() {
        join();
        close(listen_fd_);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }
    int listen_fd() const { return listen_fd_; }

private:
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Sleeps in short steps until `flag` is set or timeout_ms passes.
inline void wait_flag(const std::atomic<int> &flag, int timeout_ms) {
    for (int i = 0; i < timeout_ms / 5 && !flag.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace nettest

#endif
