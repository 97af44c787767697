// Layer geometry and hit testing over a layer frame: corners carried through the layer's and its
// ancestors' transforms, real-size image and text layers sized from their pixels and layout,
// bounding rectangles, both-way point mapping and point and interaction tests. Every division by
// a rendering size, scale or area is checked so frames without dimensions and degenerate quads
// give false rather than NaN. No state, no locks. Depends on the scene object, shader, mesh,
// transform and interaction types and on the text library (text rectangles, anchor offsets).
#include "library/renderedlayers/QelRenderedLayersGeometry.h"

#include <cmath>
#include <limits>

#include "library/text/QelImageText.h"
#include "library/text/QelSceneText.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"

namespace {

// Writes the object's own transform only, relative to its parent. Callers that need scene
// coordinates compose it with the ancestors' matrices themselves.
void layerMatrix(QelSceneObject layer, float matrix[16])
{
    QelTransform_getMatrix(QelSceneObject_getTransform(layer), matrix);
}

void identity(float matrix[16])
{
    QelTransform_getMatrix(QelTransform_makeIdentity(), matrix);
}

// Both conditions count: an object of the text type that holds no text is handled as an ordinary
// shader layer by the functions below.
bool isTextLayer(QelSceneObject layer)
{
    return QelSceneObject_getType(layer) == QelSceneObjectSubType_Text && QelSceneObject_getText(layer);
}

// Falls back to 1, so a layer without a shader keeps its mesh size when multiplied by this.
float objectScaleOf(QelSceneObject layer)
{
    QelShader shader = QelSceneObject_getShader(layer);
    return shader ? shader->objectScale : 1.f;
}

// Layers whose size on screen does not follow the transforms: only their centre moves.
bool keepsScreenSize(QelSceneObject layer)
{
    return QelSceneObject_isRealSize(layer) || (isTextLayer(layer) && !QelSceneObject_shouldTextScaleWithScene(layer));
}

bool finite(QelPoint2d p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The inverse of an affine column-major matrix. A layer and its ancestors may rotate and scale
// unevenly, which shears the composite, so the translation-rotation-scale inverse would not undo
// it. False for a singular matrix.
bool invertAffine(const float m[16], float out[16])
{
    // The nine values are the upper 3x3 read row by row from column-major storage: a, b, c is the
    // first row. The bottom row of m is not read, so a projective matrix would be inverted as if
    // that row were 0, 0, 0, 1.
    double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    // Cofactors of the first row. They give the determinant and then serve again as the first
    // column of the inverse.
    double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    double det = a * A + b * B + c * C;
    // Written as a negated comparison so that a NaN determinant is refused together with zero.
    if (!(std::fabs(det) > 0) || !std::isfinite(det))
        return false;
    // The transposed cofactors over the determinant, kept in double until the final store so that
    // the cancelling products lose less precision.
    double r[9] = {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
                   B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
                   C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
    // r is row-major: row k maps world to layer coordinates.
    double tx = m[12], ty = m[13], tz = m[14];
    for (int row = 0; row < 3; ++row)
    {
        out[0 + row] = static_cast<float>(r[3 * row + 0]);
        out[4 + row] = static_cast<float>(r[3 * row + 1]);
        out[8 + row] = static_cast<float>(r[3 * row + 2]);
        // The inverse translation is the original one carried through the inverted 3x3 and
        // negated. With a scale of 2 and a translation of 3 on x, the inverse scale is 0.5 and
        // this stores -1.5.
        out[12 + row] = static_cast<float>(-(r[3 * row] * tx + r[3 * row + 1] * ty + r[3 * row + 2] * tz));
    }
    out[3] = out[7] = out[11] = 0;
    out[15] = 1;
    return true;
}

}  // namespace

extern "C" {

// Reads the first four mesh vertices, three floats each, as the layer's untransformed quad;
// further vertices are ignored. The hit test splits the quad along the edge between corners 1 and
// 2, so the vertices have to run row by row, for instance bottom left, bottom right, top left, top
// right. Returns false without touching corners when there is no mesh, no position buffer or fewer
// than four vertices.
bool QelRenderedLayers_getLayerCorners(QelSceneObject layer, QelPoint3d corners[4])
{
    QelMesh mesh = QelSceneObject_getMesh(layer);
    if (!mesh)
        return false;
    unsigned int vertexCount = 0;
    float *positions = nullptr;
    QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (vertexCount < 4 || !positions)
        return false;
    for (int i = 0; i < 4; ++i)
        corners[i] = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
    return true;
}

// The mean of the four corners, which for a mesh that is not centred on its origin differs from
// the transformed origin that QelLayerFrame_getTransformedLayer2 reports as the centre.
QelPoint3d QelRenderedLayers_getQuadCenter(const QelPoint3d corners[4])
{
    QelPoint3d c{0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        c.x += corners[i].x;
        c.y += corners[i].y;
        c.z += corners[i].z;
    }
    return {c.x / 4, c.y / 4, c.z / 4};
}

// Returns the axis-aligned box as centre and size, not as two corners: x values from -1 to 3 give
// a centre of 1 and a width of 4.
QelRectangle QelRenderedLayers_getBoundingBox(const QelPoint2d points[4])
{
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i)
    {
        // fmin and fmax skip NaN operands, so without this test a quad with one invalid corner
        // would yield a plausible box built from the other three. One NaN coordinate makes the
        // whole box NaN instead.
        if (std::isnan(points[i].x) || std::isnan(points[i].y))
        {
            float nan = std::numeric_limits<float>::quiet_NaN();
            return QelRectangle{{nan, nan}, {nan, nan}};
        }
        minX = std::fmin(minX, points[i].x);
        minY = std::fmin(minY, points[i].y);
        maxX = std::fmax(maxX, points[i].x);
        maxY = std::fmax(maxY, points[i].y);
    }
    double w = maxX - minX, h = maxY - minY;
    return QelRectangle{{static_cast<float>(minX + w * 0.5), static_cast<float>(minY + h * 0.5)},
                        {static_cast<float>(w), static_cast<float>(h)}};
}

// Tests the two triangles 0-1-2 and 3-2-1, which share the edge between corners 1 and 2. Points on
// an edge count as inside, and NaN in the point or in a triangle's corners makes that triangle
// report false.
bool QelRenderedLayers_isPointInQuad(const QelPoint2d corners[4], QelPoint2d point)
{
    auto inTriangle = [&](QelPoint2d p0, QelPoint2d p1, QelPoint2d p2) {
        // The signed double area. Dividing by it with its sign makes the test below work for
        // clockwise and anticlockwise corners, so mirrored layers need no special case.
        double twiceArea = -double(p1.y) * p2.x + double(p0.y) * (double(p2.x) - p1.x) +
                           double(p0.x) * (double(p1.y) - p2.y) + double(p1.x) * p2.y;
        // A triangle without area holds no point (1 / 0 would make every test NaN or infinite).
        if (!(std::fabs(twiceArea) > 0) || !std::isfinite(twiceArea))
            return false;
        double k = 1 / twiceArea;
        double x = point.x, y = point.y;
        // s and t are the weights of p1 and p2 in the point, and p0 gets the rest. For the
        // triangle (0,0), (1,0), (0,1), the point (0.25, 0.25) gives s = t = 0.25 and is inside,
        // while (0.75, 0.75) gives a sum of 1.5 and is outside.
        double s =
            k * (double(p0.y) * p2.x - double(p0.x) * p2.y + (double(p2.y) - p0.y) * x + (double(p0.x) - p2.x) * y);
        double t =
            k * (double(p0.x) * p1.y - double(p0.y) * p1.x + (double(p0.y) - p1.y) * x + (double(p1.x) - p0.x) * y);
        return s >= 0 && t >= 0 && s + t <= 1;
    };
    return inTriangle(corners[0], corners[1], corners[2]) || inTriangle(corners[3], corners[2], corners[1]);
}

}  // extern "C"

// Carries center, and corners where they apply, in place through the layer's own matrix and then
// through its ancestors. Passing null corners maps a single point, which is how
// QelLayerFrame_getTransformedPoint uses it. Pass includeLayerTransform as false when the input
// already contains the layer's transform, or it would be applied twice.
void QelLayerFrame_applyTransforms(const QelLayerFrame &frame, QelList_QelSceneObject ancestors, QelSceneObject layer,
                                   QelPoint3d *center, QelPoint3d corners[4], bool includeLayerTransform)
{
    (void)frame;
    // Decided once for the whole chain. For a layer that keeps its screen size the corners come
    // back exactly as they were passed in.
    bool centreOnly = keepsScreenSize(layer) || !corners;
    auto apply = [&](const float matrix[16]) {
        *center = QelTransform_transformPoint(matrix, *center);
        if (!centreOnly)
            for (int i = 0; i < 4; ++i)
                corners[i] = QelTransform_transformPoint(matrix, corners[i]);
    };
    float matrix[16];
    if (includeLayerTransform)
    {
        layerMatrix(layer, matrix);
        apply(matrix);
    }
    uint64_t count = QelListGetCount_QelSceneObject(ancestors);
    QelSceneObject *chain = QelListGetData_QelSceneObject(ancestors);
    // The ancestor list runs from the outermost object to the direct parent, so it is walked
    // backwards to apply the parent first. Counting from count down to 1 and indexing with i - 1
    // keeps the unsigned counter from wrapping, also for an empty list.
    for (uint64_t i = count; i > 0; --i)
    {
        layerMatrix(chain[i - 1], matrix);
        apply(matrix);
    }
}

// Computes the quad as displayed when M is the full composite, the layer's own transform included.
// An ordinary shader layer has its corners carried through M; a real-size image takes only its
// position from M and its size from pixels; text takes its size from layout, plus the scale and
// rotation of M when it scales with the scene. center and corners are written only on success.
bool QelLayerFrame_getTransformedLayer2(const QelLayerFrame &frame, const float M[16], QelSceneObject layer,
                                        QelPoint2d *center, QelPoint2d corners[4])
{
    QelPoint3d c[4];
    if (!QelRenderedLayers_getLayerCorners(layer, c))
        return false;
    QelShader shader = QelSceneObject_getShader(layer);
    bool text = isTextLayer(layer);
    if (!shader && !text)
        return false;
    // The shader's object scale applies to the mesh before M, for real-size images too. Text is
    // left out because its extent comes from the layout.
    if (!text)
    {
        float scale = objectScaleOf(layer);
        for (QelPoint3d &p : c)
        {
            p.x *= scale;
            p.y *= scale;
        }
    }
    // The layer's origin in scene coordinates. Real-size and text quads are rebuilt around this
    // point.
    QelPoint3d centre = QelTransform_transformPoint(M, QelPoint3d{0, 0, 0});
    if (!text && !QelSceneObject_isRealSize(layer))
    {
        for (int i = 0; i < 4; ++i)
        {
            QelPoint3d p = QelTransform_transformPoint(M, c[i]);
            corners[i] = {p.x, p.y};
        }
        *center = {centre.x, centre.y};
        return true;
    }

    float xScale = 0, yScale = 0;
    if (!text)
    {
        QelImage image = QelShader_getUniform_QelImage(shader, "texture");
        // The width is the divisor below. The height is not needed here because both axes are
        // scaled by the width.
        if (!image || frame.pixelsWide == 0)
            return false;
        double factor = 1;
        // Converts between the two pixel densities: an image with a scale factor of 1 in a frame
        // with a backing scale of 2 is drawn at twice its pixel count. A zero image scale factor
        // gives an infinite or NaN result, which the finiteness check below turns into false.
        if (QelSceneObject_shouldPreservePhysicalSize(layer))
            factor = frame.backingScaleFactor / image->scaleFactor;
        double widthRatio = double(image->pixelsWide) / double(frame.pixelsWide);
        // The rendering spans -1 to 1 on x, hence the 2. A 200 by 100 image in a frame 800 pixels
        // wide gives 0.5 and 0.25; dividing the height by the width as well keeps the pixels
        // square.
        xScale = static_cast<float>(2 * widthRatio * factor);
        yScale = static_cast<float>(2 * double(image->pixelsHigh) / double(frame.pixelsWide) * factor);
        if (!std::isfinite(xScale) || !std::isfinite(yScale))
            return false;
    }
    else
    {
        bool scaleWithScene = QelSceneObject_shouldTextScaleWithScene(layer);
        // These defaults stand for text that does not scale with the scene: it is laid out
        // unscaled and unrotated, whatever M contains.
        double sx = 1, verticalScale = 1, rotation = 0;
        if (scaleWithScene)
        {
            QelTransform t = QelTransform_makeFromMatrix4x4(M);
            sx = t.scale.x;
            // The layout receives y relative to x, and the final size is multiplied by x again. A
            // scale of (2, 3) gives sx 2 and a ratio of 1.5, so the vertical factor is 3 in the
            // end. With an x scale of zero the ratio is set to 0 to avoid dividing by it.
            verticalScale = sx != 0 ? t.scale.y / sx : 0;
            rotation = QelTransform_getEuler(t).z;
        }
        // Must be the same width that QelLayerFrame_getTextSize picks, since the size and the
        // anchor offset are added together below. Scaling text is measured against the default
        // window width, so its scene size does not depend on the current rendering width.
        double referenceWidth = scaleWithScene ? double(QelGraphicsWindowDefaultWidth) * frame.backingScaleFactor
                                               : double(frame.pixelsWide);
        if (!(referenceWidth > 0) || !std::isfinite(referenceWidth))
            return false;
        float wrapWidth = QelSceneObject_getTextWrapWidth(layer);
        QelPoint2d size =
            QelLayerFrame_getTextSize(frame, QelSceneObject_getText(layer), QelSceneObject_getTextFont(layer),
                                      scaleWithScene, true, verticalScale, rotation, wrapWidth);
        QelPoint2d offset =
            QelSceneText_getAnchorOffset(layer, referenceWidth, frame.backingScaleFactor,
                                         static_cast<float>(verticalScale), static_cast<float>(rotation), wrapWidth);
        // The offset moves the centre before the corners are built from it, so the reported centre
        // and the quad shift together.
        centre.x += offset.x;
        centre.y += offset.y;
        // The renderer draws such text at its point size times the x scale, so both extents grow
        // with it (the vertical scale already carries y over x).
        xScale = static_cast<float>(sx * size.x);
        yScale = static_cast<float>(sx * size.y);
    }
    // Only a scaled copy of the mesh corners is placed around the centre, so the rotation of M
    // does not turn a real-size or text quad here.
    for (int i = 0; i < 4; ++i)
        corners[i] = {xScale * c[i].x + centre.x, yScale * c[i].y + centre.y};
    *center = {centre.x, centre.y};
    return true;
}

// Grows rectangle by the boxes of this layer and its descendants, depth first. haveRectangle says
// whether rectangle already holds a box, and the returned value must be passed on to the next
// call, as the loop over the children does.
bool QelLayerFrame_getRectRecursive(const QelLayerFrame &frame, const float parentMatrix[16], QelSceneObject layer,
                                    QelRectangle *rectangle, bool haveRectangle)
{
    float own[16], composite[16];
    layerMatrix(layer, own);
    // The first operand is applied first, so a point goes through the layer's own matrix and then
    // through its parent's.
    QelTransform_multiplyMatrices4x4(own, parentMatrix, composite);
    QelPoint2d centre, corners[4];
    if (QelLayerFrame_getTransformedLayer2(frame, composite, layer, &centre, corners))
    {
        // The first box replaces the rectangle rather than joining it, because the caller's
        // rectangle may be uninitialised until then.
        QelRectangle box = QelRenderedLayers_getBoundingBox(corners);
        *rectangle = haveRectangle ? QelRectangle_union(*rectangle, box) : box;
        haveRectangle = true;
    }
    // Children are visited even if the layer itself gave no quad, so a plain group object still
    // gets the bounds of its contents.
    QelList_QelSceneObject children = QelSceneObject_getChildObjects(layer);
    uint64_t count = QelListGetCount_QelSceneObject(children);
    QelSceneObject *data = QelListGetData_QelSceneObject(children);
    for (uint64_t i = 0; i < count; ++i)
        haveRectangle = QelLayerFrame_getRectRecursive(frame, composite, data[i], rectangle, haveRectangle);
    return haveRectangle;
}

// Starts from identity, so the box includes the layer's own transform but not those of its
// ancestors. When nothing in the subtree has a quad it returns false and leaves rectangle
// unwritten.
bool QelLayerFrame_getRect(const QelLayerFrame &frame, QelSceneObject layer, QelRectangle *rectangle)
{
    float start[16];
    identity(start);
    return QelLayerFrame_getRectRecursive(frame, start, layer, rectangle, false);
}

// Maps either the layer's mesh quad or, with includeChildren, the bounding box of its whole
// subtree through the ancestors. This path uses mesh coordinates and does not work out pixel or
// text sizes for the layer's own quad.
bool QelLayerFrame_getTransformedLayer(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                       QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4],
                                       bool includeChildren)
{
    // On failure the corners stay NaN, which QelRenderedLayers_isPointInQuad treats as containing
    // no point. center is not written in that case.
    float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 4; ++i)
        corners[i] = {nan, nan};
    QelPoint3d c[4];
    if (includeChildren)
    {
        QelRectangle r;
        if (!QelLayerFrame_getRect(frame, layer, &r))
            return false;
        float left = r.center.x - r.size.x * 0.5f, right = r.center.x + r.size.x * 0.5f;
        float bottom = r.center.y - r.size.y * 0.5f, top = r.center.y + r.size.y * 0.5f;
        // The same row-by-row order as the mesh corners, which the two triangles of the hit test
        // depend on.
        c[0] = {left, bottom, 0};
        c[1] = {right, bottom, 0};
        c[2] = {left, top, 0};
        c[3] = {right, top, 0};
    }
    else
    {
        if (!QelRenderedLayers_getLayerCorners(layer, c))
            return false;
        if (!isTextLayer(layer) && QelSceneObject_getShader(layer))
        {
            float scale = objectScaleOf(layer);
            for (QelPoint3d &p : c)
            {
                p.x *= scale;
                p.y *= scale;
            }
        }
    }
    QelPoint3d centre = QelRenderedLayers_getQuadCenter(c);
    // The subtree box from QelLayerFrame_getRect already contains the layer's own transform, so it
    // is applied here only for the bare mesh quad.
    QelLayerFrame_applyTransforms(frame, ancestors, layer, &centre, c, !includeChildren);
    for (int i = 0; i < 4; ++i)
        corners[i] = {c[i].x, c[i].y};
    *center = {centre.x, centre.y};
    return true;
}

