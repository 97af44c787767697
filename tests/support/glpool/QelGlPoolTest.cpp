// Tests of the GL pool library: texture buckets and reference counts, free callbacks, the size
// limit, the byte budget of idle storage, buffers, surfaces and their hand-out rule, GL enum names
// and format facts.
// Runs on Mesa through EGL, with no display or under Xvfb.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

#include "support/glpool/QelGlPool.h"

extern char **environ;

namespace {

// Returns 0 when the pool refuses the size. The texture comes without a reference, so a caller
// either hands it back with disuse or retains it and lets the last release do so.
GLuint useTexture(unsigned long w, unsigned long h, GLenum internalFormat = GL_RGBA8)
{
    GLuint name = 0;
    QelGlContext_perform([&](CGLContextObj context) {
        name = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, internalFormat, w, h, GL_BGRA, nullptr);
    });
    return name;
}

// The library returns a new C string that the caller must free, so it is copied first.
std::string nameOf(GLenum constant)
{
    char *text = QelGl_stringForConstant(constant);
    std::string s = text;
    free(text);
    return s;
}

TEST(GlPool, TextureGoesBackToItsRealBucketOnlyAfterTheLastRelease)
{
    GLuint name = useTexture(64, 32);
    ASSERT_NE(name, 0u);
    QelGlTexture_retain(name);
    QelGlTexture_retain(name);
    // Counted after the texture was taken, so the bucket must grow by exactly one when it comes
    // back.
    unsigned long before = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 64, 32);
    // The second user sees the same texture at another size and releases under that size.
    QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 64, 32, name);
    EXPECT_EQ(QelGlTexture_getReferenceCount(name), 1);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 64, 32), before);
    // The last release names 16x16, but the texture has to return to the 64x32 bucket it was made
    // for. Filed under the size given, it would later be handed to someone asking for 16x16 with
    // the wrong storage.
    QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 16, 16, name);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 64, 32), before + 1);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 16, 16), 0u);
    EXPECT_EQ(useTexture(64, 32), name);
    EXPECT_NE(useTexture(16, 16), name);
}

TEST(GlPool, IdleStorageBeyondTheBudgetIsDeletedOldestFirst)
{
    // 64 MB each: two fit the 128 MB the pool keeps idle, a third does not.
    const unsigned long side = 4096;
    unsigned long before = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, side, side);
    ASSERT_EQ(before, 0u);
    GLuint names[3];
    // All three are taken before any is released, otherwise the pool would hand the same texture
    // out again. Each needs 4096 x 4096 x 4 = 67108864 bytes.
    for (GLuint &name : names)
    {
        name = useTexture(side, side);
        ASSERT_NE(name, 0u);
        QelGlTexture_retain(name);
    }
    long long allocated = QelGlPool_getVRAMAllocated();
    // The third release brings the idle storage to 192 MB, so one texture is deleted. Two remain
    // in the bucket and the allocated total drops by the size of one.
    for (GLuint name : names)
        QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, side, side, name);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, side, side), 2u);
    EXPECT_EQ(QelGlPool_getVRAMAllocated(), allocated - static_cast<long long>(side * side * 4));
    // The oldest went: the next use gets the newest back.
    GLuint again = useTexture(side, side);
    EXPECT_EQ(again, names[2]);
    // It was taken without a retain, so it goes back through disuse and not through release.
    QelGlTexturePool_disuse(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, side, side, again);
}

TEST(GlPool, PooledTextureHasStorageOfItsSizeAndIsSampleable)
{
    // A format other than the helper's default, so that a pool ignoring the requested format would
    // be caught by the level query below.
    GLuint name = useTexture(8, 4, GL_RGBA16F_ARB);
    ASSERT_NE(name, 0u);
    QelGlContext_perform([&](CGLContextObj) {
        GLint w = 0, h = 0, format = 0, minFilter = 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 4);
        EXPECT_EQ(format, GL_RGBA16F_ARB);
        EXPECT_EQ(minFilter, GL_LINEAR);  // no mipmaps, so anything else would be incomplete
    });
    QelGlTexturePool_disuse(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA16F_ARB, 8, 4, name);
}

