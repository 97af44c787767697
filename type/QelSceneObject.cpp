// The scene object record: makers, setters, getters, copies and the free function.
// The walks are in QelSceneObjectTraversal.cpp, the JSON and text forms in QelSceneObjectJson.cpp.
// No locks: objects are changed only by whoever just made or copied them; the id counter is atomic.
// Freeing and copying keep their own work lists, so a very deep tree does not exhaust the stack.
// Depends on the registry, the mesh, shader, image, font and transform types and the object list.
#include "type/QelSceneObject.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/list/QelList_QelSceneObject.h"

// Creates, changes, copies and releases the nodes of a scene tree. Makers begin with an empty
// node, set its type and then fill its fields, because the storage behind the common fields is
// read differently by groups, cameras, lights and texts. The type is the key to that storage:
// kind-specific getters and setters test it first, and moving to a type with another layout clears
// the storage. Nodes hold counted references to their name, mesh, shader, text, font and child
// list; a copy shares these parts except for the child list, which it builds anew.
const char *QelSceneObject__moduleDetails =
    "{\"title\":\"Scene Object\",\"description\":\"A 3D Object: visible (mesh), or virtual (group, light, camera).\","
    "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"csgjs\",\"QelBlendMode\",\"QelBoolean\","
    "\"QelCubemap\",\"QelFont\",\"QelMesh\",\"QelMeshUtility\",\"QelPoint3d\",\"QelShader\",\"QelText\","
    "\"QelTransform\",\"QelList_QelImage\",\"QelList_QelSceneObject\"]}";

namespace {

// Indexed directly by the type's number, so the order must match the enumeration: index 0 is
// "empty", 1 is "group", 3 is "camera-perspective". A new type needs its entry at the same
// position.
constexpr const char *typeNames[] = {
    "empty",          "group",         "mesh",        "camera-perspective", "camera-stereo", "camera-orthographic",
    "camera-fisheye", "light-ambient", "light-point", "light-spot",         "text",
};

// Pi divided by 180: 90 degrees become about 1.5708 radians.
constexpr float degreesToRadians = 0.017453292f;

// The last id handed out. It starts at 0, so 0 stays free to mean that an object has no id.
std::atomic<uint64_t> lastId{0};

// Which layout of the kind-specific storage a kind reads.
enum class Layout
{
    None,
    Group,
    Camera,
    Light,
    Text
};

// Decides which kind-specific fields may be touched. The four camera types share one layout and
// the three light types another, so a switch within such a family keeps its fields. A new type
// that stores data here must be added, or it is treated as holding nothing.
Layout layoutOf(QelSceneObjectSubType type)
{
    switch (type)
    {
    case QelSceneObjectSubType_Group: return Layout::Group;
    case QelSceneObjectSubType_PerspectiveCamera:
    case QelSceneObjectSubType_StereoCamera:
    case QelSceneObjectSubType_OrthographicCamera:
    case QelSceneObjectSubType_FisheyeCamera: return Layout::Camera;
    case QelSceneObjectSubType_AmbientLight:
    case QelSceneObjectSubType_PointLight:
    case QelSceneObjectSubType_Spotlight: return Layout::Light;
    case QelSceneObjectSubType_Text: return Layout::Text;
    // Meshes and empty objects land here: mesh and shader are common fields that an object of any
    // type can hold.
    default: return Layout::None;
    }
}

bool isCamera(QelSceneObject o)
{
    return o && layoutOf(o->type) == Layout::Camera;
}
bool isLight(QelSceneObject o)
{
    return o && layoutOf(o->type) == Layout::Light;
}
bool isText(QelSceneObject o)
{
    return o && o->type == QelSceneObjectSubType_Text;
}
bool isGroup(QelSceneObject o)
{
    return o && o->type == QelSceneObjectSubType_Group;
}

// Drops what the kind-specific storage holds and zeroes it, so no other kind reads stale bytes.
void clearKindData(QelSceneObject o)
{
    // The layout comes from the current type, so this must run before the type is changed;
    // afterwards the old references could no longer be found.
    Layout layout = layoutOf(o->type);
    if (layout == Layout::Group)
        QelList_QelSceneObject_release(o->childObjects);
    else if (layout == Layout::Text)
    {
        QelText_release(o->text);
        QelFont_release(o->textFont);
    }
    // Wipes everything from childObjects to the end of the record. That relies on childObjects
    // being the first kind-specific field and on all common fields lying before it; a common field
    // placed after it would be lost on a change of type.
    memset(&o->childObjects, 0, sizeof(*o) - offsetof(struct _QelSceneObject, childObjects));
}

// Copies one object without its children: a group copy gets a new, empty child list.
QelSceneObject copyOne(QelSceneObject source)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    o->type = source->type;
    // The copy keeps the source's id, so an id can occur in both trees. A caller that needs
    // distinct ids must assign new ones.
    o->id = source->id;
    QelSceneObject_setName(o, source->name);
    o->transform = source->transform;
    // Mesh and shader are shared with the source, not duplicated. Changing one in place would show
    // in both objects, which is why the face culling setter replaces the mesh instead.
    QelSceneObject_setMesh(o, source->mesh);
    QelSceneObject_setShader(o, source->shader);
    o->isRealSize = source->isRealSize;
    o->preservePhysicalSize = source->preservePhysicalSize;
    o->blendMode = source->blendMode;
    switch (layoutOf(source->type))
    {
    case Layout::Group:
        // The copy has a child list exactly when the source has one. The copy loop depends on this
        // when it pairs the two lists.
        if (source->childObjects)
        {
            o->childObjects = QelListCreate_QelSceneObject();
            // This reference belongs to the new group and is given back when the group is freed or
            // its list is replaced.
            QelList_QelSceneObject_retain(o->childObjects);
        }
        break;
    case Layout::Light:
        o->lightColor = source->lightColor;
        o->lightBrightness = source->lightBrightness;
        o->lightRange = source->lightRange;
        o->lightCone = source->lightCone;
        o->lightSharpness = source->lightSharpness;
        break;
    case Layout::Camera:
        o->cameraFieldOfView = source->cameraFieldOfView;
        o->cameraWidth = source->cameraWidth;
        o->cameraDistanceMin = source->cameraDistanceMin;
        o->cameraDistanceMax = source->cameraDistanceMax;
        o->cameraConfocalDistance = source->cameraConfocalDistance;
        o->cameraIntraocularDistance = source->cameraIntraocularDistance;
        o->cameraVignetteWidth = source->cameraVignetteWidth;
        o->cameraVignetteSharpness = source->cameraVignetteSharpness;
        break;
    case Layout::Text:
        // The storage of a new object is zero, so there is no old text or font to release here.
        QelText_retain(source->text);
        o->text = source->text;
        QelFont_retain(source->textFont);
        o->textFont = source->textFont;
        o->textScaleWithScene = source->textScaleWithScene;
        o->textWrapWidth = source->textWrapWidth;
        break;
    case Layout::None: break;
    }
    return o;
}

