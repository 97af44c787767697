// The type-index table over the type modules' contract functions (makeFromString, getString,
// getSummary, retain, release, getInterprocessString), written once as templates so every
// type is handled by the same code. Reference types resolve addresses only through their
// module's liveness check, when the module provides one.
// No state or locks; depends on the type modules and json-c.
#include "composition/QelCompositionTypes.h"

#include <string.h>

#include <json-c/json.h>

#include "node/qel.data/QelNodeValueTypes.h"
#include "support/heap/QelHeap.h"

// Liveness checks that the reference type modules export when they can resolve addresses.
extern "C" {
bool QelImage_isLiveValue(const void *address) __attribute__((weak));
// The interprocess form comes with the image module's interprocess part; until then an image
// is asked for its value text instead.
char *QelImage_getInterprocessString(QelImage image) __attribute__((weak));
bool QelSceneObject_isLiveValue(const void *address) __attribute__((weak));
bool QelShader_isLiveValue(const void *address) __attribute__((weak));
bool QelRenderedLayers_isLiveValue(const void *address) __attribute__((weak));
bool QelWindowDescription_isLiveValue(const void *address) __attribute__((weak));
}

namespace {

using namespace QelCompositionTables;

template <typename T, T (*make)(const char *)>
void storeFromString(void *buffer, const char *valueText) {
    T value = make(valueText);
    memcpy(buffer, &value, sizeof(T));
}
template <typename T> T load(const void *buffer) {
    T value;
    memcpy(&value, buffer, sizeof(T));
    return value;
}
template <typename T, char *(*f)(T)> char *text(const void *buffer) { return f(load<T>(buffer)); }
template <typename T, void (*f)(T)> void call(const void *buffer) { f(load<T>(buffer)); }

char *imageInterprocessString(const void *buffer) {
    QelImage image = load<QelImage>(buffer);
    return QelImage_getInterprocessString ? QelImage_getInterprocessString(image) : QelImage_getString(image);
}

#define QEL_PLAIN(T) \
    {storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, nullptr, nullptr, nullptr, nullptr, false}
#define QEL_COUNTED(T) \
    {storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, nullptr, \
     call<T, T##_retain>, call<T, T##_release>, nullptr, false}
#define QEL_REFERENCE(T, interprocess) \
    {storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, interprocess, \
     call<T, T##_retain>, call<T, T##_release>, T##_isLiveValue, true}


}  // namespace

const QelPortType qelPortTypes[TypeCount] = {
    QEL_PLAIN(QelInteger),
    QEL_PLAIN(QelReal),
    QEL_PLAIN(QelBoolean),
    QEL_COUNTED(QelColor),
    QEL_REFERENCE(QelWindowDescription, nullptr),
    QEL_PLAIN(QelCoordinateUnit),
    QEL_REFERENCE(QelRenderedLayers, nullptr),
    QEL_PLAIN(QelPoint2d),
    QEL_REFERENCE(QelImage, imageInterprocessString),
    QEL_REFERENCE(QelSceneObject, nullptr),
    QEL_PLAIN(QelPoint3d),
    QEL_COUNTED(QelTransform),
    QEL_COUNTED(QelList_QelSceneObject),
    QEL_REFERENCE(QelShader, (text<QelShader, QelShader_getInterprocessString>)),
    QEL_COUNTED(QelRange),
    QEL_PLAIN(QelImageColorDepth),
    QEL_PLAIN(QelMultisample),
    QEL_COUNTED(QelText),
};

// A port buffer has exactly its type's size; a type module whose value is larger would
// overrun it.
static_assert(sizeof(QelInteger) == 8 && sizeof(QelReal) == 8 && sizeof(QelBoolean) == 8);
static_assert(sizeof(QelColor) == 16 && sizeof(QelPoint2d) == 8 && sizeof(QelPoint3d) == 16);
static_assert(sizeof(QelTransform) == 160 && sizeof(QelRange) <= 64 && sizeof(QelCoordinateUnit) == 4);
static_assert(sizeof(QelImageColorDepth) == 4 && sizeof(QelMultisample) == 4);

bool QelCompositionTypes_acceptsValueText(unsigned typeIndex, const char *valueText) {
    if (typeIndex >= TypeCount) return false;
    const QelPortType &type = qelPortTypes[typeIndex];
    if (!type.resolvesPointers || !valueText) return true;
    json_object *json = json_tokener_parse(valueText);
    if (!json) return true;
    bool accepted = true;
    json_object *pointer = nullptr;
    if (json_object_get_type(json) == json_type_object && json_object_object_get_ex(json, "pointer", &pointer)) {
        const void *address = reinterpret_cast<const void *>(static_cast<uintptr_t>(json_object_get_uint64(pointer)));
        accepted = type.isLiveValue && address && type.isLiveValue(address);
    }
    json_object_put(json);
    return accepted;
}
