// The scene object's JSON object and value text (meshes and shaders by their in-process pointer
// forms), its HTML summary and the plain-text dump of a tree to standard error. No locks.
// The value-text reader lets json-c nest as deep as the writer does for a deep tree; reader and
// writer keep their own work lists, so a tree at that depth needs no deep stack.
// Depends on json-c, the mesh, shader, colour, font, transform and text types and the object list.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelBoolean.h"
#include "type/QelReal.h"
#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// Each tree level nests an object in a "childObjects" array: two JSON levels per tree level.
// json-c's own limit (32) would refuse a 16-level tree that the writer produces without complaint.
constexpr int jsonNestingLimit = 2 * 8192 + 8;

void addNumber(json_object *js, const char *key, float value)
{
    json_object_object_add(js, key, json_object_new_double((double)value));
}

// The fallback covers only a missing key. A key that is present with a JSON null reaches json-c as
// a null pointer and reads as 0.
float readFloat(json_object *js, const char *key, float fallback)
{
    json_object *value;
    if (!json_object_object_get_ex(js, key, &value))
        return fallback;
    return (float)json_object_get_double(value);
}

// Gives null for a missing key, for a JSON null and for a parent that is null or not an object, so
// callers cannot tell these apart. The result is borrowed from the parent and must not be
// released.
json_object *member(json_object *js, const char *key)
{
    json_object *value = nullptr;
    json_object_object_get_ex(js, key, &value);
    return value;
}

json_object *shaderJson(QelShader shader)
{
    return QelShader_getJson(shader);
}

QelShader shaderFromJson(json_object *js)
{
    return QelShader_makeFromJson(js);
}

// Compares against the same names the writer emits, so the two cannot drift apart. The loop relies
// on the enum values from Group to Text being consecutive. Empty doubles as the answer for an
// unknown name, which makeOneFromJson turns into a null object.
QelSceneObjectSubType typeFromName(const char *name)
{
    if (!name)
        return QelSceneObjectSubType_Empty;
    for (int t = QelSceneObjectSubType_Group; t <= QelSceneObjectSubType_Text; ++t)
        if (strcmp(name, QelSceneObject_cStringForType((QelSceneObjectSubType)t)) == 0)
            return (QelSceneObjectSubType)t;
    return QelSceneObjectSubType_Empty;
}

// Takes over a malloc'ed C string: copies it, frees it and treats null as empty text. Pass only
// strings the caller owns, since the pointer is dead afterwards.
std::string take(char *text)
{
    std::string s = text ? text : "";
    free(text);
    return s;
}

// The attribute lets the compiler check the arguments against the format string, which a plain
// variadic function would not get.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *text = nullptr;
    // After a failure the contents of the pointer are not defined. Resetting it keeps take from
    // freeing garbage and makes the result an empty string.
    if (vasprintf(&text, fmt, args) < 0)
        text = nullptr;
    va_end(args);
    return take(text);
}

// Changes only an ASCII lower-case first letter, so "abc" gives "Abc" and other text comes back as
// it was. The text must not be null.
std::string upperFirst(const char *text)
{
    std::string s = text;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = (char)(s[0] - 'a' + 'A');
    return s;
}

// Distinct shader names in the order the walk first meets them (a JSON object as ordered set).
std::vector<std::string> findShaderNames(QelSceneObject object, bool *anyShader)
{
    json_object *set = json_object_new_object();
    std::vector<std::string> names;
    *anyShader = false;
    QelSceneObject_visit(object, [&](QelSceneObject o, const float *) {
        if (!o->shader)
            return true;
        *anyShader = true;
        QelText name = QelSceneObject__getShaderName(o->shader);
        const char *key = name ? name : "";
        // Asks only whether the key exists. The keys are stored with null values, so testing the
        // value would never find one and each name would be listed again and again.
        if (!json_object_object_get_ex(set, key, nullptr))
        {
            json_object_object_add(set, key, nullptr);
            // The vector carries the result; the set only answers whether a name has been seen.
            // Shaders without a name share one empty entry.
            names.emplace_back(key);
        }
        return true;
    });
    json_object_put(set);
    return names;
}

