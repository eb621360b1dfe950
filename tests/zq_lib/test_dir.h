// test_dir.h - a fresh temporary working directory per test, and whole-file helpers.
#ifndef ZQ_TEST_DIR_H
#define ZQ_TEST_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

// Makes a new directory under the system's temporary folder and makes it the working
// directory until destroyed. A process that ends with exit() (the death-test children
// that check the exit reports) skips destructors, so folders still alive then are
// removed by an exit handler.
class TempDir {
  public:
    TempDir() {
        old_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "zqtest.XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
        std::filesystem::current_path(path_);
        live().push_back(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(path_, ec);
        auto &l = live();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i] == path_) {
                l.erase(l.begin() + (long)i);
                break;
            }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    static std::vector<std::filesystem::path> &live() {
        // Never destroyed, so the exit handler can still read it.
        static auto *paths = [] {
            auto *p = new std::vector<std::filesystem::path>();
            atexit([] {
                std::error_code ec;
                for (auto &path : live()) std::filesystem::remove_all(path, ec);
            });
            return p;
        }();
        return *paths;
    }
    std::filesystem::path old_, path_;
};

#endif
