// Our surface layer in place of the platform's shared surfaces: a surface is a global id, a size
// and, in the process that made it, a rectangle texture (GL_RGBA8) in the GL share group with a
// fence that readers in other contexts wait on. To reach another process it is exported to POSIX
// shared memory ("/qel-surface-<id>": a small header, then BGRA rows in GL order, bottom row first);
// a lookup in that process maps the pixels. The maker of a surface owns its texture (this layer
// never deletes it). Thread-safe: a registry lock guards the id map, a lock per surface its fence.
// GL calls here run in whatever context the caller has current.
#pragma once

#include <GL/gl.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelSurface *IOSurfaceRef;

// A new surface (one reference) over the caller's rectangle texture of that size.
// NULL for a zero size or texture.
IOSurfaceRef QelSurface_create(uint32_t width, uint32_t height, GLuint rectangleTexture);

// The surface of that id, with one more reference for the caller: one of this process's, or one
// exported by another process (then it has pixels and no texture). NULL when none is known.
IOSurfaceRef QelSurface_lookup(uint32_t id);

void QelSurface_retain(IOSurfaceRef surface);
// The last release forgets the id and unmaps (and, for the exporter, unlinks) its shared memory.
void QelSurface_release(IOSurfaceRef surface);

uint32_t QelSurface_getId(IOSurfaceRef surface);  // 0 for NULL
uint32_t QelSurface_getWidth(IOSurfaceRef surface);  // 0 for NULL
uint32_t QelSurface_getHeight(IOSurfaceRef surface);  // 0 for NULL
GLuint QelSurface_getTexture(IOSurfaceRef surface);  // 0 for NULL and for imported surfaces
// Imported surfaces: the BGRA pixels (4 × width bytes a row, bottom row first); NULL otherwise.
const void *QelSurface_getPixels(IOSurfaceRef surface);

// Writer side, in a context that drew into the texture: puts a fence after what it drew.
void QelSurface_markWritten(IOSurfaceRef surface);
// Reader side, in the reader's context: makes that context's later commands wait for the writer.
void QelSurface_waitForWriter(IOSurfaceRef surface);

// Copies the texture's pixels into the surface's shared memory so another process can look it
// up, in a context that sees the texture. False when the memory cannot be had (logged to stderr).
bool QelSurface_exportToSharedMemory(IOSurfaceRef surface);

// Consumer side: tells the exporter (in this process or another) that reading has finished.
void QelSurface_signalConsumerDone(IOSurfaceRef surface);
// Exporter side: whether a consumer in another process signalled since the last export.
bool QelSurface_isConsumerDone(IOSurfaceRef surface);

#ifdef __cplusplus
}
#endif
