// zqpic run as a program: packed pictures decode to the images' pixels, pack / unpack /
// pack gives identical files, info lists the pictures, damaged files and wrong
// arguments end with a message and a non-zero exit, never a crash.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pic_files.h"

namespace {

typedef std::vector<uint8_t> bytes;

// A missing or unreadable file gives an empty string, because the failed stream yields an empty
// iterator range. The same holds for read_bytes, which copies this string.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes read_bytes(const std::string &path) {
    std::string s = read_text(path);
    return bytes(s.begin(), s.end());
}

struct result {
    int code = -1;  // exit code; -1 when the program did not exit normally
    // These hold the text the shell redirected into out.txt and err.txt. Each run overwrites both
    // files, so a result holds only its own run's output.
    std::string out, err;
};

class Zqpic : public ::testing::Test {
  protected:
    // The test stops here if ZQ_BIN is unset or picfiles::temp_dir returns an empty path, so no
    // later run writes outside a test directory.
    void SetUp() override {
        const char *bin = getenv("ZQ_BIN");
        ASSERT_NE(bin, nullptr) << "ZQ_BIN names the build's bin directory";
        tool_ = std::string(bin) + "/zqpic";
        dir_ = picfiles::temp_dir("zqpic");
        ASSERT_FALSE(dir_.empty());
    }
    // This removes every file the runs produced, including the captured output files.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The tool path and the two redirect targets are wrapped in single quotes, but args is passed
    // through unchanged. Callers therefore quote each path they put into it.
    result run(const std::string &args) {
        std::string cmd = "'" + tool_ + "' " + args + " >'" + dir_ + "/out.txt' 2>'" + dir_ + "/err.txt'";
        // system returns -1 when no shell could be started. In that case the result keeps code -1.
        int status = system(cmd.c_str());
        result r;
        // The shell reports a program killed by a signal as 128 + the signal.
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) < 128) r.code = WEXITSTATUS(status);
        // The output is read only after the process has finished, so both files are complete.
        r.out = read_text(dir_ + "/out.txt");
        r.err = read_text(dir_ + "/err.txt");
        return r;
    }
    std::string path(const std::string &name) { return dir_ + "/" + name; }

    std::string tool_, dir_;
};

// ---- images ------------------------------------------------------------------------

struct image {
    int w = 0, h = 0;
    bytes rgba;
    // Pixels are stored row by row, four bytes each, with the index computed in size_t. For
    // example, x=2, y=1 in a 13-wide image starts at (1*13+2)*4 = 60.
    uint8_t *at(int x, int y) { return &rgba[((size_t)y * w + x) * 4]; }
};

// The same arguments always give the same pixels, so a test can rebuild an image to compare
// against.
image make_image(int w, int h, uint32_t seed, int alpha_mode) {
    image im;
    im.w = w;
    im.h = h;
    im.rgba.resize((size_t)w * h * 4);
    uint32_t v = seed;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = im.at(x, y);
            for (int k = 0; k < 3; k++) {
                // Unsigned arithmetic wraps, so the sequence is fully determined by the seed. Each
                // channel takes bits 16 to 23 of the next value.
                v = v * 1103515245u + 12345u;
                p[k] = (uint8_t)(v >> 16);
            }
            // Holes: a diagonal band and a rectangle are fully transparent.
            bool hole = (x + y) % 7 == 0 || (x >= 2 && x < 5 && y >= 1 && y < 3);
            // Outside the holes, alpha mode 1 gives 16 plus a value from 0 to 239, so only holes
            // are ever 0. For example, (1,0) gives 16+37 = 53, while (0,0) is always a hole
            // because 0 % 7 == 0.
            p[3] = hole ? 0 : alpha_mode == 0 ? 255 : (uint8_t)(16 + (x * 37 + y * 11) % 240);
        }
    return im;
}

// The libpng simplified API needs the struct zeroed and the version set before use.
void write_png(const std::string &path, const image &im) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = (png_uint_32)im.w;
    png.height = (png_uint_32)im.h;
    png.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means rows are packed at width times 4 bytes. ASSERT inside a void
    // function only returns from this function, so the caller keeps going after a failed write.
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, im.rgba.data(), 0, nullptr)) << png.message;
}

// A file that cannot be opened or decoded comes back with w and h of 0, which the callers' width
// checks catch.
image read_png(const std::string &path) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    image im;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return im;
    // The format is set after the header is read, so libpng converts any stored format to 8-bit
    // RGBA. PNG_IMAGE_SIZE then sizes the buffer for that format.
    png.format = PNG_FORMAT_RGBA;
    im.w = (int)png.width;
    im.h = (int)png.height;
    im.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, im.rgba.data(), 0, nullptr)) im.w = im.h = 0;
    return im;
}