float clampUnit(float value)
{
    // 1.5 becomes 1 and -0.2 becomes 0. The order of the arguments also turns a NaN into 0,
    // because std::max returns its first argument when the comparison fails.
    return std::min(1.f, std::max(0.f, value));
}

}  // namespace

extern "C" {

const char *QelSceneObject_cStringForType(QelSceneObjectSubType type)
{
    // Values outside the table are caught before indexing and are named "empty".
    if (type < QelSceneObjectSubType_Group || type > QelSceneObjectSubType_Text)
        return typeNames[0];
    return typeNames[type];
}

QelSceneObject QelSceneObject_makeEmpty(void)
{
    // Zeroed memory gives type, id, references and kind data a defined start; the setters rely on
    // it when they release the previous part.
    QelSceneObject o = static_cast<QelSceneObject>(calloc(1, sizeof(struct _QelSceneObject)));
    // An all-zero transform would have scale 0, so the identity is put in explicitly.
    o->transform = QelTransform_makeIdentity();
    // The free function given here is also the mark by which QelSceneObject_isLiveValue recognises
    // scene objects.
    QelRegisterF(o, QelSceneObject_free, __FILE__, __LINE__, __func__, "so");
    return o;
}

QelSceneObject QelSceneObject_makeGroup(QelList_QelSceneObject childObjects, QelTransform transform)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    o->type = QelSceneObjectSubType_Group;
    QelList_QelSceneObject_retain(childObjects);
    // The list itself is kept, not a copy of it, so later changes to the list show in this group.
    o->childObjects = childObjects;
    o->transform = transform;
    return o;
}

QelSceneObject QelSceneObject_makeMesh(QelMesh mesh, QelShader shader, QelTransform transform)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    o->type = QelSceneObjectSubType_Mesh;
    // The default shader is filled in only where there is a mesh to draw; an object with neither
    // stays without a shader.
    if (mesh && !shader)
        shader = QelShader_makeDefaultShader();
    QelSceneObject_setMesh(o, mesh);
    QelSceneObject_setShader(o, shader);
    o->transform = transform;
    return o;
}


