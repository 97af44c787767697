// Activating a shader on a GL context: compile on first use, switch programs only when the
// context's current one differs, send the uniform table with each image's implicit uniforms, and
// fill the built-in uniforms (noise textures, colour and depth copies, time, date, frame index).
// Locks: the shader's lock from activation to deactivation, then QelShaderContext_semaphore
// around the map of current programs only (never across GL calls). Runs inside the caller's
// QelGlContext_perform. Depends on the shader record, the GL pool, the image and time types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelShader.h"
#include "type/QelTime.h"

namespace {

// A binary semaphore has no owner and does not nest: a thread that acquires it twice without a
// release waits forever, so the sections it guards stay short and make no GL calls.
std::binary_semaphore *QelShaderContext_semaphore = nullptr;  // guards QelShaderContextMap

// Runs when the binary is loaded, before main, so the semaphore exists by the first activation. It
// is not destroyed, so code that still runs during process exit can use it.
__attribute__((constructor)) void QelShaderContext_init()
{
    QelShaderContext_semaphore = new std::binary_semaphore(1);
}

// Ken Perlin's reference permutation.
const unsigned char perm[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The first twelve rows are the twelve edge directions of a cube. The last four repeat rows 5, 7,
// 2 and 0 to make sixteen, so p % 16 can index the table directly and the 256 permutation values
// spread evenly over the rows.
const signed char grad3[16][3] = {{0, 1, 1},  {0, 1, -1},  {0, -1, 1}, {0, -1, -1}, {1, 0, 1},  {1, 0, -1},
                                  {-1, 0, 1}, {-1, 0, -1}, {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0},
                                  {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};

// Four groups of eight, the zero in x, y, z, w in turn; the other three run through the signs
// (+,+,+) … (−,−,−), the first changing slowest.
void grad4Row(int row, int out[4])
{
    // Expects row in 0 to 31. Row 13 gives zero = 1 and signs = 5 (binary 101), so the result is
    // (-1, 0, 1, -1).
    int zero = row / 8, signs = row % 8;
    int k = 0;
    for (int c = 0; c < 4; ++c)
    {
        if (c == zero)
        {
            out[c] = 0;
            continue;
        }
        // k advances only on the components that are not zero, so the three sign bits are used up
        // from bit 2 down to bit 0 wherever the zero stands.
        int bit = 2 - k++;
        out[c] = (signs >> bit) & 1 ? -1 : 1;
    }
}

// The names are made on whichever context needs them first and then bound on later ones, so the
// contexts must share their texture objects.
GLuint perlinTexture = 0, gradTexture = 0;
std::once_flag perlinOnce, gradOnce;

// Builds a 256 by 256 lookup texture for shader noise, with a gradient direction in each texel. It
// leaves the texture bound to the active unit and returns 0 when the pool gives no name.
GLuint makeNoiseTexture(CGLContextObj context, bool isGrad)
{
    std::vector<unsigned char> bgra(256 * 256 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            // Hashes the cell (x, y) by two permutation lookups; the modulo keeps the index inside
            // the table. For x = 1, y = 0, perm[0] is 151 and perm[152] is 182, so p = 182.
            int p = perm[(perm[y] + x) % 256];
            int g[4];
            if (isGrad)
            {
                grad4Row(p % 32, g);
            }
            else
            {
                // Only three components are set here; g[3] stays unset and must not be read unless
                // isGrad.
                g[0] = grad3[p % 16][0];
                g[1] = grad3[p % 16][1];
                g[2] = grad3[p % 16][2];
            }
            unsigned char *texel = &bgra[(y * 256 + x) * 4];
            // Maps -1, 0 and 1 to 0, 64 and 128, since the bytes cannot hold negatives; a shader
            // has to undo this scaling. Index 2 is red because the texel order is BGRA. For p =
            // 182, row 6 of grad3 is (-1, 0, 1), stored as red 0, green 64, blue 128.
            texel[2] = static_cast<unsigned char>(64 * g[0] + 64);
            texel[1] = static_cast<unsigned char>(64 * g[1] + 64);
            texel[0] = static_cast<unsigned char>(64 * g[2] + 64);
            // The gradient texture needs alpha for its fourth component. The other one keeps the
            // hash p there, which lets a shader feed it into a further lookup.
            texel[3] = isGrad ? static_cast<unsigned char>(64 * g[3] + 64) : static_cast<unsigned char>(p);
        }
    GLuint texture =
        QelGlTexturePool_use(context, QelGlPool_Permanent, GL_TEXTURE_2D, GL_RGBA, 256, 256, GL_BGRA, nullptr);
    if (!texture)
        return 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bgra.data());
    // Repeating makes the lattice wrap every 256 cells, matching the modulo in the hash. Nearest
    // filtering is needed because a blend of two neighbouring hashes or directions is not a valid
    // entry; it also avoids the default minifying filter, which needs mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// The type text is the tag of the value union: it decides which member may be read, so it must be
// checked before the value is touched.
bool isType(const QelShaderUniform &u, const char *type)
{
    return strcmp(u.type, type) == 0;
}

// Sends a list as a GLSL array plus an int uniform holding its count. The elements are first
// copied into a packed array of GL's own types. The program must already be current, because the
// glUniform calls act on the current program.
void uploadList(QelShader shader, const QelShaderUniform &u, QelGlProgram program)
{
    // The array is looked up by its first element, and GL then fills the following elements from
    // that location.
    std::string arrayName = std::string(u.name) + "[0]";
    GLint location = QelGlProgram_getUniformLocation(program, arrayName.c_str());
    if (location == -1)
    {
        if (QelIsDebugEnabled())
            QEL_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
                    shader->name, u.name);
        return;
    }
    const void *list = u.value.heapValue;
    uint64_t count = 0;
    if (isType(u, "QelList_QelBoolean") || isType(u, "QelList_QelInteger"))
    {
        // Both element types are 8 bytes; ints take their low 32 bits.
        auto l = static_cast<QelList_QelInteger>(list);
        count = QelListGetCount_QelInteger(l);
        const QelInteger *data = QelListGetData_QelInteger(l);
        std::vector<GLint> ints(count);
        // Values beyond 32 bits wrap: 4294967297 arrives as 1.
        for (uint64_t i = 0; i < count; ++i)
            ints[i] = static_cast<GLint>(data[i]);
        glUniform1iv(location, (GLsizei)count, ints.data());
    }
    else if (isType(u, "QelList_QelReal"))
    {
        auto l = static_cast<QelList_QelReal>(list);
        count = QelListGetCount_QelReal(l);
        const QelReal *data = QelListGetData_QelReal(l);
        std::vector<GLfloat> floats(count);
        for (uint64_t i = 0; i < count; ++i)
            floats[i] = static_cast<GLfloat>(data[i]);
        glUniform1fv(location, (GLsizei)count, floats.data());
    }
    else if (isType(u, "QelList_QelPoint2d"))
    {
        auto l = static_cast<QelList_QelPoint2d>(list);
        count = QelListGetCount_QelPoint2d(l);
        const QelPoint2d *data = QelListGetData_QelPoint2d(l);
        std::vector<GLfloat> floats(count * 2);
        for (uint64_t i = 0; i < count; ++i)
        {
            // Components are written one by one into a tight array, so the layout of the list's
            // element type does not matter to GL.
            floats[i * 2] = data[i].x;
            floats[i * 2 + 1] = data[i].y;
        }
        glUniform2fv(location, (GLsizei)count, floats.data());
    }
    else if (isType(u, "QelList_QelPoint3d"))
    {
        auto l = static_cast<QelList_QelPoint3d>(list);
        count = QelListGetCount_QelPoint3d(l);
        const QelPoint3d *data = QelListGetData_QelPoint3d(l);
        std::vector<GLfloat> floats(count * 3);
        for (uint64_t i = 0; i < count; ++i)
        {
            floats[i * 3] = data[i].x;
            floats[i * 3 + 1] = data[i].y;
            floats[i * 3 + 2] = data[i].z;
        }
        glUniform3fv(location, (GLsizei)count, floats.data());
    }
    else if (isType(u, "QelList_QelPoint4d"))
    {
        auto l = static_cast<QelList_QelPoint4d>(list);
        count = QelListGetCount_QelPoint4d(l);
        const QelPoint4d *data = QelListGetData_QelPoint4d(l);
        std::vector<GLfloat> floats(count * 4);
        for (uint64_t i = 0; i < count; ++i)
        {
            floats[i * 4] = data[i].x;
            floats[i * 4 + 1] = data[i].y;
            floats[i * 4 + 2] = data[i].z;
            floats[i * 4 + 3] = data[i].w;
        }
        glUniform4fv(location, (GLsizei)count, floats.data());
    }
    else if (isType(u, "QelList_QelColor"))
    {
        auto l = static_cast<QelList_QelColor>(list);
        count = QelListGetCount_QelColor(l);
        const QelColor *data = QelListGetData_QelColor(l);
        std::vector<GLfloat> floats(count * 4);
        for (uint64_t i = 0; i < count; ++i)
        {
            floats[i * 4] = data[i].r;
            floats[i * 4 + 1] = data[i].g;
            floats[i * 4 + 2] = data[i].b;
            floats[i * 4 + 3] = data[i].a;
        }
        glUniform4fv(location, (GLsizei)count, floats.data());
    }
    else
    {
        if (QelIsDebugEnabled())
            QEL_LOG("Warning: Shader '%s' has unknown type '%s' for uniform '%s'.", shader->name, u.type, u.name);
        return;
    }
    // A GLSL uniform array has a fixed declared size, so the shader learns the number of values
    // from this uniform. For a list named points it is _points_length. It carries the list's own
    // count, while GL ignores values past the end of the declared array.
    std::string lengthName = std::string("_") + u.name + "_length";
    GLint lengthLocation = QelGlProgram_getUniformLocation(program, lengthName.c_str());
    if (lengthLocation != -1)
        glUniform1i(lengthLocation, (GLint)count);
}

// Sends the uniforms that go with an image: its sampling rectangle, its size in pixels and a flip
// flag, which is always 0 here. The image must not be null; the caller checks this.
void uploadImplicitImageUniforms(const QelShaderUniform &u, QelGlProgram program)
{
    QelImage image = u.value.image;
    std::string prefix = std::string("_") + u.name;
    GLint rect = QelGlProgram_getUniformLocation(program, (prefix + "_imgRect").c_str());
    if (rect != -1)
    {
        // A 2D texture is sampled with coordinates from 0 to 1, a rectangle texture with pixel
        // coordinates. A 640 by 480 rectangle image therefore gets (0, 0, 640, 480).
        if (image->glTextureTarget == GL_TEXTURE_2D)
            glUniform4f(rect, 0, 0, 1, 1);
        else
            glUniform4f(rect, 0, 0, (GLfloat)image->pixelsWide, (GLfloat)image->pixelsHigh);
    }
    GLint size = QelGlProgram_getUniformLocation(program, (prefix + "_imgSize").c_str());
    if (size != -1)
        glUniform2f(size, (GLfloat)image->pixelsWide, (GLfloat)image->pixelsHigh);
    GLint flip = QelGlProgram_getUniformLocation(program, (prefix + "_flip").c_str());
    if (flip != -1)
        glUniform1i(flip, 0);
}

// The depth format of the framebuffer bound for reading, which a depth blit must match exactly.
void readDepthFormat(GLenum *internalFormat, GLenum *format, GLenum *type, GLenum *attachment)
{
    // A query that fails leaves its variable alone, so these defaults stand for a missing answer
    // and lead to GL_DEPTH_COMPONENT16.
    GLint depthBits = 0, stencilBits = 0, componentType = GL_UNSIGNED_NORMALIZED;
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencilBits);
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &componentType);
    // Drains the errors the queries may have raised, so that a later error check does not blame
    // another call. Errors pending from before are cleared as well.
    while (glGetError() != GL_NO_ERROR)
    {}
    *attachment = GL_DEPTH_ATTACHMENT;
    *format = GL_DEPTH_COMPONENT;
    *type = GL_UNSIGNED_INT;
    // Floating-point depth has formats of its own; a 32-bit integer format has the same width but
    // would not match in the blit. With stencil bits the packed type is needed too.
    if (componentType == GL_FLOAT)
    {
        *internalFormat = stencilBits ? GL_DEPTH32F_STENCIL8 : GL_DEPTH_COMPONENT32F;
        *type = stencilBits ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV : GL_FLOAT;
    }
    else if (depthBits == 24 && stencilBits)
    {
        *internalFormat = GL_DEPTH24_STENCIL8;
        *type = GL_UNSIGNED_INT_24_8;
    }
    else
    {
        *internalFormat = depthBits == 32   ? GL_DEPTH_COMPONENT32
                          : depthBits == 24 ? GL_DEPTH_COMPONENT24
                                            : GL_DEPTH_COMPONENT16;
    }
    // A packed depth and stencil texture is described by the combined format and attached at the
    // combined point. With 24 depth bits and 8 stencil bits, the result is GL_DEPTH24_STENCIL8
    // attached at GL_DEPTH_STENCIL_ATTACHMENT.
    if (stencilBits)
    {
        *format = GL_DEPTH_STENCIL;
        *attachment = GL_DEPTH_STENCIL_ATTACHMENT;
    }
}

