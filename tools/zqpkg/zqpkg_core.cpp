// zqpkg: packs a directory into a .zqpkg file, lists and unpacks one.
#include "zqpkg_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "zq_filepkg.h"

namespace fs = std::filesystem;

namespace {

// Copy buffer size, so member data moves between files in pieces rather than whole.
const size_t kChunk = 64 * 1024;

// Reads four little-endian bytes as a signed value; offsets and sizes above INT32_MAX come out
// negative and the index checks reject them.
int32_t get_le32(const unsigned char *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24));
}

void put_le32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// The reader matches names ignoring the case of ASCII letters (a byte of 0x80 or above
// starts a double-byte character whose second byte is left alone).
std::string fold_case(const std::string &name) {
    std::string s = name;
    // Only a to z are upper-cased. Example: "Ab" becomes "AB", but an 'a' right after a byte of
    // 0x80 or above stays as it is.
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x80)
            i++;
        else if (c >= 'a' && c <= 'z')
            s[i] = (char)(c - 32);
    }
    return s;
}

// XOR with the mask is its own inverse, so the same call encodes in pack and decodes in extract.
void scramble(char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) bytes[i] = (char)((unsigned char)bytes[i] ^ ZQPKG_MASK);
}

// Checks the directory against the size the filesystem reports and prefixes reader errors with the
// path. The stream stays open for the caller to read member data.
bool open_package(const std::string &path, std::ifstream &in, std::vector<zqpkg_member> *members,
                  std::string *error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": no such package file";
        return false;
    }
    uint64_t size = fs::file_size(path, ec);
    in.open(path, std::ios::binary);
    if (ec || !in) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!zqpkg_read_index(in, size, members, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace

bool zqpkg_read_index(std::istream &in, uint64_t file_size, std::vector<zqpkg_member> *members,
                      std::string *error) {
    members->clear();
    unsigned char header[ZQPKG_HEADER_SIZE];
    if (file_size < ZQPKG_HEADER_SIZE) {
        *error = "too short to be a package (" + std::to_string(file_size) + " bytes)";
        return false;
    }
    // Offsets and sizes are signed 32-bit, so a larger file could not be addressed by its own
    // directory.
    if (file_size > (uint64_t)INT32_MAX) {
        *error = "larger than a package can be";
        return false;
    }
    // Clearing first lets a stream that already hit end of file seek back to the start.
    in.clear();
    in.seekg(0);
    if (!in.read((char *)header, sizeof header)) {
        *error = "cannot read the header";
        return false;
    }
    if (memcmp(header, ZQPKG_MAGIC, ZQPKG_MAGIC_SIZE) != 0) {
        *error = "not a package file (no \"" ZQPKG_MAGIC "\" magic)";
        return false;
    }
    // The magic is followed by the directory offset at byte 4 and the entry count at byte 8, both
    // little-endian.
    int32_t dir_offset = get_le32(header + 4);
    int32_t count = get_le32(header + 8);
    if (count < 0) {
        *error = "damaged: negative entry count " + std::to_string(count);
        return false;
    }
    // Computed in 64 bits so that count times the entry size cannot overflow before the
    // comparison. Example: offset 100 with 3 entries needs the file to reach 100 + 3 x
    // ZQPKG_ENTRY_SIZE bytes.
    int64_t dir_end = (int64_t)dir_offset + (int64_t)count * ZQPKG_ENTRY_SIZE;
    if (dir_offset < 0 || dir_end > (int64_t)file_size) {
        *error = "damaged: directory (offset " + std::to_string(dir_offset) + ", " +
                 std::to_string(count) + " entries) lies outside the file (" +
                 std::to_string(file_size) + " bytes)";
        return false;
    }
    std::vector<unsigned char> dir((size_t)count * ZQPKG_ENTRY_SIZE);
    in.seekg(dir_offset);
    // With zero entries nothing is read, so an empty directory whose offset equals the file size
    // still passes.
    if (count > 0 && !in.read((char *)dir.data(), (std::streamsize)dir.size())) {
        *error = "cannot read the directory";
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        const unsigned char *entry = dir.data() + (size_t)i * ZQPKG_ENTRY_SIZE;
        // The name field must hold a NUL within its ZQPKG_NAME_SIZE bytes; the offset and size
        // follow at bytes 32 and 36 of the entry.
        const void *end = memchr(entry, 0, ZQPKG_NAME_SIZE);
        if (!end) {
            *error = "damaged: entry " + std::to_string(i) + " has a name without terminator";
            // Cleared on each failure so the caller never sees part of a directory.
            members->clear();
            return false;
        }
        zqpkg_member m;
        m.name.assign((const char *)entry, (size_t)((const unsigned char *)end - entry));
        m.offset = get_le32(entry + 32);
        m.size = get_le32(entry + 36);
        // The sum is taken in 64 bits so two large values cannot wrap past the check.
        if (m.offset < 0 || m.size < 0 || (int64_t)m.offset + m.size > (int64_t)file_size) {
            *error = "damaged: entry " + std::to_string(i) + " (\"" + m.name + "\", offset " +
                     std::to_string(m.offset) + ", size " + std::to_string(m.size) +
                     ") lies outside the file (" + std::to_string(file_size) + " bytes)";
            members->clear();
            return false;
        }
        members->push_back(m);
    }
    return true;
}

bool zqpkg_pack(const std::string &dir, const std::string &out_path, std::string *error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *error = dir + ": not a directory";
        return false;
    }
    struct source {
        std::string name;
        fs::path path;
        uint64_t size;
    };
    std::vector<source> files;
    // Only the top level is listed, and subdirectories and other non-regular entries are skipped.
    // A listing error ends the loop and is reported after it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        // A package written into the folder it packs must not swallow its old self.
        if (fs::exists(out_path, e2) && fs::equivalent(it->path(), out_path, e2)) continue;
        uint64_t size = it->file_size(e2);
        if (e2) {
            *error = it->path().string() + ": cannot be read";
            return false;
        }
        files.push_back({it->path().filename().string(), it->path(), size});
    }
    if (ec) {
        *error = dir + ": cannot be listed";
        return false;
    }
    // Sorted by name because directory order is unspecified; the same files then give the same
    // package layout.
    std::sort(files.begin(), files.end(),
              [](const source &a, const source &b) { return a.name < b.name; });

    // Every name is checked before anything is written, so a bad name leaves no partial package.
    // The length limit keeps room for the NUL the reader needs, and names equal apart from case
    // are refused because the reader ignores case. total includes the header and directory, so the
    // INT32_MAX check covers every offset written.
    std::set<std::string> folded;
    uint64_t total = ZQPKG_HEADER_SIZE + (uint64_t)files.size() * ZQPKG_ENTRY_SIZE;
    for (const source &f : files) {
        if (f.name.size() > ZQPKG_NAME_SIZE - 1) {
            *error = f.name + ": name longer than " + std::to_string(ZQPKG_NAME_SIZE - 1) +
                     " bytes; nothing written";
            return false;
        }
        if (f.name.find('\\') != std::string::npos) {
            *error = f.name + ": a backslash in a member name cannot be looked up; nothing written";
            return false;
        }
        if (!folded.insert(fold_case(f.name)).second) {
            *error = f.name + ": another file has the same name apart from letter case; nothing written";
            return false;
        }
        total += f.size;
    }
    if (total > (uint64_t)INT32_MAX) {
        *error = dir + ": too much data for one package (" + std::to_string(total) +
                 " bytes); nothing written";
        return false;
    }

    // Zero-filled, so each name field is padded with NULs after the name.
    std::vector<unsigned char> head(ZQPKG_HEADER_SIZE + files.size() * ZQPKG_ENTRY_SIZE, 0);
    memcpy(head.data(), ZQPKG_MAGIC, ZQPKG_MAGIC_SIZE);
    // The directory follows the header at once, and member data follows the directory in sorted
    // order. Example: files of 10 and 20 bytes get offsets head.size() and head.size() + 10.
    put_le32(head.data() + 4, ZQPKG_HEADER_SIZE);
    put_le32(head.data() + 8, (uint32_t)files.size());
    uint32_t offset = (uint32_t)head.size();
    for (size_t i = 0; i < files.size(); i++) {
        unsigned char *entry = head.data() + ZQPKG_HEADER_SIZE + i * ZQPKG_ENTRY_SIZE;
        memcpy(entry, files[i].name.data(), files[i].name.size());
        put_le32(entry + 32, offset);
        put_le32(entry + 36, (uint32_t)files[i].size);
        offset += (uint32_t)files[i].size;
    }

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = out_path + ": cannot be created";
        return false;
    }
    out.write((const char *)head.data(), (std::streamsize)head.size());
    std::vector<char> chunk(kChunk);
    for (const source &f : files) {
        std::ifstream in(f.path, std::ios::binary);
        uint64_t left = f.size;
        // Exactly the size measured while listing is copied. A file that has grown since gives
        // only its first size bytes, and one that has shrunk leaves left above 0.
        while (in && left > 0) {
            size_t n = (size_t)std::min<uint64_t>(left, chunk.size());
            if (!in.read(chunk.data(), (std::streamsize)n)) break;
            scramble(chunk.data(), n);
            out.write(chunk.data(), (std::streamsize)n);
            left -= n;
        }
        // The partial package is removed so none with a short member is left behind.
        if (left != 0) {
            out.close();
            fs::remove(out_path, ec);
            *error = f.path.string() + ": cannot be read (or changed while packing)";
            return false;
        }
    }
    out.close();
    if (!out) {
        fs::remove(out_path, ec);
        *error = out_path + ": write failed";
        return false;
    }
    return true;
}

