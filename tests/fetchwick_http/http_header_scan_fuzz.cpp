// Fuzz target: the response header scan over arbitrary bytes. The first byte chooses
// whether creating the output file succeeds, as a full disk would make it fail.
#include <cstdint>
#include <cstdlib>

#include "http_fetcher.h"

static int open_output(void *context) {
    int *opened = (int *)context;
    if (opened[1] == 0) return 0;
    opened[0]++;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    int opened[2] = {0, data[0] & 1};
    HTTP_HEADER_SCAN scan;
    http_header_scan_start(&scan, open_output, opened, nullptr);
    size_t i = 1;
    for (; i < size; i++)
        if (!http_header_scan_byte(&scan, data[i])) break;
    // The line never outgrows its buffer, the length is never negative, and the output
    // file is created at most once, only when the scan accepts.
    if (scan.line_length < 0 || scan.line_length > HTTP_LINE_SIZE - 2) abort();
    if (scan.content_length < 0) abort();
    if (opened[0] > 1 || opened[0] != scan.result) abort();
    if (i < size && !scan.ended) abort();
    return 0;
}
