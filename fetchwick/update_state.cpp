// The process-wide update state.
#include "update_state.h"

std::atomic<int32_t> g_update_state{UPDATE_PENDING};

const char *update_state_name(int32_t value) {
    static const char *const names[] = {"pending",     "downloaded", "cancelled", "stalled",
                                        "unreachable", "offered",    "declined",  "no_offer"};
    // Only values from UPDATE_PENDING (-1) to UPDATE_NO_OFFER (6) have names, so the index below
    // stays within the eight entries.
    if (value < UPDATE_PENDING || value > UPDATE_NO_OFFER) return "?";
    // The list starts at -1, so the index is shifted by one: UPDATE_PENDING (-1) reads names[0]
    // "pending", and UPDATE_NO_OFFER (6) reads names[7] "no_offer".
    return names[value + 1];
}
