// Desktop backend: message boxes (SDL when a display is there) and program starts.
#include "zq_platform.h"
#include "posix/zq_posix.h"

#include <SDL.h>
#include <stdlib.h>

static int has_display() {
    const char *d = getenv("DISPLAY");
    const char *w = getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

int zq_message_box(ZQ_HWND, const char *text, const char *caption, uint32_t type) {
    int retry_cancel = (type & 0xF) == MB_RETRYCANCEL;
    int default_answer = retry_cancel ? IDCANCEL : IDOK;
    if (!has_display() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        fflush(stderr);
        return default_answer;
    }
    SDL_MessageBoxButtonData buttons[2];
    int n = 0;
    if (retry_cancel) {
        buttons[n++] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDRETRY, "Retry"};
        buttons[n++] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"};
    } else {
        buttons[n++] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                        IDOK, "OK"};
    }
    SDL_MessageBoxData data = {};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = n;
    data.buttons = buttons;
    int pressed = default_answer;
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) pressed = default_answer;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return pressed;
}

unsigned zq_win_exec(const char *command_line, int) { return zq_posix_win_exec(command_line); }
