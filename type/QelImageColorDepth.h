// Bits per colour channel of a rendered image, and the GL internal format that follows from it.
// A plain 32-bit enumeration under the type contract; keys and summaries come from one table.
// No state, no locks. Depends on json-c, the GL pool's names and the colour-depth list.
#pragma once

#include <GL/gl.h>
#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelImageColorDepth_struct *QelList_QelImageColorDepth;

extern "C" {

typedef enum : int32_t
{
    QelImageColorDepth_8 = 0,  // unsigned normalised integers
    QelImageColorDepth_16 = 1,  // half floats
    QelImageColorDepth_32 = 2,  // floats
} QelImageColorDepth;

extern const char *QelImageColorDepth__moduleDetails;

QelImageColorDepth QelImageColorDepth_makeFromJson(struct json_object *js);  // unknown: 8 bits
struct json_object *QelImageColorDepth_getJson(const QelImageColorDepth value);
char *QelImageColorDepth_getSummary(const QelImageColorDepth value);
QelImageColorDepth QelImageColorDepth_makeFromString(const char *valueText);
char *QelImageColorDepth_getString(const QelImageColorDepth value);
QelList_QelImageColorDepth QelImageColorDepth_getAllowedValues(void);
void QelImageColorDepth_retain(QelImageColorDepth value);
void QelImageColorDepth_release(QelImageColorDepth value);

// The internal format of a base pixel format at a depth; an unknown base format logs and gives GL_RGB.
GLuint QelImageColorDepth_getGlInternalFormat(GLuint baseFormat, QelImageColorDepth imageColorDepth);
}
