// zq_wingdi.h - the window and the DIB-backed screen surface of the zq library.
//
// The update client draws only into ZQ_SURFACEs. Its screen surface lies over the
// pixels of a DIB section selected into a memory device context; the window's paint
// handler copies that context into the window. These four operations create the one
// popup window, size its client area, and make and remove that screen surface.
#ifndef ZQ_WINGDI_H
#define ZQ_WINGDI_H

#include <cstdint>

#include "zq_graph.h"
#include "zq_platform.h"

// Registers the window class and creates the window (class name is also the title),
// then shows and updates it. The platform layer makes top-level windows only, so
// parent must be null. Null when no window could be created (no display, for one).
ZQ_HWND zq_create_window(int32_t x, int32_t y, int32_t width, int32_t height, ZQ_WNDPROC proc,
                         const char *class_name, uint32_t style, ZQ_HWND parent);

// Resizes the window so that its client area is width x height, keeping the client
// area's top-left corner where it is. Does nothing for a null window.
void zq_fit_client_size(ZQ_HWND hwnd, int32_t width, int32_t height);

// Makes a top-down DIB section of width x height x bpp on a memory device context
// compatible with the window, selects it, and lays surface over its pixels (not owned).
// Returns the memory context, or null (surface untouched) when the section cannot be
// made. Release with zq_destroy_dib_surface.
ZQ_HDC zq_create_dib_surface(ZQ_HWND hwnd, ZQ_SURFACE *surface, int32_t width, int32_t height,
                             int32_t bpp);

// Releases the surface, then deletes the memory context and the bitmap selected in it.
// Safe with a null context.
void zq_destroy_dib_surface(ZQ_HDC hdc, ZQ_SURFACE *surface);

#endif