// One object's JSON; a group with a child list gets an empty "childObjects" array, handed back
// for the writer to fill from its own work list.
json_object *getOneJson(QelSceneObject object, json_object **childArray)
{
    json_object *js = json_object_new_object();
    // An id above INT64_MAX would turn negative in the signed form, so it is written as unsigned.
    // Smaller ids use the signed form.
    json_object_object_add(js, "id",
                           object->id > (uint64_t)INT64_MAX ? json_object_new_uint64(object->id)
                                                            : json_object_new_int64((int64_t)object->id));
    json_object_object_add(js, "type", json_object_new_string(QelSceneObject_cStringForType(object->type)));
    switch (object->type)
    {
    case QelSceneObjectSubType_Group:
        // A group without a list gets no key at all, while one with an empty list gets an empty
        // array. takeChildList relies on this to restore the same difference.
        if (object->childObjects)
        {
            *childArray = json_object_new_array();
            json_object_object_add(js, "childObjects", *childArray);
        }
        break;
    case QelSceneObjectSubType_Mesh:
        if (object->mesh)
            json_object_object_add(js, "mesh", QelMesh_getJson(object->mesh));
        if (object->shader)
            json_object_object_add(js, "shader", shaderJson(object->shader));
        json_object_object_add(js, "isRealSize", json_object_new_boolean(object->isRealSize));
        json_object_object_add(js, "preservePhysicalSize", json_object_new_boolean(object->preservePhysicalSize));
        // The normal mode is left out. When the key is missing, the reader keeps the mode that
        // QelSceneObject_makeMesh set.
        if (object->blendMode != QelBlendMode_Normal)
            json_object_object_add(js, "blendMode", QelBlendMode_getJson(object->blendMode));
        break;
    case QelSceneObjectSubType_PerspectiveCamera:
    case QelSceneObjectSubType_StereoCamera:
        addNumber(js, "cameraDistanceMin", object->cameraDistanceMin);
        addNumber(js, "cameraDistanceMax", object->cameraDistanceMax);
        addNumber(js, "cameraFieldOfView", object->cameraFieldOfView);
        if (object->type == QelSceneObjectSubType_StereoCamera)
        {
            addNumber(js, "cameraConfocalDistance", object->cameraConfocalDistance);
            addNumber(js, "cameraIntraocularDistance", object->cameraIntraocularDistance);
        }
        break;
    case QelSceneObjectSubType_OrthographicCamera:
        addNumber(js, "cameraDistanceMin", object->cameraDistanceMin);
        addNumber(js, "cameraDistanceMax", object->cameraDistanceMax);
        addNumber(js, "cameraWidth", object->cameraWidth);
        break;
    case QelSceneObjectSubType_FisheyeCamera:
        addNumber(js, "cameraFieldOfView", object->cameraFieldOfView);
        addNumber(js, "cameraVignetteWidth", object->cameraVignetteWidth);
        addNumber(js, "cameraVignetteSharpness", object->cameraVignetteSharpness);
        break;
    case QelSceneObjectSubType_AmbientLight:
    case QelSceneObjectSubType_PointLight:
    case QelSceneObjectSubType_Spotlight:
        json_object_object_add(js, "lightColor", QelColor_getJson(object->lightColor));
        addNumber(js, "lightBrightness", object->lightBrightness);
        // An ambient light has no place or reach, so range and sharpness are left out here and the
        // transform is left out below.
        if (object->type != QelSceneObjectSubType_AmbientLight)
        {
            addNumber(js, "lightRange", object->lightRange);
            addNumber(js, "lightSharpness", object->lightSharpness);
        }
        if (object->type == QelSceneObjectSubType_Spotlight)
            addNumber(js, "lightCone", object->lightCone);
        break;
    case QelSceneObjectSubType_Text:
        if (object->text)
            json_object_object_add(js, "text", QelText_getJson(object->text));
        json_object_object_add(js, "textFont", QelFont_getJson(object->textFont));
        if (object->mesh)
            json_object_object_add(js, "mesh", QelMesh_getJson(object->mesh));
        json_object_object_add(js, "textScaleWithScene", json_object_new_boolean(object->textScaleWithScene));
        json_object_object_add(js, "textWrapWidth", QelReal_getJson(object->textWrapWidth));
        break;
    default: break;
    }
    if (object->name)
        json_object_object_add(js, "name", QelText_getJson(object->name));
    if (object->type != QelSceneObjectSubType_AmbientLight)
        json_object_object_add(js, "transform", QelTransform_getJson(object->transform));
    return js;
}

