// The application's window as a runner's test sees it through an X connection of its own:
// found by its title, read back with XGetImage.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qeltest {

// The first window under `window` (itself included) titled `name`, and viewable if asked;
// 0 when there is none.
Window findWindowNamed(Display *display, Window window, const char *name, bool viewable = false);

// An X error handler that ignores errors: a window may go away between listing and asking about
// it, and one not viewable yet answers XGetImage with an error. Either is a failed look.
int ignoreXErrors(Display *, XErrorEvent *);

struct Screenshot
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

// The window's pixels; empty when it is not viewable or cannot be read.
Screenshot capture(Display *display, Window window);

// The pixels whose red, green and blue (0 to 255) match.
size_t countPixels(const Screenshot &shot, const std::function<bool(int, int, int)> &matches);

}  // namespace qeltest