// The texture is the client's own, made with glGenTextures. Retaining it with a callback makes the
// last release notify the client instead of putting the name into a pool.
TEST(GlPool, ClientTextureFreeCallbackRunsOnceWithTheTexture)
{
    GLuint name = 0;
    QelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &name); });
    int calls = 0;
    QelGlTextureDescription seen{};
    QelGlTexture_retain(name, [&](const QelGlTextureDescription &texture) {
        ++calls;
        seen = texture;
    });
    // A second reference, so the first release must stay silent and the second must make the one
    // call.
    QelGlTexture_retain(name);
    QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, 10, 20, name);
    EXPECT_EQ(calls, 0);
    QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, 10, 20, name);
    EXPECT_EQ(calls, 1);
    // The texture was never bound and has no storage, so the target and the size in the
    // description can only come from the arguments of the release.
    EXPECT_EQ(seen.name, name);
    EXPECT_EQ(seen.target, static_cast<GLenum>(GL_TEXTURE_RECTANGLE_ARB));
    EXPECT_EQ(seen.pixelsWide, 10u);
    EXPECT_EQ(seen.pixelsHigh, 20u);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, 10, 20), 0u);
    // The callback above only records what it is given, so the name still exists and its owner
    // deletes it.
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
}

TEST(GlPool, SizesAboveTheGlLimitAreRefusedNotNarrowed)
{
    // The limit comes from the driver, so the first two cases test one step beyond it in each
    // direction. A zero width is refused in the same way.
    unsigned long largest = QelGlTexture_getMaximumSize();
    ASSERT_GT(largest, 0u);
    struct Case
    {
        unsigned long w, h;
    };
    // 65536 + 4 would become 4 if narrowed to 16 bits.
    const Case cases[] = {{largest + 1, 1}, {1, largest + 1}, {65540, 4}, {4, 65540}, {0, 4}};
    for (const Case &c : cases)
    {
        EXPECT_EQ(useTexture(c.w, c.h), 0u) << c.w << "x" << c.h;
        QelGlContext_perform([&](CGLContextObj context) {
            // Starts at a value that is not 0, so the expectation below proves that a refused
            // request writes 0 to the output and does not leave it untouched.
            GLuint texture = 99;
            EXPECT_EQ(QelIoSurfacePool_use(context, c.w, c.h, &texture), nullptr);
            EXPECT_EQ(texture, 0u);
        });
    }
}

TEST(GlPool, BuffersAreCountedAndReusedByTypeAndSize)
{
    // empty starts at 1 for the same purpose: a buffer of 0 bytes must give the name 0.
    GLuint array = 0, element = 0, empty = 1;
    QelGlContext_perform([&](CGLContextObj context) {
        array = QelGlPool_use(context, QelGlPool_ArrayBuffer, 1024);
        element = QelGlPool_use(context, QelGlPool_ElementArrayBuffer, 1024);
        empty = QelGlPool_use(context, QelGlPool_ElementArrayBuffer, 0);
        GLint64 size = 0;
        // Asks GL itself for the size, so the buffer must have real storage and not only a name.
        // The call takes the name directly and needs no binding.
        glGetNamedBufferParameteri64v(array, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, 1024);
    });
    EXPECT_NE(array, 0u);
    EXPECT_NE(element, array);
    EXPECT_EQ(empty, 0u);
    // Two references and two releases. The count goes from 2 to 1 to 0, and only then is the
    // buffer back in the pool, where the next request of the same type and size finds it.
    QelGlPool_retainF(array);
    QelGlPool_retainF(array);
    QelGlPool_releaseF(QelGlPool_ArrayBuffer, 1024, array);
    EXPECT_EQ(QelGlPool_getReferenceCount(array), 1);
    QelGlPool_releaseF(QelGlPool_ArrayBuffer, 1024, array);
    EXPECT_EQ(QelGlPool_getReferenceCount(array), 0);
    QelGlContext_perform([&](CGLContextObj context) {
        EXPECT_EQ(QelGlPool_use(context, QelGlPool_ArrayBuffer, 1024), array);
        EXPECT_NE(QelGlPool_use(context, QelGlPool_ArrayBuffer, 2048), array);
    });
}

TEST(GlPool, VideoMemoryIsCountedForNewTextures)
{
    long long before = QelGlPool_getVRAMAllocated();
    GLuint name = useTexture(33, 17);  // a size no other test uses, so it is new
    ASSERT_NE(name, 0u);
    // 33 x 17 pixels of 4 bytes are 2244 bytes. A texture taken from the pool would add nothing,
    // as its storage is already counted.
    EXPECT_EQ(QelGlPool_getVRAMAllocated() - before, 33 * 17 * 4);
    EXPECT_GT(QelGlTexture_getMaximumTextureBytes(nullptr), 0u);
}