// A group's "childObjects" array still to be filled from its child list.
struct PendingChildJson
{
    QelList_QelSceneObject list;
    json_object *array;
    uint64_t next;  // 1-based position in the list
};

// json-c frees nested values by recursion, a few frames per level: a tree at the reader's depth
// limit would need megabytes of stack. Holding a reference on every nested container first makes
// each release free one level only.
bool isContainer(json_object *json)
{
    // Only objects and arrays can hold further values. A null pointer counts as neither, so JSON
    // nulls are passed over.
    return json_object_is_type(json, json_type_object) || json_object_is_type(json, json_type_array);
}

void putJsonLevelByLevel(json_object *json)
{
    // A scalar or null root has nothing nested, so an ordinary release is enough.
    if (!isContainer(json))
    {
        json_object_put(json);
        return;
    }
    // With [[1]] the inner array is held and has two references. Releasing the outer array frees
    // it and drops the inner one to a single reference; the inner array's own release then frees
    // it, without nesting the calls. The root's entry uses up the caller's reference.
    std::vector<json_object *> containers{json};
    // The vector grows while it is walked, so the loop goes by index and reads the size afresh
    // each time; an iterator would be invalidated by a push.
    for (size_t i = 0; i < containers.size(); ++i)
    {
        auto hold = [&](json_object *value) {
            if (isContainer(value))
                containers.push_back(json_object_get(value));
        };
        json_object *container = containers[i];
        if (json_object_is_type(container, json_type_array))
        {
            for (size_t k = 0, n = json_object_array_length(container); k < n; ++k)
                hold(json_object_array_get_idx(container, k));
        }
        else
        {
            json_object_object_foreach(container, key, value)
            {
                (void)key;
                hold(value);
            }
        }
    }
    // Parents before children: each release drops only the parent's reference on them.
    for (json_object *container : containers)
        json_object_put(container);
}

}  // namespace

