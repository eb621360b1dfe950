// The HTTP/1.0 GET client: request, header scan, body pieces.
#include "http_fetcher.h"

#include <cstring>

#include "zq_socket.h"

// ---- Header scan --------------------------------------------------------------------

void http_header_scan_start(HTTP_HEADER_SCAN *scan, int (*open_output)(void *), void *context, FILE *echo) {
    memset(scan, 0, sizeof *scan);
    scan->accepting = 1;
    scan->open_output = open_output;
    scan->context = context;
    scan->echo = echo;
}

// Whether the first length bytes of line hold needle anywhere (a NUL byte in a header
// line is just another byte).
static int line_contains(const char *line, int32_t length, const char *needle) {
    int32_t n = (int32_t)strlen(needle);
    for (int32_t i = 0; i + n <= length; i++)
        if (memcmp(line + i, needle, (size_t)n) == 0) return 1;
    return 0;
}

// The number from the 17th character on, digits up to the first other character. A
// number beyond 2^31 - 1 is marked rather than wrapped, so it can never be matched.
static void read_content_length(HTTP_HEADER_SCAN *scan) {
    int64_t value = 0;
    int32_t overflow = 0;
    for (int32_t i = 16; i < scan->line_length && scan->line[i] >= '0' && scan->line[i] <= '9'; i++) {
        value = value * 10 + (scan->line[i] - '0');
        if (value > INT32_MAX) {
            overflow = 1;
            value = INT32_MAX;
        }
    }
    scan->content_length = (int32_t)value;
    scan->length_overflow = overflow;
}

int http_header_scan_byte(HTTP_HEADER_SCAN *scan, uint8_t byte) {
    if (scan->ended) return 0;
    if (byte == '\r') return 1;
    if (byte != '\n') {
        // Characters beyond the buffer are dropped: the line is cut, never overrun.
        if (scan->line_length < HTTP_LINE_SIZE - 2) scan->line[scan->line_length++] = (char)byte;
        return 1;
    }
    int32_t length = scan->line_length;
    scan->line[length] = '\n';
    scan->line[length + 1] = 0;
    if (scan->echo) fwrite(scan->line, 1, (size_t)length + 1, scan->echo);
    if (line_contains(scan->line, length, "Bad")) {
        scan->accepting = 0;
    } else if (scan->accepting) {
        if (line_contains(scan->line, length, "200") && !scan->result && scan->open_output &&
            scan->open_output(scan->context))
            scan->result = 1;
        if (line_contains(scan->line, length, "Content-Length: ")) read_content_length(scan);
    }
    scan->line_length = 0;
    if (length == 0) {
        scan->ended = 1;
        return 0;
    }
    return 1;
}

// ---- Fetcher ------------------------------------------------------------------------

namespace {
struct output_target {
    HTTP_FETCHER *fetcher;
    const char *local_file;
};
}  // namespace

static int open_output_file(void *context) {
    output_target *target = (output_target *)context;
    HTTP_FETCHER *f = target->fetcher;
    if (f->output_open) return 0;
    if (!f->output.New(target->local_file)) return 0;
    // Pieces arrive 1024 bytes at a time; a larger stream buffer turns them into few
    // writes to the file.
    setvbuf((FILE *)f->output.handle, nullptr, _IOFBF, 1 << 16);
    f->output_open = 1;
    return 1;
}

static void send_piece(SOCKET s, const char *text) { zq_send(s, text, strlen(text), 0); }

static ssize_t receive_some(SOCKET s, void *buffer, size_t size) {
    ssize_t n;
    do {
        n = recv(s, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

static void close_socket(HTTP_FETCHER *f) {
    if (f->sock != -1) closesocket((SOCKET)f->sock);
    f->sock = -1;
}

int HTTP_FETCHER::request(const char *host, const char *path, const char *local_file) {
    if (!host || !path || !local_file) return 0;
    if (strlen(host) > HTTP_MAX_HOST) {
        printf("http: host name longer than %d bytes refused\n", HTTP_MAX_HOST);
        return 0;
    }
    // Winsock's WSACleanup would end an earlier attempt's connection; here it is closed.
    close_socket(this);

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 0;
    startups++;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return 0;
    sock = s;
    struct hostent *he = gethostbyname(host);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list || !he->h_addr_list[0]) return 0;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof addr.sin_addr);
    if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0) return 0;

    send_piece(s, "GET ");
    send_piece(s, path);
    send_piece(s, " HTTP/1.0\r\n");
    send_piece(s, "Accept: */*\r\n");
    send_piece(s, "User-Agent: Mozilla/4.0\r\n");
    send_piece(s, "Host: ");
    send_piece(s, host);
    send_piece(s, "\r\n");
    send_piece(s, "\r\n");
    send_piece(s, "\r\n");
    send_piece(s, "\r\n");

    content_length_ = 0;
    received_ = 0;
    length_overflow = 0;
    write_failed = 0;
    received_overflow = 0;
    output_target target = {this, local_file};
    HTTP_HEADER_SCAN scan;
    http_header_scan_start(&scan, open_output_file, &target, stdout);
    for (;;) {
        uint8_t byte;
        if (receive_some(s, &byte, 1) != 1) break;
        if (!http_header_scan_byte(&scan, byte)) break;
    }
    content_length_ = scan.content_length;
    length_overflow = scan.length_overflow;
    return scan.result;
}

int HTTP_FETCHER::receive() {
    if (!output_open || write_failed || sock == -1) return 0;
    char piece[HTTP_PIECE_SIZE];
    FILE *stream = (FILE *)output.handle;
    ssize_t n = receive_some((SOCKET)sock, piece, sizeof piece);
    if (n <= 0) {
        // The body has ended: whatever the stream still buffers must reach the file
        // before the download may count as complete.
        if (fflush(stream) != 0 || ferror(stream)) {
            printf("http: the output file did not take the last bytes\n");
            write_failed = 1;
        }
        return 0;
    }
    int32_t written = output.Write(piece, (int32_t)n);
    // Write repeats the stream's block write, and a stream whose flush failed takes the
    // next block into a fresh buffer as if nothing had been lost: the stream's error
    // flag tells whether earlier buffered bytes were lost.
    if (written == (int32_t)n && ferror(stream)) written = 0;
    if (written > 0) {
        if (received_ > INT32_MAX - written) {
            received_overflow = 1;
            received_ = INT32_MAX;
        } else {
            received_ += written;
        }
    }
    if (written != (int32_t)n) {
        // The file lacks bytes that came: this download can no longer be complete.
        printf("http: %d of %d bytes written\n", written < 0 ? 0 : written, (int)n);
        write_failed = 1;
        return 0;
    }
    return 1;
}

int HTTP_FETCHER::is_complete() const {
    return !length_overflow && !write_failed && !received_overflow && received_ == content_length_;
}

void HTTP_FETCHER::release() {
    if (output_open) {
        output.Close();
        output_open = 0;
    }
    close_socket(this);
    for (; startups > 0; startups--) WSACleanup();
}