// Maps a point from layer coordinates to the scene: the object scale first, then the layer's
// matrix and its ancestors'. The point travels as the centre, so layers that keep their screen
// size are mapped through the full chain as well. A layer without a shader gives false.
bool QelLayerFrame_getTransformedPoint(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                       QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point)
{
    if (!QelSceneObject_getShader(layer))
        return false;
    float scale = objectScaleOf(layer);
    QelPoint3d p{point.x * scale, point.y * scale, 0};
    QelLayerFrame_applyTransforms(frame, ancestors, layer, &p, nullptr, true);
    *outPoint = {p.x, p.y};
    return true;
}

// The reverse of QelLayerFrame_getTransformedPoint, undoing its steps in the opposite order. With
// an object scale of 0.5, a layer scale of 2 and an x translation of 3, a layer x of 1 maps to 4,
// and 4 comes back as 0.5 and then as 1. outPoint is written only on success.
bool QelLayerFrame_getInverseTransformedPoint(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                              QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point)
{
    (void)frame;
    float forward[16], step[16], next[16], inverse[16];
    layerMatrix(layer, forward);
    uint64_t count = QelListGetCount_QelSceneObject(ancestors);
    QelSceneObject *chain = QelListGetData_QelSceneObject(ancestors);
    // Appends the matrices from the direct parent outwards, matching the order in
    // QelLayerFrame_applyTransforms. The product goes to a separate buffer because forward is also
    // an operand.
    for (uint64_t i = count; i > 0; --i)
    {
        layerMatrix(chain[i - 1], step);
        QelTransform_multiplyMatrices4x4(forward, step, next);
        QelTransform_copyMatrix4x4(next, forward);
    }
    if (!invertAffine(forward, inverse))
        return false;
    // The point is taken to lie at z = 0 and the z of the result is dropped.
    QelPoint3d p = QelTransform_transformPoint(inverse, QelPoint3d{point.x, point.y, 0});
    float scale = QelSceneObject_getShader(layer) ? objectScaleOf(layer) : 1.f;
    if (scale == 0)
        return false;
    QelPoint2d result{p.x / scale, p.y / scale};
    // Catches NaN input and quotients that overflow when the scale is tiny.
    if (!finite(result))
        return false;
    *outPoint = result;
    return true;
}

