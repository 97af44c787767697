// Render Scene to Image: the node class's entry points, and its size rule, for its tests. No
// state, no locks. Depends on the image, scene-object and text types and the GL context library.
#pragma once

#include <stdint.h>

#include "type/QelImage.h"
#include "type/QelImageColorDepth.h"
#include "type/QelInteger.h"
#include "type/QelMultisample.h"
#include "type/QelText.h"
#include "type/list/QelList_QelSceneObject.h"

extern "C" {
void *qel_scene_render_image2__nodeInstanceInit(void);
void qel_scene_render_image2__nodeInstanceEvent(void **instance, QelList_QelSceneObject objects, QelInteger width,
                                                QelInteger height, QelImageColorDepth colorDepth,
                                                QelMultisample multisampling, QelText cameraName, QelImage *image,
                                                QelImage *depthImage);
void qel_scene_render_image2__nodeInstanceFini(void **instance);

// A requested render side in pixels as the renderer receives it: negative gives 0 (no image),
// anything above the GL's largest texture or renderbuffer side gives that side.
unsigned int QelRenderSceneToImage_clampSize(int64_t pixels);
}