bool zqpkg_list(const std::string &pkg_path, std::ostream &out, std::string *error) {
    std::ifstream in;
    std::vector<zqpkg_member> members;
    if (!open_package(pkg_path, in, &members, error)) return false;
    for (const zqpkg_member &m : members) out << m.name << '\t' << m.size << '\n';
    return true;
}

bool zqpkg_extract(const std::string &pkg_path, const std::string &dir, std::string *error) {
    std::ifstream in;
    std::vector<zqpkg_member> members;
    if (!open_package(pkg_path, in, &members, error)) return false;
    // Every name is checked before the directory is made or any file written, so a separator or a
    // dot name stops the whole extraction.
    for (const zqpkg_member &m : members) {
        if (m.name.empty() || m.name == "." || m.name == ".." ||
            m.name.find_first_of("/\\") != std::string::npos) {
            *error = pkg_path + ": member name \"" + m.name + "\" would leave " + dir +
                     "; nothing extracted";
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        *error = dir + ": cannot be created";
        return false;
    }
    std::set<std::string> done;
    std::vector<char> chunk(kChunk);
    for (const zqpkg_member &m : members) {
        // Only the first of the names equal apart from ASCII case is written, the one the reader
        // would serve.
        if (!done.insert(fold_case(m.name)).second) {
            std::cerr << "zqpkg: " << pkg_path << ": later member \"" << m.name
                      << "\" skipped: the reader serves the first of equal names\n";
            continue;
        }
        fs::path target = fs::path(dir) / m.name;
        // A link already standing at the target would carry the write out of dir.
        if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            *error = target.string() + ": cannot be created";
            return false;
        }
        // Clearing and seeking for each member is needed because directory order need not match
        // data order, and an earlier read may have left end-of-file set.
        in.clear();
        in.seekg(m.offset);
        int32_t left = m.size;
        while (left > 0) {
            size_t n = std::min<size_t>((size_t)left, chunk.size());
            if (!in.read(chunk.data(), (std::streamsize)n)) {
                *error = pkg_path + ": cannot read member \"" + m.name + "\"";
                return false;
            }
            scramble(chunk.data(), n);
            out.write(chunk.data(), (std::streamsize)n);
            left -= (int32_t)n;
        }
        out.close();
        // Checked after close so a failed flush of the last chunk is reported.
        if (!out) {
            *error = target.string() + ": write failed";
            return false;
        }
    }
    return true;
}

// Exits with 2 for an unknown command or wrong argument count, 1 for a failure with its message on
// stderr, and 0 on success.
int zqpkg_main(int argc, char **argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    std::string error;
    bool ok;
    if (cmd == "pack" && argc == 4) {
        ok = zqpkg_pack(argv[2], argv[3], &error);
    } else if (cmd == "list" && argc == 3) {
        ok = zqpkg_list(argv[2], std::cout, &error);
    } else if (cmd == "extract" && argc == 4) {
        ok = zqpkg_extract(argv[2], argv[3], &error);
    } else {
        std::cerr << "usage: zqpkg pack DIR OUT.zqpkg     pack every file of DIR\n"
                     "       zqpkg list PKG               one member a line: name, size\n"
                     "       zqpkg extract PKG DIR        unpack every member into DIR\n";
        return 2;
    }
    if (!ok) {
        std::cerr << "zqpkg: " << error << "\n";
        return 1;
    }
    return 0;
}
