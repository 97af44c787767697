// Show Back of 3D Object: the node class's entry point. Depends on the scene-object type.
#pragma once

#include "type/QelBoolean.h"
#include "type/QelSceneObject.h"

extern "C" {
void qel_scene_back__nodeEvent(QelSceneObject object, QelBoolean keepFront, QelSceneObject *backObject);
}
