// The scripted HTTP test server.
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// Marks where the request header ends; serve checks for it to switch from waiting for more header
// to waiting for a short quiet period.
const std::string kHeaderEnd = "\r\n\r\n";
// Lets serve stop reading as soon as a complete fetcher request has arrived, instead of waiting
// out the 200 ms quiet period.
const std::string kFetcherRequestEnd = "\r\n\r\n\r\n\r\n";

// The size check comes first, so a string shorter than the tail never reaches compare with a
// negative start.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits up to ms for fd to become readable. 1 readable, 0 timeout, -1 error.
int wait_readable(int fd, int ms) {
    // poll counts a descriptor whose revents is nonzero, so a hang-up or error also returns 1; the
    // following recv then returns 0 or less and the caller's loop ends.
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    return r < 0 ? -1 : r;
}

// Loops over partial sends. MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE
// in the test process. On an error or a zero-byte send it gives up without reporting, so the
// client sees a shortened answer.
void send_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

}  // namespace

// For example, ok("hello") sends "Content-Length: 5".
HttpTestResponse HttpTestResponse::ok(const std::string &body) {
    return wrong_length(body, std::to_string(body.size()));
}

HttpTestResponse HttpTestResponse::wrong_length(const std::string &body, const std::string &length) {
    HttpTestResponse r;
    r.header_lines = {"HTTP/1.0 200 OK", "Content-Length: " + length};
    r.body = body;
    return r;
}

// A file that cannot be opened gives ok(""), which announces Content-Length: 0.
HttpTestResponse HttpTestResponse::file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    if (in) s << in.rdbuf();
    return ok(s.str());
}

// There is no Content-Length and no body; end_header keeps its default, so the empty line still
// follows the status line.
HttpTestResponse HttpTestResponse::status(const std::string &status_line) {
    HttpTestResponse r;
    r.header_lines = {status_line};
    return r;
}

// SOCK_CLOEXEC keeps the socket out of child processes. SO_REUSEADDR lets the same address be
// bound again while connections from an earlier test are still closing. inet_pton accepts only
// dotted IPv4 text.
bool HttpTestServer::start(const std::string &address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    listen_fd_ = fd;
    // Reset before the acceptor thread starts, so a server started again after stop runs its loop.
    stopping_ = false;
    acceptor_ = std::thread(&HttpTestServer::accept_loop, this);
    return true;
}

// Does nothing when the server never started or has already stopped, so the destructor's call
// after an explicit stop is harmless. The acceptor is joined before the listening socket is
// closed, so it never polls a closed descriptor. Workers are moved out under the lock and joined
// outside it, because serve takes mutex_ to record its request.
void HttpTestServer::stop() {
    if (listen_fd_ < 0) return;
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    close(listen_fd_);
    listen_fd_ = -1;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto &t : workers) t.join();
}

void HttpTestServer::push(const HttpTestResponse &response) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(response);
}

std::vector<std::string> HttpTestServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The 20 ms poll timeout means stopping_ is checked at least every 20 ms. Connections answered
// with close_at_once are counted too.
void HttpTestServer::accept_loop() {
    while (!stopping_) {
        if (wait_readable(listen_fd_, 20) != 1) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connection_count_++;
        std::lock_guard<std::mutex> lock(mutex_);
        HttpTestResponse response = HttpTestResponse::status("HTTP/1.0 404 Not Found");
        if (!script_.empty()) {
            // Past the end of the script, the last response repeats. With two responses, the third
            // connection gets script_[1]. An empty script gets a bare 404.
            response = script_[next_ < script_.size() ? next_ : script_.size() - 1];
            next_++;
        }
        workers_.emplace_back(&HttpTestServer::serve, this, fd, response);
    }
}

// The empty entry keeps requests() at one entry per connection.
void HttpTestServer::serve(int fd, HttpTestResponse response) {
    if (response.close_at_once) {
        close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back("");
        return;
    }

    // The request: up to the empty line, then whatever follows at once (the fetcher
    // sends two more CR LF pairs). Reading all of it lets the close below be a clean
    // one: unread bytes would turn it into a reset that can discard the answer.
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        bool header_done = request.find(kHeaderEnd) != std::string::npos;
        if (ends_with(request, kFetcherRequestEnd)) break;
        // Before the header end arrives, reading waits in 50 ms slices and keeps going until the 5
        // s deadline. Once the header end has arrived, 200 ms with no data ends the request.
        int r = wait_readable(fd, header_done ? 200 : 50);
        if (r < 0 || (r == 0 && header_done)) break;
        if (r == 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }

    std::string header;
    for (const auto &line : response.header_lines) header += line + "\r\n";
    // With end_header false the empty line is left out, so the client sees a header that never
    // ends.
    if (response.end_header) header += "\r\n";
    send_all(fd, header.data(), header.size());

    // Example: a 10-byte body with body_limit 7 and piece_size 3 goes out as 3, 3 and 1 bytes. A
    // limit of 0 gives a piece of 1 only so the step is never zero; the loop does not run.
    size_t limit = std::min(response.body.size(), response.body_limit);
    size_t piece = response.piece_size ? response.piece_size : (limit ? limit : 1);
    for (size_t at = 0; at < limit && !stopping_; at += piece) {
        if (response.piece_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(response.piece_delay_ms));
        send_all(fd, response.body.data() + at, std::min(piece, limit - at));
    }

    // End of the answer; wait for the client to close (or the server to stop).
    shutdown(fd, SHUT_WR);
    // Reads and discards whatever the client still sends until it closes, the 10 s deadline passes
    // or the server stops.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        int r = wait_readable(fd, 20);
        if (r < 0) break;
        if (r == 0) continue;
        char buffer[4096];
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    close(fd);
}
