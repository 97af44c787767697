// The text-image cache: rendered text images keyed by text, font and the four layout numbers,
// kept one second after their last use and dropped by a once-a-second timer on the global queue.
// Made at the first text image; torn down by QelImageTextCache_fini, which is registered as a
// composition-end callback so images go back while GL is still there. Locks: cacheLifecycleLock
// (making and tearing down) is taken before QelImageTextCache_semaphore (the map); images are
// released with neither held. Depends on the dispatch layer, the app library and the image type.
#pragma once

#include <stddef.h>

#include <string>

#include "type/QelFont.h"
#include "type/QelImage.h"
#include "type/QelPoint2d.h"

// The font half of a cache key: the font (its name retained while the key exists) and the
// backing scale factor, vertical scale, rotation and wrap width.
class QelFontClass
{
public:
    QelFontClass(QelFont font, float backingScaleFactor, float verticalScale, float rotation, float wrapWidth);
    QelFontClass(const QelFontClass &other);
    QelFontClass &operator=(const QelFontClass &other);
    ~QelFontClass();
    bool operator<(const QelFontClass &other) const;

    QelFont font;
    float backingScaleFactor;
    float verticalScale;
    float rotation;
    float wrapWidth;
};

// The clock that dates uses and evictions; NULL restores QelLogGetTime. For tests.
typedef double (*QelImageTextCache_Clock)(void);
void QelImageTextCache_setClock(QelImageTextCache_Clock clock);
double QelImageTextCache_now(void);

// Makes the cache and starts its timer when it is not running.
void QelImageTextCache_init(void);

// On a hit: the cached image (the cache keeps its reference), its corners in outCorners (four
// points or NULL) and a fresh last-use time. NULL on a miss.
QelImage QelImageTextCache_find(const std::string &text, const QelFontClass &fontClass, QelPoint2d *outCorners);

// Stores a freshly made image unless another thread stored the same key meanwhile; returns the
// image the caller hands out (the cached one) and fills outCorners from it. A losing image is
// disposed of by the caller's release: this function retains whatever it keeps.
QelImage QelImageTextCache_store(const std::string &text, const QelFontClass &fontClass, QelImage image,
                                 const QelPoint2d corners[4], QelPoint2d *outCorners);

// The timer's handler: drops every entry idle for more than one second.
void QelImageTextCache_cleanup(void *context);

// Stops the timer and releases every cached image; a cache never made is left alone.
void QelImageTextCache_fini(void);

size_t QelImageTextCache_getEntryCount(void);
bool QelImageTextCache_isRunning(void);
