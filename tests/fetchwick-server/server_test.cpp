// fetchwick-server: its offers file and replies, then the real program on loopback
// against raw test clients and against the update client's own exchange.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "offers.h"
#include "update_query.h"
#include "update_state.h"
#include "zq_keyfile.h"

// Declared here so posix_spawn below can hand the server this process's own environment.
extern char **environ;

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Zeroes the whole request first, so unused name bytes and any padding go out as zeros, then fills
// it in. snprintf cuts a name longer than the field and always ends it with a terminator. The
// struct is copied into a byte vector so tests can corrupt or resize it freely.
std::vector<uint8_t> request_payload(const std::string &name, float ver) {
    UPDATE_REQUEST request;
    memset(&request, 0, sizeof request);
    request.type = UPDATE_REQUEST_TYPE;
    request.size = (int32_t)sizeof request;
    snprintf(request.name, sizeof request.name, "%s", name.c_str());
    request.ver = ver;
    std::vector<uint8_t> bytes(sizeof request);
    memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

// Reads the first four bytes as an int32 in host order; memcpy avoids an unaligned read. A payload
// shorter than four bytes gives -1, which never equals reply types 2 or 3.
int32_t reply_type(const std::vector<uint8_t> &payload) {
    if (payload.size() < 4) return -1;
    int32_t type;
    memcpy(&type, payload.data(), 4);
    return type;
}

}  // namespace

// ---- offers file and replies ---------------------------------------------------------

TEST(Offers, ReadsGoodLinesAndReportsBadOnesByNumber) {
    std::string text =
        "Korva Player\t1.5\tdl.example.com/k/update.exe\tmirror.example.org/k.exe\r\n"  // 1 ok, CR LF
        "# a comment\n"                                                                 // 2 skipped
        "\n"                                                                            // 3 skipped
        "NoLinks\t1.0\n"                                                                // 4 bad
        "BadVersion\tnew\ta/b\n"                                                        // 5 bad
        "Five\t2\ta/1\ta/2\ta/3\ta/4\ta/5\n"                                             // 6 bad
        "Four\t2\ta/1\ta/2\ta/3\ta/4\n"                                                  // 7 ok
        "Korva Player\t9\tother/x\n"                                                    // 8 bad, repeated
        + std::string(80, 'n') + "\t1\ta/b\n"                                           // 9 bad, name too long
        "EmptyLink\t1\ta/b\t\n"                                                         // 10 bad
        "Long\t1\t" + std::string(256, 'l') + "\n"                                      // 11 bad
        "Last\t0.5\thost-only";                                                         // 12 ok, no newline
    offer_table table;
    std::string errors;
    // The errors string collects one "file:line: " message per rejected line. Accepted lines go
    // into table.products, keyed by name.
    parse_offers(text, "offers.txt", &table, &errors);
    ASSERT_EQ(table.products.size(), 3u);
    const product_offer &korva = table.products.at("Korva Player");
    EXPECT_EQ(korva.latest, 1.5f);
    EXPECT_EQ(korva.links, (std::vector<std::string>{"dl.example.com/k/update.exe", "mirror.example.org/k.exe"}));
    EXPECT_EQ(table.products.at("Four").links.size(), 4u);
    EXPECT_EQ(table.products.at("Last").links, std::vector<std::string>{"host-only"});
    // Each bad line must be reported under its own number. Comment lines, blank lines and good
    // lines at 192 must never be.
    for (int line : {4, 5, 6, 8, 9, 10, 11})
        EXPECT_NE(errors.find("offers.txt:" + std::to_string(line) + ": "), std::string::npos) << line << "\n" << errors;
    for (int line : {1, 2, 3, 7, 12}) EXPECT_EQ(errors.find("offers.txt:" + std::to_string(line) + ": "), std::string::npos) << line;
}

