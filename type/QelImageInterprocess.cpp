// Sending an image to another process as a shared surface, reading the surface and solid-colour
// forms back, and the host-side receivers. A handed-out surface is signalled once by whoever
// received it. The receivers keep their GL objects per host context (a vertex array is not shared
// between contexts, and a host may draw with several). Lock: receiverStateLock guards the map of
// per-context state; it is held only while looking up or making an entry.
// Draws through the image renderer's handed-in functions; depends on the prebuilt shaders, the
// surface layer and the GL pool.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelImageInterprocess.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelColor.h"
#include "type/QelImageCopy.h"
#include "type/QelShader.h"
#include "type/QelTypeContract.h"

namespace {

// False means the key is absent, and *value is left alone. A member that json-c can't read as a
// number comes back as 0, which the callers' size checks refuse for a width or height.
bool readInteger(json_object *json, const char *key, int64_t *value)
{
    json_object *member = nullptr;
    if (!json_object_object_get_ex(json, key, &member))
        return false;
    *value = json_object_get_int64(member);
    return true;
}

// Width, height and surface id, each present; sizes non-zero.
bool readSurfaceForm(json_object *json, uint32_t *w, uint32_t *h, uint32_t *id)
{
    int64_t wide = 0, high = 0, surface = 0;
    if (!json || !readInteger(json, "pixelsWide", &wide) || !readInteger(json, "pixelsHigh", &high) ||
        !readInteger(json, "ioSurface", &surface))
        return false;
    // Checked as 64-bit values before the narrowing casts: 4294967296 is refused here instead of
    // turning into a width of 0.
    if (wide <= 0 || high <= 0 || wide > UINT32_MAX || high > UINT32_MAX)
        return false;
    *w = static_cast<uint32_t>(wide);
    *h = static_cast<uint32_t>(high);
    *id = static_cast<uint32_t>(surface);
    return true;
}

// The core and legacy pairs differ in GLSL dialect but share their attribute and uniform names, so
// receiverStateFor looks up locations the same way for both.
const char *const coreVertex =
    "#version 150\nin vec2 position; in vec2 textureCoordinate; out vec2 fragmentTextureCoordinate; void main() { "
    "fragmentTextureCoordinate = textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); }";
// A rectangle texture is sampled in pixels, so the 0 to 1 coordinate is multiplied by the size
// (zw) and moved by the offset (xy). A negative height walks the rows backwards, which is how the
// draw flips.
const char *const coreFragment =
    "#version 150\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; in vec2 "
    "fragmentTextureCoordinate; out vec4 FragColor; void main() { FragColor = texture(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";
const char *const legacyVertex = "#version 120\nattribute vec2 position; attribute vec2 textureCoordinate; varying "
                                 "vec2 fragmentTextureCoordinate; void main() { fragmentTextureCoordinate = "
                                 "textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); }";
const char *const legacyFragment =
    "#version 120\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; varying vec2 "
    "fragmentTextureCoordinate; void main() { gl_FragColor = texture2DRect(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";

// Two triangles covering the viewport, each vertex as x and y in clip space followed by its
// texture coordinate. Four 4-byte floats make the 16-byte stride, with the texture coordinate at
// byte 8.
const GLfloat receiverQuad[24] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1, -1, 1, 0, 1, 1, -1, 1, 0};

// Filled by receiverStateFor and reused for later draws in the same context. Locations start at
// -1, GL's value for a name not found, because 0 is a valid location.
struct ReceiverState
{
    bool isCore = false;
    GLuint vertexArray = 0, vertexBuffer = 0, program = 0;
    GLint positionLocation = -1, textureCoordinateLocation = -1;
    GLint receiveTextureLocation = -1, offsetAndSizeLocation = -1;
};

std::mutex receiverStateLock;  // guards receiverStates
std::map<CGLContextObj, std::unique_ptr<ReceiverState>> receiverStates;