// Copies the colour or depth buffer bound for reading into a texture bound to the current unit.
// A multisampled framebuffer cannot be read by glCopyTexImage2D: it is resolved by a blit into a
// texture of its own depth format, for depth as for colour.
QelImage copyBuffer(CGLContextObj context, bool isDepth, GLsizei w, GLsizei h)
{
    GLint sampleBuffers = 0, framebuffer = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    // Only a multisampled framebuffer object needs the blit; glCopyTexImage2D can read the default
    // framebuffer, whose name is 0, even when it is multisampled.
    bool blit = sampleBuffers && framebuffer;

    GLenum internalFormat = isDepth ? GL_DEPTH_COMPONENT16 : GL_RGBA;
    GLenum format = isDepth ? GL_DEPTH_COMPONENT : GL_BGRA;
    GLenum depthType = GL_UNSIGNED_SHORT, attachment = isDepth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    GLuint texture = 0;
    if (blit && isDepth)
    {
        // readDepthFormat queries the read target, which may be bound to another framebuffer than
        // the draw target, so the source is bound there first.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        readDepthFormat(&internalFormat, &format, &depthType, &attachment);
        // The pool makes no depth-stencil storage; a permanent name is deleted when the image goes.
        texture =
            QelGlTexturePool_use(context, QelGlPool_Permanent, GL_TEXTURE_2D, internalFormat, w, h, format, nullptr);
        if (!texture)
            return nullptr;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Allocates storage without contents; the blit below fills it. The type must agree with
        // the internal format, as GL rejects a packed format with a plain type even when no data
        // is given.
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, depthType, nullptr);
    }
    else
    {
        texture = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, internalFormat, w, h, format, nullptr);
        if (!texture)
            return nullptr;
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    if (blit)
    {
        // The texture becomes the target of a temporary framebuffer, and the blit resolves the
        // samples into it. Only the draw target moves; the source stays on the read target.
        GLuint temporary = 0;
        glGenFramebuffers(1, &temporary);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        if (!isDepth)
        {
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glDrawBuffer(GL_COLOR_ATTACHMENT0);
        }
        else
        {
            // This framebuffer has no colour attachment, so colour drawing is turned off;
            // otherwise it could count as incomplete and the blit would fail.
            glDrawBuffer(GL_NONE);
        }
        // Source and target rectangles are equal because a multisample resolve cannot scale, and a
        // depth blit accepts only GL_NEAREST.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, isDepth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        // Both the read and the draw target end up on the framebuffer that was bound for drawing
        // on entry, so the caller's drawing goes on where it was.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glDeleteFramebuffers(1, &temporary);
    }
    else
    {
        // Redefines the texture's storage at w by h and fills it from the lower left corner of the
        // framebuffer bound for reading.
        glCopyTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 0, 0, w, h, 0);
    }
    // The image is handed over without a retain here; QelShader_activate retains it and
    // QelShader_deactivate releases it.
    return QelImage_make(texture, internalFormat, w, h);
}

}  // namespace

