// zq_filepkg.h - package files: all files of one directory gathered into DIR.zqpkg.
//
// ZQ_FILE::OpenRO falls back to a ZQ_FILEPKG when a file is missing on disk; the reader
// serves one member, unscrambled, as if it were the file. The layout is described at the
// top of zq_filepkg.cpp; the constants below are shared with the zqpkg tool.
#ifndef ZQ_FILEPKG_H
#define ZQ_FILEPKG_H

#include <cstdint>

#include "zq_file.h"

#define ZQPKG_MAGIC "ZQPK"          // the first 4 bytes of every package file
#define ZQPKG_MAGIC_SIZE 4
#define ZQPKG_HEADER_SIZE 12        // magic, directory offset, entry count
#define ZQPKG_ENTRY_SIZE 40         // name, data offset, data size
#define ZQPKG_NAME_SIZE 32          // at most 31 name bytes and a 0
#define ZQPKG_MASK 0xA7u            // every member byte is stored XOR this value
#define ZQPKG_EXTENSION ".zqpkg"

// The member reader. Created by OpenRO through zq_alloc and freed by ZQ_FILE::Close;
// `file` comes first so the reader can be closed as a ZQ_FILE.
struct ZQ_FILEPKG {
    ZQ_FILE file;      // the package file itself
    int32_t start;     // data offset of the member
    int32_t size;      // data size of the member
    int32_t position;  // package-file offset of the next byte, start..start+size

    // 1 when package_path opened, is a sound package and lists member_name (ASCII case
    // ignored, first of equal names wins); the reader then stands on the member's first
    // byte. 0 otherwise, with the package file closed again.
    int Open(const char *package_path, const char *member_name);
    int Seek(int32_t pos);                     // 0 for a negative pos; past the end reads nothing
    int32_t Read(void *buffer, int32_t n);     // unscrambled member bytes, 0 at the end
    int GetChar();                             // next member byte 0..255, -1 at the end
    int ReadLine(char *buffer, int32_t buffer_size);  // ZQ_FILE::ReadLine rules
};

#endif
