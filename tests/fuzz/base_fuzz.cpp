// Fuzz targets of the base library: the package reader (through ZQ_FILE::OpenRO and
// through zqpkg's index check), the key-value loader and the table loader. Each input is
// written to a file in a private temporary folder and loaded from there.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zq_fake.h"
#include "zq_file.h"
#include "zq_filepkg.h"
#include "zq_keyfile.h"
#include "zq_tablefile.h"
#include "zqpkg_core.h"

namespace {

// A folder of this process under the temporary folder; paths inside it are handed to
// the library with '\' so the package fallback sees the folder as a directory.
const std::string &work_dir() {
    static std::string dir = [] {
        zq_fake_reset();  // the fake's records must outlive the exit handlers
        auto p = std::filesystem::temp_directory_path() / ("zqfuzz." + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        static std::filesystem::path to_remove = p;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(to_remove, ec);
        });
        return p.string();
    }();
    return dir;
}

void write_input(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data, (std::streamsize)size);
}

}  // namespace

#if defined(ZQ_FUZZ_PACKAGE)
namespace {

int32_t le32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

void read_member(const std::string &path) {
    ZQ_FILE f;
    if (!f.OpenRO(path.c_str())) return;
    int32_t size = f.Size();
    char buf[61];
    int32_t total = 0, n;
    while ((n = f.Read(buf, 61)) > 0) total += n;
    if (total != size) abort();  // a member delivers exactly its own bytes
    f.Seek(0);
    char line[40];
    while (f.ReadLine(line, sizeof line)) {
        if (strlen(line) >= sizeof line) abort();
    }
    f.Seek(size / 2);
    f.Seek(-1);
    f.Read(buf, 61);
    f.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string dir = work_dir();
    write_input(dir + "/p.zqpkg", data, size);
    int32_t open_before = zq_open_file_count();

    // Names from the input's own directory (as far as it goes), and a few fixed ones.
    std::vector<std::string> names = {"a.txt", "A.TXT", "marrowrun.ini", "", std::string(40, 'n')};
    if (size >= ZQPKG_HEADER_SIZE) {
        int64_t offset = le32(data + 4), count = le32(data + 8);
        for (int64_t i = 0; i < count && i < 64; i++) {
            int64_t at = offset + i * ZQPKG_ENTRY_SIZE;
            if (at < 0 || at + ZQPKG_NAME_SIZE > (int64_t)size) break;
            names.push_back(std::string((const char *)data + at, strnlen((const char *)data + at, ZQPKG_NAME_SIZE)));
        }
    }
    for (const std::string &name : names) read_member(dir + "\\p\\" + name);
    if (zq_open_file_count() != open_before) abort();

    std::istringstream in(std::string((const char *)data, size));
    std::vector<zqpkg_member> members;
    std::string error;
    if (zqpkg_read_index(in, size, &members, &error)) {
        for (const zqpkg_member &m : members)
            if (m.offset < 0 || m.size < 0 || (uint64_t)m.offset + (uint64_t)m.size > size) abort();
    }
    return 0;
}
#endif

#if defined(ZQ_FUZZ_KEYFILE)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = work_dir() + "/k.ini";
    write_input(path, data, size);
    ZQ_KEYFILE keys;
    keys.Load(path.c_str());
    // Every key the file defines, looked up as text and as numbers.
    std::string text((const char *)data, size);
    std::istringstream lines(text);
    std::string line;
    char out[20];
    int32_t i;
    float f;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        out[0] = 0;
        keys.GetString(key.c_str(), out, sizeof out);
        if (strlen(out) >= sizeof out) abort();
        keys.GetInt(key.c_str(), &i);
        keys.GetFloat(key.c_str(), &f);
        keys.Remove(key.c_str());
    }
    keys.Load(path.c_str());
    keys.Release();
    return 0;
}
#endif

#if defined(ZQ_FUZZ_TABLEFILE)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = work_dir() + "/t.ini";
    write_input(path, data, size);
    ZQ_TABLEFILE table;
    table.Load(path.c_str());
    for (int32_t r = -1; r <= table.rows; r++)
        for (int32_t c = -1; c <= table.columns; c++) {
            if (strlen(table.Cell(c, r)) > size) abort();
            table.CellInt(c, r);
        }
    if (table.SelectRow(0)) {
        for (int32_t r = 0; table.SelectRow(r); r++)
            for (int32_t c = 0; c <= table.columns; c++) table.NextInt(r);
    }
    table.Load(path.c_str());  // over a loaded table
    table.Release();
    return 0;
}
#endif