static QelSceneObject makeQuadFrom(QelMesh quad, QelShader shader, QelPoint3d center, QelPoint3d rotation, float width,
                                   float height)
{
    // Callers give quad rotations in degrees while the Euler maker is fed radians, as the cube's
    // quarter turns show.
    QelPoint3d radians = {rotation.x * degreesToRadians, rotation.y * degreesToRadians, rotation.z * degreesToRadians};
    // Size is expressed through the scale of the transform, with depth left at 1, so the same quad
    // mesh serves every width and height.
    return QelSceneObject_makeMesh(quad, shader, QelTransform_makeEuler(center, radians, QelPoint3d{width, height, 1}));
}

QelSceneObject QelSceneObject_makeQuad(QelShader shader, QelPoint3d center, QelPoint3d rotation, float width,
                                       float height)
{
    return makeQuadFrom(QelMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

QelSceneObject QelSceneObject_makeQuadWithNormals(QelShader shader, QelPoint3d center, QelPoint3d rotation, float width,
                                                  float height)
{
    return makeQuadFrom(QelMesh_makeQuad(), shader, center, rotation, width, height);
}

// Keeps the image's proportions: size is the height when fixed is set and the width otherwise. For
// a 400 by 200 image and size 2, fixed gives 4 by 2 and not fixed gives 2 by 1.
static void imageQuadSize(QelImage image, float size, bool fixed, float *width, float *height)
{
    // Taken as double so that the divisions below are not integer divisions.
    double wide = image->pixelsWide, high = image->pixelsHigh;
    if (fixed)
    {
        *height = size;
        *width = wide * size / high;
    }
    else
    {
        *width = size;
        *height = high * size / wide;
    }
}

QelSceneObject QelSceneObject_makeImage(QelImage image, QelPoint3d center, QelPoint3d rotation, float size, bool fixed,
                                        float alpha)
{
    // Checked first because the size computation reads the image. The caller gets null here, not
    // an empty object.
    if (!image)
        return nullptr;
    float width, height;
    imageQuadSize(image, size, fixed, &width, &height);
    return QelSceneObject_makeQuad(QelShader_makeUnlitImageShader(image, alpha), center, rotation, width, height);
}

QelSceneObject QelSceneObject_makeLitImage(QelImage image, QelPoint3d center, QelPoint3d rotation, float size,
                                           bool fixed, float alpha, QelColor highlightColor, float shininess)
{
    if (!image)
        return nullptr;
    float width, height;
    imageQuadSize(image, size, fixed, &width, &height);
    // Uses the quad with normals, unlike the unlit image.
    return QelSceneObject_makeQuadWithNormals(QelShader_makeLitImageShader(image, alpha, highlightColor, shininess),
                                              center, rotation, width, height);
}

// The six faces in their fixed order: front, left, right, back, top, bottom; meshes[i] for face i.
static QelSceneObject makeCubeFaces(QelMesh meshes[6], QelShader shaders[6], QelTransform transform)
{
    // A quarter and a half turn in radians, used directly by the Euler maker without the degree
    // conversion of the quads.
    const float quarter = 1.5707964f, half = 3.1415927f;
    // Each face centre lies half a unit from the origin, so the cube is centred there and opposite
    // faces are one unit apart. The shaders and meshes must follow the same face order.
    const QelPoint3d positions[6] = {{0, 0, .5f}, {-.5f, 0, 0}, {.5f, 0, 0}, {0, 0, -.5f}, {0, .5f, 0}, {0, -.5f, 0}};
    const QelPoint3d rotations[6] = {{0, 0, 0},    {0, -quarter, 0}, {0, quarter, 0},
                                     {0, half, 0}, {-quarter, 0, 0}, {quarter, 0, 0}};
    // Each face is its own mesh object inside a group; the caller's transform goes on the group
    // and moves the cube as a whole.
    QelList_QelSceneObject faces = QelListCreate_QelSceneObject();
    for (int i = 0; i < 6; ++i)
        QelListAppendValue_QelSceneObject(
            faces, QelSceneObject_makeMesh(meshes[i], shaders[i],
                                           QelTransform_makeEuler(positions[i], rotations[i], QelPoint3d{1, 1, 1})));
    return QelSceneObject_makeGroup(faces, transform);
}

QelSceneObject QelSceneObject_makeCube(QelShader frontShader, QelShader leftShader, QelShader rightShader,
                                       QelShader backShader, QelShader topShader, QelShader bottomShader,
                                       QelTransform transform)
{
    QelMesh quad = QelMesh_makeQuad();
    // The six faces share a single quad mesh; only their transforms and shaders differ.
    QelMesh meshes[6] = {quad, quad, quad, quad, quad, quad};
    QelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
    return makeCubeFaces(meshes, shaders, transform);
}

QelSceneObject QelSceneObject_makeCubeMulti(int64_t columns, int64_t rows, int64_t slices, QelShader frontShader,
                                            QelShader leftShader, QelShader rightShader, QelShader backShader,
                                            QelShader topShader, QelShader bottomShader, QelTransform transform)
{
    // Keeps the grid between 2 and 512 on each axis, so 0 or a negative count becomes 2 and 10000
    // becomes 512. This bounds the size of the planes made below.
    columns = std::clamp<int64_t>(columns, 2, 512);
    rows = std::clamp<int64_t>(rows, 2, 512);
    slices = std::clamp<int64_t>(slices, 2, 512);
    // Opposite faces have the same grid and share a mesh. Columns run along x, rows along y and
    // slices along z, so the side faces take slices by rows, and the top and bottom take columns
    // by slices.
    QelMesh frontBack = QelMesh_makePlane(columns, rows);
    QelMesh leftRight = QelMesh_makePlane(slices, rows);
    QelMesh topBottom = QelMesh_makePlane(columns, slices);
    QelMesh meshes[6] = {frontBack, leftRight, leftRight, frontBack, topBottom, topBottom};
    QelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
    return makeCubeFaces(meshes, shaders, transform);
}

QelSceneObject QelSceneObject_makeCube_QelCubemap(QelCubemap cubemap, QelTransform transform)
{
    // Uses the smallest grid the multi cube allows, and passes the images in its order of front,
    // left, right, back, top, bottom.
    return QelSceneObject_makeCubeMulti(
        2, 2, 2, QelShader_make_QelImage(QelCubemap_getFront(cubemap)),
        QelShader_make_QelImage(QelCubemap_getLeft(cubemap)), QelShader_make_QelImage(QelCubemap_getRight(cubemap)),
        QelShader_make_QelImage(QelCubemap_getBack(cubemap)), QelShader_make_QelImage(QelCubemap_getTop(cubemap)),
        QelShader_make_QelImage(QelCubemap_getBottom(cubemap)), transform);
}

QelSceneObject QelSceneObject_makeCube1(QelShader shader, QelTransform transform)
{
    // Unlike the cubes built from faces, this is one mesh object with one shader and no child
    // objects.
    return QelSceneObject_makeMesh(QelMesh_makeCube(), shader, transform);
}

QelSceneObject QelSceneObject_makeCube_QelShader(QelShader shader, QelTransform transform)
{
    return QelSceneObject_makeCube1(shader, transform);
}

QelSceneObject QelSceneObject_makeCube_QelImage(QelImage image, QelTransform transform)
{
    return QelSceneObject_makeCube1(QelShader_make_QelImage(image), transform);
}

QelSceneObject QelSceneObject_makeCube_QelColor(QelColor color, QelTransform transform)
{
    return QelSceneObject_makeCube1(QelShader_make_QelColor(color), transform);
}


QelSceneObject QelSceneObject_makeText(QelText text, QelFont font, bool scaleWithScene, float wrapWidth)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    // The type is set before the object is handed out, because the text getters and setters ignore
    // objects that are not of the text type.
    o->type = QelSceneObjectSubType_Text;
    QelText_retain(text);
    o->text = text;
    QelFont_retain(font);
    o->textFont = font;
    o->textScaleWithScene = scaleWithScene;
    o->textWrapWidth = wrapWidth;
    return o;
}

// Shared start of the camera makers. Camera fields that a maker does not set stay 0, such as the
// width of a perspective camera.
static QelSceneObject makeCamera(QelSceneObjectSubType type, QelText name, QelTransform transform)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    o->type = type;
    QelSceneObject_setName(o, name);
    o->transform = transform;
    return o;
}

