// offers.h - what the update server offers, and its answer to one request.
//
// The offers file names, per product, the latest version and where to download it
// (format at the top of offers.cpp). A request whose version is below the product's
// latest gets an offer reply listing the links; every other request a no-offer reply.
#ifndef FETCHWICK_SERVER_OFFERS_H
#define FETCHWICK_SERVER_OFFERS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct product_offer {
    std::string name;
    float latest = 0;
    std::vector<std::string> links;  // 1..4 texts "host/path"
};

struct offer_table {
    std::map<std::string, product_offer> products;
};

// Reads an offers file. Each bad line is reported to `errors` (one line each, with the
// file name and line number) and skipped. 0 when the file cannot be read.
int load_offers(const char *path, offer_table *table, std::string *errors);

// Parses the text of an offers file (as load_offers does with the file's contents).
void parse_offers(const std::string &text, const char *path, offer_table *table, std::string *errors);

// A request payload as received (already unpacked).
struct update_request_view {
    std::string name;  // bytes up to the first NUL within the 80-byte field
    float ver = 0;
};

// 1 when the payload is a request record (type 1, at least 92 bytes).
int parse_update_request(const uint8_t *payload, int32_t length, update_request_view *out);

// The reply payload for a request: type 2 (1044 bytes) when the table has the product
// with a latest version above the requested one, else type 3 (8 bytes).
std::vector<uint8_t> build_update_reply(const offer_table &table, const update_request_view &request);

// Bytes of a name made safe for a log line: printable ASCII as is, others as \xNN.
std::string printable_name(const std::string &name);

#endif
