// pic_set.h - loading a numbered range of pictures into a ZQ_PICSET, with the
// problems reported in message boxes owned by the main window.
#ifndef NEWLIB_PIC_SET_H
#define NEWLIB_PIC_SET_H

#include "zq_pic.h"

// first < 0 loads every picture of the file.
void load_pic_set(ZQ_PICSET *set, const char *name, int32_t first, int32_t count);
void free_pic_set(ZQ_PICSET *set);

// Owner of the loader's message boxes (the main window once it exists).
extern ZQ_HWND g_pic_set_owner;

#endif
