// Walks over a scene-object tree with each object's composite (world) matrix, and the queries
// built on them: searches by name, id and kind, camera and light collection, bounds, centring,
// normalising and statistics. Every walk keeps its work list on the heap, so a deep tree cannot
// overflow the stack. Runs on the caller's thread and locks nothing; the tree must not change
// meanwhile. Depends on the mesh and transform types and the object list.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

#include "type/QelSceneObject.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// One sibling group still to visit: the group's element array and its parent's composite matrix.
struct QelSceneObject_treeState
{
    int64_t objectCount;
    // Borrowed, not owned: points at the walk's own root variable or straight into a child list's
    // storage. That list must neither grow nor go away while the group waits in the work list.
    QelSceneObject *objects;
    float parentMatrix[16];
};

void identityMatrix(float matrix[16])
{
    QelTransform_getMatrix(QelTransform_makeIdentity(), matrix);
}

// Combines the object's own transform with its parent's composite. The own matrix is the first
// factor and the parent's the second; matrix products do not commute, so the argument order must
// stay as it is.
void compositeMatrix(QelSceneObject object, const float parent[16], float out[16])
{
    float own[16];
    QelTransform_getMatrix(object->transform, own);
    QelTransform_multiplyMatrices4x4(own, parent, out);
}

QelList_QelSceneObject childrenOf(QelSceneObject object)
{
    return QelSceneObject_getChildObjects(object);
}

// Depth-first pre-order search; on success the ancestors list holds the root-to-parent chain.
// Iterative: each frame remembers which child to try next.
template <typename Match>
bool search(QelSceneObject root, QelList_QelSceneObject ancestors, QelSceneObject *found, Match matches)
{
    // A null root returns before the ancestors list is touched.
    if (!root)
        return false;
    struct Frame
    {
        QelSceneObject group;
        uint64_t next;
    };
    std::vector<Frame> frames;
    QelSceneObject candidate = root;
    while (true)
    {
        if (candidate)
        {
            // The match is tested before the candidate is added to the ancestors, so the found
            // object itself is never in its own chain. A matching root leaves the list as the
            // caller passed it.
            if (matches(candidate))
            {
                if (found)
                    *found = candidate;
                return true;
            }
            if (candidate->type == QelSceneObjectSubType_Group)
            {
                // The ancestors entry and the frame are pushed together and dropped together
                // further down. That pairing keeps the list equal to the chain of open groups,
                // added after whatever the list already held.
                QelListAppendValue_QelSceneObject(ancestors, candidate);
                frames.push_back({candidate, 0});
            }
        }
        // Find the next child to try, leaving exhausted groups (and their ancestor entries).
        candidate = nullptr;
        // Kept apart from the candidate pointer because a child slot may hold null. Such a slot
        // counts as tried and the walk goes on to the next one; testing the pointer alone would
        // end the search there.
        bool haveCandidate = false;
        while (!frames.empty())
        {
            Frame &top = frames.back();
            QelList_QelSceneObject children = childrenOf(top.group);
            if (top.next < QelListGetCount_QelSceneObject(children))
            {
                // The index moves on as the child is taken, so when the walk comes back to this
                // group it resumes with the following sibling.
                candidate = QelListGetData_QelSceneObject(children)[top.next++];
                haveCandidate = true;
                break;
            }
            frames.pop_back();
            // The group is exhausted, so its entry leaves the chain. A search that fails has
            // therefore removed every entry it added.
            QelListRemoveLastValue_QelSceneObject(ancestors);
        }
        if (!haveCandidate)
            return false;
    }
}

// A range test on the enum, so the camera kinds must stay consecutive, from the perspective to the
// fisheye one. A kind inserted between them would count as a camera too.
bool isCameraKind(QelSceneObjectSubType type)
{
    return type >= QelSceneObjectSubType_PerspectiveCamera && type <= QelSceneObjectSubType_FisheyeCamera;
}

// Puts the composite matrix into the copy's own transform, so the copy stands in the same place
// without its parents. The object in the tree keeps its local transform.
QelSceneObject copyWithWorldTransform(QelSceneObject object, const float matrix[16])
{
    QelSceneObject copy = QelSceneObject_copy(object);
    QelSceneObject_setTransform(copy, QelTransform_makeFromMatrix4x4(matrix));
    return copy;
}

// Both counts are zeroed first, because callers pass uninitialised variables and rely on getting 0
// for a null object or one without a mesh.
void countsOf(QelSceneObject object, unsigned int *vertexCount, unsigned int *elementCount)
{
    *vertexCount = 0;
    *elementCount = 0;
    if (!object || !object->mesh)
        return;
    QelMesh_getCounts(object->mesh, vertexCount, elementCount);
}

}  // namespace

