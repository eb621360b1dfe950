// update_state.h - the outcome of the current update pass.
//
// One process-wide value, written by the session controller, by the update-server
// callback on the network worker and by the progress window, and read by the controller.
#ifndef FETCHWICK_UPDATE_STATE_H
#define FETCHWICK_UPDATE_STATE_H

#include <atomic>
#include <cstdint>

enum : int32_t {
    UPDATE_PENDING = -1,     // no outcome yet in this pass
    UPDATE_DOWNLOADED = 0,   // "update.exe" was fetched completely
    UPDATE_CANCELLED = 1,    // the user pressed Cancel in the progress window
    UPDATE_STALLED = 2,      // the download stopped before all announced bytes arrived
    UPDATE_UNREACHABLE = 3,  // the download could not be started
    UPDATE_OFFERED = 4,      // the update server sent an offer
    UPDATE_DECLINED = 5,     // the user left the choice window without choosing
    UPDATE_NO_OFFER = 6,     // the pass ended without an offer
};

extern std::atomic<int32_t> g_update_state;

// The value's name ("pending", "offered", ...), or "?" for a value outside the list.
const char *update_state_name(int32_t value);

#endif
