// Tests of the EGL glue and the surface layer: the platform choice, contexts sharing objects,
// surface ids and lookup, and a surface exported to shared memory by this process and imported
// by a second one (this executable started again to run the importing half only).

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/egl/QelEgl.h"
#include "platform/egl/QelSurface.h"

extern char **environ;

namespace {

constexpr uint32_t patternWide = 64;
constexpr uint32_t patternHigh = 48;

// Both processes compute these bytes for themselves, so the importer can check the shared pixels
// without being sent a copy to compare with.
std::vector<unsigned char> pattern()
{
    std::vector<unsigned char> pixels(patternWide * patternHigh * 4);
    // A row is 64 * 4 = 256 bytes, and the low byte of i * 31 repeats every 256, so alone it would
    // make all rows equal. Mixing in i >> 8, the row number, tells them apart: byte 0 is 0 in row
    // 0 and 1 in row 1. Swapped or shifted rows therefore show.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 31) ^ (i >> 8));
    return pixels;
}

// A context of our own, current on this thread for the test's length.
struct OwnContext
{
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    OwnContext()
    {
        context = QelEgl_createContext(EGL_NO_CONTEXT);
        // The tests work on textures and draw nothing into this surface, so one pixel is enough to
        // make the context current.
        surface = QelEgl_createPbuffer(1, 1);
        QelEgl_makeCurrent(surface, context);
    }
    ~OwnContext()
    {
        // Released first, because EGL puts off destroying a context or surface for as long as it
        // is current.
        QelEgl_makeCurrent(EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(QelEgl_getDisplay(), surface);
        eglDestroyContext(QelEgl_getDisplay(), context);
    }
};

// Needs a current context. The caller owns the returned texture and deletes it while a context
// that shares it is current.
GLuint makeRectangleTexture(const std::vector<unsigned char> &pixels)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, patternWide, patternHigh, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return texture;
}

TEST(Egl, UsesTheX11PlatformExactlyWhenADisplayIsNamed)
{
    ASSERT_NE(QelEgl_getDisplay(), EGL_NO_DISPLAY);
    const char *display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as not named.
    EXPECT_EQ(QelEgl_isX11(), display != nullptr && *display != 0);
    ASSERT_NE(QelEgl_getConfig(), nullptr);
    // Asking for the display and the config must not leave a context current on the thread.
    EXPECT_EQ(QelEgl_getCurrent().context, EGL_NO_CONTEXT);
}

TEST(Egl, ContextsShareObjectsAndRestoreWhatWasCurrent)
{
    OwnContext own;
    ASSERT_NE(own.context, EGL_NO_CONTEXT);
    QelEglCurrent saved = QelEgl_getCurrent();
    EXPECT_EQ(saved.context, own.context);
    GLuint texture = makeRectangleTexture(pattern());
    EGLContext other = QelEgl_createContext(own.context);
    EGLSurface otherSurface = QelEgl_createPbuffer(1, 1);
    ASSERT_TRUE(QelEgl_makeCurrent(otherSurface, other));
    // Texture names belong to a share group, so this holds in the second context only if it really
    // shares objects with the first.
    EXPECT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(QelEgl_restoreCurrent(&saved));
    EXPECT_EQ(eglGetCurrentContext(), own.context);
    // The first context is current again here, and the second is no longer in use, so it can be
    // destroyed at once.
    glDeleteTextures(1, &texture);
    eglDestroySurface(QelEgl_getDisplay(), otherSurface);
    eglDestroyContext(QelEgl_getDisplay(), other);
}

TEST(Surface, IdsAreUniqueAndLookupFindsTheLiveSurfaceOnly)
{
    // A width of zero and a texture name of zero are both refused with null.
    EXPECT_EQ(QelSurface_create(0, 4, 1), nullptr);
    EXPECT_EQ(QelSurface_create(4, 4, 0), nullptr);
    // No GL context is made current in this test; 11 and 12 are just numbers to be stored and
    // handed back.
    IOSurfaceRef a = QelSurface_create(4, 4, 11);
    IOSurfaceRef b = QelSurface_create(8, 2, 12);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(QelSurface_getId(a), QelSurface_getId(b));
    EXPECT_EQ(QelSurface_getWidth(b), 8u);
    EXPECT_EQ(QelSurface_getHeight(b), 2u);
    EXPECT_EQ(QelSurface_getTexture(b), 12u);
    // A surface that has not been exported has no shared pixels to give.
    EXPECT_EQ(QelSurface_getPixels(b), nullptr);
    uint32_t idA = QelSurface_getId(a);
    IOSurfaceRef found = QelSurface_lookup(idA);
    EXPECT_EQ(found, a);
    // A successful lookup hands out a reference of its own, so this release and the next are both
    // needed before the id stops being found.
    QelSurface_release(found);
    QelSurface_release(a);
    EXPECT_EQ(QelSurface_lookup(idA), nullptr);
    QelSurface_release(b);
    EXPECT_EQ(QelSurface_lookup(0), nullptr);
}

TEST(Surface, ExportedSurfaceGivesEqualPixelsInASecondProcess)
{
    OwnContext own;
    std::vector<unsigned char> pixels = pattern();
    GLuint texture = makeRectangleTexture(pixels);
    IOSurfaceRef surface = QelSurface_create(patternWide, patternHigh, texture);
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(QelSurface_exportToSharedMemory(surface));
    EXPECT_FALSE(QelSurface_isConsumerDone(surface));

    std::string idText = std::to_string(QelSurface_getId(surface));
    // The surface stays referenced while the second process runs, so its id can still be found
    // there. A result of 0 means the importing test passed.
    EXPECT_EQ(qeltest::runTestInFreshProcess("SurfaceImport.DISABLED_ReadsTheExportedPixels",
                                             {{"QEL_TEST_SURFACE_ID", idText}}),
              0)
        << "the importing process failed";
    // It was false before the second process ran, so the importer's signal must have crossed the
    // process boundary.
    EXPECT_TRUE(QelSurface_isConsumerDone(surface));
    QelSurface_release(surface);
    glDeleteTextures(1, &texture);
}

// The second process's half: started by the test above with the surface's id in the environment.
TEST(SurfaceImport, DISABLED_ReadsTheExportedPixels)
{
    const char *idText = std::getenv("QEL_TEST_SURFACE_ID");
    ASSERT_NE(idText, nullptr);
    // This process did not create the surface, so the lookup has to find it through the shared
    // memory.
    IOSurfaceRef surface = QelSurface_lookup(static_cast<uint32_t>(std::strtoul(idText, nullptr, 10)));
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(QelSurface_getWidth(surface), patternWide);
    ASSERT_EQ(QelSurface_getHeight(surface), patternHigh);
    std::vector<unsigned char> expected = pattern();
    const auto *shared = static_cast<const unsigned char *>(QelSurface_getPixels(surface));
    ASSERT_NE(shared, nullptr);
    // Compares 64 * 48 * 4 = 12,288 bytes in one run, which also requires rows without padding
    // between them.
    EXPECT_EQ(std::vector<unsigned char>(shared, shared + expected.size()), expected);
    // And through this process's own GL: upload the shared pixels and read them back.
    OwnContext own;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, patternWide, patternHigh, 0, GL_BGRA, GL_UNSIGNED_BYTE, shared);
    std::vector<unsigned char> read(expected.size());
    // Uploading and reading back with the same BGRA byte layout must return the bytes unchanged,
    // even though the texture is stored as RGBA8.
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    glDeleteTextures(1, &texture);
    EXPECT_EQ(read, expected);
    // Signalled after the last use of the shared pixels; glTexImage2D had copied them by the time
    // it returned.
    QelSurface_signalConsumerDone(surface);
    QelSurface_release(surface);
}

}  // namespace
