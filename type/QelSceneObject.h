// The scene object: one node of a scene graph (group, mesh, camera, light or text) with its own
// transform, name and id; makers, setters, getters and copies, the walks and queries over a tree,
// and its JSON, summary and dump forms. Objects are not locked: a tree handed on is only read.
// The id counter is the one shared state (atomic). Drawing is left to the scene renderer.
// Depends on the registry, json-c, the mesh, shader, image, cubemap, font, colour and transform types.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include <json-c/json.h>

#include "type/QelBlendMode.h"
#include "type/QelColor.h"
#include "type/QelCubemap.h"
#include "type/QelFont.h"
#include "type/QelImage.h"
#include "type/QelMesh.h"
#include "type/QelPoint3d.h"
#include "type/QelShader.h"
#include "type/QelText.h"
#include "type/QelTransform.h"

typedef const struct QelList_QelSceneObject_struct *QelList_QelSceneObject;

extern "C" {

// Held in 32 bits whatever value a caller or a JSON text brings; names outside 1..10 read "empty".
typedef enum : int32_t
{
    QelSceneObjectSubType_Empty = 0,
    QelSceneObjectSubType_Group = 1,
    QelSceneObjectSubType_Mesh = 2,
    QelSceneObjectSubType_PerspectiveCamera = 3,
    QelSceneObjectSubType_StereoCamera = 4,
    QelSceneObjectSubType_OrthographicCamera = 5,
    QelSceneObjectSubType_FisheyeCamera = 6,
    QelSceneObjectSubType_AmbientLight = 7,
    QelSceneObjectSubType_PointLight = 8,
    QelSceneObjectSubType_Spotlight = 9,
    QelSceneObjectSubType_Text = 10,
} QelSceneObjectSubType;

struct _QelSceneObject
{
    QelSceneObjectSubType type;
    uint64_t id;
    QelText name;
    QelTransform transform;
    QelMesh mesh;
    QelShader shader;
    bool isRealSize;
    bool preservePhysicalSize;
    QelBlendMode blendMode;
    union
    {
        struct
        {
            QelList_QelSceneObject childObjects;
        };
        struct
        {
            float cameraFieldOfView;
            float cameraWidth;
            float cameraDistanceMin;
            float cameraDistanceMax;
            float cameraConfocalDistance;
            float cameraIntraocularDistance;
            float cameraVignetteWidth;
            float cameraVignetteSharpness;
        };
        struct
        {
            QelColor lightColor;
            float lightBrightness;
            float lightRange;
            float lightCone;
            float lightSharpness;
        };
        struct
        {
            QelText text;
            QelFont textFont;
            bool textScaleWithScene;
            float textWrapWidth;
        };
    };
};
typedef struct _QelSceneObject *QelSceneObject;

extern const char *QelSceneObject__moduleDetails;

const char *QelSceneObject_cStringForType(QelSceneObjectSubType type);

// Makers: a new registered object that nobody holds yet; angles in degrees where named so.
QelSceneObject QelSceneObject_makeEmpty(void);
QelSceneObject QelSceneObject_makeGroup(QelList_QelSceneObject childObjects, QelTransform transform);
QelSceneObject QelSceneObject_makeMesh(QelMesh mesh, QelShader shader, QelTransform transform);
QelSceneObject QelSceneObject_makeQuad(QelShader shader, QelPoint3d center, QelPoint3d rotation, float width,
                                       float height);
QelSceneObject QelSceneObject_makeQuadWithNormals(QelShader shader, QelPoint3d center, QelPoint3d rotation, float width,
                                                  float height);
QelSceneObject QelSceneObject_makeImage(QelImage image, QelPoint3d center, QelPoint3d rotation, float size, bool fixed,
                                        float alpha);
QelSceneObject QelSceneObject_makeLitImage(QelImage image, QelPoint3d center, QelPoint3d rotation, float size,
                                           bool fixed, float alpha, QelColor highlightColor, float shininess);
QelSceneObject QelSceneObject_makeCube(QelShader frontShader, QelShader leftShader, QelShader rightShader,
                                       QelShader backShader, QelShader topShader, QelShader bottomShader,
                                       QelTransform transform);
QelSceneObject QelSceneObject_makeCubeMulti(int64_t columns, int64_t rows, int64_t slices, QelShader frontShader,
                                            QelShader leftShader, QelShader rightShader, QelShader backShader,
                                            QelShader topShader, QelShader bottomShader, QelTransform transform);
QelSceneObject QelSceneObject_makeCube_QelCubemap(QelCubemap cubemap, QelTransform transform);
QelSceneObject QelSceneObject_makeCube1(QelShader shader, QelTransform transform);
QelSceneObject QelSceneObject_makeCube_QelShader(QelShader shader, QelTransform transform);
QelSceneObject QelSceneObject_makeCube_QelImage(QelImage image, QelTransform transform);
QelSceneObject QelSceneObject_makeCube_QelColor(QelColor color, QelTransform transform);
QelSceneObject QelSceneObject_makeText(QelText text, QelFont font, bool scaleWithScene, float wrapWidth);
QelSceneObject QelSceneObject_makePerspectiveCamera(QelText name, QelTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax);
QelSceneObject QelSceneObject_makeStereoCamera(QelText name, QelTransform transform, double fieldOfView,
                                               double distanceMin, double distanceMax, double confocalDistance,
                                               double intraocularDistance);
QelSceneObject QelSceneObject_makeOrthographicCamera(QelText name, QelTransform transform, float width,
                                                     float distanceMin, float distanceMax);
QelSceneObject QelSceneObject_makeFisheyeCamera(QelText name, QelTransform transform, double fieldOfView,
                                                double vignetteWidth, double vignetteSharpness);
QelSceneObject QelSceneObject_makeDefaultCamera(void);
QelSceneObject QelSceneObject_makeAmbientLight(QelColor color, float brightness);
QelSceneObject QelSceneObject_makePointLight(QelColor color, float brightness, QelPoint3d position, float range,
                                             float sharpness);
QelSceneObject QelSceneObject_makeSpotlight(QelColor color, float brightness, QelTransform transform, float cone,
                                            float range, float sharpness);

// Setters: a NULL object is ignored. Setting the kind clears the data of the kind it leaves.
void QelSceneObject_setName(QelSceneObject object, QelText name);
void QelSceneObject_setMesh(QelSceneObject object, QelMesh mesh);
void QelSceneObject_setShader(QelSceneObject object, QelShader shader);
void QelSceneObject_setText(QelSceneObject object, QelText text);  // text objects only
void QelSceneObject_setChildObjects(QelSceneObject object, QelList_QelSceneObject childObjects);  // groups only
void QelSceneObject_setTextFont(QelSceneObject object, QelFont font);  // text objects only
void QelSceneObject_setTransform(QelSceneObject object, QelTransform transform);
void QelSceneObject_setTranslation(QelSceneObject object, QelPoint3d translation);
void QelSceneObject_setScale(QelSceneObject object, QelPoint3d scale);
void QelSceneObject_setType(QelSceneObject object, QelSceneObjectSubType type);
void QelSceneObject_setId(QelSceneObject object, uint64_t id);
void QelSceneObject_setRealSize(QelSceneObject object, bool isRealSize);
void QelSceneObject_setPreservePhysicalSize(QelSceneObject object, bool shouldPreservePhysicalSize);
void QelSceneObject_setCameraFieldOfView(QelSceneObject object, float fieldOfView);  // cameras only
void QelSceneObject_setCameraDistanceMin(QelSceneObject object, float distanceMin);  // cameras only
void QelSceneObject_setCameraDistanceMax(QelSceneObject object, float distanceMax);  // cameras only
void QelSceneObject_transform(QelSceneObject object, QelTransform transform);
void QelSceneObject_translate(QelSceneObject object, QelPoint3d translation);
void QelSceneObject_scale(QelSceneObject object, QelPoint3d scale);
void QelSceneObject_setFaceCulling(QelSceneObject object, QelMesh_FaceCulling faceCulling);
void QelSceneObject_setBlendMode(QelSceneObject object, QelBlendMode blendMode);

// Getters: 0, NULL or false for NULL; the kind-specific getters give the same for another kind.
QelSceneObjectSubType QelSceneObject_getType(QelSceneObject object);
uint64_t QelSceneObject_getId(QelSceneObject object);
QelText QelSceneObject_getName(QelSceneObject object);
QelMesh QelSceneObject_getMesh(QelSceneObject object);
QelShader QelSceneObject_getShader(QelSceneObject object);
QelBlendMode QelSceneObject_getBlendMode(QelSceneObject object);
bool QelSceneObject_isRealSize(QelSceneObject object);
bool QelSceneObject_shouldPreservePhysicalSize(QelSceneObject object);
QelList_QelSceneObject QelSceneObject_getChildObjects(QelSceneObject object);
QelTransform QelSceneObject_getTransform(QelSceneObject object);  // identity for NULL
QelPoint3d QelSceneObject_getTranslation(QelSceneObject object);
QelText QelSceneObject_getText(QelSceneObject object);
QelFont QelSceneObject_getTextFont(QelSceneObject object);  // the default font unless text
bool QelSceneObject_shouldTextScaleWithScene(QelSceneObject object);
float QelSceneObject_getTextWrapWidth(QelSceneObject object);
float QelSceneObject_getCameraFieldOfView(QelSceneObject object);
float QelSceneObject_getCameraWidth(QelSceneObject object);
float QelSceneObject_getCameraDistanceMin(QelSceneObject object);
float QelSceneObject_getCameraDistanceMax(QelSceneObject object);
float QelSceneObject_getCameraVignetteWidth(QelSceneObject object);
float QelSceneObject_getCameraVignetteSharpness(QelSceneObject object);
float QelSceneObject_getCameraIntraocularDistance(QelSceneObject object);
float QelSceneObject_getCameraConfocalDistance(QelSceneObject object);
QelColor QelSceneObject_getLightColor(QelSceneObject object);
float QelSceneObject_getLightBrightness(QelSceneObject object);
float QelSceneObject_getLightRange(QelSceneObject object);
float QelSceneObject_getLightSharpness(QelSceneObject object);
float QelSceneObject_getLightCone(QelSceneObject object);
bool QelSceneObject_isPopulated(QelSceneObject object);
bool QelSceneObject_isCamera(QelSceneObject object);
bool QelSceneObject_isLight(QelSceneObject object);
uint64_t QelSceneObject_getNextId(void);

QelSceneObject QelSceneObject_copy(QelSceneObject object);
void QelSceneObject_retain(QelSceneObject object);
void QelSceneObject_release(QelSceneObject object);
void QelSceneObject_free(void *object);
// Whether the address is a live scene object (for value texts that name an address).
bool QelSceneObject_isLiveValue(const void *address);

// Walks and queries. The walks keep their own work lists, so deep trees do not use the stack.
void QelSceneObject_visit(QelSceneObject object,
                          const std::function<bool(QelSceneObject object, const float modelviewMatrix[16])> &block);
void QelSceneObject_apply(QelSceneObject object,
                          const std::function<void(QelSceneObject object, const float modelviewMatrix[16])> &block);
bool QelSceneObject_find(QelSceneObject object, QelText name, QelList_QelSceneObject ancestors,
                         QelSceneObject *foundObject);
bool QelSceneObject_findById(QelSceneObject object, uint64_t id, QelList_QelSceneObject ancestors,
                             QelSceneObject *foundObject);
bool QelSceneObject_findWithType(QelSceneObject object, QelSceneObjectSubType type, QelList_QelSceneObject ancestors,
                                 QelSceneObject *foundObject);
bool QelSceneObject_findCamera(QelSceneObject object, QelText nameToMatch, QelSceneObject *foundCamera);
void QelSceneObject_findLights(QelSceneObject object, QelColor *ambientColor, float *ambientBrightness,
                               QelList_QelSceneObject *pointLights, QelList_QelSceneObject *spotLights);
QelBox QelSceneObject_bounds(QelSceneObject object);
bool QelSceneObject_meshBounds(QelSceneObject object, QelBox *bounds, const float matrix[16]);
void QelSceneObject_center(QelSceneObject object);
void QelSceneObject_normalize(QelSceneObject object);
uint64_t QelSceneObject_getVertexCount(QelSceneObject object);
uint64_t QelSceneObject_getElementCount(QelSceneObject object);
void QelSceneObject_getStatistics(QelSceneObject object, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount);

// All the tree's geometry in world space as one mesh object per primitive family (triangles,
// lines, points; a group when more than one), drawn with the default shader; NULL without any.
QelSceneObject QelSceneObject_flatten(QelSceneObject object);

// JSON, value text, summary and dump.
struct json_object *QelSceneObject_getJson(QelSceneObject object);
QelSceneObject QelSceneObject_makeFromJson(struct json_object *json);
char *QelSceneObject_getString(QelSceneObject object);
QelSceneObject QelSceneObject_makeFromString(const char *text);
char *QelSceneObject_getSummary(QelSceneObject object);
void QelSceneObject_dump(QelSceneObject object);

}  // extern "C"

// What the scene object needs of the shader type, in one place (name, object scale, JSON).
QelText QelSceneObject__getShaderName(QelShader shader);
float QelSceneObject__getShaderObjectScale(QelShader shader);
