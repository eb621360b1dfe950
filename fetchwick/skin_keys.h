// skin_keys.h - reading a screen's layout keys from the skin settings table.
#ifndef FETCHWICK_SKIN_KEYS_H
#define FETCHWICK_SKIN_KEYS_H

#include <cstdint>

#include "main_window.h"
#include "widgets.h"

// Every skin is expected to carry the keys its screens read. A missing layout key reads
// as zeros (reported on standard output); a missing button key gives no button at all,
// so a skin error can never turn the background into a Download button.
int skin_read(ZQ_TABLEFILE *table, const char *key, int32_t count, int32_t *values);
SKIN_BUTTON skin_read_button(ZQ_TABLEFILE *table, const char *key);

#endif
