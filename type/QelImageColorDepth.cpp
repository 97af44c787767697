// Image colour depth: keys and summaries from one table, and the internal-format table.
// No state, no locks. Depends on json-c, the GL pool's names and the colour-depth list.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelImageColorDepth.h"

#include <GL/glext.h>

#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelImageColorDepth.h"

#ifndef GL_YCBCR_422_APPLE
// Describes the colour depths in one table for the shared enumeration macros, and picks the GL
// internal format for a pixel layout at a given depth. That second lookup finds a row by base
// format and a column by depth, and logs base formats it has no row for.
#define GL_YCBCR_422_APPLE 0x85B9
#endif

const char *QelImageColorDepth__moduleDetails =
    "{\"title\":\"Image Color Depth\",\"description\":\"An image's color bit-depth\",\"keywords\":[],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelList_QelImageColorDepth\",\"QelText\",\"QelGlPool\"]}";

namespace {
const QelEnumerationTable<QelImageColorDepth, 3> table = {
    {
        {QelImageColorDepth_8, "8bpc", "8 bits per channel"},
        {QelImageColorDepth_16, "16bpc", "16 bits per channel"},
        {QelImageColorDepth_32, "32bpc", "32 bits per channel"},
    },
    QelImageColorDepth_8,
    "",
    "0 bits per channel",
};
}  // namespace

QEL_ENUMERATION_CONTRACT(QelImageColorDepth, table)

QEL_ENUMERATION_ALLOWED_VALUES(QelImageColorDepth, table)

GLuint QelImageColorDepth_getGlInternalFormat(GLuint baseFormat, QelImageColorDepth imageColorDepth)
{
    struct Row
    {
        GLuint base;
        GLuint formats[3];
    };
    // Channel order matters only to the pixels being uploaded, so GL_BGRA shares the formats of
    // GL_RGBA, and GL_BGR those of GL_RGB.
    static const Row rows[] = {
        {GL_RGB, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_BGR, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_YCBCR_422_APPLE, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_RGBA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
        {GL_BGRA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
        {GL_LUMINANCE, {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB}},
        {GL_LUMINANCE_ALPHA, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB}},
    };
    // The enumeration value is itself the column, so the columns must keep the order of the
    // depths. Larger values fall back to column 0; GL_BGRA with column 1 gives GL_RGBA16F_ARB.
    unsigned int column = imageColorDepth <= QelImageColorDepth_32 ? static_cast<unsigned int>(imageColorDepth) : 0;
    for (const Row &row : rows)
        if (row.base == baseFormat)
            return row.formats[column];
    char *name = QelGl_stringForConstant(baseFormat);
    QEL_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name);
    free(name);
    // An unknown base format gives GL_RGB whatever depth was asked for.
    return GL_RGB;
}
