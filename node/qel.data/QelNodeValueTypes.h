// The value types the composition's node classes and port-value functions pass around.
// Each comes from its own type module's header when that module is built; until then this
// header names the type's representation and the contract functions the callers use, so node
// classes and the composition build now and link against the type modules (or test fakes).
// No state, no locks; depends on json-c and the type layer's headers where present.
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

#if __has_include("type/QelInteger.h")
#include "type/QelInteger.h"
#else
typedef int64_t QelInteger;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelInteger)
bool QelInteger_areEqual(QelInteger a, QelInteger b);
}
#endif

#if __has_include("type/QelReal.h")
#include "type/QelReal.h"
#else
typedef double QelReal;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelReal)
}
#endif

#if __has_include("type/QelBoolean.h")
#include "type/QelBoolean.h"
#else
typedef uint64_t QelBoolean;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelBoolean)
}
#endif

#if __has_include("type/QelColor.h")
#include "type/QelColor.h"
#else
typedef struct {
    float r, g, b, a;
} QelColor;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelColor)
}
#endif

#if __has_include("type/QelCoordinateUnit.h")
#include "type/QelCoordinateUnit.h"
#else
typedef int32_t QelCoordinateUnit;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelCoordinateUnit)
}
#endif

#if __has_include("type/QelPoint2d.h")
#include "type/QelPoint2d.h"
#else
typedef float QelPoint2d __attribute__((vector_size(8)));
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelPoint2d)
}
#endif

#if __has_include("type/QelPoint3d.h")
#include "type/QelPoint3d.h"
#else
typedef float QelPoint3d __attribute__((vector_size(16)));
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelPoint3d)
QelPoint3d QelPoint3d_multiply(QelPoint3d point, float scalar);
}
#endif

#if __has_include("type/QelTransform.h")
#include "type/QelTransform.h"
#else
typedef float QelPoint4d __attribute__((vector_size(16)));
typedef struct {
    QelPoint3d translation;
    float rotationMatrix[9];
    QelPoint3d scale;
    int32_t transformType;
    QelPoint3d eulerRotation;
    QelPoint4d quaternionRotation;
    QelPoint3d target;
    QelPoint3d upDirection;
} QelTransform;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelTransform)
QelTransform QelTransform_makeEuler(QelPoint3d translation, QelPoint3d eulerRotation, QelPoint3d scale);
}
#endif

#if __has_include("type/QelRange.h")
#include "type/QelRange.h"
#else
typedef struct {
    double minimum;
    double maximum;
    bool minimumIsFinite;  // the rest of the 64-byte slot is the range module's
    bool maximumIsFinite;
    char reserved[46];
} QelRange;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelRange)
}
#endif

#if __has_include("type/QelText.h")
#include "type/QelText.h"
#else
typedef const char *QelText;
extern "C" {
QEL_NODE_DECLARE_TYPE_CONTRACT(QelText)
}
#endif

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
