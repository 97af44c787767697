// What a texture shows outside its edges. A plain 32-bit enumeration under the type contract;
// keys, summaries and GL wrap parameters come from one table. No state, no locks.
// Depends on json-c and the wrap-mode list.
#pragma once

#include <GL/gl.h>
#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelImageWrapMode_struct *QelList_QelImageWrapMode;

extern "C" {

typedef enum : int32_t
{
    QelImageWrapMode_None = 0,
    QelImageWrapMode_ClampEdgePixels = 1,
    QelImageWrapMode_Repeat = 2,
    QelImageWrapMode_MirroredRepeat = 3,
} QelImageWrapMode;

extern const char *QelImageWrapMode__moduleDetails;

QelImageWrapMode QelImageWrapMode_makeFromJson(struct json_object *js);  // unknown: none
struct json_object *QelImageWrapMode_getJson(const QelImageWrapMode value);
char *QelImageWrapMode_getSummary(const QelImageWrapMode value);
QelImageWrapMode QelImageWrapMode_makeFromString(const char *valueText);
char *QelImageWrapMode_getString(const QelImageWrapMode value);
QelList_QelImageWrapMode QelImageWrapMode_getAllowedValues(void);
void QelImageWrapMode_retain(QelImageWrapMode value);
void QelImageWrapMode_release(QelImageWrapMode value);

// The GL wrap parameter of a mode (GL_CLAMP_TO_BORDER for none and unknown values), and back.
GLint QelImageWrapMode_getGlWrapParameter(QelImageWrapMode value);
QelImageWrapMode QelImageWrapMode_makeFromGlWrapParameter(GLint parameter);
}
