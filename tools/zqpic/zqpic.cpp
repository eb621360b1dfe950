// zqpic - turns PNG images into .idx1/.pic1 picture files and back.
//
//   zqpic pack OUT_BASE [options] IMAGE.png [[options] IMAGE.png ...]
//   zqpic unpack BASE DIR
//   zqpic info BASE
//
// Options apply to every image after them. An image that zqpic unpacked carries its
// picture's origin and depth in a note; pack uses them unless an option says otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <fstream>
#include <string>
#include <vector>

#include "pic_codec.h"
#include "png_io.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  zqpic pack OUT_BASE [options] IMAGE.png [[options] IMAGE.png ...]\n"
    "      writes OUT_BASE.idx1 and OUT_BASE.pic1, one picture per image, in order.\n"
    "      Fully transparent pixels become gaps; an image with partly transparent\n"
    "      pixels becomes a picture with alpha (kind 1), any other a plain one (kind 0).\n"
    "      Options apply to the images that follow them:\n"
    "        --origin X,Y       origin offsets of the picture (default 0,0)\n"
    "        --depth 16|24|32   bits per pixel of plain pictures (default 16, 5-5-5)\n"
    "        --alpha-depth 24|32  bits per pixel of pictures with alpha\n"
    "                           (default 24: 5-5-5 colour and an alpha byte)\n"
    "  zqpic unpack BASE DIR\n"
    "      writes picture i of BASE.idx1/.pic1 as DIR/iii.png (000.png, 001.png, ...)\n"
    "  zqpic info BASE\n"
    "      lists each picture's index, offset, size, origin, depth, kind and runs\n";

// Prints usage to stderr and returns exit status 2 for every command-line mistake; an explicit
// help request goes to stdout with status 0 instead.
int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Accepts only a whole decimal number in [low, high]. The empty check is needed because strtol on
// "" stops at once with end on the terminator, which would pass as 0. Trailing characters, as in
// "12px", leave end on them and fail.
bool parse_int(const std::string &text, int32_t low, int32_t high, int32_t *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (*end != 0 || v < low || v > high) return false;
    *out = (int32_t)v;
    return true;
}

// "origin=X,Y depth=N" in the note of an unpacked image.
void apply_note(const std::string &note, pack_settings *s, bool take_origin, bool take_depth, bool alpha_picture) {
    int x = 0, y = 0, depth = 0;
    // All three fields must parse, or the note is ignored as a whole. Each value is taken only
    // when the caller allows it and it is one the options would accept: origins within 16-bit
    // range, depth 24 or 32 for a picture with alpha, and 16, 24 or 32 for a plain one. Example:
    // "origin=-4,10 depth=16" on an image with partial alpha sets the origin but keeps alpha_bpp.
    if (sscanf(note.c_str(), "origin=%d,%d depth=%d", &x, &y, &depth) != 3) return;
    if (take_origin && x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) {
        s->x = x;
        s->y = y;
    }
    if (take_depth) {
        if (alpha_picture && (depth == 24 || depth == 32)) s->alpha_bpp = depth;
        if (!alpha_picture && (depth == 16 || depth == 24 || depth == 32)) s->opaque_bpp = depth;
    }
}

bool write_file(const std::string &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
    // Closing before the test makes a failed final flush show in the result.
    out.close();
    return (bool)out;
}

int pack(int argc, char **argv) {
    if (argc < 4) return usage();
    const std::string base = argv[2];
    pack_settings options;
    // Once an option has been given, its value holds for every later image, and the matching note
    // value is no longer taken for any of them.
    bool origin_given = false, depth_given = false, alpha_depth_given = false;
    bytes index, pictures;
    int32_t count = 0;
    for (int i = 3; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--origin" || arg == "--depth" || arg == "--alpha-depth") {
            if (i + 1 >= argc) return usage();
            std::string value = argv[++i];
            bool ok = false;
            if (arg == "--origin") {
                size_t comma = value.find(',');
                ok = comma != std::string::npos && parse_int(value.substr(0, comma), -32768, 32767, &options.x) &&
                     parse_int(value.substr(comma + 1), -32768, 32767, &options.y);
                origin_given = true;
            } else if (arg == "--depth") {
                // The range plus the multiple-of-8 test leaves exactly 16, 24 and 32; for
                // --alpha-depth below, 24 and 32.
                ok = parse_int(value, 16, 32, &options.opaque_bpp) && options.opaque_bpp % 8 == 0;
                depth_given = true;
            } else {
                ok = parse_int(value, 24, 32, &options.alpha_bpp) && options.alpha_bpp % 8 == 0;
                alpha_depth_given = true;
            }
            if (!ok) {
                fprintf(stderr, "zqpic: bad value '%s' for %s\n", value.c_str(), arg.c_str());
                return usage();
            }
            continue;
        }
        // A lone "-" is not taken as an option and goes on to be read as an image path.
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "zqpic: unknown option %s\n", arg.c_str());
            return usage();
        }
        rgba_image image;
        std::string note, error;
        if (!read_png(arg, &image, &note, &error)) {
            fprintf(stderr, "zqpic: %s\n", error.c_str());
            return 1;
        }
        // A per-image copy, so note values applied to one image do not carry into the next.
        pack_settings settings = options;
        bool alpha_picture = false;
        // Alpha is every fourth byte from index 3. Any value other than 0 and 255 makes a kind 1
        // picture, and that choice also decides which depth option blocks the note's depth.
        for (size_t k = 3; k < image.pixels.size(); k += 4)
            if (image.pixels[k] != 0 && image.pixels[k] != 255) alpha_picture = true;
        apply_note(note, &settings, !origin_given, alpha_picture ? !alpha_depth_given : !depth_given, alpha_picture);
        bytes record;
        pic_header header;
        if (!encode_picture(image, settings, &record, &header, &error)) {
            fprintf(stderr, "zqpic: %s: %s\n", arg.c_str(), error.c_str());
            return 1;
        }
        // Index offsets are 32 bits, so the picture file must stay within INT32_MAX bytes.
        if (pictures.size() + record.size() > (size_t)INT32_MAX) {
            fprintf(stderr, "zqpic: %s: the picture file would pass 2 GB\n", arg.c_str());
            return 1;
        }
        // Each index entry is the record's little-endian offset in the picture file, taken before
        // the record is appended. Example: records of 100 and 50 bytes give offsets 0 and 100.
        for (int b = 0; b < 4; b++) index.push_back((uint8_t)(pictures.size() >> (8 * b)));
        pictures.insert(pictures.end(), record.begin(), record.end());
        count++;
    }
    // Options with no image after them are a usage mistake.
    if (count == 0) return usage();
    bytes head;
    // The little-endian picture count is prepended once it is known; in the example above the
    // index then holds 2, 0, 100.
    for (int b = 0; b < 4; b++) head.push_back((uint8_t)((uint32_t)count >> (8 * b)));
    index.insert(index.begin(), head.begin(), head.end());

    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(base).parent_path();
    // An error here is left to the writes below, which fail if the directory could not be made.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (!write_file(base + ".idx1", index) || !write_file(base + ".pic1", pictures)) {
        fprintf(stderr, "zqpic: cannot write %s.idx1 / %s.pic1\n", base.c_str(), base.c_str());
        return 1;
    }
    return 0;
}