extern "C" {

// Visits a whole sibling group before going deeper, and returning false from the block ends the
// entire walk, not just one branch. Groups found later are taken first: for siblings A and B that
// both have children, the order is A, B, B's children, A's children.
void QelSceneObject_visit(QelSceneObject object,
                          const std::function<bool(QelSceneObject object, const float modelviewMatrix[16])> &block)
{
    if (!object)
        return;
    std::list<QelSceneObject_treeState> workList;
    QelSceneObject root = object;
    QelSceneObject_treeState first;
    first.objectCount = 1;
    // The root is treated as a sibling group of one under an identity parent, so its own transform
    // is part of every composite matrix, including the one it gets itself.
    first.objects = &root;
    identityMatrix(first.parentMatrix);
    workList.push_front(first);
    while (!workList.empty())
    {
        QelSceneObject_treeState state = workList.front();
        workList.pop_front();
        for (int64_t i = 0; i < state.objectCount; ++i)
        {
            QelSceneObject current = state.objects[i];
            if (!current)
                continue;
            float matrix[16];
            compositeMatrix(current, state.parentMatrix, matrix);
            if (!block(current, matrix))
                return;
            QelList_QelSceneObject children = childrenOf(current);
            uint64_t count = QelListGetCount_QelSceneObject(children);
            if (count)
            {
                QelSceneObject_treeState childState;
                childState.objectCount = (int64_t)count;
                childState.objects = QelListGetData_QelSceneObject(children);
                memcpy(childState.parentMatrix, matrix, sizeof matrix);
                // Going to the front makes this group the next one taken once the current siblings
                // are finished. The parent matrix was copied by value, since the local one ends
                // with this pass of the loop.
                workList.push_front(childState);
            }
        }
    }
}

// Unlike the visit above, this walk cannot be stopped and goes in strict pre-order: an object,
// then its first child with everything below it, then the second child.
void QelSceneObject_apply(QelSceneObject object,
                          const std::function<void(QelSceneObject object, const float modelviewMatrix[16])> &block)
{
    if (!object)
        return;
    struct Entry
    {
        QelSceneObject object;
        float parentMatrix[16];
    };
    std::vector<Entry> stack(1);
    stack[0].object = object;
    identityMatrix(stack[0].parentMatrix);
    while (!stack.empty())
    {
        // Copied out before the pop, since the pushes below may move the vector's storage.
        Entry entry = stack.back();
        stack.pop_back();
        if (!entry.object)
            continue;
        float matrix[16];
        compositeMatrix(entry.object, entry.parentMatrix, matrix);
        block(entry.object, matrix);
        // Children are read after the block, which may have changed the object; pushed last
        // first so they come off in list order.
        QelList_QelSceneObject children = childrenOf(entry.object);
        uint64_t count = QelListGetCount_QelSceneObject(children);
        // Runs from count down to 1 because the value getter used here counts from 1. With three
        // children, 3, 2 and 1 are pushed, and child 1 comes off first.
        for (uint64_t i = count; i > 0; --i)
        {
            Entry child;
            child.object = QelListGetValue_QelSceneObject(children, i);
            memcpy(child.parentMatrix, matrix, sizeof matrix);
            stack.push_back(child);
        }
    }
}

// The name must be equal as a whole, unlike the camera search, which accepts a part of it.
bool QelSceneObject_find(QelSceneObject object, QelText name, QelList_QelSceneObject ancestors,
                         QelSceneObject *foundObject)
{
    return search(object, ancestors, foundObject, [name](QelSceneObject o) { return QelText_areEqual(o->name, name); });
}

bool QelSceneObject_findById(QelSceneObject object, uint64_t id, QelList_QelSceneObject ancestors,
                             QelSceneObject *foundObject)
{
    return search(object, ancestors, foundObject, [id](QelSceneObject o) { return o->id == id; });
}

bool QelSceneObject_findWithType(QelSceneObject object, QelSceneObjectSubType type, QelList_QelSceneObject ancestors,
                                 QelSceneObject *foundObject)
{
    return search(object, ancestors, foundObject, [type](QelSceneObject o) { return o->type == type; });
}

// Takes the first camera in visiting order, so one among nearer siblings wins over one deeper
// down. The result is a new copy carrying the world transform, not the object in the tree.
bool QelSceneObject_findCamera(QelSceneObject object, QelText nameToMatch, QelSceneObject *foundCamera)
{
    if (!object)
        return false;
    QelSceneObject camera = nullptr;
    QelSceneObject_visit(object, [&](QelSceneObject o, const float *matrix) {
        if (!isCameraKind(o->type))
            return true;
        // A null search text accepts any camera. Otherwise the text must occur somewhere in the
        // name, with case respected, and a camera without a name is passed over.
        if (nameToMatch && (!o->name || !strstr(o->name, nameToMatch)))
            return true;
        camera = copyWithWorldTransform(o, matrix);
        return false;
    });
    if (!camera)
        return false;
    if (foundCamera)
        *foundCamera = camera;
    else
    {
        // The copy was only needed to answer the question. Nobody has retained it yet, so a retain
        // and release pair brings its count up and back down to free it.
        QelSceneObject_retain(camera);
        QelSceneObject_release(camera);
    }
    return true;
}

// Point lights and spotlights are returned as copies in world space, while ambient lights merge
// into one colour and one brightness. A null tree visits nothing and so gets the default lighting.
void QelSceneObject_findLights(QelSceneObject object, QelColor *ambientColor, float *ambientBrightness,
                               QelList_QelSceneObject *pointLights, QelList_QelSceneObject *spotLights)
{
    float brightness = 0;
    QelList_QelSceneObject points = QelListCreate_QelSceneObject();
    QelList_QelSceneObject spots = QelListCreate_QelSceneObject();
    QelList_QelColor colors = QelListCreate_QelColor();
    QelList_QelColor_retain(colors);
    bool foundLight = false;
    QelSceneObject_visit(object, [&](QelSceneObject o, const float *matrix) {
        switch (o->type)
        {
        case QelSceneObjectSubType_Spotlight:
            QelListAppendValue_QelSceneObject(spots, copyWithWorldTransform(o, matrix));
            foundLight = true;
            break;
        case QelSceneObjectSubType_PointLight:
            QelListAppendValue_QelSceneObject(points, copyWithWorldTransform(o, matrix));
            foundLight = true;
            break;
        case QelSceneObjectSubType_AmbientLight:
            QelListAppendValue_QelColor(colors, o->lightColor);
            // Brightness adds up while colour is averaged: two ambient lights of 0.2 and 0.3 give
            // 0.5 with their mean colour.
            brightness += o->lightBrightness;
            foundLight = true;
            break;
        default: break;
        }
        return true;
    });
    QelColor ambient;
    // One light of any of the three kinds is enough to turn the defaults off. A tree whose only
    // light is a spotlight keeps a brightness of 0.
    if (foundLight)
        ambient = QelColor_average(colors);
    else
    {
        const QelColor white = {1, 1, 1, 1};
        ambient = white;
        brightness = 0.05f;
        // The points list is still empty here, because a point light in the tree would have set
        // the flag, so the default set is exactly these three.
        QelListAppendValue_QelSceneObject(points, QelSceneObject_makePointLight(white, 0.7f, {-1, 1, 1}, 5, 0.5f));
        QelListAppendValue_QelSceneObject(points, QelSceneObject_makePointLight(white, 0.2f, {0.5f, 0, 1}, 5, 0));
        QelListAppendValue_QelSceneObject(points, QelSceneObject_makePointLight(white, 0.15f, {1, 0.75f, -0.5f}, 5, 0));
    }
    QelList_QelColor_release(colors);
    if (ambientColor)
        *ambientColor = ambient;
    if (ambientBrightness)
        *ambientBrightness = brightness;
    // Lists nobody asked for are dropped here rather than leaked.
    if (pointLights)
        *pointLights = points;
    else
    {
        QelList_QelSceneObject_retain(points);
        QelList_QelSceneObject_release(points);
    }
    if (spotLights)
        *spotLights = spots;
    else
    {
        QelList_QelSceneObject_retain(spots);
        QelList_QelSceneObject_release(spots);
    }
}

// Gives the world-space box of this object's own mesh, without its children. On false the box is
// left unwritten, so callers must test the result before reading it.
bool QelSceneObject_meshBounds(QelSceneObject object, QelBox *bounds, const float matrix[16])
{
    // A count of 0 also covers a missing mesh, which is why the mesh can be used below without a
    // test of its own.
    if (!object || QelSceneObject_getVertexCount(object) == 0)
        return false;
    if (object->isRealSize || object->type == QelSceneObjectSubType_Text)
    {
        // These objects count by position only: a box of zero size at the translation part of the
        // matrix. They can stretch a combined box to reach them but add no extent of their own.
        bounds->center = QelPoint3d{matrix[12], matrix[13], matrix[14]};
        bounds->size = QelPoint3d{0, 0, 0};
        return true;
    }
    QelBox box = QelMesh_bounds(object->mesh, matrix);
    if (object->shader)
    {
        float scale = QelSceneObject__getShaderObjectScale(object->shader);
        // The shader's scale changes the size and leaves the centre, so the box grows or shrinks
        // evenly around its middle.
        box.size = QelPoint3d_multiply(box.size, scale);
    }
    *bounds = box;
    return true;
}

QelBox QelSceneObject_bounds(QelSceneObject object)
{
    QelBox total = {{0, 0, 0}, {0, 0, 0}};
    // The first box must replace the zero box rather than merge with it. Otherwise a single mesh
    // centred at 10 with size 2 would yield a box from 0 to 11 instead of 9 to 11.
    bool haveBox = false;
    QelSceneObject_visit(object, [&](QelSceneObject o, const float *matrix) {
        QelBox box;
        if (!QelSceneObject_meshBounds(o, &box, matrix))
            return true;
        if (!haveBox)
        {
            total = box;
            haveBox = true;
            return true;
        }
        const float a[2][3] = {{total.center.x, total.center.y, total.center.z},
                               {total.size.x, total.size.y, total.size.z}};
        const float b[2][3] = {{box.center.x, box.center.y, box.center.z}, {box.size.x, box.size.y, box.size.z}};
        float center[3], size[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            // Boxes are stored as centre and size, so each axis is turned into its two edges,
            // merged and turned back. Centre 0 size 2 with centre 3 size 2 gives edges -1 and 4,
            // hence centre 1.5 and size 5.
            double minimum = std::min((double)a[0][axis] - a[1][axis] / 2., (double)b[0][axis] - b[1][axis] / 2.);
            double maximum = std::max((double)a[0][axis] + a[1][axis] / 2., (double)b[0][axis] + b[1][axis] / 2.);
            center[axis] = (minimum + maximum) / 2.;
            size[axis] = maximum - minimum;
        }
        total.center = QelPoint3d{center[0], center[1], center[2]};
        total.size = QelPoint3d{size[0], size[1], size[2]};
        return true;
    });
    return total;
}

void QelSceneObject_center(QelSceneObject object)
{
    if (!object)
        return;
    QelBox box = QelSceneObject_bounds(object);
    // The bounds already include the root's own transform, so its translation is corrected rather
    // than overwritten. With a translation of 5 and a box centre of 2, the new translation is 3
    // and the box centre lands on 0.
    object->transform.translation.x -= box.center.x;
    object->transform.translation.y -= box.center.y;
    object->transform.translation.z -= box.center.z;
}

// Scales the object evenly so that the longest side of its bounds becomes 1; the proportions stay.
void QelSceneObject_normalize(QelSceneObject object)
{
    if (!object)
        return;
    QelBox box = QelSceneObject_bounds(object);
    float largest = std::max({box.size.x, box.size.y, box.size.z});
    // Nothing to measure, as with a tree without meshes or one holding a single point-like box.
    // Dividing by such a size would blow up the transform.
    if (std::fabs(largest) < 0.00001f)
        return;
    float factor = 1.f / largest;
    object->transform.scale = QelPoint3d_multiply(object->transform.scale, factor);
    // The translation shrinks with the scale, so everything scales about the world origin. A box
    // of size 4 centred at 2 gets the factor 0.25 and ends with size 1, centred at 0.5.
    object->transform.translation = QelPoint3d_multiply(object->transform.translation, factor);
}

uint64_t QelSceneObject_getVertexCount(QelSceneObject object)
{
    unsigned int vertices, elements;
    countsOf(object, &vertices, &elements);
    return vertices;
}

uint64_t QelSceneObject_getElementCount(QelSceneObject object)
{
    unsigned int vertices, elements;
    countsOf(object, &vertices, &elements);
    return elements;
}

// Adds to the caller's counters instead of setting them, so they must be initialised first and can
// total several trees. Each of the three may be null.
void QelSceneObject_getStatistics(QelSceneObject object, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount)
{
    std::vector<QelSceneObject> stack;
    if (object)
        stack.push_back(object);
    while (!stack.empty())
    {
        QelSceneObject current = stack.back();
        stack.pop_back();
        QelList_QelSceneObject children = childrenOf(current);
        uint64_t count = QelListGetCount_QelSceneObject(children);
        unsigned int vertices, elements;
        countsOf(current, &vertices, &elements);
        // Counted from the parent's list, so the starting object is not its own descendant, though
        // its mesh does go into the vertex and element totals.
        if (descendantCount)
            *descendantCount += count;
        if (totalVertexCount)
            *totalVertexCount += vertices;
        if (totalElementCount)
            *totalElementCount += elements;
        QelSceneObject *data = QelListGetData_QelSceneObject(children);
        for (uint64_t i = count; i > 0; --i)
            if (data[i - 1])
                stack.push_back(data[i - 1]);
    }
}

}  // extern "C"
