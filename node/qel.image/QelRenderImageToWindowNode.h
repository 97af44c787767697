// Render Image to Window: opens a render window when the node starts and shows each image that
// reaches it, scaled to the window's width, through a scene renderer of its own holding one
// textured quad. A draw semaphore keeps the node's events and the window's callbacks from using
// the renderer at once. Events run on the composition's threads; the window calls init on the
// main thread and the others on its draw queue. Depends on the window interface, the scene
// renderer, scene objects, shaders and meshes.
#pragma once

#include <stdbool.h>

#include "library/window/QelWindowOpenGl.h"
#include "type/QelImage.h"
#include "type/QelRenderedLayers.h"
#include "type/QelWindowDescription.h"

extern "C" {

extern const char *qel_image_render_window2__moduleDetails;

void *qel_image_render_window2__nodeInstanceInit(void);
void qel_image_render_window2__nodeInstanceEvent(void **instance, QelImage image,
                                                 QelWindowDescription setWindowDescription,
                                                 bool setWindowDescriptionEvent,
                                                 void (*updatedWindow)(QelRenderedLayers));
void qel_image_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(QelRenderedLayers));
void qel_image_render_window2__nodeInstanceTriggerStop(void **instance);
void qel_image_render_window2__nodeInstanceFini(void **instance);

// The window's callbacks, with the instance record as user data.
void qel_image_render_window_init(void *userData, float backingScaleFactor);
void qel_image_render_window_updateBacking(void *userData, float backingScaleFactor);
void qel_image_render_window_resize(void *userData, unsigned int width, unsigned int height);
QelIoSurface qel_image_render_window_draw(void *userData);

// For tests: the window an instance shows its images in.
QelWindowOpenGl qel_image_render_window2__getWindow(void *instance);
}