// Returns 0 until an activation has met a program that uses perlinTexture.
GLuint QelShader_getPerlinTexture(void)
{
    return perlinTexture;
}

GLuint QelShader_getGradTexture(void)
{
    return gradTexture;
}

// On true the shader's lock stays held, and the caller must call QelShader_deactivate with the
// same method and context. On false the lock is already released, or was not taken for a null
// shader, and deactivating would release it once too often. Activating the same shader again
// before deactivating it blocks.
bool QelShader_activate(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                        QelGlProgram *outProgram)
{
    if (!shader)
        return false;
    shader->lock->acquire();
    if (!QelShader__ensureCompiled(shader, method, context, nullptr))
    {
        QEL_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name,
                QelMesh_cStringForElementAssemblyMethod(method));
        shader->lock->release();
        return false;
    }
    QelGlProgram program = QelShader__getProgram(shader, method)->glProgram;

    // The map remembers the program last made current on each context, which saves a glUseProgram
    // call. Code that changes the program by other means must call QelShader_resetContext, or the
    // switch here is skipped and the wrong program draws. A context not yet in the map counts as
    // changed.
    bool changed = true;
    QelShaderContext_semaphore->acquire();
    auto found = QelShaderContextMap.find(context);
    if (found == QelShaderContextMap.end())
        QelShaderContextMap.emplace(context, program.programName);
    else if (found->second == program.programName)
        changed = false;
    else
        found->second = program.programName;
    QelShaderContext_semaphore->release();

    if (changed)
    {
        if (QelIsDebugEnabled())
        {
            glValidateProgram(program.programName);
            GLint length = 0;
            glGetProgramiv(program.programName, GL_INFO_LOG_LENGTH, &length);
            // The reported length includes the terminating null, so 1 means an empty log.
            if (length > 1)
            {
                std::string log(length, '\0');
                glGetProgramInfoLog(program.programName, length, nullptr, log.data());
                QEL_LOG("%s", log.c_str());
            }
        }
        glUseProgram(program.programName);
    }

    // Texture units are handed out in a fixed order: images in table order, perlinTexture,
    // gradTexture, then the colour and depth copies. QelShader_deactivate walks the same order to
    // unbind them, so a change here must be made there too.
    GLint unit = 0;
    bool colorBufferSupplied = false;
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
    {
        const QelShaderUniform &u = shader->uniforms[i];
        // Lists are taken first because they are looked up as name[0] and bring their own count
        // uniform.
        if (strncmp(u.type, "QelList_", 8) == 0)
        {
            uploadList(shader, u, program);
            continue;
        }
        // Comes before the location check, so a program that uses only an image's size or
        // rectangle, and not its sampler, still receives them.
        if (isType(u, "QelImage") && u.value.image)
            uploadImplicitImageUniforms(u, program);
        GLint location = QelGlProgram_getUniformLocation(program, u.name);
        // The GLSL linker drops uniforms that do not affect the output, so a missing location is a
        // normal case and takes no texture unit.
        if (location == -1)
        {
            if (QelIsDebugEnabled())
                QEL_LOG(
                    "Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
                    shader->name, u.name);
            continue;
        }
        if (isType(u, "QelImage"))
        {
            glActiveTexture(GL_TEXTURE0 + unit);
            if (u.value.image)
            {
                glBindTexture(static_cast<GLenum>(u.value.image->glTextureTarget), u.value.image->glTextureName);
            }
            else
            {
                // With no image the target the sampler expects is unknown, so both are cleared;
                // otherwise the shader would sample whatever an earlier draw left on this unit.
                // The unit is still used up.
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
            }
            glUniform1i(location, unit);
            // A value set under this name, even a null image, takes the place of the automatic
            // copy of the colour buffer below.
            if (strcmp(u.name, "colorBuffer") == 0)
                colorBufferSupplied = true;
            ++unit;
        }
        else if (isType(u, "QelBoolean") || isType(u, "QelInteger"))
        {
            // A boolean is read through the integer member, which relies on both being 8 bytes
            // wide, as in uploadList.
            glUniform1i(location, static_cast<GLint>(u.value.integer));
        }
        else if (isType(u, "QelReal"))
        {
            glUniform1f(location, static_cast<GLfloat>(u.value.real));
        }
        else if (isType(u, "QelPoint2d"))
        {
            glUniform2f(location, u.value.floats[0], u.value.floats[1]);
        }
        else if (isType(u, "QelPoint3d"))
        {
            glUniform3f(location, u.value.floats[0], u.value.floats[1], u.value.floats[2]);
        }
        else if (isType(u, "QelPoint4d") || isType(u, "QelColor"))
        {
            glUniform4f(location, u.value.floats[0], u.value.floats[1], u.value.floats[2], u.value.floats[3]);
        }
        else if (isType(u, "mat2"))
        {
            // GL_FALSE means that the values are taken column by column, with no transposing.
            glUniformMatrix2fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(u.value.heapValue));
        }
        else if (isType(u, "mat3"))
        {
            glUniformMatrix3fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(u.value.heapValue));
        }
        else if (isType(u, "mat4"))
        {
            glUniformMatrix4fv(location, 1, GL_FALSE, static_cast<const GLfloat *>(u.value.heapValue));
        }
        else
        {
            QEL_LOG("Error: Unknown type %s for '%s'", u.type, u.name);
        }
    }

    GLint location = QelGlProgram_getUniformLocation(program, "perlinTexture");
    if (location != -1)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        // Making the texture binds it to the active unit, so the unit is selected first and images
        // bound earlier are left alone. Later activations only bind the existing name.
        std::call_once(perlinOnce, [&] { perlinTexture = makeNoiseTexture(context, false); });
        glBindTexture(GL_TEXTURE_2D, perlinTexture);
        glUniform1i(location, unit++);
    }
    location = QelGlProgram_getUniformLocation(program, "gradTexture");
    if (location != -1)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        std::call_once(gradOnce, [&] { gradTexture = makeNoiseTexture(context, true); });
        glBindTexture(GL_TEXTURE_2D, gradTexture);
        glUniform1i(location, unit++);
    }

    GLint colorLocation = colorBufferSupplied ? -1 : QelGlProgram_getUniformLocation(program, "colorBuffer");
    GLint depthLocation = QelGlProgram_getUniformLocation(program, "depthBuffer");
    // The copies are taken before the caller draws, so the shader samples what is in the
    // framebuffer so far and does not read the buffer it is writing. The viewport gives the size
    // of the copy.
    if (colorLocation != -1 || depthLocation != -1)
    {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (colorLocation != -1)
        {
            // copyBuffer binds its texture to the active unit and leaves it there, so selecting
            // the unit first is all the binding that is needed.
            glActiveTexture(GL_TEXTURE0 + unit);
            QelImage copy = copyBuffer(context, false, viewport[2], viewport[3]);
            if (copy)
            {
                QelImage_retain(copy);
                shader->colorBufferImage = copy;
            }
            glUniform1i(colorLocation, unit++);
        }
        if (depthLocation != -1)
        {
            glActiveTexture(GL_TEXTURE0 + unit);
            QelImage copy = copyBuffer(context, true, viewport[2], viewport[3]);
            if (copy)
            {
                QelImage_retain(copy);
                shader->depthBufferImage = copy;
            }
            glUniform1i(depthLocation, unit++);
        }
    }

    // The difference is measured between activations of this shader, not between frames: a shader
    // used twice in a frame gets a small delta the second time. The time is stored even when the
    // program has no TIMEDELTA.
    double now = QelLogGetElapsedTime();
    location = QelGlProgram_getUniformLocation(program, "TIMEDELTA");
    if (location != -1)
        glUniform1f(location, static_cast<GLfloat>(now - shader->lastActivationTime));
    shader->lastActivationTime = now;

    location = QelGlProgram_getUniformLocation(program, "DATE");
    if (location != -1)
    {
        QelInteger year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0;
        QelReal second = 0;
        // The fourth component is the number of seconds since midnight: 13:45:30 gives (13 * 60 +
        // 45) * 60 + 30 = 49530. If the components cannot be had, the uniform keeps its former
        // value.
        if (QelTime_getComponents(QelTime_getCurrent(), &year, nullptr, &month, &dayOfMonth, nullptr, nullptr, &hour,
                                  &minute, &second))
            glUniform4f(location, (GLfloat)year, (GLfloat)month, (GLfloat)dayOfMonth,
                        (GLfloat)((hour * 60 + minute) * 60 + second));
    }

    // Sent before the increment, so it excludes the current activation. It counts activations of
    // this shader in any primitive mode, not frames.
    location = QelGlProgram_getUniformLocation(program, "FRAMEINDEX");
    if (location != -1)
        glUniform1i(location, static_cast<GLint>(shader->activationCount));
    ++shader->activationCount;

    if (outProgram)
        *outProgram = program;
    return true;
}

