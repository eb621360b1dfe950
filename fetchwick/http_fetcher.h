// http_fetcher.h - the update client's HTTP/1.0 GET client.
//
// HTTP_FETCHER downloads one file and writes the response body to a local file: one
// blocking connection to port 80, a fixed GET request, a header scanned line by line
// for "Bad", "200" and "Content-Length: ", and a body received in pieces of at most
// 1024 bytes straight into the file. It serves the web settings fetch and the download
// of the installer; each fetch has its own object on the main thread.
#ifndef FETCHWICK_HTTP_FETCHER_H
#define FETCHWICK_HTTP_FETCHER_H

#include <cstdint>
#include <cstdio>

#include "zq_file.h"

#define HTTP_LINE_SIZE 1024    // a header line, its LF and the terminator
#define HTTP_PIECE_SIZE 1024   // one receive of the body
#define HTTP_MAX_HOST 255      // longest host name accepted

// The header scan, fed one byte at a time. It keeps the current line and the verdict
// so far; the socket and the output file stay with its owner, which creates the output
// file through open_output when a line accepts the response.
struct HTTP_HEADER_SCAN {
    char line[HTTP_LINE_SIZE];
    int32_t line_length;      // characters held, at most HTTP_LINE_SIZE - 2
    int32_t accepting;        // 1 until a line containing "Bad"
    int32_t result;           // 1 once a "200" line accepted and the output file exists
    int32_t content_length;   // of the last "Content-Length: " line; 0 before one
    int32_t length_overflow;  // 1 when that number does not fit 31 bits
    int32_t ended;            // 1 after the empty line
    int (*open_output)(void *context);  // 1 when the local file was created
    void *context;
    FILE *echo;               // where each line is written unchanged; null: nowhere
};

void http_header_scan_start(HTTP_HEADER_SCAN *scan, int (*open_output)(void *), void *context, FILE *echo);
// One byte of the response header. Returns 1 while the header goes on, 0 once the
// empty line has ended it.
int http_header_scan_byte(HTTP_HEADER_SCAN *scan, uint8_t byte);

struct HTTP_FETCHER {
    ZQ_FILE output;               // open from an accepted response until release
    int32_t output_open = 0;
    intptr_t sock = -1;           // SOCKET of the latest request; -1: none
    int32_t content_length_ = 0;  // "Content-Length: " value, 0 until one is read
    int32_t received_ = 0;        // body bytes received and written so far
    int32_t length_overflow = 0;  // the announced length did not fit: never complete
    int32_t write_failed = 0;     // bytes came that the file did not take: never complete
    int32_t received_overflow = 0;  // more than 2^31 - 1 body bytes: never complete
    int32_t startups = 0;         // socket library starts not yet ended

    HTTP_FETCHER() = default;
    ~HTTP_FETCHER() { release(); }
    HTTP_FETCHER(const HTTP_FETCHER &) = delete;
    HTTP_FETCHER &operator=(const HTTP_FETCHER &) = delete;

    // Connects to host port 80, sends the GET request for path and reads the response
    // header; when a line accepts the response, creates local_file. Returns 1 when the
    // output file is open. May be called again after a failure. A host longer than 255
    // bytes is refused.
    int request(const char *host, const char *path, const char *local_file);
    // Receives once (blocking) and writes what came to the output file. 1 when bytes
    // were received and written; 0 when no output file is open, the connection ended,
    // or the file did not take them.
    int receive();
    int32_t content_length() const { return content_length_; }
    int32_t received() const { return received_; }
    // 1 when the body is exactly as long as announced and all of it is in the file.
    int is_complete() const;
    // Closes the output file and the connection and ends the socket library use.
    void release();
};

#endif
