// The package member reader ZQ_FILEPKG.
//
// Package file format (".zqpkg"): all files of one directory in one file beside it.
// All integers are 32-bit signed little-endian; offsets count from the file's start.
//
//   header, at offset 0 (12 bytes)
//     0   4  magic "ZQPK"
//     4   4  directory offset
//     8   4  entry count
//   directory, at the directory offset: entry count entries of 40 bytes
//     0  32  member name: the file name without directory, at most 31 bytes and a 0
//    32   4  data offset
//    36   4  data size
//   member data: data size bytes at the data offset, each byte stored XOR the package
//   mask 0xA7 (the same for every byte of every package). Header and directory are
//   stored plain. Nothing fixes where directory and data lie or any alignment; zqpkg
//   writes header, directory, then the members in directory order.
//
// Names are matched ignoring the case of ASCII letters; the first equal name wins. A
// package is also found as a member of the package of its parent directory, because
// the reader opens it through ZQ_FILE::OpenRO; its bytes are then scrambled twice.
//
// Damaged packages: a directory that does not lie wholly inside the file (negative or
// oversized entry count or offset), and a matching entry whose data does not lie wholly
// inside the file, find no member; an entry whose name has no 0 within its 32 bytes can
// never be named and is passed over. So a member read never delivers a byte from
// outside its member, nor from outside the package file.
#include "zq_filepkg.h"

#include <cstring>

#include "zq_util.h"

namespace {

int32_t get_le32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24));
}

int reader_get_byte(void *reader) { return ((ZQ_FILEPKG *)reader)->GetChar(); }

}  // namespace

int ZQ_FILEPKG::Open(const char *package_path, const char *member_name) {
    start = size = position = 0;
    if (!member_name) return 0;
    // An entry name holds at most 31 bytes, so a longer name can match nothing.
    size_t name_len = strlen(member_name);
    if (name_len >= ZQPKG_NAME_SIZE) return 0;
    if (!file.OpenRO(package_path)) return 0;

    int found = 0;
    int32_t file_size = file.Size();
    uint8_t header[ZQPKG_HEADER_SIZE];
    if (file.Read(header, ZQPKG_HEADER_SIZE) == ZQPKG_HEADER_SIZE &&
        memcmp(header, ZQPKG_MAGIC, ZQPKG_MAGIC_SIZE) == 0) {
        int32_t dir_offset = get_le32(header + 4);
        int32_t count = get_le32(header + 8);
        int64_t dir_bytes = (int64_t)count * ZQPKG_ENTRY_SIZE;
        if (dir_offset >= 0 && count > 0 && (int64_t)dir_offset + dir_bytes <= file_size &&
            file.Seek(dir_offset)) {
            uint8_t *dir = (uint8_t *)ZQ_ALLOC(dir_bytes);
            if (dir) {
                if (file.Read(dir, (int32_t)dir_bytes) == (int32_t)dir_bytes) {
                    char wanted[ZQPKG_NAME_SIZE];
                    memcpy(wanted, member_name, name_len + 1);
                    zq_str_upper(wanted);
                    for (int32_t i = 0; i < count; i++) {
                        const uint8_t *entry = dir + (int64_t)i * ZQPKG_ENTRY_SIZE;
                        if (!memchr(entry, 0, ZQPKG_NAME_SIZE)) continue;
                        char name[ZQPKG_NAME_SIZE];
                        memcpy(name, entry, ZQPKG_NAME_SIZE);
                        zq_str_upper(name);
                        if (strcmp(name, wanted) != 0) continue;
                        int32_t data_offset = get_le32(entry + 32);
                        int32_t data_size = get_le32(entry + 36);
                        if (data_offset >= 0 && data_size >= 0 &&
                            (int64_t)data_offset + data_size <= file_size && file.Seek(data_offset)) {
                            start = position = data_offset;
                            size = data_size;
                            found = 1;
                        }
                        break;
                    }
                }
                ZQ_FREE(dir);
            }
        }
    }
    if (!found) file.Close();
    return found;
}

int ZQ_FILEPKG::Seek(int32_t pos) {
    // Positions before the member would expose the bytes in front of it; positions past
    // its end all read nothing, so they are held at the end.
    if (pos < 0) return 0;
    int32_t offset = start + (pos > size ? size : pos);
    if (!file.Seek(offset)) return 0;
    position = offset;
    return 1;
}

int32_t ZQ_FILEPKG::Read(void *buffer, int32_t n) {
    int32_t end = start + size;
    if (!buffer || n <= 0 || position >= end) return 0;
    // Only the member's own bytes are read, never those of whatever follows it.
    int32_t want = end - position < n ? end - position : n;
    int32_t got = file.Read(buffer, want);
    if (got <= 0) return 0;
    uint8_t *bytes = (uint8_t *)buffer;
    for (int32_t i = 0; i < got; i++) bytes[i] ^= (uint8_t)ZQPKG_MASK;
    position += got;
    return got;
}

int ZQ_FILEPKG::GetChar() {
    if (position >= start + size) return -1;
    uint8_t byte;
    if (file.Read(&byte, 1) != 1) return -1;
    position++;
    return (uint8_t)(byte ^ ZQPKG_MASK);
}

int ZQ_FILEPKG::ReadLine(char *buffer, int32_t buffer_size) {
    if (position >= start + size) return 0;
    return zq_read_line(reader_get_byte, this, buffer, buffer_size);
}
