// Layer geometry of rendered layers: where a layer (a scene object of the rendered root) ends up
// in the window's graphics coordinates, its bounding rectangle, point mapping both ways, and hit
// tests of points and interactions, for ordinary, real-size image and text layers. The work is
// done on a QelLayerFrame (the rendering size, backing scale, root and interactions), which the
// QelRenderedLayers_* forms read from a rendered-layers value. No state, no locks.
// Depends on the scene object, shader, mesh, transform and interaction types and the text library.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelFont.h"
#include "type/QelInteraction.h"
#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"
#include "type/QelRectangle.h"
#include "type/QelRenderedLayers.h"
#include "type/QelSceneObject.h"
#include "type/list/QelList_QelInteraction.h"
#include "type/list/QelList_QelSceneObject.h"

// What the geometry reads of a rendered-layers value. A frame whose pixel size is 0 has no
// dimensions yet: layers sized by the rendering cannot be placed in it and no point is in it.
struct QelLayerFrame
{
    uint64_t pixelsWide = 0;
    uint64_t pixelsHigh = 0;
    double backingScaleFactor = 1;  // may be fractional
    QelSceneObject rootSceneObject = nullptr;
    QelList_QelInteraction interactions = nullptr;
};

extern "C" {

// The first four vertex positions of the layer's mesh; false without a mesh or with fewer.
bool QelRenderedLayers_getLayerCorners(QelSceneObject layer, QelPoint3d corners[4]);
QelPoint3d QelRenderedLayers_getQuadCenter(const QelPoint3d corners[4]);
// NaN in any point gives a rectangle of NaN.
QelRectangle QelRenderedLayers_getBoundingBox(const QelPoint2d points[4]);
// The quad is the triangles (c0, c1, c2) and (c3, c2, c1); edges and corners are inside. A
// triangle without area holds no point, so a degenerate quad holds none.
bool QelRenderedLayers_isPointInQuad(const QelPoint2d corners[4], QelPoint2d point);

}  // extern "C"

// Ancestor lists run from the root to the layer's parent. Each bool result says whether the
// outputs were written.
void QelLayerFrame_applyTransforms(const QelLayerFrame &frame, QelList_QelSceneObject ancestors, QelSceneObject layer,
                                   QelPoint3d *center, QelPoint3d corners[4], bool includeLayerTransform);
bool QelLayerFrame_getTransformedLayer2(const QelLayerFrame &frame, const float compositeMatrix[16],
                                        QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4]);
bool QelLayerFrame_getRectRecursive(const QelLayerFrame &frame, const float parentMatrix[16], QelSceneObject layer,
                                    QelRectangle *rectangle, bool haveRectangle);
bool QelLayerFrame_getRect(const QelLayerFrame &frame, QelSceneObject layer, QelRectangle *rectangle);
bool QelLayerFrame_getTransformedLayer(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                       QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4],
                                       bool includeChildren);
bool QelLayerFrame_getTransformedPoint(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                       QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point);
// False also when the layer's object scale is 0 or the mapping is not finite.
bool QelLayerFrame_getInverseTransformedPoint(const QelLayerFrame &frame, QelList_QelSceneObject ancestors,
                                              QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point);
bool QelLayerFrame_getInverseTransformedPointLayer(const QelLayerFrame &frame, uint64_t layerId, QelPoint2d *outPoint,
                                                   QelPoint2d point);
// (0, 0) when the size cannot be known (no dimensions for text that keeps its size on screen).
QelPoint2d QelLayerFrame_getTextSize(const QelLayerFrame &frame, QelText text, QelFont font, bool scaleWithScene,
                                     bool includeTrailingWhitespace, double verticalScale, double rotation,
                                     double wrapWidth);
bool QelLayerFrame_isPointInLayerRecursive(const QelLayerFrame &frame, const float parentMatrix[16],
                                           QelSceneObject layer, QelPoint2d point);
bool QelLayerFrame_isPointInLayer(const QelLayerFrame &frame, QelText layerName, QelPoint2d point);
bool QelLayerFrame_isPointInLayerId(const QelLayerFrame &frame, uint64_t layerId, QelPoint2d point);
void QelLayerFrame_getEventsInLayer(const QelLayerFrame &frame, uint64_t layerId, bool *anyHover, bool *anyPressed,
                                    bool *anyReleased, bool *anyClicked);

// The frame of a rendered-layers value (no dimensions when it has none).
QelLayerFrame QelRenderedLayers_getLayerFrame(QelRenderedLayers value);

extern "C" {
void QelRenderedLayers_applyTransforms(QelRenderedLayers value, QelList_QelSceneObject ancestors, QelSceneObject layer,
                                       QelPoint3d *center, QelPoint3d corners[4], bool includeLayerTransform);
bool QelRenderedLayers_getTransformedLayer2(QelRenderedLayers value, const float compositeMatrix[16],
                                            QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4]);
bool QelRenderedLayers_getRectRecursive(QelRenderedLayers value, const float parentMatrix[16], QelSceneObject layer,
                                        QelRectangle *rectangle, bool haveRectangle);
bool QelRenderedLayers_getRect(QelRenderedLayers value, QelSceneObject layer, QelRectangle *rectangle);
bool QelRenderedLayers_getTransformedLayer(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                           QelSceneObject layer, QelPoint2d *center, QelPoint2d corners[4],
                                           bool includeChildren);
bool QelRenderedLayers_getTransformedPoint(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                           QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point);
bool QelRenderedLayers_getInverseTransformedPoint(QelRenderedLayers value, QelList_QelSceneObject ancestors,
                                                  QelSceneObject layer, QelPoint2d *outPoint, QelPoint2d point);
bool QelRenderedLayers_getInverseTransformedPointLayer(QelRenderedLayers value, uint64_t layerId, QelPoint2d *outPoint,
                                                       QelPoint2d point);
QelPoint2d QelRenderedLayers_getTextSize(QelRenderedLayers value, QelText text, QelFont font, bool scaleWithScene,
                                         bool includeTrailingWhitespace, double verticalScale, double rotation,
                                         double wrapWidth);
bool QelRenderedLayers_isPointInLayerRecursive(QelRenderedLayers value, const float parentMatrix[16],
                                               QelSceneObject layer, QelPoint2d point);
bool QelRenderedLayers_isPointInLayer(QelRenderedLayers value, QelText layerName, QelPoint2d point);
bool QelRenderedLayers_isPointInLayerId(QelRenderedLayers value, uint64_t layerId, QelPoint2d point);
void QelRenderedLayers_getEventsInLayer(QelRenderedLayers value, uint64_t layerId, bool *anyHover, bool *anyPressed,
                                        bool *anyReleased, bool *anyClicked);
}  // extern "C"