TEST(GlPool, HandedOutSurfaceIsReusedOnlyAfterItsConsumerSignals)
{
    QelIoSurface first = nullptr;
    GLuint texture = 0;
    QelGlContext_perform([&](CGLContextObj context) { first = QelIoSurfacePool_use(context, 24, 12, &texture); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QelIoSurfacePool_getTexture(first), texture);
    EXPECT_EQ(QelIoSurfacePool_getWidth(first), 24u);
    EXPECT_EQ(QelIoSurfacePool_getHeight(first), 12u);
    EXPECT_NE(QelIoSurfacePool_getId(first), 0u);
    IOSurfaceRef ref = QelIoSurfacePool_getIOSurfaceRef(first);
    // The second argument says that a consumer still has to read the surface, so it must stay out
    // of reuse until that consumer signals.
    QelIoSurfacePool_disuse(first, true);

    QelIoSurface second = nullptr;
    QelGlContext_perform([&](CGLContextObj context) { second = QelIoSurfacePool_use(context, 24, 12, nullptr); });
    // Same size as before, yet a different surface, because the first has not been signalled.
    EXPECT_NE(second, first);
    // The consumer found the surface by its id.
    IOSurfaceRef found = QelSurface_lookup(QelIoSurfacePool_getId(first));
    EXPECT_EQ(found, ref);
    // Gives up the reference that the lookup returned. This is separate from the signal below,
    // which is what makes the surface available again.
    QelSurface_release(found);
    QelIoSurfacePool_signal(ref);
    // Passed with false, this surface has no consumer to wait for and is free at once.
    QelIoSurfacePool_disuse(second, false);

    QelIoSurface a = nullptr, b = nullptr;
    QelGlContext_perform([&](CGLContextObj context) {
        a = QelIoSurfacePool_use(context, 24, 12, nullptr);
        b = QelIoSurfacePool_use(context, 24, 12, nullptr);
    });
    // Both surfaces are taken together, so both must have been free. Either order is accepted, as
    // the test does not depend on which one the pool picks first.
    EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
    QelIoSurfacePool_disuse(a, false);
    QelIoSurfacePool_disuse(b, false);
}

TEST(GlPool, TextureOnSurfaceShowsTheSurfacesPixels)
{
    QelIoSurface surface = nullptr;
    std::vector<unsigned char> pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(255 - i);
    // Filled inside the callable and compared after it, so if an assertion there fails and leaves
    // the lambda early, the array is still all zero and the comparison fails too.
    std::vector<unsigned char> read(pixels.size());
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = 0;
        surface = QelIoSurfacePool_use(context, 4, 3, &texture);
        ASSERT_NE(surface, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 4, 3, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        // The last argument is the surface to build on, where a pooled texture passes null. The
        // pixels were written through the surface's own texture and are read through this second
        // one, so they can only match if both share the storage.
        GLuint onSurface = QelGlTexturePool_use(context, QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, 4, 3,
                                                GL_BGRA, QelIoSurfacePool_getIOSurfaceRef(surface));
        ASSERT_NE(onSurface, 0u);
        glBindTexture(GL_TEXTURE_RECTANGLE, onSurface);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        // The texture is given up before the surface beneath it, under the same type, target,
        // format and size it was requested with.
        QelGlTexturePool_disuse(QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, 4, 3, onSurface);
    });
    EXPECT_EQ(read, pixels);
    QelIoSurfacePool_disuse(surface, false);
}

TEST(GlPool, NamesConstantsAndKnowFormatFacts)
{
    struct NameCase
    {
        GLenum constant;
        const char *name;
    };
    // The last entry has no name in the table, and the result is then a text with the value in
    // hexadecimal, not null.
    const NameCase names[] = {
        {GL_BGRA, "GL_BGRA"},
        {GL_TEXTURE_RECTANGLE_ARB, "GL_TEXTURE_RECTANGLE_ARB"},
        {GL_RGBA16F_ARB, "GL_RGBA16F_ARB"},
        {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
        {GL_LUMINANCE_ALPHA, "GL_LUMINANCE_ALPHA"},
        {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
        {0x1234, "unknown (0x1234)"},
    };
    for (const NameCase &c : names)
        EXPECT_EQ(nameOf(c.constant), c.name);

    struct FactCase
    {
        GLenum format;
        unsigned int channels;
        unsigned int bytesPerPixel;
        bool alpha;
    };
    // Bytes per pixel are channels times channel size: 4 x 2 = 8 for the 16-bit float format, 4 x
    // 4 = 16 for the 32-bit one, and 1 x 2 for depth, whose type is unsigned short as checked
    // below.
    const FactCase facts[] = {
        {GL_BGRA, 4, 4, true},
        {GL_RGB, 3, 3, false},
        {GL_LUMINANCE, 1, 1, false},
        {GL_LUMINANCE_ALPHA, 2, 2, true},
        {GL_RGBA16F_ARB, 4, 8, true},
        {GL_RGBA32F_ARB, 4, 16, true},
        {GL_DEPTH_COMPONENT, 1, 2, false},
        {GL_LUMINANCE32F_ARB, 1, 4, false},
    };
    for (const FactCase &c : facts)
    {
        EXPECT_EQ(QelGlTexture_getChannelCount(c.format), c.channels) << nameOf(c.format);
        EXPECT_EQ(QelGlTexture_getBytesPerPixel(c.format, GL_BGRA), c.bytesPerPixel) << nameOf(c.format);
        EXPECT_EQ(QelGlTexture_formatHasAlphaChannel(c.format), c.alpha) << nameOf(c.format);
    }
    EXPECT_EQ(QelGlTexture_getType(GL_BGRA), static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(QelGlTexture_getType(GL_DEPTH_COMPONENT), static_cast<GLenum>(GL_UNSIGNED_SHORT));
}

TEST(GlPool, TexturesRetainedAndReleasedFromManyThreadsEndPooledOnce)
{
    GLuint name = useTexture(40, 40);
    ASSERT_NE(name, 0u);
    // This reference is held throughout, so the 1600 retain and release pairs of the eight threads
    // never bring the count to zero and the texture cannot go back to the pool halfway.
    QelGlTexture_retain(name);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                QelGlTexture_retain(name);
                QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 40, 40, name);
            }
        });
    for (auto &thread : threads)
        thread.join();
    unsigned long before = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 40, 40);
    // Drops the last reference. A lost update in the threads would show here: the texture would
    // either not return, or have returned earlier.
    QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 40, 40, name);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA8, 40, 40), before + 1);
}

