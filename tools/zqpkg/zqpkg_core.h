// zqpkg_core.h - making, listing and unpacking .zqpkg package files (layout: see
// zq_lib/zq_filepkg.cpp). The command-line tool is a thin shell over these; tests and
// the fuzz target call them directly.
#ifndef ZQPKG_CORE_H
#define ZQPKG_CORE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct zqpkg_member {
    std::string name;
    int32_t offset;
    int32_t size;
};

// Reads and checks the header and directory of a package of file_size bytes held in
// `in`: the directory and every member's data must lie inside the file and every name
// must be terminated within its 32 bytes. false with a message in *error otherwise.
bool zqpkg_read_index(std::istream &in, uint64_t file_size, std::vector<zqpkg_member> *members,
                      std::string *error);

// Each returns true on success, else false with a message in *error.
// pack: every regular file of dir, sorted by name. Nothing is written when a name does
// not fit (over 31 bytes), holds a backslash, or equals another ignoring ASCII case.
bool zqpkg_pack(const std::string &dir, const std::string &out_path, std::string *error);
// list: one "name<TAB>size" line per member.
bool zqpkg_list(const std::string &pkg_path, std::ostream &out, std::string *error);
// extract: nothing is written when a member name would leave dir ('/', '\', ".", "..",
// empty). Of several members with the same name the first is kept, as the reader does.
bool zqpkg_extract(const std::string &pkg_path, const std::string &dir, std::string *error);

// The command line: zqpkg pack|list|extract ...; 0 on success, 1 on failure, 2 on
// wrong arguments.
int zqpkg_main(int argc, char **argv);

#endif