// Finds the layer by id and lets the search fill the ancestor list needed for the mapping. The
// list is retained until the mapping is done and released on the one exit path, whether or not the
// layer was found.
bool QelLayerFrame_getInverseTransformedPointLayer(const QelLayerFrame &frame, uint64_t layerId, QelPoint2d *outPoint,
                                                   QelPoint2d point)
{
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelRetain(ancestors);
    QelSceneObject layer = nullptr;
    bool found = QelSceneObject_findById(frame.rootSceneObject, layerId, ancestors, &layer);
    bool mapped = found && QelLayerFrame_getInverseTransformedPoint(frame, ancestors, layer, outPoint, point);
    QelRelease(ancestors);
    return mapped;
}

// Returns the laid-out size in rendering units, where the reference width equals 2: a text 400
// pixels wide against 800 gives 1. Unusable frame dimensions give a size of zero rather than an
// error.
QelPoint2d QelLayerFrame_getTextSize(const QelLayerFrame &frame, QelText text, QelFont font, bool scaleWithScene,
                                     bool includeTrailingWhitespace, double verticalScale, double rotation,
                                     double wrapWidth)
{
    // Text that scales with the scene does not use the pixel dimensions, so it can be measured
    // before a frame has them.
    if (!scaleWithScene && (frame.pixelsWide == 0 || frame.pixelsHigh == 0))
        return {0, 0};
    double referenceWidth =
        scaleWithScene ? double(QelGraphicsWindowDefaultWidth) * frame.backingScaleFactor : double(frame.pixelsWide);
    if (!(referenceWidth > 0) || !std::isfinite(referenceWidth))
        return {0, 0};
    QelRectangle r = QelImage_getTextRectangle(text, includeTrailingWhitespace, font, frame.backingScaleFactor,
                                               verticalScale, rotation, static_cast<float>(wrapWidth));
    // The height takes the width's scale directly: a text without width keeps a finite height.
    return {static_cast<float>(2 * r.size.x / referenceWidth), static_cast<float>(2 * r.size.y / referenceWidth)};
}

