// The value a render window sends through its updated-window trigger: rendering size in pixels
// with the backing scale, the rendered root scene object, the current interactions and the
// window. A reference-counted heap record ("rl"); setters retain what they store. Values are
// made on the main thread and read anywhere; only their owner changes one (update). Depends on
// the window reference, interactions, the scene object, the registry and json-c.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelSceneObject.h"
#include "type/QelWindowReference.h"
#include "type/list/QelList_QelInteraction.h"
#include "type/list/QelList_QelSceneObject.h"

typedef struct QelRenderedLayers_struct *QelRenderedLayers;

extern "C" {

extern const char *QelRenderedLayers__moduleDetails;

QelRenderedLayers QelRenderedLayers_makeEmpty(void);
// Whether the address is a live rendered-layers value (for value texts that name an address).
bool QelRenderedLayers_isLiveValue(const void *address);
QelRenderedLayers QelRenderedLayers_make(QelSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
                                         float backingScaleFactor, QelList_QelInteraction interactions);
QelRenderedLayers QelRenderedLayers_makeWithWindow(QelSceneObject rootSceneObject, uint64_t pixelsWide,
                                                   uint64_t pixelsHigh, float backingScaleFactor,
                                                   QelWindowReference window, QelList_QelInteraction interactions);
void QelRenderedLayers_setWindow(QelRenderedLayers value, QelWindowReference window);
void QelRenderedLayers_setInteractions(QelRenderedLayers value, QelList_QelInteraction interactions);
void QelRenderedLayers_setRootSceneObject(QelRenderedLayers value, QelSceneObject rootSceneObject);
QelList_QelInteraction QelRenderedLayers_getInteractions(QelRenderedLayers value);
QelSceneObject QelRenderedLayers_getRootSceneObject(QelRenderedLayers value);
void QelRenderedLayers_setRenderingDimensions(QelRenderedLayers value, uint64_t pixelsWide, uint64_t pixelsHigh,
                                              float backingScaleFactor);
bool QelRenderedLayers_getRenderingDimensions(QelRenderedLayers value, uint64_t *pixelsWide, uint64_t *pixelsHigh,
                                              float *backingScaleFactor);
bool QelRenderedLayers_getWindow(QelRenderedLayers value, QelWindowReference *window);
bool QelRenderedLayers_windowChanged(QelRenderedLayers older, QelRenderedLayers newer);
// Takes newer's interactions, root (when it has one) and window, then re-reads the window's
// content size; changed tells whether the size or scale differs from what was stored.
void QelRenderedLayers_update(QelRenderedLayers value, QelRenderedLayers newer, bool *changed);

// Depth-first search of the root for the first layer named so (by exact name) or with that id.
// On success the layer goes to *layer and its ancestors are appended to the list, the root first
// and the layer's parent last (the layer itself is not in it); otherwise both are left as they were.
bool QelRenderedLayers_findLayer(QelRenderedLayers value, QelText name, QelList_QelSceneObject ancestors,
                                 QelSceneObject *layer);
bool QelRenderedLayers_findLayerId(QelRenderedLayers value, uint64_t id, QelList_QelSceneObject ancestors,
                                   QelSceneObject *layer);

QelRenderedLayers QelRenderedLayers_makeFromJson(struct json_object *js);  // never NULL
struct json_object *QelRenderedLayers_getJson(const QelRenderedLayers value);
char *QelRenderedLayers_getSummary(const QelRenderedLayers value);
QelRenderedLayers QelRenderedLayers_makeFromString(const char *valueText);
char *QelRenderedLayers_getString(const QelRenderedLayers value);
void QelRenderedLayers_retain(QelRenderedLayers value);
void QelRenderedLayers_release(QelRenderedLayers value);
}