// Undoes a successful QelShader_activate: clears the texture units, drops the buffer copies and
// releases the lock taken there. The program stays current, so activating it again on this context
// needs no switch.
void QelShader_deactivate(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context)
{
    if (!shader)
        return;
    QelImage colorCopy = nullptr, depthCopy = nullptr;
    if (QelShader__ensureCompiled(shader, method, context, nullptr))
    {
        QelGlProgram program = QelShader__getProgram(shader, method)->glProgram;
        GLint unit = 0;
        for (uint32_t i = 0; i < shader->uniformsCount; ++i)
        {
            const QelShaderUniform &u = shader->uniforms[i];
            // Has to skip the same entries as the activation did, or the unit numbers drift apart
            // and the wrong units are cleared.
            if (!isType(u, "QelImage") || QelGlProgram_getUniformLocation(program, u.name) == -1)
                continue;
            glActiveTexture(GL_TEXTURE0 + unit);
            if (u.value.image)
                glBindTexture(static_cast<GLenum>(u.value.image->glTextureTarget), 0);
            // Advances for a null image as well, since the activation gave it a unit.
            ++unit;
        }
        for (const char *noise : {"perlinTexture", "gradTexture"})
            if (QelGlProgram_getUniformLocation(program, noise) != -1)
            {
                glActiveTexture(GL_TEXTURE0 + unit++);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        if (shader->colorBufferImage)
        {
            glActiveTexture(GL_TEXTURE0 + unit++);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (shader->depthBufferImage)
        {
            glActiveTexture(GL_TEXTURE0 + unit++);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    // The pointers are moved out and the fields cleared while the lock is held, so the next
    // activation starts without copies and cannot see these two.
    colorCopy = shader->colorBufferImage;
    depthCopy = shader->depthBufferImage;
    shader->colorBufferImage = shader->depthBufferImage = nullptr;
    shader->lock->release();
    // The copies go back to the pool with the shader's lock given up.
    QelImage_release(colorCopy);
    QelImage_release(depthCopy);
}

// Forgets the program remembered for this context, for use after other code has changed GL state.
// The context must be current, because glUseProgram acts on the current one.
void QelShader_resetContext(CGLContextObj context)
{
    QelShaderContext_semaphore->acquire();
    auto found = QelShaderContextMap.find(context);
    // No linked program has the name 0, so the next activation finds a difference and calls
    // glUseProgram. A context without an entry needs none, since it already counts as changed.
    if (found != QelShaderContextMap.end())
        found->second = 0;
    QelShaderContext_semaphore->release();
    glUseProgram(0);
}