// Tests the layer's quad and then its descendants, stopping at the first hit. A child can be hit
// outside its parent's quad, since the parent's bounds do not limit the search. parentMatrix must
// hold the ancestors only, because the layer's own matrix is multiplied in here.
bool QelLayerFrame_isPointInLayerRecursive(const QelLayerFrame &frame, const float parentMatrix[16],
                                           QelSceneObject layer, QelPoint2d point)
{
    float own[16], composite[16];
    layerMatrix(layer, own);
    QelTransform_multiplyMatrices4x4(own, parentMatrix, composite);
    QelPoint2d centre, corners[4];
    if (QelLayerFrame_getTransformedLayer2(frame, composite, layer, &centre, corners) &&
        QelRenderedLayers_isPointInQuad(corners, point))
        return true;
    QelList_QelSceneObject children = QelSceneObject_getChildObjects(layer);
    uint64_t count = QelListGetCount_QelSceneObject(children);
    QelSceneObject *data = QelListGetData_QelSceneObject(children);
    for (uint64_t i = 0; i < count; ++i)
        if (QelLayerFrame_isPointInLayerRecursive(frame, composite, data[i], point))
            return true;
    return false;
}

namespace {

// Rendering coordinates run from -1 to 1 on x and by the aspect ratio on y: 1600 by 900 pixels
// allow y from -0.5625 to 0.5625. The borders are included, and a NaN coordinate fails the
// comparisons.
bool pointInRendering(const QelLayerFrame &frame, QelPoint2d point)
{
    if (frame.pixelsWide == 0 || frame.pixelsHigh == 0)
        return false;
    float yLimit = static_cast<float>(double(frame.pixelsHigh) / double(frame.pixelsWide));
    return point.x >= -1 && point.x <= 1 && point.y >= -yLimit && point.y <= yLimit;
}

// Builds the ancestors' composite and leaves out the layer's own matrix, which the recursive test
// adds.
bool pointInFoundLayer(const QelLayerFrame &frame, QelList_QelSceneObject ancestors, QelSceneObject layer,
                       QelPoint2d point)
{
    float m[16], step[16], next[16];
    identity(m);
    uint64_t count = QelListGetCount_QelSceneObject(ancestors);
    QelSceneObject *chain = QelListGetData_QelSceneObject(ancestors);
    // This walks from the outermost ancestor inwards and puts each new matrix in front, so the
    // direct parent still applies first. It is the same product as the backwards walks build by
    // appending.
    for (uint64_t i = 0; i < count; ++i)
    {
        layerMatrix(chain[i], step);
        QelTransform_multiplyMatrices4x4(step, m, next);
        QelTransform_copyMatrix4x4(next, m);
    }
    return QelLayerFrame_isPointInLayerRecursive(frame, m, layer, point);
}

}  // namespace

