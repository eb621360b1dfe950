// zq_platform.h - the one list of operations the system needs from an operating system.
//
// Every backend (posix + sdl for the Linux desktop, posix + fake for tests, win32 later)
// implements this list in full. The names are the system's own; the meanings are those
// of the Windows calls named beside them, so the algorithms above this layer read the
// same on every backend. Nothing outside platform/ includes an OS, SDL or POSIX header.
//
// Paths handed to this layer use '\' as the system writes them; the POSIX backend maps
// it to '/' at the OS call only.
#ifndef ZQ_PLATFORM_H
#define ZQ_PLATFORM_H

#include <cstdint>
#include <cstdio>

// ---- Windows numbers the system relies on -------------------------------------------

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_MOUSEACTIVATE 0x0021
#define WM_NCHITTEST 0x0084
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCOMMAND 0x0112
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205

#define SC_CLOSE 0xF060
#define SC_SCREENSAVE 0xF140
#define SC_MONITORPOWER 0xF170

#define MB_OK 0x00000000u
#define MB_RETRYCANCEL 0x00000005u
#define IDOK 1
#define IDCANCEL 2
#define IDRETRY 4

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F4 0x73

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002

#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define WS_POPUP 0x80000000u

#define TRANSPARENT 1
#define OPAQUE 2

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

typedef uint32_t COLORREF;  // 0x00BBGGRR
#define ZQ_RGB(r, g, b) ((COLORREF)(((uint32_t)(uint8_t)(r)) | ((uint32_t)(uint8_t)(g) << 8) | ((uint32_t)(uint8_t)(b) << 16)))

// ---- Handles and records ------------------------------------------------------------

struct zq_window;
struct zq_dc;
struct zq_bitmap;
struct zq_font;
typedef zq_window *ZQ_HWND;
typedef zq_dc *ZQ_HDC;
typedef zq_bitmap *ZQ_HBITMAP;
typedef zq_font *ZQ_HFONT;

struct ZQ_RECT {
    int32_t left, top, right, bottom;  // right and bottom exclusive
};

struct ZQ_POINT {
    int32_t x, y;
};

