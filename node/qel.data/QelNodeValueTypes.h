// The value types the composition's node classes and port-value functions pass around: the
// core types from their modules; each graphics and window type from its module's header when
// that module is built, until then its representation and the contract functions the callers
// use, so node classes and the composition build against whichever is there.
// No state, no locks; depends on json-c and the type layer's headers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the seven contract operations of a type module (the JSON ones are left out where
// nothing here uses them).
#define QEL_NODE_DECLARE_TYPE_CONTRACT(T)          \
    T T##_makeFromString(const char *valueText);    \
    char *T##_getString(T value);                   \
    char *T##_getSummary(T value);                  \
    void T##_retain(T value);                       \
    void T##_release(T value);

#ifdef __cplusplus
}
#endif

#include "type/QelInteger.h"

#include "type/QelReal.h"

#include "type/QelBoolean.h"

#include "type/QelColor.h"

#include "type/QelCoordinateUnit.h"

#include "type/QelPoint2d.h"

#include "type/QelPoint3d.h"

#include "type/QelTransform.h"

#include "type/QelRange.h"

#include "type/QelText.h"

// Graphics and window types: reference-counted handles and two enumerations.
#if __has_include("type/QelImage.h")
#include "type/QelImage.h"
#else
typedef struct QelImage_struct *QelImage;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelImage)
char *QelImage_getInterprocessString(QelImage value);
}
#endif

#if __has_include("type/QelSceneObject.h")
#include "type/QelSceneObject.h"
#else
typedef struct QelSceneObject_struct *QelSceneObject;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelSceneObject)
QelSceneObject QelSceneObject_makeFromJson(struct json_object *json);
struct json_object *QelSceneObject_getJson(QelSceneObject value);
}
#endif

#if __has_include("type/QelShader.h")
#include "type/QelShader.h"
#else
typedef struct QelShader_struct *QelShader;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelShader)
char *QelShader_getInterprocessString(QelShader value);
}
#endif

#if __has_include("type/QelRenderedLayers.h")
#include "type/QelRenderedLayers.h"
#else
typedef struct QelRenderedLayers_struct *QelRenderedLayers;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelRenderedLayers)
}
#endif

#if __has_include("type/QelWindowDescription.h")
#include "type/QelWindowDescription.h"
#else
typedef struct QelWindowDescription_struct *QelWindowDescription;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelWindowDescription)
}
#endif

#if __has_include("type/QelImageColorDepth.h")
#include "type/QelImageColorDepth.h"
#else
typedef int32_t QelImageColorDepth;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelImageColorDepth)
}
#endif

#if __has_include("type/QelMultisample.h")
#include "type/QelMultisample.h"
#else
typedef int32_t QelMultisample;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelMultisample)
}
#endif

#if __has_include("type/list/QelList_QelSceneObject.h")
#include "type/list/QelList_QelSceneObject.h"
#else
typedef const struct QelList_QelSceneObject_struct *QelList_QelSceneObject;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelList_QelSceneObject)
QelList_QelSceneObject QelListCreate_QelSceneObject(void);
void QelListAppendValue_QelSceneObject(QelList_QelSceneObject list, QelSceneObject value);
}
#endif