int unpack(int argc, char **argv) {
    if (argc != 4) return usage();
    const std::string base = argv[2], dir = argv[3];
    pic_file_pair pair;
    int32_t count = 0;
    std::string error;
    if (!read_pair(base, &pair, &count, &error)) {
        fprintf(stderr, "zqpic: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) {
        fprintf(stderr, "zqpic: cannot make directory %s\n", dir.c_str());
        return 1;
    }
    int digits = 3;
    // Names get at least three digits, plus one per further power of ten. Example: 1500 pictures
    // give n = 1499, then 149, which stops the loop at four digits, so the files run 0000.png to
    // 1499.png.
    for (int32_t n = count - 1; n >= 1000; n /= 10) digits++;
    int failures = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t offset = 0;
        pic_header h;
        bytes runs;
        rgba_image image;
        // A damaged picture is reported and skipped so the rest still unpack; the exit status is 1
        // if any failed.
        if (!read_picture(pair, i, &offset, &h, &runs, &error) || !decode_picture(h, runs, &image, &error)) {
            fprintf(stderr, "zqpic: %s picture %d: %s\n", base.c_str(), i, error.c_str());
            failures++;
            continue;
        }
        std::string name = std::to_string(i);
        name = std::string(name.size() < (size_t)digits ? digits - name.size() : 0, '0') + name + ".png";
        char note[64];
        // The same format apply_note parses, so packing this PNG again restores the picture's
        // origin and depth.
        snprintf(note, sizeof note, "origin=%d,%d depth=%d", h.x, h.y, h.bpp);
        std::string path = (std::filesystem::path(dir) / name).string();
        if (!write_png(path, image, note, &error)) {
            fprintf(stderr, "zqpic: %s\n", error.c_str());
            failures++;
        }
    }
    return failures ? 1 : 0;
}

int info(int argc, char **argv) {
    if (argc != 3) return usage();
    const std::string base = argv[2];
    pic_file_pair pair;
    int32_t count = 0;
    std::string error;
    if (!read_pair(base, &pair, &count, &error)) {
        fprintf(stderr, "zqpic: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %d picture%s\n", base.c_str(), count, count == 1 ? "" : "s");
    printf("%5s %10s %11s %13s %4s %4s %6s %10s %10s\n", "index", "offset", "size", "origin", "bpp", "kind", "runs",
           "packed", "unpacked");
    int failures = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t offset = 0;
        pic_header h;
        bytes runs;
        bool ok = read_picture(pair, i, &offset, &h, &runs, &error);
        char size[32], origin[32];
        snprintf(size, sizeof size, "%dx%d", h.width, h.height);
        snprintf(origin, sizeof origin, "%d,%d", h.x, h.y);
        if (ok)
            printf("%5d %10d %11s %13s %4d %4d %6d %10d %10d%s\n", i, offset, size, origin, h.bpp, h.kind, h.run_count,
                   h.packed_size, h.unpacked_size, h.packed_size == 0 ? "  (no data)" : "");
        else {
            printf("%5d %10d  damaged: %s\n", i, offset, error.c_str());
            fprintf(stderr, "zqpic: %s picture %d: %s\n", base.c_str(), i, error.c_str());
            failures++;
        }
    }
    return failures ? 1 : 0;
}

int run(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "pack") return pack(argc, argv);
    if (command == "unpack") return unpack(argc, argv);
    if (command == "info") return info(argc, argv);
    if (command == "-h" || command == "--help" || command == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    fprintf(stderr, "zqpic: unknown command '%s'\n", command.c_str());
    return usage();
}

}  // namespace

int main(int argc, char **argv) {
    // A damaged file may announce a picture too large for memory; say so and stop.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("zqpic: out of memory\n", stderr);
        return 1;
    }
}
