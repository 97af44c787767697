// Show Back of 3D Object: a copy of a scene object whose meshes draw both sides (or only the
// back). The copy shares meshes and shaders; setting the culling gives each mesh of the copy a
// shallow copy of its own, so the input keeps its culling. Stateless; no locks.
// Depends on the scene-object type.
#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "node/qel.scene/QelBackNode.h"

extern "C" {

const char *qel_scene_back__moduleDetails =
    "{\"title\":\"Show Back of 3D Object\",\"keywords\":[\"face\",\"culling\",\"two-sided\",\"inside\"],"
    "\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}";

void qel_scene_back__nodeEvent(QelSceneObject object, QelBoolean keepFront, QelSceneObject *backObject)
{
    QelSceneObject copy = QelSceneObject_copy(object);
    QelSceneObject_setFaceCulling(copy, keepFront ? QelMesh_FaceCulling_None : QelMesh_FaceCulling_Front);
    *backObject = copy;
}
}
