// Image resize (stretch, fit with transparent margins, fill with cropping, proportional shrink) and
// colour mapping (each pixel's luminance picks a colour from a list, mixed with its own colour).
// Drawing is left to the image renderer. Threads: any; one resizer serves one thread at a time
// (its shaders' uniforms are shared); colour mapping makes a shader per call. Depends on the
// image renderer, the shader, image and colour types.
#pragma once

#include "type/QelImage.h"
#include "type/QelInteger.h"
#include "type/QelPoint2d.h"
#include "type/QelReal.h"
#include "type/QelShader.h"
#include "type/list/QelList_QelColor.h"

enum QelSizingMode
{
    QelSizingMode_Stretch = 0,  // and any value not listed
    QelSizingMode_Fit = 1,
    QelSizingMode_Fill = 2,
    QelSizingMode_Proportional = 3,
};

struct _QelImageResize
{
    QelShader shader;  // 2-D textures
    QelShader rectShader;  // rectangle textures
};
typedef struct _QelImageResize *QelImageResize;

// Where the source lies in the output: uv = (texture coordinate − offset) × scale.
struct QelImageResize_Placement
{
    unsigned long width, height;  // the output's size
    QelPoint2d offset;
    QelPoint2d scale;
};

extern "C" {

extern const char *QelImageResize__moduleDetails;
extern const char *QelImageMapColors__moduleDetails;

QelImageResize QelImageResize_make(void);  // new, unretained

// A new unretained image of the requested size (for proportional, the size the rule gives) with
// the source's colour depth; NULL for a NULL image or resizer, a zero size or an unknown target.
QelImage QelImageResize_resize(QelImage image, QelImageResize resizer, QelInteger sizingMode, unsigned long width,
                               unsigned long height);

// A new unretained image whose pixels take the colour their luminance picks from the list, mixed
// with their own by amount. A NULL image or list gives the image itself; an empty list leaves
// the colours as they are (mixed with themselves). A rectangle-texture image is mapped through
// a 2-D copy.
QelImage QelImage_mapColors(QelImage image, QelList_QelColor colors, QelReal amount);
}

// The output size and texture-coordinate mapping a sizing mode gives for a source of
// sourceWidth × sourceHeight drawn into width × height.
QelImageResize_Placement QelImageResize__place(QelInteger sizingMode, unsigned long sourceWidth,
                                               unsigned long sourceHeight, unsigned long width, unsigned long height);
