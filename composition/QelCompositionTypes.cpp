// The type-index table over the type modules' contract functions (makeFromString, getString,
// getSummary, retain, release, getInterprocessString), written once as templates so every
// type is handled by the same code. Reference types resolve addresses only through their
// module's liveness check.
// No state or locks; depends on the type modules.
#include "composition/QelCompositionTypes.h"

#include <string.h>

#include "node/qel.data/QelNodeValueTypes.h"
#include "support/heap/QelHeap.h"

// The liveness checks of the reference type modules, and the image's interprocess form.
extern "C" {
bool QelImage_isLiveValue(const void *address);
char *QelImage_getInterprocessString(QelImage image);
bool QelSceneObject_isLiveValue(const void *address);
bool QelShader_isLiveValue(const void *address);
bool QelRenderedLayers_isLiveValue(const void *address);
bool QelWindowDescription_isLiveValue(const void *address);
}

namespace {

using namespace QelCompositionTables;

template <typename T, T (*make)(const char *)> void storeFromString(void *buffer, const char *valueText)
{
    T value = make(valueText);
    memcpy(buffer, &value, sizeof(T));
}
template <typename T> T load(const void *buffer)
{
    T value;
    memcpy(&value, buffer, sizeof(T));
    return value;
}
template <typename T, char *(*f)(T)> char *text(const void *buffer)
{
    return f(load<T>(buffer));
}
template <typename T, void (*f)(T)> void call(const void *buffer)
{
    f(load<T>(buffer));
}


#define QEL_PLAIN(T)                                                                                                   \
    {                                                                                                                  \
        storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, nullptr, nullptr,     \
            nullptr, nullptr, false                                                                                    \
    }
#define QEL_COUNTED(T)                                                                                                 \
    {                                                                                                                  \
        storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, nullptr,              \
            call<T, T##_retain>, call<T, T##_release>, nullptr, false                                                  \
    }
#define QEL_REFERENCE(T, interprocess)                                                                                 \
    {                                                                                                                  \
        storeFromString<T, T##_makeFromString>, text<T, T##_getString>, text<T, T##_getSummary>, interprocess,         \
            call<T, T##_retain>, call<T, T##_release>, T##_isLiveValue, true                                           \
    }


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
    QEL_REFERENCE(QelImage, (text<QelImage, QelImage_getInterprocessString>)),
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