GLuint CompileShader(CGLContextObj context, GLenum type, const char *source)
{
    GLuint shader = glCreateShader(type);
    GLint length = static_cast<GLint>(strlen(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0)
    {
        std::string log(logLength, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        QEL_LOG("%s", log.c_str());
    }
    return shader;
}

// The host context's receiver objects, made the first time that context draws a surface.
ReceiverState *receiverStateFor(CGLContextObj context)
{
    {
        // The lock covers the lookup and not the GL calls below, so compiling for one context
        // doesn't hold up another. This relies on a context being used by one thread at a time;
        // otherwise two threads could both make its objects.
        std::lock_guard<std::mutex> guard(receiverStateLock);
        auto found = receiverStates.find(context);
        if (found != receiverStates.end())
            return found->second.get();
    }
    auto state = std::make_unique<ReceiverState>();
    state->isCore = QelGlContext_isOpenGL32Core(context);
    // The GL calls below act on the current context, so a core host context is made current first;
    // for a legacy one the code relies on it being current already.
    if (state->isCore)
        CGLSetCurrentContext(context);
    glGenVertexArrays(1, &state->vertexArray);
    // The vertex array records the attribute pointers together with the buffer bound when they are
    // set, so the buffer must be bound before glVertexAttribPointer. A later draw then gets its
    // whole vertex setup by binding this array.
    glBindVertexArray(state->vertexArray);
    glGenBuffers(1, &state->vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, state->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(receiverQuad), receiverQuad, GL_STATIC_DRAW);
    QelGlPool_logVRAMAllocated(sizeof(receiverQuad));
    GLuint vertex = CompileShader(context, GL_VERTEX_SHADER, state->isCore ? coreVertex : legacyVertex);
    GLuint fragment = CompileShader(context, GL_FRAGMENT_SHADER, state->isCore ? coreFragment : legacyFragment);
    state->program = glCreateProgram();
    glAttachShader(state->program, vertex);
    glAttachShader(state->program, fragment);
    glLinkProgram(state->program);
    state->positionLocation = glGetAttribLocation(state->program, "position");
    state->textureCoordinateLocation = glGetAttribLocation(state->program, "textureCoordinate");
    state->receiveTextureLocation = glGetUniformLocation(state->program, "receiveTexture");
    state->offsetAndSizeLocation = glGetUniformLocation(state->program, "receiveTextureOffsetAndSize");
    // glUniform1i acts on the program in use, so the program must be current before its sampler is
    // pointed at texture unit 0, the unit the draw binds the surface to.
    glUseProgram(state->program);
    if (state->positionLocation >= 0)
    {
        glVertexAttribPointer(state->positionLocation, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
        glEnableVertexAttribArray(state->positionLocation);
    }
    if (state->textureCoordinateLocation >= 0)
    {
        glVertexAttribPointer(state->textureCoordinateLocation, 2, GL_FLOAT, GL_FALSE, 16, (void *)8);
        glEnableVertexAttribArray(state->textureCoordinateLocation);
    }
    glUniform1i(state->receiveTextureLocation, 0);
    glBindVertexArray(0);
    std::lock_guard<std::mutex> guard(receiverStateLock);
    // Taken before the move, which leaves state empty.
    ReceiverState *made = state.get();
    receiverStates[context] = std::move(state);
    return made;
}

// Copies a received surface into an ordinary image. The surface is wrapped as a rectangle texture
// at the size given in the JSON and drawn at pixelsWide by pixelsHigh, so the result has its own
// pixels by the time the surface is signalled and released.
QelImage makeFromSurface(uint32_t id, uint32_t jsonWide, uint32_t jsonHigh, uint32_t pixelsWide, uint32_t pixelsHigh)
{
    IOSurfaceRef surface = nullptr;
    GLuint texture = 0;
    QelGlContext_perform([&](CGLContextObj context) {
        surface = QelSurface_lookup(id);
        if (!surface)
        {
            QEL_LOG("Error: IOSurfaceLookup(%d) failed.", (int)id);
            return;
        }
        texture = QelGlTexturePool_use(context, QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, jsonWide,
                                       jsonHigh, GL_BGRA, surface);
        glFlush();
    });
    if (!surface)
        return nullptr;
    // After a successful lookup each way out has to signal and release the surface once; a failed
    // lookup leaves nothing to give back.
    if (!texture)
    {
        QelIoSurfacePool_signal(surface);
        QelSurface_release(surface);
        return nullptr;
    }
    // The wrapper's free callback gives the texture back to the pool. The wrapper is therefore
    // retained over the render and released after it, before the surface is signalled.
    QelImage wrapper = QelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, jsonWide, jsonHigh,
                                                                  QelImage_IOSurfaceTextureFree, nullptr);
    QelImage_retain(wrapper);
    QelShader shader = QelShader_makeGlTextureRectangleShader(wrapper, 1.0);
    QelShader_retain(shader);
    QelImage image = QelImage__render(shader, pixelsWide, pixelsHigh, QelImage_getColorDepth(wrapper));
    QelShader_release(shader);
    QelImage_release(wrapper);
    QelIoSurfacePool_signal(surface);
    QelSurface_release(surface);
    return image;
}

}  // namespace

// Both forms need a positive pixelsWide and pixelsHigh in the JSON. An argument of 0 takes that
// side from the JSON: 800x600 with arguments 400 and 0 gives 400x600. When "color" and "ioSurface"
// are both present the colour wins and the surface isn't looked up; with neither, the result is
// NULL.
QelImage QelImage__makeFromValueJson(struct json_object *json, uint32_t pixelsWide, uint32_t pixelsHigh)
{
    if (!json || !json_object_is_type(json, json_type_object))
        return nullptr;
    int64_t jsonWide = 0, jsonHigh = 0;
    if (!readInteger(json, "pixelsWide", &jsonWide) || !readInteger(json, "pixelsHigh", &jsonHigh) || jsonWide <= 0 ||
        jsonHigh <= 0 || jsonWide > UINT32_MAX || jsonHigh > UINT32_MAX)
        return nullptr;
    float scaleFactor = 1;
    json_object *member = nullptr;
    if (json_object_object_get_ex(json, "scaleFactor", &member))
        scaleFactor = (float)json_object_get_double(member);
    uint32_t width = pixelsWide ? pixelsWide : (uint32_t)jsonWide;
    uint32_t height = pixelsHigh ? pixelsHigh : (uint32_t)jsonHigh;

    QelImage image = nullptr;
    if (json_object_object_get_ex(json, "color", &member))
    {
        image = QelImage_makeColorImage(QelColor_makeFromJson(member), width, height);
    }
    else if (json_object_object_get_ex(json, "ioSurface", &member))
    {
        image = makeFromSurface((uint32_t)json_object_get_int64(member), (uint32_t)jsonWide, (uint32_t)jsonHigh, width,
                                height);
    }
    if (image)
        image->scaleFactor = scaleFactor;
    return image;
}

// The image is redrawn, unflipped and at its own size, into a surface, because its GL texture name
// means nothing in another process. The source's target decides the shader, as in
// QelImage_makeCopy.
struct json_object *QelImage_getInterprocessJson(QelImage image)
{
    if (!image)
        return nullptr;
    QelShader shader = nullptr;
    if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB)
        shader = QelShader_makeGlTextureRectangleAlphaPassthruShader(image, false);
    else
        shader = QelShader_makeUnlitAlphaPassthruImageShader(image, false);
    QelShader_retain(shader);
    uint32_t id = 0;
    QelGlContext_perform([&](CGLContextObj) {
        // When a surface is asked for, the result is used as the surface's id and not as a texture
        // name; 0 means the drawing failed. The flush in the same perform submits the drawing
        // before the id is handed out.
        id = QelImage__drawInternal(shader, image->pixelsWide, image->pixelsHigh, QelImage_getColorDepth(image), true,
                                    true, 0, nullptr);
        glFlush();
    });
    QelShader_release(shader);
    if (!id)
        return nullptr;
    json_object *js = json_object_new_object();
    // The id is written as a signed 32-bit number: 3000000000 goes out as -1294967296, and the
    // readers' cast back to uint32_t restores it.
    json_object_object_add(js, "ioSurface", json_object_new_int(static_cast<int32_t>(id)));
    json_object_object_add(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
    json_object_object_add(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
    json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
    return js;
}

char *QelImage_getInterprocessString(QelImage image)
{
    return QelType_stringFromJson(QelImage_getInterprocessJson(image));
}

void QelImage_IOSurfaceTextureFree(QelImage image)
{
    if (!image)
        return;
    // The pool must be given the values the texture was taken with; makeFromSurface makes the
    // wrapper with the same format and size it passed to QelGlTexturePool_use. The surface isn't
    // released here.
    QelGlTexturePool_disuse(QelGlPool_IOSurface, static_cast<GLenum>(image->glTextureTarget), image->glInternalFormat,
                            image->pixelsWide, image->pixelsHigh, image->glTextureName);
}

// Attaches the surface to a texture the host's provider supplies for the size in the JSON. With
// outSurface the host receives the surface and has to signal and release it after drawing.
GLuint QelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *json, QelImage_TextureProvider provider,
                                                            uint32_t *outPixelsWide, uint32_t *outPixelsHigh,
                                                            IOSurfaceRef *outSurface)
{
    uint32_t w = 0, h = 0, id = 0;
    // Cleared first, so an early return leaves no stale surface for the caller to release.
    if (outSurface)
        *outSurface = nullptr;
    if (!readSurfaceForm(json, &w, &h, &id) || !provider)
        return 0;
    if (outPixelsWide)
        *outPixelsWide = w;
    if (outPixelsHigh)
        *outPixelsHigh = h;
    GLuint texture = provider(w, h);
    if (!texture)
        return 0;
    QelGlContext_perform([&](CGLContextObj context) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        IOSurfaceRef surface = QelSurface_lookup(id);
        if (outSurface)
            *outSurface = surface;
        if (!surface)
        {
            QEL_LOG("Error: IOSurfaceLookup(%d) failed.", (int)id);
            return;
        }
        // Acts on the texture bound above and makes the surface's memory its storage, so no pixels
        // are copied. The width and height must be those the surface was sent with.
        CGLError error = CGLTexImageIOSurface2D(context, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, w, h, GL_BGRA,
                                                GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
        if (error != kCGLNoError)
        {
            QEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
            return;
        }
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glFlush();
        if (!outSurface)
        {
            QelIoSurfacePool_signal(surface);  // nobody else can signal it
            QelSurface_release(surface);
        }
    });
    return texture;
}

// Equal sizes attach the surface to the client's texture directly. Otherwise the texture gets new
// storage of the output size and the surface is drawn into it, as for a 1920x1080 surface and a
// 960x540 output.
bool QelImage_resolveInterprocessJsonUsingClientTexture(struct json_object *json, GLuint clientTexture,
                                                        uint32_t outputPixelsWide, uint32_t outputPixelsHigh,
                                                        IOSurfaceRef *outSurface)
{
    uint32_t w = 0, h = 0, id = 0;
    if (outSurface)
        *outSurface = nullptr;
    if (!clientTexture || !readSurfaceForm(json, &w, &h, &id))
        return false;
    bool result = false;
    QelGlContext_perform([&](CGLContextObj context) {
        IOSurfaceRef surface = QelSurface_lookup(id);
        if (outSurface)
            *outSurface = surface;
        if (!surface)
        {
            QEL_LOG("Error: IOSurfaceLookup(%d) failed.", (int)id);
            return;
        }
        if (w == outputPixelsWide && h == outputPixelsHigh)
        {
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, clientTexture);
            CGLError error = CGLTexImageIOSurface2D(context, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, w, h, GL_BGRA,
                                                    GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
            if (error != kCGLNoError)
            {
                QEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
            }
            else
            {
                glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
                glFlush();
                result = true;
            }
        }
        else
        {
            QelShader_resetContext(context);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, clientTexture);
            // The null pointer allocates storage without filling it; a texture needs storage
            // before a framebuffer can draw into it.
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, outputPixelsWide, outputPixelsHigh, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
            GLuint framebuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, clientTexture, 0);
            glViewport(0, 0, outputPixelsWide, outputPixelsHigh);
            // Stretching makes the whole surface fill the viewport set above; without it, a
            // smaller output would show just a part of the surface.
            result = QelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, context, w, h, false, true);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glFlush();
        }
        if (!outSurface)
        {
            QelIoSurfacePool_signal(surface);
            QelSurface_release(surface);
        }
    });
    return result;
}

