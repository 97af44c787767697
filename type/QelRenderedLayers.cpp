// Rendered layers: the zero-filled heap record, its setters, the window-size update and the JSON
// and summary forms. No locks: a value is changed only by its owner before it is handed on.
// Depends on the window reference, interactions, reals, the registry and json-c.
#include "type/QelRenderedLayers.h"

#include <cstdlib>
#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelReal.h"
#include "type/QelText.h"

// Builds and maintains records that carry a rendered layer tree with its interactions, window and
// pixel size. Makers start from the empty record and go through the setters, so ownership is
// handled in one place: a setter retains the new part before it releases the old one, and the
// destructor gives the last references back. The size and the window each have a presence flag,
// which the getters, the JSON form and the summary check before reading. An update first takes
// parts from a newer record and then measures the window, since the window may just have been
// replaced.
const char *QelRenderedLayers__moduleDetails =
    "{\"title\":\"Window\",\"description\":\"A set of layers, transformed to their final positions for "
    "rendering\",\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"QelInteraction\",\"QelImageText\","
    "\"QelRectangle\",\"QelSceneObject\",\"QelSceneText\",\"QelWindowReference\",\"QelList_QelInteraction\","
    "\"QelList_QelSceneObject\"]}";

struct QelRenderedLayers_struct
{
    QelList_QelInteraction interactions;
    QelSceneObject rootSceneObject;
    uint64_t pixelsWide;
    uint64_t pixelsHigh;
    float backingScaleFactor;
    // Tells a size that was never set from one that was set to 0×0; the pixel fields alone cannot
    // show the difference.
    bool renderingDimensionsPresent;
    QelWindowReference window;
    // Set by the window setter whatever it is given, so presence depends on the call and not on
    // the pointer.
    bool windowPresent;
};

namespace {
void retainRoot(QelSceneObject root)
{
    QelSceneObject_retain(root);
}

void releaseRoot(QelSceneObject root)
{
    QelSceneObject_release(root);
}

bool rootIsPopulated(QelSceneObject root)
{
    return QelSceneObject_isPopulated(root);
}

// Runs when the registry drops the record. It balances the retains made by the setters, and the
// record's own memory goes last because its fields are read until then.
void destroy(void *p)
{
    QelRenderedLayers value = static_cast<QelRenderedLayers>(p);
    releaseRoot(value->rootSceneObject);
    if (value->interactions)
        QelRelease(value->interactions);
    QelWindowReference_release(value->window);
    free(value);
}
}  // namespace

