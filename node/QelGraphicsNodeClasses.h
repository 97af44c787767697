// The entry points of the graphics and window node classes the composition calls: supershape,
// wireframe shader, back faces, noise, render scene to image, render image to window, window
// size and window dimensions. Each class's own package defines them; the composition's tests
// link fakes of them instead.
// Depends on the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {

// There is no instance argument here, unlike the Init, Event and Fini trios below, so the caller
// has no state to keep between calls and gets the result through the last pointer.
void qel_shader_make_wireframe__nodeEvent(QelColor frontColor, QelColor backColor, QelReal width,
                                          QelReal standoffWidth, QelBoolean showThirdEdge, QelBoolean uniformWidth,
                                          QelShader *shader);

// The caller keeps the returned pointer and passes its address to Event and Fini, so either of
// them can replace it.
void *qel_scene_make_supershape_QelShader__nodeInstanceInit(void);
void qel_scene_make_supershape_QelShader__nodeInstanceEvent(void **instance, QelTransform transform,
                                                            QelShader material, QelReal m, QelReal n1, QelReal n2,
                                                            QelReal n3, QelReal a, QelReal b, QelRange angle,
                                                            QelRange radius, QelInteger rows, QelInteger columns,
                                                            QelSceneObject *object);
void qel_scene_make_supershape_QelShader__nodeInstanceFini(void **instance);

void qel_scene_back__nodeEvent(QelSceneObject object, QelBoolean keepFront, QelSceneObject *backObject);

void *qel_scene_noise__nodeInstanceInit(void);
void qel_scene_noise__nodeInstanceEvent(void **instance, QelSceneObject object, QelReal time, QelPoint3d amount,
                                        QelReal scale, QelSceneObject *noisedObject);
void qel_scene_noise__nodeInstanceFini(void **instance);

void *qel_scene_render_image2__nodeInstanceInit(void);
// One call has two results, the image and its depth image, each with its own output pointer and
// neither with an event flag.
void qel_scene_render_image2__nodeInstanceEvent(void **instance, QelList_QelSceneObject objects, QelInteger width,
                                                QelInteger height, QelImageColorDepth colorDepth,
                                                QelMultisample multisampling, QelText cameraName, QelImage *image,
                                                QelImage *depthImage);
void qel_scene_render_image2__nodeInstanceFini(void **instance);

void *qel_image_render_window2__nodeInstanceInit(void);
void qel_image_render_window2__nodeInstanceEvent(void **instance, QelImage image,
                                                 QelWindowDescription setWindowDescription,
                                                 bool setWindowDescriptionEvent,
                                                 void (*updatedWindow)(QelRenderedLayers));
void qel_image_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(QelRenderedLayers));
void qel_image_render_window2__nodeInstanceTriggerStop(void **instance);
void qel_image_render_window2__nodeInstanceFini(void **instance);

void qel_window_size2__nodeEvent(QelWindowDescription windowDescription, QelInteger width, QelInteger height,
                                 QelCoordinateUnit unit, QelWindowDescription *changedWindowDescription);

void *qel_window_get_dimensions3__nodeInstanceInit(void);
void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers window, bool windowEvent,
                                                   QelCoordinateUnit unit, bool unitEvent, QelPoint2d *topLeft,
                                                   bool *topLeftEvent, QelPoint2d *bottomRight,
                                                   bool *bottomRightEvent, QelReal *width, bool *widthEvent,
                                                   QelReal *height, bool *heightEvent, QelReal *aspectRatio,
                                                   bool *aspectRatioEvent);
void qel_window_get_dimensions3__nodeInstanceFini(void **instance);
}
