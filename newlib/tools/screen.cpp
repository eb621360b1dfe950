// screen.cpp - storage of the main window's handle, back buffer and geometry.
#include "screen.h"

ZQ_HWND main_window = nullptr;
ZQ_SURFACE back_buffer;
ZQ_HDC back_buffer_dc = nullptr;
int32_t window_width = 0;
int32_t window_height = 0;
int32_t window_origin_x = 0;
int32_t window_origin_y = 0;

int main_window_ready() {
    return main_window && back_buffer_dc && back_buffer.bits && back_buffer.rows ? 1 : 0;
}
