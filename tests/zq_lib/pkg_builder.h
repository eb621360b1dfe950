// pkg_builder.h - writes package bytes for the reader's tests: header, directory right
// behind it, then the members in order, each byte XOR the package mask.
#ifndef ZQ_PKG_BUILDER_H
#define ZQ_PKG_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zq_filepkg.h"

struct pkg_member {
    std::string name;  // up to 32 bytes; a 32-byte name is stored without terminator
    std::string data;
};

inline void pkg_put32(std::string &bytes, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + (size_t)i] = (char)((uint32_t)v >> (8 * i));
}

inline std::string build_package(const std::vector<pkg_member> &members) {
    std::string bytes(ZQPKG_HEADER_SIZE + members.size() * ZQPKG_ENTRY_SIZE, '\0');
    memcpy(&bytes[0], ZQPKG_MAGIC, 4);
    pkg_put32(bytes, 4, ZQPKG_HEADER_SIZE);
    pkg_put32(bytes, 8, (int32_t)members.size());
    for (size_t i = 0; i < members.size(); i++) {
        size_t entry = ZQPKG_HEADER_SIZE + i * ZQPKG_ENTRY_SIZE;
        memcpy(&bytes[entry], members[i].name.data(), members[i].name.size() < 32 ? members[i].name.size() : 32);
        pkg_put32(bytes, entry + 32, (int32_t)bytes.size());
        pkg_put32(bytes, entry + 36, (int32_t)members[i].data.size());
        for (char c : members[i].data) bytes += (char)((unsigned char)c ^ ZQPKG_MASK);
    }
    return bytes;
}

// Offset of entry i's field (0 name, 32 data offset, 36 data size).
inline size_t pkg_entry_field(size_t i, size_t field) {
    return ZQPKG_HEADER_SIZE + i * ZQPKG_ENTRY_SIZE + field;
}

#endif
