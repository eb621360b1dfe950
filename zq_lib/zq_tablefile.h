// zq_tablefile.h - tab-separated tables (CR LF lines), held in memory.
//
// The file's bytes are read in one block and cut into cells in place; a row with fewer
// cells than the widest row has its missing cells pointing at the empty text. A cell
// that begins and ends with a double quote loses both.
#ifndef ZQ_TABLEFILE_H
#define ZQ_TABLEFILE_H

#include <cstdint>

struct ZQ_TABLEFILE {
    char **cells = nullptr;  // rows x columns, row after row
    char *text = nullptr;    // the file's bytes and a 0 byte
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t cursor = 0;  // column read by the next NextText / NextInt

    ZQ_TABLEFILE() = default;
    virtual ~ZQ_TABLEFILE() { Release(); }
    ZQ_TABLEFILE(const ZQ_TABLEFILE &) = delete;
    ZQ_TABLEFILE &operator=(const ZQ_TABLEFILE &) = delete;

    // Releases a held table first; box "%s file not found!" when the file is missing.
    void Load(const char *path);
    void Release();
    const char *Cell(int32_t column, int32_t row);
    int32_t CellInt(int32_t column, int32_t row);
    bool SelectRow(int32_t row);
    const char *NextText(int32_t row);
    int32_t NextInt(int32_t row);
};

// The integer test of CellInt: see zq_tablefile.cpp.
int zq_is_number(const char *text);

#endif
