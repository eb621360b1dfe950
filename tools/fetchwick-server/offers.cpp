// The offers file and the reply to a request.
//
// Offers file: text, one product a line, fields separated by tabs:
//
//   NAME <TAB> LATEST-VERSION <TAB> LINK [<TAB> LINK ...]
//
// NAME is the product name clients send (1 to 79 bytes); LATEST-VERSION a decimal number
// such as 1.25; then one to four links, each "host/path" of 1 to 255 bytes, as the
// client shows and downloads them. A line ending in CR LF is read without the CR. Empty
// lines and lines starting with '#' are skipped. A product named twice keeps its first
// line; the second is reported as bad.
#include "offers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "update_query.h"

static std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return fields;
}

static std::string trim_blanks(const std::string &text) {
    size_t a = text.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(' ');
    return text.substr(a, b - a + 1);
}

// Empty when the line is good, else why it is not.
static std::string parse_line(const std::string &line, product_offer *out) {
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < 3) return "expected NAME, VERSION and 1 to 4 links separated by tabs";
    if (fields.size() > 2 + UPDATE_LINK_COUNT) return "more than 4 links";
    const std::string &name = fields[0];
    if (name.empty()) return "empty product name";
    if (name.size() >= UPDATE_NAME_SIZE) return "product name longer than 79 bytes";
    if (name.find('\0') != std::string::npos) return "NUL byte in product name";
    std::string version = trim_blanks(fields[1]);
    char *end = nullptr;
    float latest = version.empty() ? 0 : strtof(version.c_str(), &end);
    if (version.empty() || *end != 0 || !std::isfinite(latest)) return "version is not a number: \"" + version + "\"";
    out->name = name;
    out->latest = latest;
    out->links.clear();
    for (size_t i = 2; i < fields.size(); i++) {
        const std::string &link = fields[i];
        if (link.empty()) return "empty link " + std::to_string(i - 1);
        if (link.size() >= UPDATE_LINK_SIZE) return "link " + std::to_string(i - 1) + " longer than 255 bytes";
        for (unsigned char ch : link)
            if (ch < 0x20 || ch == 0x7F) return "control byte in link " + std::to_string(i - 1);
        out->links.push_back(link);
    }
    return "";
}

void parse_offers(const std::string &text, const char *path, offer_table *table, std::string *errors) {
    table->products.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        product_offer offer;
        std::string problem = parse_line(line, &offer);
        if (problem.empty() && table->products.count(offer.name)) problem = "product \"" + printable_name(offer.name) + "\" already listed";
        if (!problem.empty()) {
            if (errors) *errors += std::string(path) + ":" + std::to_string(number) + ": " + problem + " (line skipped)\n";
            continue;
        }
        std::string key = offer.name;
        table->products.emplace(key, std::move(offer));
    }
}

int load_offers(const char *path, offer_table *table, std::string *errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errors) *errors += std::string(path) + ": cannot read the offers file\n";
        return 0;
    }
    std::stringstream text;
    text << in.rdbuf();
    parse_offers(text.str(), path, table, errors);
    return 1;
}

int parse_update_request(const uint8_t *payload, int32_t length, update_request_view *out) {
    if (!payload || length < (int32_t)sizeof(UPDATE_REQUEST)) return 0;
    UPDATE_REQUEST request;
    memcpy(&request, payload, sizeof request);
    if (request.type != UPDATE_REQUEST_TYPE) return 0;
    out->name.assign(request.name, strnlen(request.name, sizeof request.name));
    out->ver = request.ver;
    return 1;
}

std::vector<uint8_t> build_update_reply(const offer_table &table, const update_request_view &request) {
    auto found = table.products.find(request.name);
    // NaN compares false, so a version that is not a number is never offered an update.
    if (found == table.products.end() || !(request.ver < found->second.latest)) {
        std::vector<uint8_t> reply(UPDATE_REPLY_HEAD_SIZE);
        int32_t head[2] = {UPDATE_REPLY_NO_OFFER, UPDATE_REPLY_HEAD_SIZE};
        memcpy(reply.data(), head, sizeof head);
        return reply;
    }
    UPDATE_REPLY reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UPDATE_REPLY_OFFER;
    reply.size = (int32_t)sizeof reply;
    const product_offer &offer = found->second;
    reply.offer.link_count = (int32_t)offer.links.size();
    for (size_t i = 0; i < offer.links.size() && i < UPDATE_LINK_COUNT; i++)
        snprintf(reply.offer.links[i], UPDATE_LINK_SIZE, "%s", offer.links[i].c_str());
    std::vector<uint8_t> bytes(sizeof reply);
    memcpy(bytes.data(), &reply, sizeof reply);
    return bytes;
}

std::string printable_name(const std::string &name) {
    std::string out;
    for (unsigned char ch : name) {
        if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
            out += (char)ch;
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", ch);
            out += escaped;
        }
    }
    return out;
}