QelSceneObject QelSceneObject_makePerspectiveCamera(QelText name, QelTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax)
{
    QelSceneObject o = makeCamera(QelSceneObjectSubType_PerspectiveCamera, name, transform);
    o->cameraFieldOfView = fieldOfView;
    o->cameraDistanceMin = distanceMin;
    o->cameraDistanceMax = distanceMax;
    return o;
}

QelSceneObject QelSceneObject_makeStereoCamera(QelText name, QelTransform transform, double fieldOfView,
                                               double distanceMin, double distanceMax, double confocalDistance,
                                               double intraocularDistance)
{
    QelSceneObject o = makeCamera(QelSceneObjectSubType_StereoCamera, name, transform);
    o->cameraFieldOfView = fieldOfView;
    o->cameraDistanceMin = distanceMin;
    o->cameraDistanceMax = distanceMax;
    o->cameraConfocalDistance = confocalDistance;
    o->cameraIntraocularDistance = intraocularDistance;
    return o;
}

QelSceneObject QelSceneObject_makeOrthographicCamera(QelText name, QelTransform transform, float width,
                                                     float distanceMin, float distanceMax)
{
    QelSceneObject o = makeCamera(QelSceneObjectSubType_OrthographicCamera, name, transform);
    o->cameraWidth = width;
    o->cameraDistanceMin = distanceMin;
    o->cameraDistanceMax = distanceMax;
    return o;
}

