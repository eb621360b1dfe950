// http_test_server.h - a scripted HTTP server on a loopback address and port 80.
//
// Each accepted connection is answered by the next scripted response (the last one
// repeats). A response is raw: its header lines are sent exactly as given, each
// followed by CR LF, then the empty line and the body, which can be cut short or sent
// in slow pieces. The server records every request it read, byte for byte. Tests give
// each server its own address (127.0.0.x) so they can run in parallel.
#ifndef TESTS_HTTP_TEST_SERVER_H
#define TESTS_HTTP_TEST_SERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpTestResponse {
    std::vector<std::string> header_lines;  // sent as given, each followed by "\r\n"
    bool end_header = true;                 // send the empty line after the header lines
    std::string body;
    size_t body_limit = std::string::npos;  // close after this many body bytes
    size_t piece_size = 0;                  // 0: the body in one send
    int piece_delay_ms = 0;                 // pause before each piece
    bool close_at_once = false;             // accept, then close without reading or answering

    // "HTTP/1.0 200 OK" and "Content-Length: N" (N the body's size) with the body.
    static HttpTestResponse ok(const std::string &body);
    // As ok, but announcing length instead of the body's size.
    static HttpTestResponse wrong_length(const std::string &body, const std::string &length);
    // As ok, with the contents of a file on disk (empty body when it cannot be read).
    static HttpTestResponse file(const std::string &path);
    // A status line alone, e.g. "HTTP/1.0 404 Not Found".
    static HttpTestResponse status(const std::string &status_line);
};

class HttpTestServer {
public:
    HttpTestServer() = default;
    ~HttpTestServer() { stop(); }
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    // Listens on address:port. false when the socket cannot be bound.
    bool start(const std::string &address, uint16_t port = 80);
    // Stops listening and waits for every connection to finish.
    void stop();

    void push(const HttpTestResponse &response);  // answers the next connection
    std::vector<std::string> requests();          // raw request bytes per connection
    int connections() const { return connection_count_.load(); }

private:
    void accept_loop();
    void serve(int fd, HttpTestResponse response);

    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connection_count_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<HttpTestResponse> script_;
    size_t next_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
};

#endif
