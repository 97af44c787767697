// Tests of the GL context library: lending the shared context, its state at rest, serialising
// callables across threads with nesting, restoring a thread's own context, and the CGL calls.
// Runs on Mesa through EGL, with no display or under Xvfb; labelled for the sanitizer runs.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/glcontext/QelGlContext.h"
#include "support/heap/QelHeap.h"

namespace {

TEST(GlContext, PerformLendsCompatibilityContextWithStateAtRest)
{
    // Set inside the callable and read after the call, this shows that perform runs its callable
    // before it returns. The flag is needed because a failed ASSERT in the lambda leaves only the
    // lambda, not the test.
    bool ran = false;
    QelGlContext_perform([&](CGLContextObj context) {
        ran = true;
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(eglGetCurrentContext(), QelGlContext_getEglContext(context));
        GLint major = 0, minor = 0, profile = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        // Version 4.5 becomes 45, so one comparison covers both numbers.
        EXPECT_GE(major * 10 + minor, 45);
        EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        // The framebuffer starts at -1 because 0 is the expected answer, and a query that wrote
        // nothing would otherwise pass.
        GLint source = 0, destination = 0, cull = 0, framebuffer = -1;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &destination);
        glGetIntegerv(GL_CULL_FACE_MODE, &cull);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        EXPECT_EQ(source, GL_ONE);
        EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(cull, GL_BACK);
        EXPECT_EQ(framebuffer, 0);
        // Framebuffer 0 is the 1x1 pbuffer, so a clear and a read work.
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // Luminance formats are why the compatibility profile is asked for.
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        unsigned char pixel = 200;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, 1, 1, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, &pixel);
        // Back to GL's initial value. The shared context carries its state on to the next
        // callable, so a changed setting has to be undone here, like the texture binding below.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
    });
    EXPECT_TRUE(ran);
    // This thread had no context of its own before the call, so none may be left current after it.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// Every thread writes its own pixel to one shared texture and reads it back while still inside
// perform. If two callables overlapped, the counter would notice it, and the pixel could come back
// with another thread's bytes.
TEST(GlContext, PerformFromEightThreadsWithNestingRunsOneCallableAtATime)
{
    constexpr int threadCount = 8;
    constexpr int iterations = 40;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    GLuint shared = 0;
    QelGlContext_perform([&](CGLContextObj) {
        glGenTextures(1, &shared);
        glBindTexture(GL_TEXTURE_2D, shared);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < iterations; ++i)
                QelGlContext_perform([&](CGLContextObj outer) {
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // that another outer callable is still running. The nested call leaves the
                    // counter alone, as it runs inside the same turn.
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    // Thread 3 in round 17 writes {3, 17, 7, 255}. Both counters stay far below
                    // 256, so no two writes in the test are alike.
                    unsigned char written[4] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i), 7, 255};
                    glBindTexture(GL_TEXTURE_2D, shared);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, written);
                    // Nested on the same thread: runs inline with the same context.
                    QelGlContext_perform([&](CGLContextObj inner) {
                        if (inner != outer || eglGetCurrentContext() != QelGlContext_getEglContext(outer))
                            failures.fetch_add(1);
                        // Nothing is bound here: the read relies on the binding made by the outer
                        // callable, so it also shows that a nested perform does not reset the GL
                        // state.
                        unsigned char read[4] = {};
                        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, read);
                        if (std::memcmp(read, written, 4) != 0)
                            failures.fetch_add(1);
                    });
                    glBindTexture(GL_TEXTURE_2D, 0);
                    inside.fetch_sub(1);
                });
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // The main thread has no current context, so even the deletion has to go through perform.
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &shared); });
}

TEST(GlContext, PerformRestoresTheThreadsOwnContextAndSharesObjects)
{
    // Stands for a thread that already has a context when it calls perform. The new context shares
    // objects with the library's own, which lets the texture below be used from both.
    CGLContextObj own = QelGlContext_makeSharedContext(EGL_NO_SURFACE);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(CGLSetCurrentContext(own), kCGLNoError);
    GLuint texture = 0;
    QelGlContext_perform([&](CGLContextObj) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        unsigned char pixel[4] = {1, 2, 3, 4};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(eglGetCurrentContext(), QelGlContext_getEglContext(own));
    // The texture made with the shared context is visible in the window-style context.
    EXPECT_TRUE(glIsTexture(texture));
    // Upload and read both use GL_BGRA with bytes, so the four values return in the order they
    // were written, whatever the driver stores.
    unsigned char read[4] = {};
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, read);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[3], 4);
    // The context is released from the thread before it is destroyed. The texture outlives it, as
    // it belongs to the whole share group, and is deleted through the shared context.
    CGLSetCurrentContext(nullptr);
    CGLDestroyContext(own);
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
}