// Reply type 2 is an offer and 3 means none. Take Korva at 1.25: that is below the latest 1.5, so
// the reply is 2. At 1.5 or 2.0 it is 3. "korva" gets 3 because names match case-sensitively. NaN
// gets 3 because every comparison with NaN is false.
TEST(Offers, OffersOnlyWhenTheVersionIsBelowTheLatest) {
    offer_table table;
    // A null errors pointer is accepted when line problems are of no interest.
    parse_offers("Korva\t1.5\ta.example/u.exe\tb.example/u.exe\n", "t", &table, nullptr);
    struct {
        const char *name;
        float ver;
        int32_t type;
    } cases[] = {
        {"Korva", 1.25f, 2}, {"Korva", 1.5f, 3}, {"Korva", 2.0f, 3}, {"korva", 1.0f, 3}, {"Other", 0.0f, 3}, {"Korva", NAN, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.ver));
        update_request_view request;
        std::vector<uint8_t> payload = request_payload(c.name, c.ver);
        ASSERT_EQ(parse_update_request(payload.data(), (int32_t)payload.size(), &request), 1);
        std::vector<uint8_t> reply = build_update_reply(table, request);
        EXPECT_EQ(reply_type(reply), c.type);
        // An offer reply is 1044 bytes and a no-offer reply is 8, so the size alone tells them
        // apart.
        EXPECT_EQ(reply.size(), c.type == 2 ? 1044u : 8u);
        if (c.type == 2) {
            UPDATE_REPLY r;
            memcpy(&r, reply.data(), sizeof r);
            EXPECT_EQ(r.size, 1044);
            EXPECT_EQ(r.offer.link_count, 2);
            EXPECT_STREQ(r.offer.links[1], "b.example/u.exe");
        }
    }
    update_request_view request;
    std::vector<uint8_t> payload = request_payload("Korva", 1);
    // A 91-byte length is refused as too short, while the same bytes with length 92 are accepted
    // at 228.
    EXPECT_EQ(parse_update_request(payload.data(), 91, &request), 0) << "short";
    // Overwrites the low byte of the type field with 2, a reply type, so the frame is not a
    // request.
    payload[0] = 2;
    EXPECT_EQ(parse_update_request(payload.data(), 92, &request), 0) << "not a request";
    payload = request_payload("", 1);
    // Fills the name field with no terminator. The parser must still accept it and stop at the
    // field's 80 bytes.
    memset(payload.data() + 8, 'x', 80);  // name without terminator
    ASSERT_EQ(parse_update_request(payload.data(), 92, &request), 1);
    EXPECT_EQ(request.name, std::string(80, 'x'));
    // The quote, the newline and the non-ASCII byte each become \x plus two uppercase hex digits.
    // Other characters pass through unchanged.
    EXPECT_EQ(printable_name("a\"b\n\xC4"), "a\\x22b\\x0A\\xC4");
}

// ---- the program ---------------------------------------------------------------------

namespace {

// Collects a pipe's text on a thread of its own.
struct pipe_reader {
    // Guards text. The reader thread appends under it and tests read under it.
    std::mutex mutex;
    // Notified after every chunk is appended, which wakes wait_for to check its predicate again.
    std::condition_variable changed;
    std::string text;
    std::thread thread;
    // The thread reads until read returns 0 or an error, then closes fd. EOF comes only after
    // every write end of the pipe is closed. The owner must join thread.
    void start(int fd) {
        thread = std::thread([this, fd] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(mutex);
                text.append(buffer, (size_t)n);
                changed.notify_all();
            }
            close(fd);
        });
    }
    // The predicate is checked before sleeping and after each notify, so text that already arrived
    // counts. Passing `from` skips earlier output, as the reload test does at 479. Returns false
    // on timeout.
    bool wait_for(const std::string &needle, int timeout_ms, size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, milliseconds(timeout_ms), [&] { return text.find(needle, from) != std::string::npos; });
    }
    // Returns a copy, so the caller never reads text while the thread appends to it.
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