QelSceneObject QelSceneObject_makeFisheyeCamera(QelText name, QelTransform transform, double fieldOfView,
                                                double vignetteWidth, double vignetteSharpness)
{
    QelSceneObject o = makeCamera(QelSceneObjectSubType_FisheyeCamera, name, transform);
    o->cameraFieldOfView = fieldOfView;
    // A fisheye camera takes no distances from its caller; it has the fixed range 0 to 1000.
    o->cameraDistanceMin = 0;
    o->cameraDistanceMax = 1000;
    o->cameraVignetteWidth = vignetteWidth;
    o->cameraVignetteSharpness = vignetteSharpness;
    return o;
}

QelSceneObject QelSceneObject_makeDefaultCamera(void)
{
    // Sits at z = 1 without rotation, with a field of view of 90 and a distance range from 0.1 to
    // 10.
    return QelSceneObject_makePerspectiveCamera(
        QelText_make("default camera"),
        QelTransform_makeEuler(QelPoint3d{0, 0, 1}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1}), 90, 0.1f, 10);
}

// Shared start of the light makers. Range, cone and sharpness stay 0 unless the maker sets them,
// so an ambient light reports 0 for all three.
static QelSceneObject makeLight(QelSceneObjectSubType type, const char *name, QelColor color, float brightness)
{
    QelSceneObject o = QelSceneObject_makeEmpty();
    o->type = type;
    QelSceneObject_setName(o, QelText_make(name));
    o->lightColor = color;
    o->lightBrightness = brightness;
    return o;
}

QelSceneObject QelSceneObject_makeAmbientLight(QelColor color, float brightness)
{
    return makeLight(QelSceneObjectSubType_AmbientLight, "Ambient Light", color, brightness);
}