TEST(GlContext, ReportsSamplesProfileAndRenderer)
{
    CGLContextObj context = QelGlContext_getSharedContext();
    ASSERT_NE(context, nullptr);
    int samples = QelGlContext_getMaximumSupportedMultisampling(context);
    EXPECT_GE(samples, 4);
    EXPECT_FALSE(QelGlContext_isOpenGL32Core(context));
    GLint32 renderer = -1;
    EXPECT_EQ(CGLGetParameter(context, kCGLCPCurrentRendererID, &renderer), kCGLNoError);
    EXPECT_EQ(renderer, kCGLRendererGenericFloatID);  // Mesa's software rasterizer on this machine
    // A null context is reported as an error code, not taken to mean the current context.
    EXPECT_EQ(CGLGetParameter(nullptr, kCGLCPCurrentRendererID, &renderer), kCGLBadContext);
}

TEST(GlContext, PixelFormatDescribesConfigAttributes)
{
    // The first argument decides the depth bits: attribute 12 is 24 here and 0 for the second
    // format below, which passes false.
    CGLPixelFormatObj format = QelGlContext_makePlatformPixelFormat(true, false, -1);
    ASSERT_NE(format, nullptr);
    struct Case
    {
        CGLPixelFormatAttribute attribute;
        GLint32 expected;
    };
    const Case cases[] = {
        {8, 32}, {11, 8}, {12, 24}, {13, 8}, {90, 1}, {99, kCGLOGLPVersion_Legacy}, {128, 1}, {1, 0},
    };
    for (const Case &c : cases)
    {
        // Starts at -1, which no case expects, so a call that reported success without writing a
        // value would fail.
        GLint32 value = -1;
        EXPECT_EQ(CGLDescribePixelFormat(format, 0, c.attribute, &value), kCGLNoError) << c.attribute;
        EXPECT_EQ(value, c.expected) << c.attribute;
    }
    GLint32 value = 0;
    // An attribute the library does not describe and a null format have separate error codes, and
    // the text for the first is checked as well.
    EXPECT_EQ(CGLDescribePixelFormat(format, 0, 2, &value), kCGLBadAttribute);
    EXPECT_EQ(CGLDescribePixelFormat(nullptr, 0, 8, &value), kCGLBadPixelFormat);
    EXPECT_STREQ(CGLErrorString(kCGLBadAttribute), "invalid pixel format attribute");
    CGLReleasePixelFormat(format);
    CGLPixelFormatObj noDepth = QelGlContext_makePlatformPixelFormat(false, false, -1);
    EXPECT_EQ(CGLDescribePixelFormat(noDepth, 0, 12, &value), kCGLNoError);
    EXPECT_EQ(value, 0);
    CGLReleasePixelFormat(noDepth);
}

// The pixels travel from a texture in the shared context into a surface, and from there into a
// texture of a second context that never saw the upload.
TEST(GlContext, SurfaceTextureReachesAnotherContextThroughTheFence)
{
    GLuint rectangle = 0;
    IOSurfaceRef surface = nullptr;
    std::vector<unsigned char> pixels(8 * 4 * 4);
    // The values wrap at 256: i = 40 gives 283, stored as 27. As 7 is odd, all 128 bytes differ,
    // so swapped rows or channels would show.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    QelGlContext_perform([&](CGLContextObj) {
        glGenTextures(1, &rectangle);
        glBindTexture(GL_TEXTURE_RECTANGLE, rectangle);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 8, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        // Made inside the callable, after the upload, because it takes a texture name that has
        // meaning only in a context of this share group.
        surface = QelSurface_create(8, 4, rectangle);
    });
    ASSERT_NE(surface, nullptr);
    CGLContextObj own = QelGlContext_makeSharedContext(EGL_NO_SURFACE);
    ASSERT_EQ(CGLSetCurrentContext(own), kCGLNoError);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // Gives the bound texture the surface's contents, so own must be current and the texture bound
    // first. On a little-endian machine the packed type used here has the same byte order as the
    // plain bytes of the upload, so the arrays can be compared directly.
    EXPECT_EQ(CGLTexImageIOSurface2D(own, GL_TEXTURE_RECTANGLE, GL_RGBA8, 8, 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                     surface, 0),
              kCGLNoError);
    std::vector<unsigned char> read(pixels.size());
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, pixels);
    // A width of 9 against a surface 8 wide is refused, not cropped or padded, and a missing
    // surface gets a different error.
    EXPECT_EQ(CGLTexImageIOSurface2D(own, GL_TEXTURE_RECTANGLE, GL_RGBA8, 9, 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                     surface, 0),
              kCGLBadValue);
    EXPECT_EQ(CGLTexImageIOSurface2D(own, GL_TEXTURE_RECTANGLE, GL_RGBA8, 8, 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                     nullptr, 0),
              kCGLBadDrawable);
    // Tear-down runs backwards: the texture goes while its context is still current, then the
    // context, then the surface, and last the rectangle texture it was made from.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDeleteTextures(1, &texture);
    CGLSetCurrentContext(nullptr);
    CGLDestroyContext(own);
    QelSurface_release(surface);
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &rectangle); });
}

}  // namespace