// fetchwick-server in a temporary folder of its own, stopped with SIGTERM at the end.
class server_process {
public:
    // Binary path comes from ZQ_BIN, or "bin" if unset. Port 0 lets the system pick a free port,
    // which is parsed from the server's first stdout line. On any failure port_ stays 0, and each
    // test asserts on that.
    explicit server_process(const std::string &offers, std::vector<std::string> extra = {}) {
        const char *bin = getenv("ZQ_BIN");
        program_ = std::string(bin ? bin : "bin") + "/fetchwick-server";
        // The pid and a per-process counter give every server in this test binary a separate
        // folder.
        dir_ = fs::temp_directory_path() / ("fws_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        write_offers(offers);
        std::vector<std::string> args = {program_, "--listen", "127.0.0.1:0", "--offers", offers_path()};
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, stdout and stderr become the pipes' write ends. The read ends are closed
        // there so only the parent holds them.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // posix_spawn takes program_ as an exact path with no PATH search; on failure pid_ = -1
        // marks that there is nothing to kill or wait for.
        if (posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write ends, so the readers see EOF once the server exits. Otherwise
        // their threads would never finish and the joins would hang.
        close(out[1]);
        close(err[1]);
        stdout_.start(out[0]);
        stderr_.start(err[0]);
        // Waits up to 10 s for the first complete line.
        if (pid_ > 0 && stdout_.wait_for("\n", 10000)) {
            std::string first = stdout_.get();
            unsigned port = 0;
            // Only a line shaped exactly like this sets the port; anything else leaves it 0.
            if (sscanf(first.c_str(), "listening on 127.0.0.1:%u", &port) == 1) port_ = (uint16_t)port;
        }
    }
    // The order matters. SIGTERM and waitpid end the server, which closes its pipes. Only then do
    // the reader threads hit EOF and can be joined. The folder is removed last, and any error is
    // ignored.
    ~server_process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        stdout_.thread.join();
        stderr_.thread.join();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string offers_path() const { return (dir_ / "offers.txt").string(); }
    // Overwrites the offers file in binary mode, so line endings stay as given. The reload test
    // uses it while the server runs.
    void write_offers(const std::string &offers) { std::ofstream(offers_path(), std::ios::binary) << offers; }
    pipe_reader &out() { return stdout_; }
    pipe_reader &err() { return stderr_; }

private:
    // Shared by every server_process in the binary and bumped once per construction.
    static inline int counter_ = 0;
    std::string program_;
    fs::path dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    pipe_reader stdout_, stderr_;
};

// One product, latest 1.5, two links. Requests below 1.5 get type 2 and all others get 3.
const char *kOffers = "Korva Player\t1.5\tdl.example.com/k/update.exe\tmirror.example.org/k.exe\n";

// Sends `bytes` (in pieces when piece > 0) and reads `replies` reply frames.
std::vector<int32_t> exchange(uint16_t port, const std::vector<uint8_t> &bytes, size_t piece = 0, int replies = 1) {
    // Returns an empty vector when the connection fails. The loop stops at the first unreadable
    // frame, so fewer types than asked means missing replies.
    std::vector<int32_t> types;
    int fd = connect_to(port);
    if (fd < 0) return types;
    // With piece > 0 the bytes are sent in chunks of that size, which tests reassembly of split
    // frames.
    if (piece ? send_in_pieces(fd, bytes, piece) : send_all(fd, bytes)) {
        frame_reader reader(fd);
        for (int i = 0; i < replies; i++) {
            std::vector<uint8_t> payload;
            if (!reader.next(&payload)) break;
            types.push_back(reply_type(payload));
        }
    }
    close(fd);
    return types;
}

}  // namespace

// Runs the real update client against the server and checks the state the client ends in.
TEST(FetchwickServer, AnswersTheUpdateClient) {
    server_process server(kOffers);
    ASSERT_NE(server.port(), 0) << server.err().get();
    struct {
        const char *name;
        const char *ver;
        int32_t state;
    } cases[] = {
        {"Korva Player", "1.25", UPDATE_OFFERED},
        {"Korva Player", "1.5", UPDATE_PENDING},
        {"Someone Else", "0", UPDATE_PENDING},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.ver);
        ZQ_KEYFILE settings;
        settings.Set("name", c.name);
        settings.Set("ver", c.ver);
        // The global offer and state are reset before each case, so an earlier case's offer cannot
        // make a later one pass.
        memset(&g_update_offer, 0, sizeof g_update_offer);
        g_update_state.store(UPDATE_PENDING);
        // Returns 1 when the exchange finished; end_update_query runs after each query.
        ASSERT_EQ(query_update_server("127.0.0.1", server.port(), &settings), 1);
        end_update_query();
        EXPECT_EQ(g_update_state.load(), c.state);
        if (c.state == UPDATE_OFFERED) {
            ASSERT_EQ(offer_link_count(), 2);
            EXPECT_STREQ(offer_link(0), "dl.example.com/k/update.exe");
            EXPECT_STREQ(offer_link(1), "mirror.example.org/k.exe");
        }
    }
    // The server logs one line per request: the name quoted, the version and the reply type.
    EXPECT_TRUE(server.out().wait_for("name=\"Korva Player\" version=1.25 reply=2\n", 2000)) << server.out().get();
    EXPECT_TRUE(server.out().wait_for("name=\"Korva Player\" version=1.5 reply=3\n", 2000));
    EXPECT_TRUE(server.out().wait_for("name=\"Someone Else\" version=0 reply=3\n", 2000));
}