// Points outside the rendering are rejected before the search, so the parts of a layer that extend
// past the frame cannot be hit.
bool QelLayerFrame_isPointInLayer(const QelLayerFrame &frame, QelText layerName, QelPoint2d point)
{
    if (!pointInRendering(frame, point))
        return false;
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelRetain(ancestors);
    QelSceneObject layer = nullptr;
    // The && keeps the hit test from running with a null layer when the name is not found.
    bool inside = QelSceneObject_find(frame.rootSceneObject, layerName, ancestors, &layer) &&
                  pointInFoundLayer(frame, ancestors, layer, point);
    QelRelease(ancestors);
    return inside;
}

// The same test as by name, except that the layer is looked up by its id.
// QelLayerFrame_getEventsInLayer calls it for each interaction.
bool QelLayerFrame_isPointInLayerId(const QelLayerFrame &frame, uint64_t layerId, QelPoint2d point)
{
    if (!pointInRendering(frame, point))
        return false;
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelRetain(ancestors);
    QelSceneObject layer = nullptr;
    bool inside = QelSceneObject_findById(frame.rootSceneObject, layerId, ancestors, &layer) &&
                  pointInFoundLayer(frame, ancestors, layer, point);
    QelRelease(ancestors);
    return inside;
}

// Combines the interactions inside the layer or its descendants into four flags, cleared first so
// that an empty list reports false. The flags are independent: a release inside the layer sets
// both hover and released. The layer is looked up again for each interaction, so the cost grows
// with their number.
void QelLayerFrame_getEventsInLayer(const QelLayerFrame &frame, uint64_t layerId, bool *anyHover, bool *anyPressed,
                                    bool *anyReleased, bool *anyClicked)
{
    *anyHover = *anyPressed = *anyReleased = *anyClicked = false;
    uint64_t count = QelListGetCount_QelInteraction(frame.interactions);
    // The value getter of the list counts from 1, unlike the data pointers indexed from 0
    // elsewhere.
    for (uint64_t i = 1; i <= count; ++i)
    {
        QelInteraction interaction = QelListGetValue_QelInteraction(frame.interactions, i);
        if (!QelLayerFrame_isPointInLayerId(frame, layerId, interaction.position))
            continue;
        *anyHover = true;
        if (interaction.isPressed)
            *anyPressed = true;
        if (interaction.type == QelInteractionType_Release)
            *anyReleased = true;
        if (interaction.type == QelInteractionType_Click)
            *anyClicked = true;
    }
}

