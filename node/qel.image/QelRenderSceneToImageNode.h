// Render Scene to Image: the size rule of the node class, for its tests. No state, no locks.
// Depends on the GL context library.
#pragma once

#include <stdint.h>

extern "C" {
// A requested render side in pixels as the renderer receives it: negative gives 0 (no image),
// anything above the GL's largest texture or renderbuffer side gives that side.
unsigned int QelRenderSceneToImage_clampSize(int64_t pixels);
}