TEST(FetchwickServer, ReadsRequestsHoweverTheyArrive) {
    server_process server(kOffers);
    ASSERT_NE(server.port(), 0) << server.err().get();
    std::vector<uint8_t> old_version = request_payload("Korva Player", 1.0f);
    // The extra argument 1 yields a packed frame, which the next line confirms.
    std::vector<uint8_t> packed = frame_of(old_version, 1);
    ASSERT_TRUE(zq_frame_is_packed(packed.data()));
    std::vector<uint8_t> tampered = frame_of(request_payload("Korva Player", 1.4f));
    // Flipping one bit of the last byte makes the frame fail its check. The server must skip it
    // and still answer the next frame, version 2, with a single 3.
    tampered.back() ^= 1;
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t piece;
        std::vector<int32_t> replies;
    } cases[] = {
        {"raw", frame_of(old_version), 0, {2}},
        {"garbage first", concat(bytes_of("GET / HTTP/1.0\r\n\r\nZQN"), frame_of(old_version)), 0, {2}},
        {"7-byte pieces", frame_of(old_version), 7, {2}},
        {"packed", packed, 0, {2}},
        {"packed in 7-byte pieces", packed, 7, {2}},
        {"two in one send", concat(frame_of(old_version), frame_of(request_payload("Korva Player", 9))), 0, {2, 3}},
        {"a failed check is skipped", concat(tampered, frame_of(request_payload("Korva Player", 2))), 0, {3}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(server.port(), c.bytes, c.piece, (int)c.replies.size()), c.replies);
    }
}