namespace {

// Reads the dimensions whatever integer and real types the value's getter writes.
template <typename W, typename H, typename B>
void readDimensions(bool (*get)(QelRenderedLayers, W *, H *, B *), QelRenderedLayers value, QelLayerFrame &frame)
{
    // The locals take the types deduced from the getter's signature, so it can write through
    // matching pointers before the values are converted.
    W w{};
    H h{};
    B b{};
    // A failed read leaves the frame's dimensions as they were.
    if (!get(value, &w, &h, &b))
        return;
    frame.pixelsWide = static_cast<uint64_t>(w);
    frame.pixelsHigh = static_cast<uint64_t>(h);
    frame.backingScaleFactor = static_cast<double>(b);
}

}  // namespace

// Collects what the functions above need into one frame. A null value gives a default-constructed
// frame. No retain is called here on the scene object or the interactions.
QelLayerFrame QelRenderedLayers_getLayerFrame(QelRenderedLayers value)
{
    QelLayerFrame frame;
    if (!value)
        return frame;
    frame.rootSceneObject = QelRenderedLayers_getRootSceneObject(value);
    frame.interactions = QelRenderedLayers_getInteractions(value);
    readDimensions(QelRenderedLayers_getRenderingDimensions, value, frame);
    return frame;
}

extern "C" {

// The functions from here on are the C entry points. Each builds a frame from the value and
// forwards to its QelLayerFrame counterpart; C++ code with several queries can build the frame
// once and call those directly.
void QelRenderedLayers_applyTransforms(QelRenderedLayers value, QelList_QelSceneObject ancestors, QelSceneObject layer,
                                       QelPoint3d *center, QelPoint3d corners[4], bool includeLayerTransform)
{
    QelLayerFrame_applyTransforms(QelRenderedLayers_getLayerFrame(value), ancestors, layer, center, corners,
                                  includeLayerTransform);
}

bool QelRenderedLayers_getTransformedLayer2(QelRenderedLayers value, const float compositeMatrix[16],
                                            QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4])
{
    return QelLayerFrame_getTransformedLayer2(QelRenderedLayers_getLayerFrame(value), compositeMatrix, layer, center,
                                              corners);
}

