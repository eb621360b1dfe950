/*
 * Reads skin rows with zero defaults, printing a line for each missing key, and builds buttons
 * from four-value rows.
 */
#include "skin_keys.h"

#include <cstdio>

int skin_read(ZQ_TABLEFILE *table, const char *key, int32_t count, int32_t *values) {
    for (int32_t i = 0; i < count; i++) values[i] = 0;
    if (skin_lookup(table, key, count, values)) return 1;
    printf("skin: no %s in %s\n", key, SKIN_SETTINGS_FILE);
    return 0;
}

SKIN_BUTTON skin_read_button(ZQ_TABLEFILE *table, const char *key) {
    int32_t v[4];
    if (!skin_read(table, key, 4, v)) return make_button(0, 0, -1, 0);  // index -1: never drawn or hit
    // The row's first cell becomes make_button's third argument.
    return make_button(v[1], v[2], v[0], v[3]);
}