// Draws in the host's own context, into the framebuffer and viewport the host has set, without
// QelGlContext_perform. The internal function doesn't signal the surface, so that is done here
// whether or not the draw worked.
bool QelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *json, CGLContextObj context, bool flip,
                                                     bool stretch)
{
    uint32_t w = 0, h = 0, id = 0;
    if (!readSurfaceForm(json, &w, &h, &id))
        return false;
    IOSurfaceRef surface = QelSurface_lookup(id);
    if (!surface)
    {
        QEL_LOG("Error: IOSurfaceLookup(%d) failed.", (int)id);
        return false;
    }
    bool result = QelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, context, w, h, flip, stretch);
    QelIoSurfacePool_signal(surface);
    QelSurface_release(surface);
    return result;
}

bool QelImage_resolveInterprocessJsonOntoFramebufferInternal(IOSurfaceRef surface, CGLContextObj context,
                                                             uint32_t pixelsWide, uint32_t pixelsHigh, bool flip,
                                                             bool stretch)
{
    // The receiver's program replaces whatever the shader module last made current here.
    QelShader_resetContext(context);
    ReceiverState *state = receiverStateFor(context);
    if (state->isCore)
        CGLSetCurrentContext(context);
    glBindVertexArray(state->vertexArray);
    GLuint texture = QelGlTexturePool_use(context, QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, pixelsWide,
                                          pixelsHigh, GL_BGRA, surface);
    if (!texture)
    {
        QEL_LOG("Error: Couldn't allocate texture.");
        _VGL(context, __FILE__, __LINE__, __func__);
        glBindVertexArray(0);
        return false;
    }
    QelGlTexture_retain(texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glUseProgram(state->program);
    GLfloat w = (GLfloat)pixelsWide, h = (GLfloat)pixelsHigh;
    if (stretch)
    {
        // Maps the whole surface onto the viewport. Flipping starts at row h and walks down: for a
        // 640x480 surface the uniform is (0, 480, 640, -480), so the bottom edge samples row 480
        // and the top edge row 0.
        glUniform4f(state->offsetAndSizeLocation, 0, flip ? h : 0, w, flip ? -h : h);
    }
    else
    {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        GLfloat vw = (GLfloat)viewport[2], vh = (GLfloat)viewport[3];
        // Draws one surface pixel per viewport pixel, centred across and starting at row 0. An
        // 800x600 surface in a 400x300 viewport gives offset 200 and size 400 by 300, so columns
        // 200 to 600 and rows 0 to 300 are shown; with flip the rows run from 300 down to 0.
        glUniform4f(state->offsetAndSizeLocation, (w - vw) * 0.5f, flip ? vh : 0, vw, flip ? -vh : vh);
    }
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    QelGlTexture_release(QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, pixelsWide, pixelsHigh, texture);
    // The bindings are set to 0 and not to what they were before, so a host must bind its own
    // program, vertex array and array buffer again before it draws.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}
