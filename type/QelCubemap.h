// The cubemap value: six images, one per cube face (front, left, right, back, top, bottom), for
// sky boxes and environment maps. Immutable once made; each face is retained. No locks.
// Depends on the image type, the registry, json-c and the text type.
#pragma once

#include <json-c/json.h>

#include "type/QelImage.h"

struct _QelCubemap;
typedef struct _QelCubemap *QelCubemap;

extern "C" {

extern const char *QelCubemap__moduleDetails;

QelCubemap QelCubemap_makeFromImages(QelImage front, QelImage left, QelImage right, QelImage back, QelImage top,
                                     QelImage bottom);
QelImage QelCubemap_getFront(QelCubemap cubemap);
QelImage QelCubemap_getLeft(QelCubemap cubemap);
QelImage QelCubemap_getRight(QelCubemap cubemap);
QelImage QelCubemap_getBack(QelCubemap cubemap);
QelImage QelCubemap_getTop(QelCubemap cubemap);
QelImage QelCubemap_getBottom(QelCubemap cubemap);

QelCubemap QelCubemap_makeFromJson(struct json_object *json);  // always a cubemap; missing faces are NULL
struct json_object *QelCubemap_getJson(QelCubemap cubemap);  // NULL for NULL
char *QelCubemap_getSummary(QelCubemap cubemap);
QelCubemap QelCubemap_makeFromString(const char *text);
char *QelCubemap_getString(QelCubemap cubemap);
void QelCubemap_retain(QelCubemap cubemap);
void QelCubemap_release(QelCubemap cubemap);
}
