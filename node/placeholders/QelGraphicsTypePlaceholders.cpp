// Stand-ins for the graphics and window value types the composition's ports hold, for the
// application build until their type modules are built: every value reads as NULL (or the
// enumeration's first value), so nothing is ever dereferenced. Each block disappears as soon
// as its type's own header exists. No state or locks; depends on the registry and json-c.
#include <stdlib.h>
#include <string.h>

#include "node/qel.data/QelNodeValueTypes.h"
#include "support/heap/QelHeap.h"

namespace {
char *copy(const char *text) { return strdup(text); }
}  // namespace

#define QEL_PLACEHOLDER_REFERENCE(T, summary)                        \
    extern "C" {                                                     \
    T T##_makeFromString(const char *) { return nullptr; }           \
    char *T##_getString(T) { return copy("null"); }                  \
    char *T##_getSummary(T) { return copy(summary); }                \
    void T##_retain(T value) { QelRetain(value); }                   \
    void T##_release(T value) { QelRelease(value); }                 \
    }
#define QEL_PLACEHOLDER_ENUMERATION(T, text, summary)                \
    extern "C" {                                                     \
    T T##_makeFromString(const char *) { return 0; }                 \
    char *T##_getString(T) { return copy(text); }                    \
    char *T##_getSummary(T) { return copy(summary); }                \
    void T##_retain(T) {}                                            \
    void T##_release(T) {}                                           \
    }

#if !__has_include("type/QelImage.h")
QEL_PLACEHOLDER_REFERENCE(QelImage, "No image")
extern "C" char *QelImage_getInterprocessString(QelImage) { return copy("null"); }
#endif
#if !__has_include("type/QelSceneObject.h")
QEL_PLACEHOLDER_REFERENCE(QelSceneObject, "No object")
extern "C" {
QelSceneObject QelSceneObject_makeFromJson(struct json_object *) { return nullptr; }
struct json_object *QelSceneObject_getJson(QelSceneObject) { return nullptr; }
}
#endif
#if !__has_include("type/QelShader.h")
QEL_PLACEHOLDER_REFERENCE(QelShader, "No shader")
extern "C" char *QelShader_getInterprocessString(QelShader) { return copy("null"); }
#endif
#if !__has_include("type/QelRenderedLayers.h")
QEL_PLACEHOLDER_REFERENCE(QelRenderedLayers, "No window")
#endif
#if !__has_include("type/QelWindowDescription.h")
QEL_PLACEHOLDER_REFERENCE(QelWindowDescription, "No window properties")
#endif
#if !__has_include("type/QelImageColorDepth.h")
QEL_PLACEHOLDER_ENUMERATION(QelImageColorDepth, "\"8bpc\"", "8 bits per channel")
#endif
#if !__has_include("type/QelMultisample.h")
QEL_PLACEHOLDER_ENUMERATION(QelMultisample, "\"off\"", "Off")
#endif

#if !__has_include("type/list/QelList_QelSceneObject.h")
#include "type/list/QelList.h"
QEL_LIST_DECLARE(QelSceneObject)
QEL_LIST_DEFINE(QelSceneObject, QelSceneObject_retain, QelSceneObject_release)
#endif