// Both processes compute the same bytes from the length alone, so the expected pixels need not be
// passed along. Values wrap at 256: i = 51 gives 256, stored as 0.
std::vector<unsigned char> surfacePattern(size_t bytes)
{
    std::vector<unsigned char> pixels(bytes);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 5 + 1);
    return pixels;
}

TEST(GlPool, HandedOutSurfaceReachesASecondProcessAndComesBackWhenItSignals)
{
    constexpr unsigned long wide = 20, high = 10;
    std::vector<unsigned char> pixels = surfacePattern(wide * high * 4);
    QelIoSurface surface = nullptr;
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = 0;
        surface = QelIoSurfacePool_use(context, wide, high, &texture);
        ASSERT_NE(surface, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, wide, high, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    });
    // Checked again because the assertion in the lambda returns only from the lambda, and the
    // lines below use the surface.
    ASSERT_NE(surface, nullptr);
    // Marks the surface as handed out, after the upload, so that it stays reserved while the other
    // process reads it.
    QelIoSurfacePool_disuse(surface, true);

    // The id is all the other process gets, as decimal text in an environment variable. A pointer
    // would mean nothing there.
    std::string id = std::to_string(QelIoSurfacePool_getId(surface));
    EXPECT_EQ(qeltest::runTestInFreshProcess("GlPoolImport.DISABLED_ReadsAndSignalsTheSurface",
                                             {{"QEL_TEST_SURFACE_ID", id}}),
              0)
        << "the importing process failed";

    // The other process signalled, so the surface is free again.
    QelIoSurface again = nullptr;
    QelGlContext_perform([&](CGLContextObj context) { again = QelIoSurfacePool_use(context, wide, high, nullptr); });
    // The pool would give a different surface if the signal had not crossed the process boundary.
    EXPECT_EQ(again, surface);
    QelIoSurfacePool_disuse(again, false);
}

// The second process's half, started by the test above.
TEST(GlPoolImport, DISABLED_ReadsAndSignalsTheSurface)
{
    // GoogleTest skips tests with the DISABLED_ prefix in a normal run, which this one needs, as
    // it has no surface to read unless the variable is set.
    const char *id = std::getenv("QEL_TEST_SURFACE_ID");
    ASSERT_NE(id, nullptr);
    IOSurfaceRef surface = QelSurface_lookup(static_cast<uint32_t>(std::strtoul(id, nullptr, 10)));
    ASSERT_NE(surface, nullptr);
    // The size is taken from the surface itself, so it does not have to be passed in with the id.
    unsigned long wide = QelSurface_getWidth(surface), high = QelSurface_getHeight(surface);
    std::vector<unsigned char> read(wide * high * 4);
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = QelGlTexturePool_use(context, QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, wide,
                                              high, GL_BGRA, surface);
        ASSERT_NE(texture, 0u);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        QelGlTexturePool_disuse(QelGlPool_IOSurface, GL_TEXTURE_RECTANGLE_ARB, GL_RGBA, wide, high, texture);
    });
    EXPECT_EQ(read, surfacePattern(read.size()));
    // Signals only after the pixels have been read into memory, because from then on the first
    // process may reuse the surface and overwrite them. The looked-up reference is released after
    // that.
    QelIoSurfacePool_signal(surface);
    QelSurface_release(surface);
}

}  // namespace