// ---- a reader written from the documented layout --------------------------------------

int32_t le16(const uint8_t *p) { return (int16_t)(p[0] | p[1] << 8); }
// The top byte is widened to uint32 before the 24-bit shift so the shift cannot overflow int. The
// final cast back to int32 keeps negative values negative.
int32_t le32(const uint8_t *p) { return (int32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }

struct decoded {
    // Fields are listed in struct order, but in the header runs sits at byte 10 and kind at byte
    // 12. The initializer in decode_pair swaps them for that reason.
    int32_t x, y, width, height, bpp, kind, runs;
    std::map<std::pair<int, int>, bytes> pixels;  // position from the origin -> pixel bytes
};

// The .idx1 file holds an int32 count followed by that many int32 offsets into .pic1. Each picture
// header has 16-bit x, y, width, height, bpp, runs and kind at bytes 0 to 12, then the unpacked
// size at byte 14, the packed size at byte 18, and zlib data from byte 22.
std::vector<decoded> decode_pair(const std::string &base) {
    bytes idx = read_bytes(base + ".idx1"), pic = read_bytes(base + ".pic1");
    std::vector<decoded> out;
    // Without a whole count there are no pictures. The empty result then fails the callers' size
    // checks.
    if (idx.size() < 4) return out;
    for (int32_t i = 0; i < le32(idx.data()); i++) {
        const uint8_t *h = pic.data() + le32(idx.data() + 4 + 4 * i);
        decoded d{le16(h), le16(h + 2), le16(h + 4), le16(h + 6), le16(h + 8), le16(h + 12), le16(h + 10), {}};
        uLongf size = (uLongf)le32(h + 14);
        bytes runs(size);
        // uncompress writes at most the announced unpacked size and sets size to what it actually
        // produced. The next check requires the two to match.
        EXPECT_EQ(uncompress(runs.data(), &size, h + 22, (uLong)le32(h + 18)), Z_OK);
        EXPECT_EQ(size, (uLongf)le32(h + 14));
        // The depth in bits becomes the bytes per pixel: 16 gives 2, 24 gives 3, 32 gives 4.
        int px = 0, py = 0, bytes_per_pixel = d.bpp / 8;
        const uint8_t *r = runs.data();
        // Each run is a 16-bit dx, a 16-bit dy and a 16-bit count n, followed by n pixels. dx and
        // dy are relative to the position just past the previous run. For example, after a run of
        // 2 starting at (1,0), px is 3, so a next run of (-3,1) starts at (0,1).
        for (int k = 0; k < d.runs; k++) {
            px += le16(r);
            py += le16(r + 2);
            int n = le16(r + 4);
            for (int j = 0; j < n; j++) d.pixels[{px + j, py}] = bytes(r + 6 + j * bytes_per_pixel, r + 6 + (j + 1) * bytes_per_pixel);
            px += n;
            r += 6 + n * bytes_per_pixel;
        }
        // The runs must use up the unpacked buffer exactly, with no bytes left over and none
        // missing.
        EXPECT_EQ(r, runs.data() + runs.size());
        out.push_back(d);
    }
    return out;
}

// The pixel bytes an RGBA pixel should become, by kind and depth.
bytes expected_pixel(const uint8_t *p, int kind, int bpp) {
    // The top five bits of red, green and blue go into bits 10-14, 5-9 and 0-4 respectively. For
    // example, RGB (255,128,0) gives 31<<10 | 16<<5 = 0x7E00, stored as the bytes 0x00, 0x7E.
    uint16_t c = (uint16_t)((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    if (bpp == 16) return {(uint8_t)c, (uint8_t)(c >> 8)};
    // Kind 1 at 24 bits is the 15-bit colour, low byte first, followed by the alpha byte
    // unchanged.
    if (kind == 1 && bpp == 24) return {(uint8_t)c, (uint8_t)(c >> 8), p[3]};
    // The wider depths store the colour channels in reverse order, blue first. At 32 bits the
    // fourth byte is the alpha byte for kind 1 and 255 for kind 0.
    if (bpp == 24) return {p[2], p[1], p[0]};
    return {p[2], p[1], p[0], kind == 1 ? p[3] : (uint8_t)255};
}

// kind, bpp, x and y are the header values the given options must produce.
struct pack_case {
    const char *what;
    std::string options;
    int alpha_mode;  // 0 opaque, 1 partly transparent
    int kind, bpp, x, y;
};

TEST_F(Zqpic, PackedPicturesDecodeToTheImagesPixels) {
    const pack_case cases[] = {
        {"opaque, default 16 bits", "", 0, 0, 16, 0, 0},
        {"opaque at 24 bits", "--depth 24", 0, 0, 24, 0, 0},
        {"opaque at 32 bits", "--depth 32", 0, 0, 32, 0, 0},
        {"alpha, default 5-5-5 + alpha", "", 1, 1, 24, 0, 0},
        {"alpha at 32 bits", "--alpha-depth 32", 1, 1, 32, 0, 0},
        {"origin offsets", "--origin -3,7", 0, 0, 16, -3, 7},
    };
    for (const pack_case &c : cases) {
        // Every case uses the same 13 by 6 image, holes included. The options are placed before
        // the file name so that they apply to it.
        image im = make_image(13, 6, 99, c.alpha_mode);
        write_png(path("in.png"), im);
        result r = run("pack '" + path("out") + "' " + c.options + " '" + path("in.png") + "'");
        ASSERT_EQ(r.code, 0) << c.what << ": " << r.err;
        std::vector<decoded> pics = decode_pair(path("out"));
        ASSERT_EQ(pics.size(), 1u) << c.what;
        const decoded &d = pics[0];
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(d.bpp, c.bpp) << c.what;
        EXPECT_EQ(d.x, c.x) << c.what;
        EXPECT_EQ(d.y, c.y) << c.what;
        EXPECT_EQ(d.width, 13) << c.what;
        EXPECT_EQ(d.height, 6) << c.what;
        size_t opaque = 0;
        for (int y = 0; y < im.h; y++)
            for (int x = 0; x < im.w; x++) {
                const uint8_t *p = im.at(x, y);
                auto found = d.pixels.find({x, y});
                // Fully transparent pixels must not be stored at all.
                if (p[3] == 0) {
                    EXPECT_TRUE(found == d.pixels.end()) << c.what << ": transparent pixel stored at " << x << "," << y;
                    continue;
                }
                opaque++;
                ASSERT_TRUE(found != d.pixels.end()) << c.what << ": pixel missing at " << x << "," << y;
                EXPECT_EQ(found->second, expected_pixel(p, c.kind, c.bpp)) << c.what << " at " << x << "," << y;
            }
        // Combined with the per-pixel checks above, this means exactly the pixels that are not
        // fully transparent were stored.
        EXPECT_EQ(d.pixels.size(), opaque) << c.what;
    }
}

// Options stay in force for every later file. Image a keeps the defaults, while b and c both get
// origin 5,6 and --depth 24.
TEST_F(Zqpic, SeveralImagesInOrderWithOptionsApplyingToWhatFollows) {
    write_png(path("a.png"), make_image(4, 3, 1, 0));
    write_png(path("b.png"), make_image(5, 2, 2, 1));
    write_png(path("c.png"), make_image(6, 1, 3, 0));
    result r = run("pack '" + path("set") + "' '" + path("a.png") + "' --origin 5,6 --depth 24 '" + path("b.png") +
                   "' '" + path("c.png") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<decoded> pics = decode_pair(path("set"));
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_EQ(pics[0].width, 4);
    EXPECT_EQ(pics[0].x, 0);
    EXPECT_EQ(pics[0].bpp, 16);
    EXPECT_EQ(pics[1].width, 5);
    EXPECT_EQ(pics[1].x, 5);
    EXPECT_EQ(pics[1].kind, 1);
    EXPECT_EQ(pics[1].bpp, 24);  // --depth is for plain pictures only
    EXPECT_EQ(pics[2].width, 6);
    EXPECT_EQ(pics[2].y, 6);
    // Image c is plain, so the --depth 24 given before b still applies to it.
    EXPECT_EQ(pics[2].bpp, 24);
}

// The second pack gets no options. It can match the first only if unpack writes the pictures as
// 000.png, 001.png and so on in order, and if packing those PNGs leads the tool to the same
// origin, depth and kind as the first pack.
TEST_F(Zqpic, PackUnpackPackGivesIdenticalFiles) {
    write_png(path("plain.png"), make_image(17, 9, 5, 0));
    write_png(path("alpha.png"), make_image(8, 8, 6, 1));
    write_png(path("alpha32.png"), make_image(3, 5, 7, 1));
    image clear = make_image(4, 4, 8, 0);
    // Every pixel is transparent here, so this picture has no runs at all.
    for (size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
    write_png(path("clear.png"), clear);
    // This packs five pictures: plain at the defaults, plain at origin -4,12 and depth 32, alpha
    // at its default depth, alpha at --alpha-depth 32, and the fully clear image.
    result r = run("pack '" + path("first") + "' '" + path("plain.png") + "' --origin -4,12 --depth 32 '" +
                   path("plain.png") + "' '" + path("alpha.png") + "' --alpha-depth 32 '" + path("alpha32.png") + "' '" +
                   path("clear.png") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    r = run("unpack '" + path("first") + "' '" + path("png") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string again = "pack '" + path("second") + "'";
    for (const char *name : {"000", "001", "002", "003", "004"}) again += " '" + path("png/") + name + ".png'";
    r = run(again);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("first.idx1")), read_bytes(path("second.idx1")));
    EXPECT_EQ(read_bytes(path("first.pic1")), read_bytes(path("second.pic1")));

    // The unpacked image shows the stored pixels widened back to 8 bits.
    image back = read_png(path("png/000.png")), original = make_image(17, 9, 5, 0);
    ASSERT_EQ(back.w, 17);
    for (size_t i = 0; i < back.rgba.size(); i += 4) {
        EXPECT_EQ(back.rgba[i + 3], original.rgba[i + 3]);
        if (original.rgba[i + 3] == 0) continue;
        // Sixteen-bit storage keeps five bits per channel, so only the top five bits can be
        // compared.
        for (int k = 0; k < 3; k++) EXPECT_EQ(back.rgba[i + k] >> 3, original.rgba[i + k] >> 3);
    }
}

TEST_F(Zqpic, InfoListsThePictures) {
    write_png(path("a.png"), make_image(13, 6, 1, 0));
    write_png(path("b.png"), make_image(5, 2, 2, 1));
    // Image a is packed at origin 0,0 and image b at origin 2,-1, with b being kind 1.
    ASSERT_EQ(run("pack '" + path("set") + "' '" + path("a.png") + "' --origin 2,-1 '" + path("b.png") + "'").code, 0);
    std::vector<decoded> pics = decode_pair(path("set"));
    bytes idx = read_bytes(path("set.idx1"));
    result r = run("info '" + path("set") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_NE(line.find("2 pictures"), std::string::npos) << line;
    std::getline(lines, line);  // column titles
    EXPECT_NE(line.find("kind"), std::string::npos) << line;
    for (int i = 0; i < 2; i++) {
        std::getline(lines, line);
        std::istringstream f(line);
        int index = -1, offset = -1, bpp = -1, kind = -1, runs = -1;
        std::string size, origin;
        // The columns are separated by whitespace: index, offset, WxH, x,y, bpp, kind, runs. The
        // expected values come from decode_pair and the index file.
        f >> index >> offset >> size >> origin >> bpp >> kind >> runs;
        EXPECT_EQ(index, i);
        EXPECT_EQ(offset, le32(idx.data() + 4 + 4 * i));
        EXPECT_EQ(size, std::to_string(pics[i].width) + "x" + std::to_string(pics[i].height));
        EXPECT_EQ(origin, std::to_string(pics[i].x) + "," + std::to_string(pics[i].y));
        EXPECT_EQ(bpp, pics[i].bpp);
        EXPECT_EQ(kind, pics[i].kind);
        EXPECT_EQ(runs, pics[i].runs);
    }
}

struct damaged_case {
    const char *what;
    bytes idx, pic;
    const char *message;  // part of the message on standard error
};

// Each value is appended in turn with picfiles::put32.
bytes ints(std::initializer_list<int32_t> values) {
    bytes b;
    for (int32_t v : values) picfiles::put32(b, v);
    return b;
}

// This 4 by 2 picture with two runs is the base that every damaged record changes.
picfiles::picture small_picture() {
    picfiles::picture p;
    p.width = 4;
    p.height = 2;
    p.add(picfiles::run(1, 0, 2, picfiles::px16({1, 2})));
    p.add(picfiles::run(-3, 1, 2, picfiles::px16({3, 4, 5})));
    return p;
}

// Exactly one field is changed before picfiles::record serialises the picture, so each case
// differs from a good record in one place.
bytes changed(void (*change)(picfiles::picture &)) {
    picfiles::picture p = small_picture();
    change(p);
    return picfiles::record(p);
}

TEST_F(Zqpic, DamagedFilesEndWithAMessage) {
    const bytes good = picfiles::record(small_picture());
    // This block is one byte shorter than the good record.
    bytes cut_block = good;
    cut_block.pop_back();
    // The index {1, 0} is only two bytes, which is less than its four-byte count. Most other cases
    // pair a one-picture index at offset 0 with a changed record.
    const damaged_case cases[] = {
        {"index too short", {1, 0}, good, "too short"},
        {"index announces more than it holds", ints({3, 0}), good, "announces 3 pictures"},
        {"negative count", ints({-1}), good, "announces -1"},
        {"offset past the file", ints({1, 500}), good, "offset 500"},
        {"negative offset", ints({1, -8}), good, "offset -8"},
        {"packed block cut short", ints({1, 0}), cut_block, "packed size"},
        {"not zlib", ints({1, 0}), changed([](picfiles::picture &p) { p.raw = true; }), "inflate"},
        {"unpacked size too small", ints({1, 0}), changed([](picfiles::picture &p) { p.unpacked_size = 5; }), "inflate"},
        {"negative unpacked size", ints({1, 0}), changed([](picfiles::picture &p) { p.unpacked_size = -2; }), "negative"},
        {"more runs than data", ints({1, 0}), changed([](picfiles::picture &p) { p.run_count = 3; }), "run 2"},
        {"run past the data", ints({1, 0}), changed([](picfiles::picture &p) { p.runs[14] = 60; }), "run 1"},
        {"run outside the box", ints({1, 0}), changed([](picfiles::picture &p) { p.runs[0] = 3; }), "outside"},
        {"kind 7", ints({1, 0}), changed([](picfiles::picture &p) { p.kind = 7; }), "kind 7"},
        {"bpp 8", ints({1, 0}), changed([](picfiles::picture &p) { p.bpp = 8; }), "at 8 bits"},
        {"empty box", ints({1, 0}), changed([](picfiles::picture &p) { p.width = 0; }), "empty box"},
    };
    for (const damaged_case &c : cases) {
        picfiles::write_file(path("d.idx1"), c.idx);
        picfiles::write_file(path("d.pic1"), c.pic);
        result r = run("unpack '" + path("d") + "' '" + path("out") + "'");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.err.find("zqpic: "), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // info is also run on each case except "run outside the box" and "empty box". Those two
        // are checked only through unpack.
        if (std::string(c.what) != "run outside the box" && std::string(c.what) != "empty box") {
            result i = run("info '" + path("d") + "'");
            EXPECT_EQ(i.code, 1) << c.what << " (info)";
            EXPECT_NE(i.err.find(c.message), std::string::npos) << c.what << " (info): " << i.err;
        }
    }
    // A pair that does not exist must fail with a message.
    result r = run("info '" + path("missing") + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST_F(Zqpic, ImagesThatCannotBePictures) {
    image wide = make_image(32768, 1, 1, 0);
    write_png(path("wide.png"), wide);
    // Keeping only the pixels where x+y is odd gives 128 separate one-pixel runs in each of the
    // 256 rows, which is 128*256 = 32768 runs.
    image checker = make_image(256, 256, 1, 0);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) checker.at(x, y)[3] = (x + y) % 2 ? 255 : 0;  // 32768 runs
    write_png(path("checker.png"), checker);
    picfiles::write_file(path("text.png"), bytes{'h', 'e', 'l', 'l', 'o'});
    bytes truncated = read_bytes(path("checker.png"));
    // Half of a valid PNG is kept, so the file starts correctly and then ends early.
    truncated.resize(truncated.size() / 2);
    picfiles::write_file(path("truncated.png"), truncated);
    struct {
        // For truncated.png, the expected message only has to contain the file's name.
        const char *file, *message;
    } cases[] = {
        {"wide.png", "at most 32767 x 32767"},
        {"checker.png", "32768 runs"},
        {"text.png", "not a PNG"},
        {"truncated.png", "truncated.png"},
        {"missing.png", "cannot open"},
    };
    for (auto &c : cases) {
        result r = run("pack '" + path("out") + "' '" + path(c.file) + "'");
        EXPECT_EQ(r.code, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    }
}

// Argument errors exit with 2, while damaged input exits with 1.
TEST_F(Zqpic, WrongArgumentsShowTheUsage) {
    write_png(path("a.png"), make_image(2, 2, 1, 0));
    const std::string png = " '" + path("a.png") + "'";
    const char *cases[] = {
        "",
        "frobnicate",
        "pack",
        "pack out",
        "pack out --depth 12",
        "pack out --alpha-depth 16",
        "pack out --origin 5",
        "pack out --origin 1,99999",
        "pack out --depth",
        "pack out --shiny",
        "unpack onlyone",
        "info",
        "info a b",
    };
    for (const char *c : cases) {
        // Cases beginning with "pack out -" also get a valid PNG appended, so the bad option is
        // the only fault. "pack out" alone has no file at all.
        result r = run(std::string(c) + (strncmp(c, "pack out -", 10) == 0 ? png : ""));
        EXPECT_EQ(r.code, 2) << c;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << c << ": " << r.err;
    }
}

}  // namespace
