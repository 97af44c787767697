// Text images: lays a text out in a font (Pango on HarfBuzz, fonts found through fontconfig),
// records the metrics of every line and character, and rasterises it with Cairo into an image.
// Rendered images live in the text-image cache (QelImageTextCache); the layout record is the
// input of the layout queries below. Callable from any thread; takes the cache's semaphore only
// around lookups and stores, and the font-match memo's lock only around its map.
// Depends on Pango, Cairo, fontconfig, the image type, the app library's default width.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelFont.h"
#include "type/QelImage.h"
#include "type/QelPoint2d.h"
#include "type/QelRectangle.h"
#include "type/QelText.h"

extern "C" {

// Vertical placement of a text relative to its anchor point.
typedef enum : int32_t
{
    QelVerticalAlignment_Top = 0,
    QelVerticalAlignment_Center = 1,
    QelVerticalAlignment_Bottom = 2,
} QelVerticalAlignment;

// Horizontal alignment in bits 0-1, vertical alignment in bits 2-3; centre-centre is 5.
typedef uint32_t QelAnchor;
enum : uint32_t
{
    QelAnchor_CenterCenter = 5
};

static inline QelAnchor QelAnchor_make(QelHorizontalAlignment horizontal, QelVerticalAlignment vertical)
{
    return (static_cast<uint32_t>(horizontal) & 3u) | ((static_cast<uint32_t>(vertical) & 3u) << 2);
}
static inline QelHorizontalAlignment QelAnchor_getHorizontal(QelAnchor anchor)
{
    return static_cast<QelHorizontalAlignment>(anchor & 3u);
}
static inline QelVerticalAlignment QelAnchor_getVertical(QelAnchor anchor)
{
    return static_cast<QelVerticalAlignment>((anchor >> 2) & 3u);
}

// The layout record of one text. Lengths are pixels until converted to graphics units; y grows
// downward in the layout box, line 0's baseline at y 0.
struct _QelImageTextData
{
    double imageWidth;
    double imageHeight;
    double lineHeight;
    QelRectangle layoutBounds;
    QelRectangle imageBounds;
    QelPoint2d imageCorners[4];
    uint32_t lineCount;
    uint32_t *lineCharCounts;
    QelRectangle *lineRects;
    double *lineInkWidths;
    double *lineInkLefts;
    double *charAdvances;
    uint32_t charCount;
    QelHorizontalAlignment alignment;
    QelAnchor anchor;  // set by callers of the nearest-character query
    bool convertedToQelCoordinates;  // the measures above are graphics units
};
typedef struct _QelImageTextData *QelImageTextData;

extern const char *QelImageText__moduleDetails;

QelImageTextData QelImageTextData_make(void);
void QelImageTextData_free(void *textData);

// The text image, owned by the cache (retain it to keep it past one second), or NULL for an
// empty text, a point size or vertical scale below 0.00001, a non-finite or out-of-range size,
// scale, rotation or wrap width, or an image larger than a texture may be. outCorners (four
// points or NULL) receives the image corners.
QelImage QelImage_makeText(QelText text, QelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, QelPoint2d *outCorners);

// The size of the transformed layout box (centre 0, 0); the zero rectangle when no image can be
// made. includeTrailingWhitespace is accepted and does not change the result.
QelRectangle QelImage_getTextRectangle(QelText text, bool includeTrailingWhitespace, QelFont font,
                                       double backingScaleFactor, double verticalScale, double rotation,
                                       float wrapWidth);

// A new layout record of the unwrapped text (registered, not retained), or NULL for an empty
// text or unusable numbers. Nothing is rasterised or cached.
QelImageTextData QelImage_getTextImageData(QelText text, bool includeTrailingWhitespace, QelFont font,
                                           double backingScaleFactor, double verticalScale, double rotation);

// Measures in graphics units (the default window's width spans 2).
QelPoint2d QelImageText_getTextSize(QelText text, QelFont font, float renderWidth, double backingScaleFactor);
double QelImageText_getLineHeight(QelFont font, double renderWidth, double backingScaleFactor);
double QelImageText_getVerticalScale(double renderWidth, double backingScaleFactor);

// Layout queries. Positions are relative to the image centre, y up. Line indices are clamped to
// the record's lines and character indices to its length; a NULL record gives zeros.
void QelImageTextData_convertToQelCoordinates(QelImageTextData textData, double renderWidth, double backingScaleFactor);
QelPoint2d QelImageTextData_getPositionForLineIndex(QelImageTextData textData, int64_t lineIndex);
uint32_t QelImageTextData_getLineWithCharIndex(QelImageTextData textData, int64_t charIndex, uint32_t *outLineStart);
uint32_t QelImageTextData_getCharIndexForLine(QelImageTextData textData, int64_t lineIndex);
QelPoint2d QelImageTextData_getPositionForCharIndex(QelImageTextData textData, int64_t charIndex,
                                                    uint32_t *outLineIndex);
// A new malloc'd array of *outCount rectangles (NULL when 0) that the caller frees.
QelRectangle *QelImageTextData_getRectsForHighlight(QelImageTextData textData, int64_t startIndex, int64_t length,
                                                    uint32_t *outCount);
QelRectangle QelImageTextData_layoutRowAtIndex(QelImageTextData textData, int64_t charIndex, uint32_t *outCharCount);
uint32_t QelImageTextData_getNearestCharToPoint(QelImageTextData textData, QelPoint2d point);

}  // extern "C"

// The largest text image side and pixel count made; larger layouts give no image.
constexpr uint32_t QelImageText_maximumImageSide = 16384;
constexpr uint64_t QelImageText_maximumImagePixels = 64ull * 1024 * 1024;