struct ZQ_MSG {
    ZQ_HWND hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

typedef intptr_t (*ZQ_WNDPROC)(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// BITMAPINFOHEADER, 40 bytes, as Windows lays it out.
#pragma pack(push, 1)
struct ZQ_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(ZQ_BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
#define BI_RGB 0u

// ---- Process and time (GetTickCount, Sleep, WinExec, MessageBoxA, atexit) -----------

uint32_t zq_tick_count();               // milliseconds, wraps after 2^32
void zq_sleep(uint32_t ms);             // 0 gives up the rest of the time slice
int zq_at_exit(void (*fn)());           // runs in reverse order of registration; 1 ok
// Starts a program the way WinExec does: the command line is split by the Windows
// argument rules, no shell is involved, the call does not wait and leaves no zombie.
// A program name without '/' that exists in the current directory starts from there.
// Returns a value above 31 when the program was started, else 0..31.
unsigned zq_win_exec(const char *command_line, int show_mode);
// Modal message box. Without a display it prints caption and text to standard error
// and returns the default answer (IDOK, or IDCANCEL for MB_RETRYCANCEL).
int zq_message_box(ZQ_HWND owner, const char *text, const char *caption, uint32_t type);

// ---- Files (GetFileAttributesA, DeleteFileA, _mkdir, fopen) --------------------------

int zq_os_file_exists(const char *path);  // 1 when the path names anything on disk
int zq_os_file_delete(const char *path);  // 1 when a file was deleted
int zq_os_make_dir(const char *path);     // 1 when the directory was created
FILE *zq_os_fopen(const char *path, const char *mode);
// A private copy (the verified installer): makes a fresh directory that only this user
// can enter (0700 on POSIX), named dir_prefix and a unique suffix, and creates file_name
// in it, opened exclusively for writing in binary. Its OS path goes to path. Null on failure.
FILE *zq_os_create_private_file(const char *dir_prefix, const char *file_name, char *path,
                                int32_t path_size);
// keep 1: the owner alone may read and run the private file (0700); keep 0: removes the
// file and its directory. 1 on success.
int zq_os_seal_private_file(const char *path, int keep);

// ---- Threads (_beginthread, _endthread) ---------------------------------------------

typedef uintptr_t ZQ_THREAD;
ZQ_THREAD zq_os_thread_start(void (*fn)(void *), void *arg);  // 0 on failure; detached
[[noreturn]] void zq_os_thread_exit();                        // ends the calling thread

// ---- Window (CreateWindowExA and friends) --------------------------------------------
//
// Windows belong to the thread that creates them; their messages are taken on it.

// The window is created shown (ShowWindow + UpdateWindow) with its whole client area
// invalid, so the first message pump paints it. The class name is also the title.
ZQ_HWND zq_create_window_os(int x, int y, int width, int height, ZQ_WNDPROC proc,
                            const char *class_name, uint32_t style);
int zq_destroy_window(ZQ_HWND hwnd);  // sends WM_DESTROY, then the handle is gone
int zq_move_window(ZQ_HWND hwnd, int x, int y, int width, int height, int repaint);
int zq_get_window_rect(ZQ_HWND hwnd, ZQ_RECT *rect);
int zq_get_client_rect(ZQ_HWND hwnd, ZQ_RECT *rect);
int zq_client_to_screen(ZQ_HWND hwnd, ZQ_POINT *point);
int zq_get_desktop_rect(ZQ_RECT *rect);  // GetWindowRect(GetDesktopWindow())
int zq_show_cursor(int show);
int zq_invalidate_rect(ZQ_HWND hwnd, const ZQ_RECT *rect, int erase);  // null: whole window
ZQ_HDC zq_begin_paint(ZQ_HWND hwnd);  // the window's paint context
void zq_end_paint(ZQ_HWND hwnd);
// BitBlt SRCCOPY; onto a window's paint context it is limited to the invalid region.
int zq_bit_blt(ZQ_HDC dst, int x, int y, int width, int height, ZQ_HDC src, int sx, int sy);
// Any window, any message, in the order Windows gives them: WM_QUIT (after
// zq_post_quit_message), then what the OS delivered, then WM_PAINT for a window whose
// invalid region is not empty (it stays until BeginPaint validates the region).
int zq_peek_message(ZQ_MSG *msg, uint32_t remove);
// 0 when the message is WM_QUIT; -1 when no message can ever come (the fake backend
// with an empty queue, where waiting would hang the test).
int zq_get_message(ZQ_MSG *msg);
int zq_translate_message(const ZQ_MSG *msg);
intptr_t zq_dispatch_message(const ZQ_MSG *msg);
void zq_post_quit_message(int exit_code);
intptr_t zq_def_window_proc(ZQ_HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// VK_LBUTTON and VK_RBUTTON: bit 15 down now, bit 0 pressed since the last call for
// that button (so a click begun and ended between two calls is still seen).
int16_t zq_get_async_key_state(int vk);
int zq_get_cursor_pos(ZQ_POINT *point);  // screen coordinates

// ---- Back buffer and text (CreateCompatibleDC, CreateDIBSection, GDI text) -----------

ZQ_HDC zq_create_memory_dc(ZQ_HWND hwnd);
// A DIB section of the given header (negative height: top-down). *bits receives the
// pixel memory, owned by the bitmap. Only 16-bit 5-5-5 sections can take text.
ZQ_HBITMAP zq_create_dib_section(ZQ_HDC hdc, const ZQ_BITMAPINFOHEADER *info, void **bits);
ZQ_HBITMAP zq_select_bitmap(ZQ_HDC hdc, ZQ_HBITMAP bitmap);  // previous one
ZQ_HBITMAP zq_current_bitmap(ZQ_HDC hdc);
int zq_delete_dc(ZQ_HDC hdc);
// A bitmap or font deleted while a DC holds it stays usable there and is freed when
// the DC lets go of it (GDI would refuse and leak it).
int zq_delete_bitmap(ZQ_HBITMAP bitmap);
int zq_set_bk_mode(ZQ_HDC hdc, int mode);
COLORREF zq_set_text_color(ZQ_HDC hdc, COLORREF color);
ZQ_HFONT zq_create_font(int height, int width, int escapement, int orientation, int weight,
                        uint32_t italic, uint32_t underline, uint32_t strike_out,
                        uint32_t charset, uint32_t out_precision, uint32_t clip_precision,
                        uint32_t quality, uint32_t pitch_and_family, const char *face);
ZQ_HFONT zq_select_font(ZQ_HDC hdc, ZQ_HFONT font);  // previous one
int zq_delete_font(ZQ_HFONT font);
int zq_text_out(ZQ_HDC hdc, int x, int y, const char *text, int length);  // CP936 bytes

#endif
