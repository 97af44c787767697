// Scene text: text scene objects whose quad is shifted so the object's origin sits at the chosen
// anchor of the text, the anchor read back from that quad, the offset that keeps the anchor in
// place when the text is rotated or scaled, and the text branch of scene drawing. No state, no
// locks (the text-image cache's semaphore through QelImage_makeText). Depends on the scene
// object and mesh types and the text images.
#pragma once

#include "library/text/QelImageText.h"
#include "type/QelSceneObject.h"

extern "C" {

// A text object with its anchored quad (4 vertices, 6 elements, texture coordinates), or NULL
// when the quad cannot be made. Returned unretained.
QelSceneObject QelSceneText_make(QelText text, QelFont font, bool scaleWithScene, double wrapWidth, QelAnchor anchor);

// The anchor held in the object's quad; centre-centre for an object without a mesh.
QelAnchor QelSceneText_getAnchor(QelSceneObject object);

// The offset, in graphics units, that moves the text image so its anchor stays at the object's
// origin, from the unwrapped layout. (0, 0) for centre-centre, for an object whose text gives no
// layout (empty or invalid) and for a render width that is not positive. The backing scale
// factor may be fractional.
QelPoint2d QelSceneText_getAnchorOffset(QelSceneObject object, double renderWidth, double backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth);

// The text branch of scene drawing, for a text object with non-empty text: renders its image at
// the size this draw shows it (scaled with the scene when the object says so, from the scale and
// rotation in modelviewMatrix) and adds the anchor offset to modelviewMatrix's translation (a
// per-draw copy). Returns the image for the text shader's "texture" uniform, owned by the
// text-image cache, or NULL when there is nothing to draw (the matrix is then unchanged).
QelImage QelSceneText_prepareDraw(QelSceneObject object, float modelviewMatrix[16], double viewportWidth,
                                  double backingScaleFactor);

}  // extern "C"
