// The value through which a composition refers to a render window: the window's heap pointer
// itself, or NULL. Geometry reads are answered by the window library through the interface it
// installs when its first window opens, so this type stays below the library; before that there
// is no window to refer to. Text forms carry the address and are read back only for live
// windows. Thread-safe as the window library's answers are. Depends on the registry and json-c.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelDragEvent.h"
#include "type/QelPoint2d.h"
#include "type/QelScreen.h"

typedef void *QelWindowReference;

extern "C" {

// What the window library answers for a window pointer; every member is required.
typedef struct
{
    bool (*isLive)(void *window);  // a registered, open render window
    char *(*copyTitle)(void *window);  // UTF-8, malloc'd
    void (*getContentSize)(void *window, int64_t *width, int64_t *height, float *scale);
    QelPoint2d (*getPosition)(void *window);  // points, top-left, y down
    bool (*isFocused)(void *window);
    bool (*isFullScreen)(void *window);
    QelScreen (*getScreen)(void *window);
    void (*addDragCallbacks)(void *window, void (*entered)(QelDragEvent), void (*movedTo)(QelDragEvent),
                             void (*completed)(QelDragEvent), void (*exited)(QelDragEvent));
    void (*removeDragCallbacks)(void *window, void (*entered)(QelDragEvent), void (*movedTo)(QelDragEvent),
                                void (*completed)(QelDragEvent), void (*exited)(QelDragEvent));
    double (*getFirstScreenHeight)(void);  // points; 0 without a display
} QelWindowReferenceInterface;

void QelWindowReference_setInterface(const QelWindowReferenceInterface *interface);

extern const char *QelWindowReference__moduleDetails;

QelWindowReference QelWindowReference_make(void *window);
// The address under "pointer", accepted only when it is a live render window; else NULL.
QelWindowReference QelWindowReference_makeFromJson(struct json_object *js);
struct json_object *QelWindowReference_getJson(const QelWindowReference value);
struct json_object *QelWindowReference_getInterprocessJson(const QelWindowReference value);
QelWindowReference QelWindowReference_makeFromString(const char *valueText);
char *QelWindowReference_getString(const QelWindowReference value);
char *QelWindowReference_getInterprocessString(const QelWindowReference value);
char *QelWindowReference_getSummary(const QelWindowReference value);

// Content size in backing pixels and the backing scale; 0 × 0 at scale 0 for NULL.
void QelWindowReference_getContentSize(QelWindowReference value, int64_t *width, int64_t *height,
                                       float *backingScaleFactor);
// width / height; NaN when the height is 0 (no division by zero reaches the caller).
double QelWindowReference_getAspectRatio(QelWindowReference value);
QelPoint2d QelWindowReference_getPosition(QelWindowReference value);
bool QelWindowReference_isFocused(QelWindowReference value);
bool QelWindowReference_isFullscreen(QelWindowReference value);
QelScreen QelWindowReference_getScreen(QelWindowReference value);
void QelWindowReference_addDragCallbacks(QelWindowReference value, void (*entered)(QelDragEvent),
                                         void (*movedTo)(QelDragEvent), void (*completed)(QelDragEvent),
                                         void (*exited)(QelDragEvent));
void QelWindowReference_removeDragCallbacks(QelWindowReference value, void (*entered)(QelDragEvent),
                                            void (*movedTo)(QelDragEvent), void (*completed)(QelDragEvent),
                                            void (*exited)(QelDragEvent));
void QelWindowReference_retain(QelWindowReference value);
void QelWindowReference_release(QelWindowReference value);
}
