// zq_file.h - the file object of the zq library and its path utilities.
//
// ZQ_FILE reads and writes plain files through the C stream functions; when OpenRO
// cannot find a file on disk it opens the member of the same name in the package file
// of the path's directory (dir\sub\x.txt -> member x.txt of dir\sub.zqpkg, see
// zq_filepkg.h). A path, or the package name made from it, that does not fit 256 bytes
// with its terminator is not looked up in a package. Every open file is counted; a file
// left open at exit is reported.
#ifndef ZQ_FILE_H
#define ZQ_FILE_H

#include <cstdint>

struct ZQ_FILE {
    void *handle = nullptr;  // FILE*, or ZQ_FILEPKG* when in_package is 1
    int32_t in_package = 0;

    int New(const char *path);     // create/truncate for read+write, making directories
    int OpenRO(const char *path);  // read-only, falling back to a package member
    int Close();  // 0 when not open; a close that fails still leaves the object closed
    int32_t Size();
    int Seek(int32_t pos);
    int32_t Read(void *buffer, int32_t n);
    int32_t Write(const void *buffer, int32_t n);  // streams only
    int ReadLine(char *buffer, int32_t size);      // 1 with a line, 0 at end of data
};

int zq_file_exists(const char *path);
int zq_file_delete(const char *path);
void zq_make_dirs(const char *path);  // every directory along path, not the last part
int32_t zq_open_file_count();

// Line assembly shared by streams and package members: reads bytes from get_byte
// (-1 at end of data) by the ReadLine rules.
int zq_read_line(int (*get_byte)(void *), void *source, char *buffer, int32_t size);

#endif