// The frame is read once for the whole traversal, since the recursion continues in the
// QelLayerFrame function and not through this wrapper.
bool QelRenderedLayers_getRectRecursive(QelRenderedLayers value, const float parentMatrix[16], QelSceneObject layer,
                                        QelRectangle *rectangle, bool haveRectangle)
{
    return QelLayerFrame_getRectRecursive(QelRenderedLayers_getLayerFrame(value), parentMatrix, layer, rectangle,
                                          haveRectangle);
}

bool QelRenderedLayers_getRect(QelRenderedLayers value, QelSceneObject layer, QelRectangle *rectangle)
{
    return QelLayerFrame_getRect(QelRenderedLayers_getLayerFrame(value), layer, rectangle);
}

bool QelRenderedLayers_getTransformedLayer(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                           QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4],
                                           bool includeChildren)
{
    return QelLayerFrame_getTransformedLayer(QelRenderedLayers_getLayerFrame(value), ancestors, layer, center, corners,
                                             includeChildren);
}

bool QelRenderedLayers_getTransformedPoint(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                           QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point)
{
    return QelLayerFrame_getTransformedPoint(QelRenderedLayers_getLayerFrame(value), ancestors, layer, outPoint, point);
}

bool QelRenderedLayers_getInverseTransformedPoint(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                                  QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point)
{
    return QelLayerFrame_getInverseTransformedPoint(QelRenderedLayers_getLayerFrame(value), ancestors, layer, outPoint,
                                                    point);
}