extern "C" {

// Gives null for a null object; otherwise the caller owns the returned root. The work list holds
// one entry per group still open, so its length follows the depth of the tree and not the number
// of objects.
struct json_object *QelSceneObject_getJson(QelSceneObject object)
{
    if (!object)
        return nullptr;
    json_object *childArray = nullptr;
    json_object *root = getOneJson(object, &childArray);
    std::vector<PendingChildJson> pending;
    // The array already belongs to its parent's JSON, so the entry holds a plain pointer that
    // stays valid as long as the root does.
    if (childArray)
        pending.push_back(PendingChildJson{object->childObjects, childArray, 1});
    // Children in list order, each written before its own children, as a recursive writer would.
    while (!pending.empty())
    {
        PendingChildJson &group = pending.back();
        // Positions start at 1, so a list of three is finished when next reaches 4. An empty list
        // is finished at once and leaves its array empty.
        if (group.next > QelListGetCount_QelSceneObject(group.list))
        {
            pending.pop_back();
            continue;
        }
        QelSceneObject child = QelListGetValue_QelSceneObject(group.list, group.next++);
        json_object *array = group.array;  // the reference may not survive the push below
        json_object *grandchildren = nullptr;
        // A null child is written as a JSON null, which keeps the later children at their
        // positions. The array takes over the reference to the new value.
        json_object_array_add(array, child ? getOneJson(child, &grandchildren) : nullptr);
        // The new entry goes on top, so this child's subtree is finished before its next sibling.
        // For children A and C, with B inside A, the order is A, B, C.
        if (grandchildren)
            pending.push_back(PendingChildJson{child->childObjects, grandchildren, 1});
    }
    return root;
}

namespace {

// One object of the JSON, without the children of a group: the reader adds them from its own
// work list, so the depth of a tree costs heap, not stack.
QelSceneObject makeOneFromJson(json_object *json)
{
    json_object *typeJson = member(json, "type");
    // A missing, null or non-string type refuses the object, and so does an unknown name below.
    // For a child, this leaves a null entry in its parent's list.
    if (!typeJson || !json_object_is_type(typeJson, json_type_string))
        return nullptr;
    QelSceneObjectSubType type = typeFromName(json_object_get_string(typeJson));
    if (type == QelSceneObjectSubType_Empty)
        return nullptr;

    uint64_t id = 0;
    if (json_object *idJson = member(json, "id"))
    {
        // Negative ids are cast, because json-c's unsigned read gives 0 for them: -1 becomes
        // 18446744073709551615. For ids above INT64_MAX the signed read stops at its maximum,
        // which is positive, so the unsigned read then fetches the full value.
        int64_t signedId = json_object_get_int64(idJson);
        id = signedId < 0 ? (uint64_t)signedId : json_object_get_uint64(idJson);
    }
    // The common fields are read before the type is looked at. Numbers absent from the JSON become
    // 0, and each case below passes on only what its kind uses.
    QelTransform transform = QelTransform_makeFromJson(member(json, "transform"));
    QelText name = QelText_makeFromJson(member(json, "name"));
    QelColor lightColor = QelColor_makeFromJson(member(json, "lightColor"));
    float lightBrightness = readFloat(json, "lightBrightness", 0);
    float lightRange = readFloat(json, "lightRange", 0);
    float lightSharpness = readFloat(json, "lightSharpness", 0);
    float lightCone = readFloat(json, "lightCone", 0);
    float fieldOfView = readFloat(json, "cameraFieldOfView", 0);
    float distanceMin = readFloat(json, "cameraDistanceMin", 0);
    float distanceMax = readFloat(json, "cameraDistanceMax", 0);

    QelSceneObject object = nullptr;
    switch (type)
    {
    case QelSceneObjectSubType_Group:
        // The group starts as an empty object whose type is changed. Its children come later from
        // takeChildList and the reader's loop, so nothing here descends.
        object = QelSceneObject_makeEmpty();
        object->type = QelSceneObjectSubType_Group;
        object->transform = transform;
        break;
    case QelSceneObjectSubType_Mesh:
        object = QelSceneObject_makeMesh(QelMesh_makeFromJson(member(json, "mesh")),
                                         shaderFromJson(member(json, "shader")), transform);
        object->isRealSize = QelBoolean_makeFromJson(member(json, "isRealSize"));
        object->preservePhysicalSize = QelBoolean_makeFromJson(member(json, "preservePhysicalSize"));
        // Without the key the mode from QelSceneObject_makeMesh stays, which matches the writer
        // leaving out the normal mode.
        if (json_object *blend = member(json, "blendMode"))
            object->blendMode = QelBlendMode_makeFromJson(blend);
        QelSceneObject_setName(object, name);
        break;
    case QelSceneObjectSubType_PerspectiveCamera:
        object = QelSceneObject_makePerspectiveCamera(name, transform, fieldOfView, distanceMin, distanceMax);
        break;
    case QelSceneObjectSubType_StereoCamera:
        object = QelSceneObject_makeStereoCamera(name, transform, fieldOfView, distanceMin, distanceMax,
                                                 readFloat(json, "cameraConfocalDistance", 0),
                                                 readFloat(json, "cameraIntraocularDistance", 0));
        break;
    case QelSceneObjectSubType_OrthographicCamera:
        object = QelSceneObject_makeOrthographicCamera(name, transform, readFloat(json, "cameraWidth", 0), distanceMin,
                                                       distanceMax);
        break;
    case QelSceneObjectSubType_FisheyeCamera:
        object =
            QelSceneObject_makeFisheyeCamera(name, transform, fieldOfView, readFloat(json, "cameraVignetteWidth", 0),
                                             readFloat(json, "cameraVignetteSharpness", 0));
        break;
    case QelSceneObjectSubType_AmbientLight:
        object = QelSceneObject_makeAmbientLight(lightColor, lightBrightness);
        break;
    case QelSceneObjectSubType_PointLight:
        // Of the transform, only the translation is passed on for a point light; a spotlight takes
        // all of it.
        object = QelSceneObject_makePointLight(lightColor, lightBrightness, transform.translation, lightRange,
                                               lightSharpness);
        break;
    case QelSceneObjectSubType_Spotlight:
        object =
            QelSceneObject_makeSpotlight(lightColor, lightBrightness, transform, lightCone, lightRange, lightSharpness);
        break;
    case QelSceneObjectSubType_Text: {
        QelFont font = QelFont_makeFromJson(member(json, "textFont"));
        QelText text = QelText_makeFromJson(member(json, "text"));
        json_object *wrap = member(json, "textWrapWidth");
        // A missing or null width means no wrapping limit, hence infinity and not the 0 used for
        // other absent numbers.
        float wrapWidth = wrap ? (float)QelReal_makeFromJson(wrap) : INFINITY;
        object =
            QelSceneObject_makeText(text, font, QelBoolean_makeFromJson(member(json, "textScaleWithScene")), wrapWidth);
        // The object took its own references; drop the readers' (a zero-count text or font name
        // is freed here only if nothing else took it).
        QelText_retain(text);
        // Retain followed by release lifts a zero count to one and drops it again, and that drop
        // is what frees an unclaimed text. A text the object holds ends with the count it had.
        QelText_release(text);
        QelFont_retain(font);
        QelFont_release(font);
        // QelSceneObject_makeText is given neither transform nor mesh, so both are put in place
        // afterwards.
        object->transform = transform;
        QelSceneObject_setMesh(object, QelMesh_makeFromJson(member(json, "mesh")));
        break;
    }
    default: break;
    }
    // The name was taken by the kinds that keep it; for the others it would be left unowned.
    QelText_retain(name);
    QelText_release(name);
    // Set last, so that the stored id replaces whatever the object had from its creation. JSON
    // without an id gives 0.
    QelSceneObject_setId(object, id);
    return object;
}

// A group's child list still to be filled from its JSON array.
struct PendingChildren
{
    // The array is borrowed from the JSON being read, which must stay alive until the work list is
    // empty. Unlike the writer's entry, next counts from 0, as json-c arrays do.
    QelList_QelSceneObject list;
    json_object *array;
    size_t next;
};

// Gives a group read from the JSON its child list (as the list's own reader would: none without
// "childObjects", empty for one that is no array) and queues the array's items.
void takeChildList(QelSceneObject object, json_object *json, std::vector<PendingChildren> &pending)
{
    // A null object is a refused item, which has nowhere to put children. Other kinds ignore a
    // "childObjects" key.
    if (!object || object->type != QelSceneObjectSubType_Group)
        return;
    json_object *children = member(json, "childObjects");
    if (!children)
        return;
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    // The list is attached while still empty. The reader's loop later appends through this same
    // pointer, so the object has to hold this very list and not a copy.
    QelSceneObject_setChildObjects(object, list);
    if (json_object_is_type(children, json_type_array))
        pending.push_back(PendingChildren{list, children, 0});
}

}  // namespace

// Gives null when the root is refused; a refused item further down only leaves a null child. The
// JSON stays the caller's to release.
QelSceneObject QelSceneObject_makeFromJson(struct json_object *json)
{
    QelSceneObject root = makeOneFromJson(json);
    std::vector<PendingChildren> pending;
    takeChildList(root, json, pending);
    // Depth first, each child made before its own children, as a recursive reader would.
    while (!pending.empty())
    {
        PendingChildren &group = pending.back();
        // An array without items ends here on its first turn and leaves the group with an empty
        // list.
        if (group.next == json_object_array_length(group.array))
        {
            pending.pop_back();
            continue;
        }
        json_object *item = json_object_array_get_idx(group.array, group.next++);
        QelList_QelSceneObject list = group.list;  // the reference may not survive the push below
        QelSceneObject child = makeOneFromJson(item);
        // The child joins its list before its own children are read. A null is appended as well,
        // so the list has as many entries as the array.
        QelListAppendValue_QelSceneObject(list, child);
        takeChildList(child, item, pending);
    }
    return root;
}

// The caller frees the text. A null object gives the text "null", which is how json-c prints a
// null pointer.
char *QelSceneObject_getString(QelSceneObject object)
{
    json_object *js = QelSceneObject_getJson(object);
    // The printed text belongs to the JSON value and goes away with it, so it is copied before the
    // release.
    char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
    putJsonLevelByLevel(js);
    return text;
}

QelSceneObject QelSceneObject_makeFromString(const char *text)
{
    if (!text)
        return nullptr;
    // The limit is passed in because the default tokener would refuse trees the writer can
    // produce.
    json_tokener *tokener = json_tokener_new_ex(jsonNestingLimit);
    if (!tokener)
        return nullptr;
    json_object *js = json_tokener_parse_ex(tokener, text, (int)strlen(text));
    // Text that stops in the middle of a value leaves the tokener waiting for more, which is not
    // success, so cut-off input is refused like malformed input. The null that remains then gives
    // a null object below.
    if (json_tokener_get_error(tokener) != json_tokener_success)
    {
        json_object_put(js);
        js = nullptr;
    }
    json_tokener_free(tokener);
    QelSceneObject object = QelSceneObject_makeFromJson(js);
    // Released only after the reader has finished, since its work list points into these arrays.
    putJsonLevelByLevel(js);
    return object;
}

// Builds a short HTML fragment whose layout depends on the type. Each path returns malloc'ed text
// that the caller frees, including the one for a null or empty object.
char *QelSceneObject_getSummary(QelSceneObject object)
{
    if (!object || object->type == QelSceneObjectSubType_Empty)
        return strdup("No object");
    std::string summary;
    const char *typeName = QelSceneObject_cStringForType(object->type);
    switch (object->type)
    {
    case QelSceneObjectSubType_PerspectiveCamera:
    case QelSceneObjectSubType_StereoCamera:
    case QelSceneObjectSubType_OrthographicCamera:
    case QelSceneObjectSubType_FisheyeCamera: {
        std::string where = take(QelPoint3d_getSummary(object->transform.translation));
        // The transform holds either Euler angles or a target point, so the same line shows
        // "Rotated" with angles or "Target" with a point.
        bool euler = object->transform.transformType == QelTransformTypeEuler;
        // The factor is minus 180/π, so angles are shown in degrees with the sign turned: 0.5
        // becomes about -28.65.
        std::string rotation =
            euler ? take(QelPoint3d_getSummary(QelPoint3d_multiply(object->transform.eulerRotation, -57.29578f)))
                  : take(QelPoint3d_getSummary(object->transform.target));
        bool ortho = object->type == QelSceneObjectSubType_OrthographicCamera;
        // The text follows the number directly, so it brings its own degree sign or space: 60
        // gives "60° field of view" and an orthographic width of 4 gives "4 unit width".
        const char *unit = object->type == QelSceneObjectSubType_PerspectiveCamera ? "° field of view"
                           : object->type == QelSceneObjectSubType_StereoCamera    ? "° field of view (stereoscopic)"
                           : ortho                                                 ? " unit width"
                                                                                   : "° field of view (fisheye)";
        summary = format("<div>%s named \"%s\"</div><div>At (%s)</div><div>%s (%s)</div><div>%g%s</div>"
                         "<div>Shows objects between depth %g and %g</div>",
                         upperFirst(typeName).c_str(), object->name ? object->name : "", where.c_str(),
                         euler ? "Rotated" : "Target", rotation.c_str(),
                         (double)(ortho ? object->cameraWidth : object->cameraFieldOfView), unit,
                         (double)object->cameraDistanceMin, (double)object->cameraDistanceMax);
        break;
    }
    case QelSceneObjectSubType_AmbientLight:
    case QelSceneObjectSubType_PointLight:
    case QelSceneObjectSubType_Spotlight: {
        std::string color = take(QelColor_getShortSummary(object->lightColor));
        std::string position, direction;
        // Parts that do not apply stay empty and add nothing to the final format. The temporary
        // strings last until the whole call ends, so their c_str pointers are still good while
        // format reads them.
        if (object->type != QelSceneObjectSubType_AmbientLight)
            position = format("<div>Position (%s)</div><div>Range %g units (%g sharpness)</div>",
                              take(QelPoint3d_getSummary(object->transform.translation)).c_str(),
                              (double)object->lightRange, (double)object->lightSharpness);
        // The cone is converted from radians: 0.5 shows as about 28.6°.
        if (object->type == QelSceneObjectSubType_Spotlight)
            direction = format("<div>Direction (%s)</div><div>Cone %g°</div>",
                               take(QelPoint3d_getSummary(QelTransform_getDirection(object->transform))).c_str(),
                               object->lightCone * 180 / 3.141592653589793);
        summary = format("<div>%s</div><div>Color %s</div><div>Brightness %g</div>%s%s", upperFirst(typeName).c_str(),
                         color.c_str(), (double)object->lightBrightness, position.c_str(), direction.c_str());
        break;
    }
    case QelSceneObjectSubType_Text:
        summary = format("<div>\"%s\"</div><div>%sat (%g,%g)</div><div>ID %llu</div>", object->text ? object->text : "",
                         take(QelFont_getSummary(object->textFont)).c_str(), (double)object->transform.translation.x,
                         (double)object->transform.translation.y, (unsigned long long)object->id);
        break;
    default: {
        std::string named = object->name ? format("<div>Object named \"%s\"</div>", object->name) : "";
        long childCount = (long)QelListGetCount_QelSceneObject(QelSceneObject_getChildObjects(object));
        std::string totals;
        // Totals appear only when there are direct children; for a lone object they would add
        // nothing to its own counts.
        if (childCount > 0)
        {
            uint64_t descendants = 0, vertices = 0, elements = 0;
            QelSceneObject_getStatistics(object, &descendants, &vertices, &elements);
            totals = format("<div>%ld descendant%s</div><div>Total, including descendants:</div>"
                            "<div>%ld vertices, %ld elements</div>",
                            (long)descendants, descendants == 1 ? "" : "s", (long)vertices, (long)elements);
        }
        bool anyShader = false;
        // The names come from a walk of the tree, so shaders used only by descendants are listed
        // too. The separate flag shows the section even if the only shader has no name.
        std::vector<std::string> shaderNames = findShaderNames(object, &anyShader);
        std::string shaders;
        if (anyShader)
        {
            shaders = "<div>Shaders:<ul>";
            for (const std::string &name : shaderNames)
                shaders += "<li>" + name + "</li>";
            shaders += "</ul></div>";
        }
        summary = format("%s<div>%ld vertices, %ld elements</div><div>%s</div><div>ID %lld</div>"
                         "<div>%ld child object%s</div>%s%s",
                         named.c_str(), (long)QelSceneObject_getVertexCount(object),
                         (long)QelSceneObject_getElementCount(object),
                         take(QelTransform_getSummary(object->transform)).c_str(), (long long)object->id, childCount,
                         childCount == 1 ? "" : "s", totals.c_str(), shaders.c_str());
        break;
    }
    }
    return strdup(summary.c_str());
}

void QelSceneObject_dump(QelSceneObject object)
{
    // Depth-first with its own stack, so a deep tree is dumped without deep recursion.
    std::vector<std::pair<QelSceneObject, int>> stack = {{object, 0}};
    while (!stack.empty())
    {
        // The pair is copied out, not referenced, because the pop on the next line destroys the
        // stack's own entry.
        auto [o, depth] = stack.back();
        stack.pop_back();
        for (int i = 0; i < depth; ++i)
            fputc('\t', stderr);
        // Reached for a null argument and for null children, which keep a line of their own at the
        // right indent.
        if (!o)
        {
            fputs("no object\n", stderr);
            continue;
        }
        std::string transform = take(QelTransform_getSummary(o->transform));
        fprintf(stderr, "%s \"%s\" (%s) ", QelSceneObject_cStringForType(o->type), o->name ? o->name : "(no name)",
                transform.c_str());
        if (o->type == QelSceneObjectSubType_Mesh)
        {
            QelText shaderName = QelSceneObject__getShaderName(o->shader);
            fprintf(stderr, "%lu vertices, %lu elements, shader '%s' (%p)",
                    (unsigned long)QelSceneObject_getVertexCount(o), (unsigned long)QelSceneObject_getElementCount(o),
                    shaderName ? shaderName : "", (void *)o->shader);
        }
        fputc('\n', stderr);
        QelList_QelSceneObject children = QelSceneObject_getChildObjects(o);
        uint64_t count = QelListGetCount_QelSceneObject(children);
        QelSceneObject *data = QelListGetData_QelSceneObject(children);
        // Pushed in reverse because the last entry is popped first: children A and B go on as B,
        // A, so A and its whole subtree are printed before B.
        for (uint64_t i = count; i > 0; --i)
            stack.emplace_back(data[i - 1], depth + 1);
    }
}

}  // extern "C"
