// Image wrap mode: keys, summaries and GL parameters from one table. No state, no locks.
// Depends on json-c and the wrap-mode list.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelImageWrapMode.h"

#include <GL/glext.h>

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelImageWrapMode.h"

// Ties the image wrap modes to JSON keys and summaries through the enumeration contract macros,
// and to OpenGL wrap parameters and back through one array that both conversion functions share.
const char *QelImageWrapMode__moduleDetails =
    "{\"title\":\"Image Wrap Mode\",\"description\":\"Controls what an image displays when the pixels "
    "requested are out of range.\",\"keywords\":[\"overlap\",\"repeat\",\"clamp\",\"tile\"],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelList_QelImageWrapMode\"]}";

namespace {
const QelEnumerationTable<QelImageWrapMode, 4> table = {
    {
        {QelImageWrapMode_None, "none", "None"},
        {QelImageWrapMode_ClampEdgePixels, "clamp", "Clamp Edge"},
        {QelImageWrapMode_Repeat, "repeat", "Repeat"},
        {QelImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"},
    },
    QelImageWrapMode_None,
    "",
    "",
};

// Indexed by the mode's numeric value, so the order must follow the enumeration: value 2, repeat,
// reads GL_REPEAT.
const GLint glParameters[4] = {GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
}  // namespace

QEL_ENUMERATION_CONTRACT(QelImageWrapMode, table)

QEL_ENUMERATION_ALLOWED_VALUES(QelImageWrapMode, table)

GLint QelImageWrapMode_getGlWrapParameter(QelImageWrapMode value)
{
    // The unsigned cast makes a negative value large, so one bound check covers both ends: -1
    // becomes 4294967295 and gives GL_CLAMP_TO_BORDER.
    unsigned int index = static_cast<unsigned int>(value);
    return index < 4 ? glParameters[index] : GL_CLAMP_TO_BORDER;
}

QelImageWrapMode QelImageWrapMode_makeFromGlWrapParameter(GLint parameter)
{
    // Index 0 needs no test: GL_CLAMP_TO_BORDER and unlisted parameters both end as none.
    for (unsigned int i = 1; i < 4; ++i)
        if (glParameters[i] == parameter)
            return static_cast<QelImageWrapMode>(i);
    return QelImageWrapMode_None;
}
