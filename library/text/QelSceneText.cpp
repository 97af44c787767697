// Scene text objects: the anchored quad, the anchor read back from it, the anchor offset of a
// rotated or scaled text, and the per-draw text image of the scene renderer.
// No state, no locks of its own. Depends on the scene object, mesh, transform and real types,
// the text images and the app library's default width.
#include "library/text/QelSceneText.h"

#include <cmath>

#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "type/QelReal.h"
#include "type/QelTransform.h"

extern "C" {

// Builds the text object with a unit quad moved so that the anchor lies at the origin. A left and
// top anchor shifts it by (0.5, -0.5), giving x from 0 to 1 and y from -1 to 0. The anchor is
// stored nowhere else here; QelSceneText_getAnchor recovers it from the first vertex.
QelSceneObject QelSceneText_make(QelText text, QelFont font, bool scaleWithScene, double wrapWidth, QelAnchor anchor)
{
    QelSceneObject object = QelSceneObject_makeText(text, font, scaleWithScene, static_cast<float>(wrapWidth));
    float *positions = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_allocateCPUBuffers(4, &positions, nullptr, &textureCoordinates, nullptr, 6, &elements);
    // Vertex 0 must stay the lower left corner, since reading the anchor back depends on its
    // position. The texture coordinates below follow the same vertex order.
    static const float quad[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    static const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Both triangles run counterclockwise and share the diagonal between vertices 1 and 2.
    static const unsigned int order[6] = {2, 0, 1, 1, 3, 2};
    QelHorizontalAlignment horizontal = QelAnchor_getHorizontal(anchor);
    QelVerticalAlignment vertical = QelAnchor_getVertical(anchor);
    float shiftX = horizontal == QelHorizontalAlignment_Left    ? 0.5f
                   : horizontal == QelHorizontalAlignment_Right ? -0.5f
                                                                : 0;
    float shiftY = vertical == QelVerticalAlignment_Top ? -0.5f : vertical == QelVerticalAlignment_Bottom ? 0.5f : 0;
    for (int i = 0; i < 4; ++i)
    {
        positions[3 * i] = quad[i][0] + shiftX;
        positions[3 * i + 1] = quad[i][1] + shiftY;
        positions[3 * i + 2] = 0;
        textureCoordinates[2 * i] = uv[i][0];
        textureCoordinates[2 * i + 1] = uv[i][1];
    }
    for (int i = 0; i < 6; ++i)
        elements[i] = order[i];
    QelMesh mesh = QelMesh_makeFromCPUBuffers(4, positions, nullptr, textureCoordinates, nullptr, 6, elements,
                                              QelMesh_IndividualTriangles);
    QelSceneObject_setMesh(object, mesh);
    return object;
}

// Reverses the shift made in QelSceneText_make: vertex 0 has x 0 for left, -0.5 for centre and -1
// for right, and y -1 for top, -0.5 for centre and 0 for bottom. Other values fall to right and
// bottom, and an object without a mesh or positions counts as centred.
QelAnchor QelSceneText_getAnchor(QelSceneObject object)
{
    QelMesh mesh = QelSceneObject_getMesh(object);
    if (!mesh)
        return QelAnchor_CenterCenter;
    unsigned int vertexCount = 0;
    float *positions = nullptr;
    QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!vertexCount || !positions)
        return QelAnchor_CenterCenter;
    float x = positions[0], y = positions[1];
    QelHorizontalAlignment horizontal = QelReal_areEqual(x, 0)      ? QelHorizontalAlignment_Left
                                        : QelReal_areEqual(x, -0.5) ? QelHorizontalAlignment_Center
                                                                    : QelHorizontalAlignment_Right;
    QelVerticalAlignment vertical = QelReal_areEqual(y, -1)     ? QelVerticalAlignment_Top
                                    : QelReal_areEqual(y, -0.5) ? QelVerticalAlignment_Center
                                                                : QelVerticalAlignment_Bottom;
    return QelAnchor_make(horizontal, vertical);
}

QelPoint2d QelSceneText_getAnchorOffset(QelSceneObject object, double renderWidth, double backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth)
{
    (void)wrapWidth;  // the offset follows the unwrapped layout
    QelAnchor anchor = QelSceneText_getAnchor(object);
    if (anchor == QelAnchor_CenterCenter || !std::isfinite(renderWidth) || !(renderWidth > 0))
        return {0, 0};
    QelImageTextData data =
        QelImage_getTextImageData(QelSceneObject_getText(object), false, QelSceneObject_getTextFont(object),
                                  backingScaleFactor, verticalScale, rotation);
    if (!data)
        return {0, 0};
    // The record arrives registered but not retained, so this retain and the release below give it
    // an end. The corners are copied out in between.
    QelRetain(data);
    // Scales pixels to units where the render width spans 2 and flips the sign: at a width of
    // 1000, a corner at x -100 becomes 0.2.
    float k = static_cast<float>(-2.0 / renderWidth);
    QelPoint2d c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = {data->imageCorners[i].x * k, data->imageCorners[i].y * k};
    QelRelease(data);
    // Corners 0 and 2 are opposite, as are 1 and 3. Rotation makes the two diagonals span
    // different distances, and the larger one gives the extent of the box around the text.
    float W = std::fmax(std::fabs(c[2].x - c[0].x), std::fabs(c[3].x - c[1].x));
    float H = std::fmax(std::fabs(c[2].y - c[0].y), std::fabs(c[3].y - c[1].y));
    // The cases are packed anchors, horizontal in the low two bits and vertical in the next two,
    // so 9 is horizontal 1 with vertical 2, the bottom. The centred anchor 5 has already returned,
    // and 10 goes to the default.
    switch (anchor)
    {
    case 0: return {c[0].x, -c[0].y};
    // With corners 0 and 1 at x 0.2 and -0.2 and W 0.4, the midpoint is 0 and the result 0.2.
    case 1: return {(c[0].x + c[1].x) * 0.5f + W * 0.5f, -(c[0].y + c[1].y) * 0.5f};
    case 2: return {c[1].x + W, -c[1].y};
    case 4: return {(c[0].x + c[3].x) * 0.5f, -((c[0].y + c[3].y) * 0.5f + H * 0.5f)};
    case 6: return {(c[2].x + c[1].x) * 0.5f + W, -((c[2].y + c[1].y) * 0.5f + H * 0.5f)};
    case 8: return {c[3].x, -(c[3].y + H)};
    case 9: return {(c[2].x + c[3].x) * 0.5f + W * 0.5f, -((c[2].y + c[3].y) * 0.5f + H)};
    default: return {c[2].x + W, -(c[2].y + H)};
    }
}

// Returns the cache's image without retaining it for the caller. When it returns NULL the matrix
// is untouched; on success its translation has moved, so a second call on the same matrix would
// add the offset again.
QelImage QelSceneText_prepareDraw(QelSceneObject object, float modelviewMatrix[16], double viewportWidth,
                                  double backingScaleFactor)
{
    if (QelSceneObject_getType(object) != QelSceneObjectSubType_Text ||
        QelText_isEmpty(QelSceneObject_getText(object)) || !modelviewMatrix || !std::isfinite(viewportWidth) ||
        !(viewportWidth > 0) || !std::isfinite(backingScaleFactor) || !(backingScaleFactor > 0))
        return nullptr;
    QelFont font = QelSceneObject_getTextFont(object);
    double wrapWidth = QelSceneObject_getTextWrapWidth(object);
    // A text that does not scale with the scene keeps these values and its own point size,
    // whatever the matrix holds.
    double verticalScale = 1, rotation = 0;
    if (QelSceneObject_shouldTextScaleWithScene(object) && QelGraphicsWindowDefaultWidth > 0)
    {
        double k = viewportWidth / (QelGraphicsWindowDefaultWidth * backingScaleFactor);
        QelTransform t = QelTransform_makeFromMatrix4x4(modelviewMatrix);
        double sx = t.scale.x, sy = t.scale.y;
        // The font is a local copy, so the object's own size stays as set. With k 2 and a
        // horizontal scale of 1.5, 12 points become 36; the wrap width takes the same factor to
        // stay in proportion to the glyphs.
        font.pointSize *= k * sx;
        wrapWidth *= k * sx;
        // The point size already carries the horizontal scale, so only the ratio is left: scales 2
        // and 3 give 1.5.
        verticalScale = sx != 0 ? sy / sx : 0;  // a zero scale is refused by the text image
        rotation = QelTransform_getEuler(t).z;
    }
    QelImage image = QelImage_makeText(QelSceneObject_getText(object), font, static_cast<float>(backingScaleFactor),
                                       static_cast<float>(verticalScale), static_cast<float>(rotation),
                                       static_cast<float>(wrapWidth), nullptr);
    if (!image)
        return nullptr;
    QelPoint2d offset =
        QelSceneText_getAnchorOffset(object, viewportWidth, backingScaleFactor, static_cast<float>(verticalScale),
                                     static_cast<float>(rotation), static_cast<float>(wrapWidth));
    // Elements 12 and 13 hold the x and y translation of a column-major matrix.
    modelviewMatrix[12] += offset.x;
    modelviewMatrix[13] += offset.y;
    return image;
}

}  // extern "C"
