// ZQ_TABLEFILE: tab-separated tables read in one block and cut into cells in place.
//
// File form: rows end with CR LF (the byte after each CR is dropped, whatever it is),
// cells are separated by TAB; a last line without CR is not a row. A cell that begins
// and ends with '"' loses both quotes; nothing else is unquoted. The table is as wide
// as its widest row; missing cells are the empty text behind the file's bytes.
#include "zq_tablefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zq_file.h"
#include "zq_platform.h"
#include "zq_util.h"

namespace {

const char kEmptyText[] = "";

void unquote(char **cell) {
    char *text = *cell;
    size_t len = strlen(text);
    if (len > 0 && text[0] == '"' && text[len - 1] == '"') {
        text[len - 1] = 0;
        *cell = text + 1;
    }
}

}  // namespace

void ZQ_TABLEFILE::Load(const char *path) {
    // The windows load into an empty table; loading over a held one replaces it rather
    // than leaking it.
    Release();

    ZQ_FILE file;
    if (file.OpenRO(path)) {
        file.Close();
    } else if (!zq_file_exists(path)) {
        char message[1100];
        snprintf(message, sizeof message, "%s file not found!", path ? path : "");
        zq_message_box(nullptr, message, "", MB_OK);
        return;
    }

    // A file that exists but cannot be read gives an empty table.
    int32_t n = 0;
    int opened = file.OpenRO(path);
    if (opened) n = file.Size();
    if (n < 0 || n == INT32_MAX) n = 0;
    text = (char *)ZQ_ALLOC(n + 1);
    if (!text) {
        if (opened) file.Close();
        return;
    }
    // Only the bytes actually read take part; a short read must not expose the rest of
    // the block.
    n = opened && n > 0 ? file.Read(text, n) : 0;
    if (opened) file.Close();
    text[n] = 0;

    // Counting pass: a row per CR, as many columns as the widest row has cells.
    int32_t row_count = 0, widest = 0, cells_in_row = 1;
    for (int32_t i = 0; i < n; i++) {
        if (text[i] == '\t') {
            cells_in_row++;
        } else if (text[i] == '\r') {
            row_count++;
            if (cells_in_row > widest) widest = cells_in_row;
            cells_in_row = 1;
        }
    }

    int64_t cell_bytes = (int64_t)row_count * widest * (int64_t)sizeof(char *);
    if (cell_bytes > INT32_MAX) {
        // No table of that shape can be held; it reads as empty.
        row_count = widest = 0;
        cell_bytes = 0;
    }
    cells = (char **)ZQ_ALLOC(cell_bytes);
    if (!cells) {
        ZQ_FREE(text);
        text = nullptr;
        return;
    }
    rows = row_count;
    columns = widest;
    int64_t cell_count = (int64_t)rows * columns;
    for (int64_t i = 0; i < cell_count; i++) cells[i] = text + n;

    // Cutting pass.
    int32_t row = 0, column = 0, pos = 0;
    while (pos < n && row < rows) {
        int32_t end = pos;
        while (end < n && text[end] != '\t' && text[end] != '\r') end++;
        if (end >= n) break;  // no TAB or CR follows: the rest is not stored
        char separator = text[end];
        text[end] = 0;
        char *cell = text + pos;
        unquote(&cell);
        if (column < columns) cells[(int64_t)row * columns + column] = cell;
        if (separator == '\t') {
            column++;
            pos = end + 1;
        } else {
            // The byte after the CR (the LF of CR LF) is dropped; at the very end it is
            // the terminator, which is 0 already.
            if (end + 1 < n) text[end + 1] = 0;
            pos = end + 2;
            row++;
            column = 0;
        }
    }
    cursor = 0;
}

void ZQ_TABLEFILE::Release() {
    if (cells) ZQ_FREE(cells);
    if (text) ZQ_FREE(text);
    cells = nullptr;
    text = nullptr;
    columns = 0;
    rows = 0;
    cursor = 0;
}

const char *ZQ_TABLEFILE::Cell(int32_t column, int32_t row) {
    if (!cells || (uint32_t)column >= (uint32_t)columns || (uint32_t)row >= (uint32_t)rows)
        return kEmptyText;
    return cells[(int64_t)row * columns + column];
}

int32_t ZQ_TABLEFILE::CellInt(int32_t column, int32_t row) {
    const char *cell = Cell(column, row);
    return zq_is_number(cell) ? atoi(cell) : 0;
}

bool ZQ_TABLEFILE::SelectRow(int32_t row) {
    cursor = 0;
    return (uint32_t)row < (uint32_t)rows;
}

const char *ZQ_TABLEFILE::NextText(int32_t row) {
    const char *cell = Cell(cursor, row);
    if (cursor < INT32_MAX) cursor++;
    return cell;
}

int32_t ZQ_TABLEFILE::NextInt(int32_t row) {
    int32_t value = CellInt(cursor, row);
    if (cursor < INT32_MAX) cursor++;
    return value;
}

// A cell is a number when, after anything up to its first digit or minus sign, only
// digits and full stops follow, then at most trailing spaces. A text with neither a
// digit nor a minus sign passes too (atoi then gives 0).
int zq_is_number(const char *text) {
    if (!text || !*text) return 0;
    const char *p = text;
    while (*p && !(*p >= '0' && *p <= '9') && *p != '-') p++;
    if (!*p) return 1;
    p++;  // the digit or minus sign that starts the number
    for (; *p; p++) {
        if ((*p >= '0' && *p <= '9') || *p == '.') continue;
        if (*p == ' ') {
            while (*p == ' ') p++;
            return *p == 0;
        }
        return 0;
    }
    return 1;
}
