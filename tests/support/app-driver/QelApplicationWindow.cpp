// The application's window found and read back; see QelApplicationWindow.h.

#include "QelApplicationWindow.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace qeltest {

// Searches depth first, each window before its children. A window with the right title that fails
// the viewable check does not end the search; its children and siblings are still tried.
Window findWindowNamed(Display *display, Window window, const char *name, bool viewable)
{
    char *windowName = nullptr;
    if (XFetchName(display, window, &windowName) && windowName)
    {
        bool found = strcmp(windowName, name) == 0;
        XFree(windowName);
        XWindowAttributes attributes;
        if (found &&
            (!viewable || (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)))
            return window;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window result = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && !result; ++i)
            result = findWindowNamed(display, children[i], name, viewable);
        // Xlib allocates the child list, so it is freed here whether or not a match was found.
        if (children)
            XFree(children);
    }
    return result;
}

int ignoreXErrors(Display *, XErrorEvent *)
{
    // Xlib ignores this value. What counts is that a handler is installed, because the default one
    // ends the process.
    return 0;
}

Screenshot capture(Display *display, Window window)
{
    Screenshot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return shot;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(size_t(shot.width) * shot.height);
    // Pixels are stored row by row: in a window 10 wide, x 3 and y 2 land at index 23. The mask
    // drops whatever lies above the 24 colour bits.
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            shot.pixels[size_t(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
}

size_t countPixels(const Screenshot &shot, const std::function<bool(int, int, int)> &matches)
{
    // Each pixel is split into red, green and blue, so 0x00FF8000 is offered as 255, 128, 0.
    return std::count_if(shot.pixels.begin(), shot.pixels.end(),
                         [&](uint32_t p) { return matches(int(p >> 16) & 255, int(p >> 8) & 255, int(p) & 255); });
}

}  // namespace qeltest
