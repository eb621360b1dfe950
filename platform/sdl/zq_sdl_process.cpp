// Desktop backend: message boxes and program starts.
//
// A box is a modal SDL box shown by the display thread (the one thread that makes SDL
// video calls); Return answers its first button, Escape Cancel (or OK). Texts are code
// page 936 bytes, as MessageBoxA takes them on a Chinese system. Without a display the
// box is printed to standard error and answers its default, so a headless run never
// hangs.
#include <SDL.h>
#include <string.h>

#include "posix/zq_posix.h"
#include "zq_platform.h"
#include "zq_sdl.h"

int zq_message_box(ZQ_HWND, const char *text, const char *caption, uint32_t type) {
    int retry_cancel = (type & 0xF) == MB_RETRYCANCEL;
    int default_answer = retry_cancel ? IDCANCEL : IDOK;
    const char *t = text ? text : "", *c = caption ? caption : "";
    std::string utf8_text = zq_sdl_cp936_to_utf8(t, strlen(t));
    std::string utf8_caption = zq_sdl_cp936_to_utf8(c, strlen(c));
    int answer = default_answer;
    int shown = 0;
    zq_sdl_run(
        [&] {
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
            data.title = utf8_caption.c_str();
            data.message = utf8_text.c_str();
            data.numbuttons = n;
            data.buttons = buttons;
            int pressed = -1;
            if (SDL_ShowMessageBox(&data, &pressed) != 0) return;
            shown = 1;
            answer = pressed < 0 ? default_answer : pressed;  // closed without a button
        },
        true);
    if (!shown) {
        fprintf(stderr, "%s: %s\n", c, t);
        fflush(stderr);
    }
    return answer;
}

unsigned zq_win_exec(const char *command_line, int) { return zq_posix_win_exec(command_line); }
