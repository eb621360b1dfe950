// POSIX backend: private copies. The verified installer is started from a directory
// that only this user can enter, created fresh for it, so no other user can swap the
// file between its check and its start.
#include "zq_platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

FILE *zq_os_create_private_file(const char *dir_prefix, const char *file_name, char *path,
                                int32_t path_size) {
    if (!path || path_size <= 0) return nullptr;
    path[0] = 0;
    if (!dir_prefix || !file_name || !file_name[0] || strchr(file_name, '/') || strchr(file_name, '\\'))
        return nullptr;
    std::string dir(dir_prefix);
    for (char &c : dir)
        if (c == '\\') c = '/';
    dir += "XXXXXX";
    if (!mkdtemp(&dir[0])) return nullptr;  // mode 0700, a name no one had
    std::string file = dir + "/" + file_name;
    if ((int32_t)file.size() >= path_size) {
        rmdir(dir.c_str());
        return nullptr;
    }
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            unlink(file.c_str());
        }
        rmdir(dir.c_str());
        return nullptr;
    }
    memcpy(path, file.c_str(), file.size() + 1);
    return f;
}

int zq_os_seal_private_file(const char *path, int keep) {
    if (!path || !path[0]) return 0;
    if (keep) return chmod(path, 0700) == 0 ? 1 : 0;
    int ok = unlink(path) == 0;
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return 0;
    dir.resize(slash);
    return ok && rmdir(dir.c_str()) == 0 ? 1 : 0;
}