// All 200 connections are opened before any request is sent, so the server must hold them all at
// once. Each must get an offer.
TEST(FetchwickServer, ServesManyClientsAtOnce) {
    server_process server(kOffers);
    ASSERT_NE(server.port(), 0) << server.err().get();
    const int kClients = 200;
    std::vector<int> fds;
    for (int i = 0; i < kClients; i++) {
        int fd = connect_to(server.port());
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    std::vector<uint8_t> frame = frame_of(request_payload("Korva Player", 1.0f), 1);
    for (int fd : fds) ASSERT_TRUE(send_all(fd, frame));
    int answered = 0;
    for (int fd : fds) {
        std::vector<uint8_t> payload;
        if (read_frame(fd, &payload) && reply_type(payload) == 2) answered++;
        close(fd);
    }
    EXPECT_EQ(answered, kClients);
}

// One client floods 4000 requests and never reads the replies. Another client must still be
// answered within one second.
TEST(FetchwickServer, AClientThatNeverReadsStallsNoOne) {
    server_process server(kOffers);
    ASSERT_NE(server.port(), 0) << server.err().get();
    // 4000 requests whose replies (about 4 MB) this client never reads.
    int hog = connect_to(server.port());
    std::vector<uint8_t> one = frame_of(request_payload("Korva Player", 1.0f));
    std::vector<uint8_t> many;
    for (int i = 0; i < 4000; i++) many.insert(many.end(), one.begin(), one.end());
    std::thread flood([&] { send_all(hog, many); });
    // Gives the flood time to fill the socket buffers before the timed exchange.
    std::this_thread::sleep_for(milliseconds(200));
    auto begun = steady_clock::now();
    EXPECT_EQ(exchange(server.port(), one), std::vector<int32_t>{2});
    EXPECT_LT(steady_clock::now() - begun, milliseconds(1000));
    // Shutting down the hog's socket makes a blocked send_all in the flood thread return, so the
    // join below can finish.
    shutdown(hog, SHUT_RDWR);
    flood.join();
    close(hog);
}

TEST(FetchwickServer, ClosesGarbageSendersAndIdleClients) {
    // A 0.3 s idle timeout keeps the idle check short.
    server_process server(kOffers, {"--idle-timeout", "0.3"});
    ASSERT_NE(server.port(), 0) << server.err().get();
    int garbage = connect_to(server.port());
    // 70 KB of junk passes the server's 64 KB limit for bytes without a frame.
    std::vector<uint8_t> junk(70 * 1024, 'g');
    send_all(garbage, junk);
    EXPECT_TRUE(wait_closed(garbage, 2000));
    close(garbage);
    EXPECT_TRUE(server.out().wait_for("closed: 64 KB without a frame", 2000)) << server.out().get();

    int idle = connect_to(server.port());
    auto begun = steady_clock::now();
    EXPECT_TRUE(wait_closed(idle, 3000));
    // At least 250 ms, which leaves slack under the 0.3 s timeout for timer granularity.
    EXPECT_GE(steady_clock::now() - begun, milliseconds(250));
    close(idle);
    EXPECT_TRUE(server.out().wait_for("closed: idle", 2000));

    // After closing both bad clients, the server must still answer normal requests.
    EXPECT_EQ(exchange(server.port(), frame_of(request_payload("Korva Player", 1.0f))), std::vector<int32_t>{2})
        << "still serving";
}

TEST(FetchwickServer, ReportsBadOffersLinesAndReloadsOnHangup) {
    server_process server(std::string(kOffers) + "Broken line without tabs\nOther\t2\to.example/u.exe\n");
    ASSERT_NE(server.port(), 0) << server.err().get();
    EXPECT_TRUE(server.err().wait_for("offers.txt:2: ", 2000)) << server.err().get();
    std::vector<uint8_t> ask = frame_of(request_payload("Korva Player", 1.25f));
    EXPECT_EQ(exchange(server.port(), ask), std::vector<int32_t>{2});
    EXPECT_EQ(exchange(server.port(), frame_of(request_payload("Other", 1))), std::vector<int32_t>{2});

    server.write_offers("Korva Player\t1.0\tdl.example.com/k/update.exe\n");
    // Marks how much output came before the hangup, so an earlier message cannot satisfy the wait
    // below.
    size_t seen = server.out().get().size();
    kill(server.pid(), SIGHUP);
    ASSERT_TRUE(server.out().wait_for("reloaded 1 offers", 2000, seen)) << server.out().get();
    // After the reload Korva's latest is 1.0, so 1.25 is no longer below it. Other was removed, so
    // both now get 3.
    EXPECT_EQ(exchange(server.port(), ask), std::vector<int32_t>{3});
    EXPECT_EQ(exchange(server.port(), frame_of(request_payload("Other", 1))), std::vector<int32_t>{3});
}

// Exit codes: 0 for --help; 2 for usage errors (no --offers, an unresolvable listen host, an
// unknown option); 1 when the offers file cannot be read.
TEST(FetchwickServer, CommandLine) {
    const char *bin = getenv("ZQ_BIN");
    std::string program = std::string(bin ? bin : "bin") + "/fetchwick-server";
    struct {
        std::string args;
        int code;
    } cases[] = {
        {"--help > /dev/null", 0},
        {"--listen 127.0.0.1:0 > /dev/null 2>&1", 2},
        {"--listen nowhere:80 --offers x > /dev/null 2>&1", 2},
        {"--listen 127.0.0.1:0 --offers /nonexistent/offers.txt > /dev/null 2>&1", 1},
        {"--bogus 1 > /dev/null 2>&1", 2},
    };
    for (auto &c : cases) {
        // system runs the line through the shell, which also applies the redirections. WEXITSTATUS
        // reads the shell's status, which is the server's own exit code.
        int status = system((program + " " + c.args).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args;
    }
}
