// Shared pieces of the update client's tests: a temporary working folder, a scripted
// update server, scripted clicks.
#ifndef TESTS_FETCHWICK_APP_FIXTURE_H
#define TESTS_FETCHWICK_APP_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "update_query.h"
#include "zq_fake.h"
#include "zq_net_frame.h"

namespace fs = std::filesystem;


// A fresh working folder, holding a copy of the built default skin when asked.
struct WorkDir {
    fs::path old, dir;
    explicit WorkDir(bool with_skin = false) {
        old = fs::current_path();
        // mkdtemp rewrites the six X's in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/fetchwick_app_XXXXXX";
        dir = mkdtemp(tmpl);
        // The skin is copied before the directory changes, because "updpics" is resolved relative
        // to the folder the test started in.
        if (with_skin) fs::copy(old / "updpics", dir / "updpics", fs::copy_options::recursive);
        // Every relative path that the test or the code under test writes now lands in dir. This
        // is why the destructor must restore old before removing it.
        fs::current_path(dir);
        // Each WorkDir resets the fake backend, so a test starts without polls, boxes or windows
        // left over from an earlier one.
        zq_fake_reset();
        zq_fake_reset_windows();
    }
    ~WorkDir() {
        // The old directory comes back first, so the process is never left inside the folder that
        // remove_all deletes.
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

// An update server for one connection on addr: reads one request frame and answers
// with reply (raw frame), or closes without answering when reply is empty.
struct ScriptedUpdateServer {
    // The descriptor stays -1 until start runs. The destructor closes it only when it is 0 or
    // above, so a test that closes it itself sets it back to -1.
    int fd = -1;
    uint16_t port = 0;
    std::thread thread;
    // The server thread increments this and the test thread reads it, which is why it is atomic.
    std::atomic<int> connections{0};
    // The server thread writes this. A test should read it only after joining the thread.
    std::vector<uint8_t> request;

    void start(const char *addr, std::vector<uint8_t> reply) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one and getsockname reads it back. Parallel
        // runs therefore need no fixed port numbers.
        sa.sin_addr.s_addr = inet_addr(addr);
        ASSERT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
        // The socket listens before start returns, so a client may connect at once, even before
        // the thread reaches accept.
        listen(fd, 4);
        // reply is captured by value, so it outlives start's argument. this is captured too, so
        // the destructor has to join before the members go away.
        thread = std::thread([this, reply] {
            // The destructor's shutdown makes a blocked accept fail. The thread then returns
            // without counting a connection.
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            connections++;
            ZQ_NET_RING ring;
            ring.setup(ZQNET_RING_START_CAPACITY);
            std::vector<uint8_t> frame(ZQNET_EXTRACT_BUFFER_SIZE);
            uint8_t buf[4096];
            int got = 0;
            // The inner loop calls extract_frame again while it returns 2. The outer loop reads
            // until it returns 1, which is taken as a whole frame in frame, or until the client
            // closes or errors.
            while (got != 1) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                ring.append(buf, (int32_t)n);
                while ((got = ring.extract_frame(frame.data())) == 2) {
                }
            }
            // Only the bytes of the frame are kept: as many as the size in its own header says.
            if (got == 1) request.assign(frame.begin(), frame.begin() + zq_frame_size(frame.data()));
            ring.teardown();
            // An empty reply closes the connection unanswered, which lets tests script a server
            // that drops the client.
            if (!reply.empty()) {
                std::vector<uint8_t> out(ZQNET_FRAME_BUFFER_SIZE);
                zq_frame_build(out.data(), reply.data(), (int32_t)reply.size(), 0);
                // With MSG_NOSIGNAL, a client that has already gone makes send fail instead of
                // raising SIGPIPE in the test process.
                send(c, out.data(), (size_t)zq_frame_size(out.data()), MSG_NOSIGNAL);
                char drain[64];
                // The thread reads until the client closes before closing its own end, so the
                // reply is not cut short by a close with unread data.
                while (recv(c, drain, sizeof drain, 0) > 0) {
                }
            }
            close(c);
        });
    }
    ~ScriptedUpdateServer() {
        // shutdown wakes an accept that is still waiting, so join cannot hang when no client ever
        // connected.
        if (fd >= 0) shutdown(fd, SHUT_RDWR), close(fd);
        if (thread.joinable()) thread.join();
    }
};

// This builds an 8-byte record: type 3 in the int at byte 0, and its whole length, 8, in the
// little-endian int at byte 4.
inline std::vector<uint8_t> no_offer_reply() {
    std::vector<uint8_t> r(8, 0);
    r[0] = 3;
    r[4] = 8;
    return r;
}

// This builds a record of type 2 with length 1044 (0x0414, low byte first) and the link count at
// byte 16. Up to four 256-byte link slots start at byte 20, and 20 + 4 * 256 = 1044.
inline std::vector<uint8_t> offer_reply(const std::vector<std::string> &links) {
    std::vector<uint8_t> r(1044, 0);
    r[0] = 2;
    r[4] = 0x14;  // 1044
    r[5] = 0x04;
    r[16] = (uint8_t)links.size();
    for (size_t i = 0; i < links.size() && i < 4; i++)
        memcpy(&r[20 + 256 * i], links[i].c_str(), links[i].size() + 1);
    return r;
}

// A click at (x, y): one held poll, then the two up readings that end a hold.
inline void script_click(int32_t x, int32_t y) {
    zq_fake_push_poll({x, y, true, false, true, false});
    zq_fake_push_poll({x, y, false, false, false, false});
    zq_fake_push_poll({x, y, false, false, false, false});
}
inline void script_idle(int32_t x, int32_t y, int frames = 1) {
    // This queues the given number of polls with nothing pressed at (x, y), giving a window that
    // many quiet turns before the next scripted event.
    for (int i = 0; i < frames; i++) zq_fake_push_poll({x, y, false, false, false, false});
}

#endif