extern "C" {

bool QelRenderedLayers_isLiveValue(const void *address)
{
    // The destructor doubles as the type mark: it has to be the same function that makeEmpty
    // registers, or live values would not be recognised.
    return QelHeap_isLive(address, destroy);
}

QelRenderedLayers QelRenderedLayers_makeEmpty(void)
{
    // Zeroed memory makes the pointers null and the presence flags false, so the first call of
    // each setter finds no old part to give up.
    QelRenderedLayers value = static_cast<QelRenderedLayers>(calloc(1, sizeof(QelRenderedLayers_struct)));
    // The scale starts at 1 rather than 0, but it is not reported until the rendering dimensions
    // are set.
    value->backingScaleFactor = 1;
    QelRegister(value, destroy);
    return value;
}

QelRenderedLayers QelRenderedLayers_make(QelSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
                                         float backingScaleFactor, QelList_QelInteraction interactions)
{
    QelRenderedLayers value = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_setRootSceneObject(value, rootSceneObject);
    QelRenderedLayers_setInteractions(value, interactions);
    QelRenderedLayers_setRenderingDimensions(value, pixelsWide, pixelsHigh, backingScaleFactor);
    return value;
}

QelRenderedLayers QelRenderedLayers_makeWithWindow(QelSceneObject rootSceneObject, uint64_t pixelsWide,
                                                   uint64_t pixelsHigh, float backingScaleFactor,
                                                   QelWindowReference window, QelList_QelInteraction interactions)
{
    // The window is added last, on top of the plain maker, so a record made without one keeps its
    // window flag false.
    QelRenderedLayers value =
        QelRenderedLayers_make(rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor, interactions);
    QelRenderedLayers_setWindow(value, window);
    return value;
}

void QelRenderedLayers_setWindow(QelRenderedLayers value, QelWindowReference window)
{
    // Retain comes before release in case the same window is set again: releasing first could drop
    // its last reference and leave a dead pointer to store.
    QelWindowReference_retain(window);
    if (value->windowPresent)
        QelWindowReference_release(value->window);
    value->window = window;
    value->windowPresent = true;
}

void QelRenderedLayers_setInteractions(QelRenderedLayers value, QelList_QelInteraction interactions)
{
    // Null is allowed and clears the interactions. As with the window, the new list is retained
    // before the old one is released.
    if (interactions)
        QelRetain(interactions);
    if (value->interactions)
        QelRelease(value->interactions);
    value->interactions = interactions;
}

void QelRenderedLayers_setRootSceneObject(QelRenderedLayers value, QelSceneObject rootSceneObject)
{
    retainRoot(rootSceneObject);
    releaseRoot(value->rootSceneObject);
    value->rootSceneObject = rootSceneObject;
}

// A value that was never given a root (or none at all) holds no layer; the scene object's own
// searches do the walk and keep the ancestor chain.
bool QelRenderedLayers_findLayer(QelRenderedLayers value, QelText name, QelList_QelSceneObject ancestors,
                                 QelSceneObject *layer)
{
    // These checks come before the search, so a refused call leaves the ancestors list and the
    // output untouched.
    if (!value || !ancestors || !layer)
        return false;
    return QelSceneObject_find(value->rootSceneObject, name, ancestors, layer);
}

bool QelRenderedLayers_findLayerId(QelRenderedLayers value, uint64_t id, QelList_QelSceneObject ancestors,
                                   QelSceneObject *layer)
{
    if (!value || !ancestors || !layer)
        return false;
    return QelSceneObject_findById(value->rootSceneObject, id, ancestors, layer);
}

QelList_QelInteraction QelRenderedLayers_getInteractions(QelRenderedLayers value)
{
    // The list is lent, not retained for the caller: it may go away when the interactions are
    // replaced or the record is destroyed. The root getter lends in the same way.
    return value->interactions;
}

QelSceneObject QelRenderedLayers_getRootSceneObject(QelRenderedLayers value)
{
    return value->rootSceneObject;
}

void QelRenderedLayers_setRenderingDimensions(QelRenderedLayers value, uint64_t pixelsWide, uint64_t pixelsHigh,
                                              float backingScaleFactor)
{
    value->pixelsWide = pixelsWide;
    value->pixelsHigh = pixelsHigh;
    value->backingScaleFactor = backingScaleFactor;
    // The flag goes up even for zero sizes, so 0×0 set here is later reported as a real size.
    value->renderingDimensionsPresent = true;
}

bool QelRenderedLayers_getRenderingDimensions(QelRenderedLayers value, uint64_t *pixelsWide, uint64_t *pixelsHigh,
                                              float *backingScaleFactor)
{
    // On false the outputs keep what the caller had in them. Each output pointer may be null when
    // only some of the numbers are wanted.
    if (!value || !value->renderingDimensionsPresent)
        return false;
    if (pixelsWide)
        *pixelsWide = value->pixelsWide;
    if (pixelsHigh)
        *pixelsHigh = value->pixelsHigh;
    if (backingScaleFactor)
        *backingScaleFactor = value->backingScaleFactor;
    return true;
}

bool QelRenderedLayers_getWindow(QelRenderedLayers value, QelWindowReference *window)
{
    // Passing a null output turns this into a plain presence test. The window handed out is still
    // owned by the record.
    if (!value || !value->windowPresent)
        return false;
    if (window)
        *window = value->window;
    return true;
}

bool QelRenderedLayers_windowChanged(QelRenderedLayers older, QelRenderedLayers newer)
{
    QelWindowReference newerWindow = nullptr, olderWindow = nullptr;
    // A newer record without a window says nothing about the window, so it is not a change. A
    // newer window where the older record has none, or is itself null, is a change.
    if (!QelRenderedLayers_getWindow(newer, &newerWindow))
        return false;
    if (!QelRenderedLayers_getWindow(older, &olderWindow))
        return true;
    // Compares the references themselves, so two separate references count as different whatever
    // they describe.
    return olderWindow != newerWindow;
}

void QelRenderedLayers_update(QelRenderedLayers value, QelRenderedLayers newer, bool *changed)
{
    bool didChange = false;
    if (newer)
    {
        // Interactions are replaced even by null, so old ones do not linger. The root and the
        // window are kept when the newer record has none.
        QelRenderedLayers_setInteractions(value, newer->interactions);
        if (newer->rootSceneObject)
            QelRenderedLayers_setRootSceneObject(value, newer->rootSceneObject);
        if (newer->windowPresent)
            QelRenderedLayers_setWindow(value, newer->window);
    }
    // Measured even when there is no newer record, so a call with null only refreshes the size.
    if (value->windowPresent)
    {
        int64_t width = 0, height = 0;
        float scale = 0;
        QelWindowReference_getContentSize(value->window, &width, &height, &scale);
        // A negative size becomes 0 before the cast to unsigned; -1 would otherwise turn into
        // 18446744073709551615 pixels.
        uint64_t w = width > 0 ? uint64_t(width) : 0, h = height > 0 ? uint64_t(height) : 0;
        if (!value->renderingDimensionsPresent || value->pixelsWide != w || value->pixelsHigh != h ||
            value->backingScaleFactor != scale)
        {
            QelRenderedLayers_setRenderingDimensions(value, w, h, scale);
            // Only size or scale raises this; new interactions, a new root or a new window with
            // the same size and scale leave it false.
            didChange = true;
        }
    }
    if (changed)
        *changed = didChange;
}

QelRenderedLayers QelRenderedLayers_makeFromJson(struct json_object *js)
{
    QelRenderedLayers value = QelRenderedLayers_makeEmpty();
    // Null or any JSON that is not an object gives the empty record, which the caller can use like
    // any other.
    if (!js || !json_object_is_type(js, json_type_object))
        return value;
    json_object *o = nullptr;
    if (json_object_object_get_ex(js, "rootSceneObject", &o))
        QelRenderedLayers_setRootSceneObject(value, QelSceneObject_makeFromJson(o));
    int64_t wide = 0, high = 0;
    if (json_object_object_get_ex(js, "pixelsWide", &o))
        wide = json_object_get_int64(o);
    if (json_object_object_get_ex(js, "pixelsHigh", &o))
        high = json_object_get_int64(o);
    float scale = 1;
    if (json_object_object_get_ex(js, "backingScaleFactor", &o))
        scale = float(QelReal_makeFromJson(o));
    // Both sides must be non-zero to count as a size. With pixelsWide 800 and no pixelsHigh the
    // dimensions stay absent, and only the scale is stored.
    if (wide != 0 && high != 0)
        QelRenderedLayers_setRenderingDimensions(value, uint64_t(wide), uint64_t(high), scale);
    else
        value->backingScaleFactor = scale;
    if (json_object_object_get_ex(js, "interactions", &o))
        QelRenderedLayers_setInteractions(value, QelList_QelInteraction_makeFromJson(o));
    if (json_object_object_get_ex(js, "window", &o))
        QelRenderedLayers_setWindow(value, QelWindowReference_makeFromJson(o));
    return value;
}

struct json_object *QelRenderedLayers_getJson(const QelRenderedLayers value)
{
    json_object *js = json_object_new_object();
    // A null value gives an empty JSON object. The caller owns the returned object, and the parts
    // added to it belong to it.
    if (!value)
        return js;
    if (rootIsPopulated(value->rootSceneObject))
        json_object_object_add(js, "rootSceneObject", QelSceneObject_getJson(value->rootSceneObject));
    // The scale is written only together with the pixel sizes.
    if (value->renderingDimensionsPresent)
    {
        json_object_object_add(js, "pixelsWide", json_object_new_int64(int64_t(value->pixelsWide)));
        json_object_object_add(js, "pixelsHigh", json_object_new_int64(int64_t(value->pixelsHigh)));
        json_object_object_add(js, "backingScaleFactor", QelReal_getJson(value->backingScaleFactor));
    }
    if (value->windowPresent)
        json_object_object_add(js, "window", QelWindowReference_getJson(value->window));
    if (value->interactions)
        json_object_object_add(js, "interactions", QelList_QelInteraction_getJson(value->interactions));
    return js;
}

char *QelRenderedLayers_getSummary(const QelRenderedLayers value)
{
    char *windowPart = nullptr, *sizePart = nullptr, *rootPart = nullptr;
    if (value && value->windowPresent)
    {
        char *s = QelWindowReference_getSummary(value->window);
        windowPart = QelText_format("<p>%s</p>", s);
        free(s);
    }
    // For 1600 by 1200 pixels at scale 2 this gives "Size: 1600×1200 @ 2x"; %g drops trailing
    // zeros but keeps a scale such as 1.5.
    if (value && value->renderingDimensionsPresent)
        sizePart = QelText_format("<p>Size: %lu×%lu @ %gx</p>", (unsigned long)value->pixelsWide,
                                  (unsigned long)value->pixelsHigh, double(value->backingScaleFactor));
    if (value && rootIsPopulated(value->rootSceneObject))
    {
        char *s = QelSceneObject_getSummary(value->rootSceneObject);
        rootPart = QelText_format("<p>%s</p>", s);
        free(s);
    }
    // Parts that were not built are null and must become empty text, since %s cannot take a null
    // pointer. The caller frees the result.
    char *summary =
        QelText_format("%s%s%s", windowPart ? windowPart : "", sizePart ? sizePart : "", rootPart ? rootPart : "");
    free(windowPart);
    free(sizePart);
    free(rootPart);
    return summary;
}

QelRenderedLayers QelRenderedLayers_makeFromString(const char *valueText)
{
    // Null text and text that does not parse both leave js null, which then gives the empty
    // record; json_object_put accepts null too.
    json_object *js = valueText ? json_tokener_parse(valueText) : nullptr;
    QelRenderedLayers value = QelRenderedLayers_makeFromJson(js);
    json_object_put(js);
    return value;
}

char *QelRenderedLayers_getString(const QelRenderedLayers value)
{
    json_object *js = QelRenderedLayers_getJson(value);
    // The text from json-c belongs to js and dies with it, so it is duplicated before js is put.
    // The caller frees the copy.
    char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
    json_object_put(js);
    return text;
}

void QelRenderedLayers_retain(QelRenderedLayers value)
{
    if (value)
        QelRetain(value);
}

void QelRenderedLayers_release(QelRenderedLayers value)
{
    if (value)
        QelRelease(value);
}
}
