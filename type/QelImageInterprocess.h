// The image's interprocess form ({"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}: the
// pixels rendered into a pooled shared surface), the solid-colour form the reader accepts, and
// the three receivers a host process calls with its own GL context to turn the form into pixels.
// Locks: receiverStateLock guards the receivers' per-context GL objects (never held across GL
// calls of another lock's owner). Draws through the image renderer's handed-in functions (see
// type/QelImageCopy.h); depends on the prebuilt shaders, surfaces and the pool.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include <json-c/json.h>

#include "support/glcontext/QelGlContext.h"
#include "type/QelImage.h"

extern "C" {
struct json_object *QelImage_getInterprocessJson(QelImage image);
char *QelImage_getInterprocessString(QelImage image);
void QelImage_IOSurfaceTextureFree(QelImage image);
bool QelImage_resolveInterprocessJsonUsingClientTexture(struct json_object *json, GLuint clientTexture,
                                                        uint32_t outputPixelsWide, uint32_t outputPixelsHigh,
                                                        IOSurfaceRef *outSurface);
bool QelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *json, CGLContextObj context, bool flip,
                                                     bool stretch);
bool QelImage_resolveInterprocessJsonOntoFramebufferInternal(IOSurfaceRef surface, CGLContextObj context,
                                                             uint32_t pixelsWide, uint32_t pixelsHigh, bool flip,
                                                             bool stretch);
}

// The host's callable that gives a rectangle texture of the size asked (0 when it has none).
using QelImage_TextureProvider = std::function<GLuint(uint32_t pixelsWide, uint32_t pixelsHigh)>;
GLuint QelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *json, QelImage_TextureProvider provider,
                                                            uint32_t *outPixelsWide, uint32_t *outPixelsHigh,
                                                            IOSurfaceRef *outSurface);

// The forms without "pointer" ("color" and "ioSurface"), for the JSON reader.
QelImage QelImage__makeFromValueJson(struct json_object *json, uint32_t pixelsWide, uint32_t pixelsHigh);