QelSceneObject QelSceneObject_makePointLight(QelColor color, float brightness, QelPoint3d position, float range,
                                             float sharpness)
{
    QelSceneObject o = makeLight(QelSceneObjectSubType_PointLight, "Point Light", color, brightness);
    o->lightRange = range;
    // Sharpness is held to 0 to 1 here and in the spotlight maker; range and brightness are stored
    // as given.
    o->lightSharpness = clampUnit(sharpness);
    o->transform = QelTransform_makeEuler(position, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
    return o;
}

QelSceneObject QelSceneObject_makeSpotlight(QelColor color, float brightness, QelTransform transform, float cone,
                                            float range, float sharpness)
{
    QelSceneObject o = makeLight(QelSceneObjectSubType_Spotlight, "Spot Light", color, brightness);
    o->transform = transform;
    o->lightCone = cone;
    o->lightRange = range;
    o->lightSharpness = clampUnit(sharpness);
    return o;
}

// Setters -----------------------------------------------------------------------------------------

void QelSceneObject_setName(QelSceneObject object, QelText name)
{
    if (!object)
        return;
    // The setters that hold references retain the new part before they release the old. Setting
    // the same name again would otherwise risk freeing it in between.
    QelText_retain(name);
    QelText_release(object->name);
    object->name = name;
}

void QelSceneObject_setMesh(QelSceneObject object, QelMesh mesh)
{
    if (!object)
        return;
    QelRetain(mesh);
    QelRelease(object->mesh);
    object->mesh = mesh;
}

void QelSceneObject_setShader(QelSceneObject object, QelShader shader)
{
    if (!object)
        return;
    QelRetain(shader);
    QelRelease(object->shader);
    object->shader = shader;
}

void QelSceneObject_setText(QelSceneObject object, QelText text)
{
    // Objects of another type are left alone: their storage at this place is not a text reference,
    // and releasing it would be wrong. The child list and font setters guard themselves for the
    // same reason.
    if (!isText(object))
        return;
    QelText_retain(text);
    QelText_release(object->text);
    object->text = text;
}

void QelSceneObject_setChildObjects(QelSceneObject object, QelList_QelSceneObject childObjects)
{
    if (!isGroup(object))
        return;
    // The old list is released, not emptied, so others who hold it still see its children.
    QelList_QelSceneObject_retain(childObjects);
    QelList_QelSceneObject_release(object->childObjects);
    object->childObjects = childObjects;
}

void QelSceneObject_setTextFont(QelSceneObject object, QelFont font)
{
    if (!isText(object))
        return;
    QelFont_retain(font);
    QelFont_release(object->textFont);
    object->textFont = font;
}

void QelSceneObject_setTransform(QelSceneObject object, QelTransform transform)
{
    if (object)
        object->transform = transform;
}

void QelSceneObject_setTranslation(QelSceneObject object, QelPoint3d translation)
{
    if (object)
        object->transform.translation = translation;
}

void QelSceneObject_setScale(QelSceneObject object, QelPoint3d scale)
{
    if (object)
        object->transform.scale = scale;
}

// Call this before the setters of the new kind, since they ignore an object of the wrong type.
// From perspective to stereo camera the field of view survives; from text to camera the text and
// font are released and the camera fields start at 0. Name, mesh, shader and transform are kept in
// either case.
void QelSceneObject_setType(QelSceneObject object, QelSceneObjectSubType type)
{
    if (!object)
        return;
    // Another layout would read the old kind's bytes as its own (a child list as camera floats),
    // so leaving a layout drops what it held.
    if (layoutOf(type) != layoutOf(object->type))
        clearKindData(object);
    object->type = type;
}

void QelSceneObject_setId(QelSceneObject object, uint64_t id)
{
    if (object)
        object->id = id;
}

void QelSceneObject_setRealSize(QelSceneObject object, bool isRealSize)
{
    if (object)
        object->isRealSize = isRealSize;
}

void QelSceneObject_setPreservePhysicalSize(QelSceneObject object, bool shouldPreservePhysicalSize)
{
    if (object)
        object->preservePhysicalSize = shouldPreservePhysicalSize;
}

void QelSceneObject_setCameraFieldOfView(QelSceneObject object, float fieldOfView)
{
    // On anything but a camera the call does nothing, because these bytes may belong to another
    // kind's data.
    if (isCamera(object))
        object->cameraFieldOfView = fieldOfView;
}

void QelSceneObject_setCameraDistanceMin(QelSceneObject object, float distanceMin)
{
    if (isCamera(object))
        object->cameraDistanceMin = distanceMin;
}

void QelSceneObject_setCameraDistanceMax(QelSceneObject object, float distanceMax)
{
    if (isCamera(object))
        object->cameraDistanceMax = distanceMax;
}

void QelSceneObject_transform(QelSceneObject object, QelTransform transform)
{
    // The present transform is the first argument and the new one the second; the order matters,
    // as composing transforms is not commutative in general.
    if (object)
        object->transform = QelTransform_composite(object->transform, transform);
}

void QelSceneObject_translate(QelSceneObject object, QelPoint3d translation)
{
    if (!object)
        return;
    // Adds to the present position, where setTranslation replaces it. Rotation and scale play no
    // part in the sum.
    object->transform.translation.x += translation.x;
    object->transform.translation.y += translation.y;
    object->transform.translation.z += translation.z;
}

void QelSceneObject_scale(QelSceneObject object, QelPoint3d scale)
{
    if (!object)
        return;
    // Multiplies axis by axis: a scale of 2 scaled by 3 becomes 6. The translation is not scaled.
    object->transform.scale.x *= scale.x;
    object->transform.scale.y *= scale.y;
    object->transform.scale.z *= scale.z;
}

void QelSceneObject_setFaceCulling(QelSceneObject object, QelMesh_FaceCulling faceCulling)
{
    // Works through the traversal's apply, so the change is made on each object that walk hands to
    // the callback.
    QelSceneObject_apply(object, [faceCulling](QelSceneObject o, const float *) {
        if (!o->mesh)
            return;
        // The mesh may be shared, as by the faces of a cube or by copies of an object. Culling is
        // therefore set on a shallow copy that replaces the mesh in this object alone.
        QelMesh copy = QelMesh_copyShallow(o->mesh);
        QelMesh_setFaceCulling(copy, faceCulling);
        // Retains the copy and releases this object's reference to the former mesh.
        QelSceneObject_setMesh(o, copy);
    });
}

void QelSceneObject_setBlendMode(QelSceneObject object, QelBlendMode blendMode)
{
    QelSceneObject_apply(object, [blendMode](QelSceneObject o, const float *) { o->blendMode = blendMode; });
}

// Getters -----------------------------------------------------------------------------------------

QelSceneObjectSubType QelSceneObject_getType(QelSceneObject object)
{
    // A null object reads as an empty one; the other getters also have a fallback for null, so
    // callers can chain them without checks.
    return object ? object->type : QelSceneObjectSubType_Empty;
}

uint64_t QelSceneObject_getId(QelSceneObject object)
{
    return object ? object->id : 0;
}
QelText QelSceneObject_getName(QelSceneObject object)
{
    // The reference is lent: a caller that keeps the name beyond the object's life must retain it.
    // The same goes for the mesh, shader, text and child list getters.
    return object ? object->name : nullptr;
}
QelMesh QelSceneObject_getMesh(QelSceneObject object)
{
    return object ? object->mesh : nullptr;
}
QelShader QelSceneObject_getShader(QelSceneObject object)
{
    return object ? object->shader : nullptr;
}

QelBlendMode QelSceneObject_getBlendMode(QelSceneObject object)
{
    return object ? object->blendMode : QelBlendMode_Normal;
}

bool QelSceneObject_isRealSize(QelSceneObject object)
{
    return object && object->isRealSize;
}

bool QelSceneObject_shouldPreservePhysicalSize(QelSceneObject object)
{
    return object && object->preservePhysicalSize;
}

QelList_QelSceneObject QelSceneObject_getChildObjects(QelSceneObject object)
{
    // Null means either not a group or a group without a list, so callers must check before they
    // walk the children.
    return isGroup(object) ? object->childObjects : nullptr;
}

QelTransform QelSceneObject_getTransform(QelSceneObject object)
{
    return object ? object->transform : QelTransform_makeIdentity();
}

QelPoint3d QelSceneObject_getTranslation(QelSceneObject object)
{
    return object ? object->transform.translation : QelPoint3d{0, 0, 0};
}

QelText QelSceneObject_getText(QelSceneObject object)
{
    return isText(object) ? object->text : nullptr;
}

QelFont QelSceneObject_getTextFont(QelSceneObject object)
{
    // Other objects yield the default font where the text getter yields null.
    return isText(object) ? object->textFont : QelFont_makeDefault();
}

bool QelSceneObject_shouldTextScaleWithScene(QelSceneObject object)
{
    return isText(object) && object->textScaleWithScene;
}

float QelSceneObject_getTextWrapWidth(QelSceneObject object)
{
    return isText(object) ? object->textWrapWidth : 0;
}

float QelSceneObject_getCameraFieldOfView(QelSceneObject o)
{
    // The kind test matters for correctness, not just for null: without it a light's or text's
    // bytes could be read as a camera number. A result of 0 can mean a stored 0 or an object that
    // is not a camera.
    return isCamera(o) ? o->cameraFieldOfView : 0;
}
float QelSceneObject_getCameraWidth(QelSceneObject o)
{
    return isCamera(o) ? o->cameraWidth : 0;
}
float QelSceneObject_getCameraDistanceMin(QelSceneObject o)
{
    return isCamera(o) ? o->cameraDistanceMin : 0;
}
float QelSceneObject_getCameraDistanceMax(QelSceneObject o)
{
    return isCamera(o) ? o->cameraDistanceMax : 0;
}
float QelSceneObject_getCameraVignetteWidth(QelSceneObject o)
{
    return isCamera(o) ? o->cameraVignetteWidth : 0;
}

float QelSceneObject_getCameraVignetteSharpness(QelSceneObject o)
{
    return isCamera(o) ? o->cameraVignetteSharpness : 0;
}

float QelSceneObject_getCameraIntraocularDistance(QelSceneObject o)
{
    return isCamera(o) ? o->cameraIntraocularDistance : 0;
}

float QelSceneObject_getCameraConfocalDistance(QelSceneObject o)
{
    return isCamera(o) ? o->cameraConfocalDistance : 0;
}

QelColor QelSceneObject_getLightColor(QelSceneObject o)
{
    // Falls back to a colour with all components zero, alpha included.
    return isLight(o) ? o->lightColor : QelColor{0, 0, 0, 0};
}
float QelSceneObject_getLightBrightness(QelSceneObject o)
{
    return isLight(o) ? o->lightBrightness : 0;
}
float QelSceneObject_getLightRange(QelSceneObject o)
{
    return isLight(o) ? o->lightRange : 0;
}
float QelSceneObject_getLightSharpness(QelSceneObject o)
{
    return isLight(o) ? o->lightSharpness : 0;
}
float QelSceneObject_getLightCone(QelSceneObject o)
{
    return isLight(o) ? o->lightCone : 0;
}

bool QelSceneObject_isPopulated(QelSceneObject object)
{
    // Tests the type only: a group without children still counts as populated.
    return object && object->type != QelSceneObjectSubType_Empty;
}

bool QelSceneObject_isCamera(QelSceneObject object)
{
    return isCamera(object);
}
bool QelSceneObject_isLight(QelSceneObject object)
{
    return isLight(object);
}

uint64_t QelSceneObject_getNextId(void)
{
    // fetch_add returns the value before the addition, so 1 is added again: the first call gives
    // 1, the next 2. Being atomic, two threads cannot get the same number. Makers do not call
    // this, so a new object has id 0 until one is set.
    return lastId.fetch_add(1) + 1;
}

// Copies, reference counts and freeing ------------------------------------------------------------

QelSceneObject QelSceneObject_copy(QelSceneObject object)
{
    if (!object)
        return nullptr;
    // The root is copied alone first; its child list, if any, is empty and gets filled by the loop
    // below.
    QelSceneObject root = copyOne(object);
    // Pairs of (source child list, the copy's child list still to fill), worked off in any order:
    // each list is filled in its own element order.
    std::vector<std::pair<QelList_QelSceneObject, QelList_QelSceneObject>> pending;
    if (isGroup(object) && object->childObjects)
        pending.emplace_back(object->childObjects, root->childObjects);
    while (!pending.empty())
    {
        // The pair is copied out and removed before the children are handled, since they may add
        // pairs and move the vector's storage.
        auto [source, destination] = pending.back();
        pending.pop_back();
        uint64_t count = QelListGetCount_QelSceneObject(source);
        QelSceneObject *children = QelListGetData_QelSceneObject(source);
        for (uint64_t i = 0; i < count; ++i)
        {
            QelSceneObject child = children[i];
            if (!child)
            {
                // Empty places are copied as such, so each child keeps its index.
                QelListAppendValue_QelSceneObject(destination, nullptr);
                continue;
            }
            QelSceneObject childCopy = copyOne(child);
            // The copy is put into its parent's list before its own children exist; they are added
            // when its pair is taken up. An object that appears twice in the source is copied
            // twice, so the result does not share nodes.
            QelListAppendValue_QelSceneObject(destination, childCopy);
            if (isGroup(child) && child->childObjects)
                pending.emplace_back(child->childObjects, childCopy->childObjects);
        }
    }
    return root;
}

void QelSceneObject_retain(QelSceneObject object)
{
    QelRetain(object);
}
void QelSceneObject_release(QelSceneObject object)
{
    QelRelease(object);
}

// The cleanup registered for each scene object; other code gives up its reference through
// QelSceneObject_release and does not call this directly.
void QelSceneObject_free(void *pointer)
{
    // Releasing a child list frees its children, which release their own lists: the lists are
    // collected here and released by the outermost free on this thread, one at a time.
    thread_local bool isFreeing = false;
    // Both variables are per thread, so frees on different threads do not mix their work and need
    // no lock.
    thread_local std::vector<QelList_QelSceneObject> listsToRelease;

    QelSceneObject object = static_cast<QelSceneObject>(pointer);
    // The common references are released whatever the type is, since any object can hold a name,
    // mesh and shader.
    QelText_release(object->name);
    QelRelease(object->mesh);
    QelRelease(object->shader);
    if (isText(object))
    {
        QelText_release(object->text);
        QelFont_release(object->textFont);
    }
    else if (isGroup(object) && object->childObjects)
        listsToRelease.push_back(object->childObjects);
    // The child list's reference has already passed to the work list, so the record can go before
    // its children do.
    free(object);

    // A nested free stops here and leaves its list to the loop further out. With group A holding
    // group B, freeing A releases A's list; if that frees B, B only adds its list and returns, and
    // the loop in A's call takes it next. The call depth thus does not grow with the tree.
    if (isFreeing)
        return;
    isFreeing = true;
    while (!listsToRelease.empty())
    {
        QelList_QelSceneObject list = listsToRelease.back();
        // The entry must be off the vector before the release, because that release can add
        // further lists at the end.
        listsToRelease.pop_back();
        QelList_QelSceneObject_release(list);
    }
    // Lowered only once the work list is empty, so the next free on this thread starts its own
    // loop.
    isFreeing = false;
}

}  // extern "C"

// The shader facts the scene object reads, in one place until the shader module is in the tree.
QelText QelSceneObject__getShaderName(QelShader shader)
{
    return shader ? shader->name : nullptr;
}

float QelSceneObject__getShaderObjectScale(QelShader shader)
{
    // Without a shader the scale is 1, which leaves a size multiplied by it unchanged.
    return shader ? shader->objectScale : 1.f;
}

bool QelSceneObject_isLiveValue(const void *address)
{
    // Must name the same function that makeEmpty registers, or live scene objects would not be
    // found.
    return QelHeap_isLive(address, QelSceneObject_free);
}