bool QelRenderedLayers_getInverseTransformedPointLayer(QelRenderedLayers value, uint64_t layerId, QelPoint2d *outPoint,
                                                       QelPoint2d point)
{
    return QelLayerFrame_getInverseTransformedPointLayer(QelRenderedLayers_getLayerFrame(value), layerId, outPoint,
                                                         point);
}

QelPoint2d QelRenderedLayers_getTextSize(QelRenderedLayers value, QelText text, QelFont font, bool scaleWithScene,
                                         bool includeTrailingWhitespace, double verticalScale, double rotation,
                                         double wrapWidth)
{
    return QelLayerFrame_getTextSize(QelRenderedLayers_getLayerFrame(value), text, font, scaleWithScene,
                                     includeTrailingWhitespace, verticalScale, rotation, wrapWidth);
}

bool QelRenderedLayers_isPointInLayerRecursive(QelRenderedLayers value, const float parentMatrix[16],
                                               QelSceneObject layer, QelPoint2d point)
{
    return QelLayerFrame_isPointInLayerRecursive(QelRenderedLayers_getLayerFrame(value), parentMatrix, layer, point);
}

bool QelRenderedLayers_isPointInLayer(QelRenderedLayers value, QelText layerName, QelPoint2d point)
{
    return QelLayerFrame_isPointInLayer(QelRenderedLayers_getLayerFrame(value), layerName, point);
}

bool QelRenderedLayers_isPointInLayerId(QelRenderedLayers value, uint64_t layerId, QelPoint2d point)
{
    return QelLayerFrame_isPointInLayerId(QelRenderedLayers_getLayerFrame(value), layerId, point);
}

// The interactions are tested against a single frame, so the four flags describe the same scene
// and dimensions.
void QelRenderedLayers_getEventsInLayer(QelRenderedLayers value, uint64_t layerId, bool *anyHover, bool *anyPressed,
                                        bool *anyReleased, bool *anyClicked)
{
    QelLayerFrame_getEventsInLayer(QelRenderedLayers_getLayerFrame(value), layerId, anyHover, anyPressed, anyReleased,
                                   anyClicked);
}

}  // extern "C"
