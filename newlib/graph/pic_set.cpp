// Loading and freeing numbered ranges of pictures for the update windows.
#include "pic_set.h"

#include <cstdio>

#include "zq_file.h"
#include "zq_util.h"

ZQ_HWND g_pic_set_owner = nullptr;

void load_pic_set(ZQ_PICSET *set, const char *name, int32_t first, int32_t count) {
    set->pics = nullptr;
    char path[256], text[300];
    snprintf(path, sizeof path, "%s.pic1", name ? name : "");

    ZQ_FILE f;
    if (f.OpenRO(path)) {
        f.Close();
    } else if (!zq_file_exists(path)) {
        snprintf(text, sizeof text, "File not found!! %s", path);
        zq_message_box(g_pic_set_owner, text, "error", MB_OK);
        return;
    }

    int32_t n = zq_pic_count(name);
    if (first < 0) {
        first = 0;
        count = n;
    }
    if (first > n - 1) {
        snprintf(text, sizeof text, "Out of index!! %s", path);
        zq_message_box(g_pic_set_owner, text, "error", MB_OK);
        return;
    }
    // A negative count loads nothing; an array too big for one tracked block could never
    // be allocated and would keep the retry below going for ever.
    if ((int64_t)first + count > n) count = n - first;
    if (count < 0) count = 0;
    const int32_t most = INT32_MAX / (int32_t)sizeof(ZQ_PIC);
    if (count > most) count = most;
    set->count = count;

    while (!(set->pics = (ZQ_PIC *)ZQ_ALLOC((int64_t)count * (int64_t)sizeof(ZQ_PIC))))
        zq_message_box(g_pic_set_owner, "malloc error", "", MB_OK);

    for (int32_t i = 0; i < count; i++) {
        zq_pic_clear(&set->pics[i]);
        if (!zq_pic_load(&set->pics[i], name, first + i)) zq_message_box(g_pic_set_owner, "load error", "", MB_OK);
    }
}

void free_pic_set(ZQ_PICSET *set) {
    if (!set->pics) {
        zq_message_box(g_pic_set_owner, "free null error", "", MB_OK);
        return;
    }
    for (int32_t i = 0; i < set->count; i++) zq_pic_release(&set->pics[i]);
    ZQ_FREE(set->pics);
    set->pics = nullptr;
}
