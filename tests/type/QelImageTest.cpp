// Tests of the image value type and its CPU buffers on Mesa: strided uploads read back byte for
// byte, the buffer cache and its free callbacks, shared textures and the pool, comparisons,
// the black test, size limits, the lock order of read-backs and the pointer form.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelImage.h"
#include "type/list/QelList_QelImage.h"

namespace {

// An empty fixture that only names the suite. The tests make and release their own images; the one
// counter at namespace scope, clientFrees, is reset by the test that uses it.
class Image : public testing::Test
{
protected:
};

// A heap copy of the bytes, handed to an image with a callback that frees it and counts.
struct Handed
{
    // malloc memory that belongs to whoever calls the callback. The two members have to be passed
    // on together, or the copy leaks.
    unsigned char *pixels;
    QelImage_bufferFreeCallback callback;
};

// The callback captures the counter's address, so a counter passed in has to outlive the image.
// With the default null the pixels are freed without being counted.
Handed handOver(const std::vector<unsigned char> &bytes, std::atomic<int> *frees = nullptr)
{
    auto *copy = static_cast<unsigned char *>(malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    return {copy, [frees](void *p) {
                if (frees)
                    ++*frees;
                free(p);
            }};
}

// Repeatable bytes that vary with the seed; for seed 1, byte 8 is (296 + 11) ^ 1 = 306, narrowed
// to 50. The i >> 3 term matters: i * 37 alone repeats every 256 bytes, which is exactly one row
// of a 64-pixel-wide BGRA image, so mixed-up rows would compare equal.
std::vector<unsigned char> patternBytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 37 + seed * 11) ^ (i >> 3));
    return v;
}

// Runs every format with every width and stride. Each round uploads known bytes with marked
// padding, reads them back, and compares with a tight copy built alongside the source.
TEST_F(Image, PaddedStrideUploadReadsBackByteForByteInEachFormat)
{
    struct Case
    {
        // format is how the source is laid out, and readFormat is what getBuffer is asked for.
        // They differ for the 16- and 32-bit cases, where the read format names the float type.
        // bytesPerPixel covers all channels: four halves are 8 bytes, four floats 16.
        GLenum format;
        QelImageColorDepth depth;
        GLenum readFormat;
        unsigned int bytesPerPixel;
    };
    const Case cases[] = {
        {GL_BGRA, QelImageColorDepth_8, GL_BGRA, 4},
        {GL_RGBA, QelImageColorDepth_8, GL_RGBA, 4},
        {GL_RGB, QelImageColorDepth_8, GL_RGB, 3},
        {GL_BGR, QelImageColorDepth_8, GL_BGR, 3},
        {GL_LUMINANCE, QelImageColorDepth_8, GL_LUMINANCE, 1},
        {GL_LUMINANCE_ALPHA, QelImageColorDepth_8, GL_LUMINANCE_ALPHA, 2},
        {GL_BGRA, QelImageColorDepth_16, GL_RGBA16F_ARB, 8},
        {GL_BGRA, QelImageColorDepth_32, GL_RGBA32F_ARB, 16},
    };
    // The odd widths give rows that aren't multiples of 4: five RGB pixels are 15 bytes. Such rows
    // come back wrong if GL's default alignment of 4 is left in place.
    const uint32_t widths[] = {5, 7, 100};
    const uint32_t high = 6;
    // Integer division drops the remainder: roundUp(15, 4) is 18 / 4 * 4 = 16, and a multiple
    // stays as it is.
    auto roundUp = [](uint32_t n, uint32_t to) { return (n + to - 1) / to * to; };
    for (const Case &c : cases)
        for (uint32_t wide : widths)
        {
            // The length of a row without padding. The strides that start from tight + 1 always
            // leave at least one spare byte, even where tight is already aligned: 80 becomes 96
            // with a step of 16.
            uint32_t tight = wide * c.bytesPerPixel;
            // The strides image sources use: word- and cache-line-aligned rows, rows with spare pixels.
            const uint32_t strides[] = {tight, roundUp(tight, 4), roundUp(tight + 1, 16), roundUp(tight + 1, 64),
                                        tight + 2 * c.bytesPerPixel};
            for (uint32_t stride : strides)
            {
                // Zero for the first stride, and for the second where the row is already a
                // multiple of 4, so the unpadded path is covered too.
                uint32_t padding = stride - tight;
                std::vector<unsigned char> source(static_cast<size_t>(stride) * high);
                std::vector<unsigned char> expected(static_cast<size_t>(tight) * high);
                for (uint32_t y = 0; y < high; ++y)
                    for (uint32_t x = 0; x < tight; ++x)
                    {
                        // The format and the padding go into the value so that the contents vary
                        // between rounds, which helps to reveal a buffer left over from an earlier
                        // one.
                        unsigned char byte = static_cast<unsigned char>(x * 13 + y * 71 + c.format + padding);
                        // In little-endian order the odd byte of a half carries the sign and
                        // exponent. Arbitrary values there could form a NaN or infinity, whose
                        // bits needn't survive the trip through a texture.
                        if (c.depth == QelImageColorDepth_16 && x % 2 == 1)
                            byte = 0x3c;  // high byte of a half in [1, 2): finite, exact
                        if (c.depth == QelImageColorDepth_32 && x % 4 == 3)
                            byte = 0x3f;  // high byte of a float in [0.5, 2): finite, exact
                        source[y * stride + x] = byte;
                        expected[y * tight + x] = byte;
                    }
                for (uint32_t y = 0; y < high; ++y)
                    for (uint32_t x = tight; x < stride; ++x)
                        source[y * stride + x] = 0xEE;  // padding that must not show up
                // The loops share one set of assertions, so the trace is what tells which
                // combination failed.
                SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << " depth "
                                                << c.depth << " width " << wide << " stride " << stride);
                Handed handed = handOver(source);
                QelImage image = QelImage_makeFromBufferWithStride(handed.pixels, c.format, wide, high, stride, c.depth,
                                                                   handed.callback);
                ASSERT_NE(image, nullptr);
                QelImage_retain(image);
                const unsigned char *read = QelImage_getBuffer(image, c.readFormat);
                ASSERT_NE(read, nullptr);
                if (padding != 0)
                    EXPECT_NE(read, handed.pixels);  // a padded buffer is never handed out as tight rows
                // Compares tight * high bytes, so a single 0xEE from the padding, or a row
                // starting at the wrong offset, makes it fail.
                EXPECT_EQ(std::memcmp(read, expected.data(), expected.size()), 0);
                QelImage_release(image);
            }
        }
}

// The image keeps one buffer per format: the one it was given for BGRA and a converted one for
// luminance. Asking again returns the same pointer, and only the given buffer goes through the
// counted callback, when the last reference is dropped.
TEST_F(Image, GetBufferReturnsTheSameBufferTwiceAndItsFreeCallbackRunsOnce)
{
    std::atomic<int> frees{0};
    std::vector<unsigned char> bytes = patternBytes(2 * 2 * 4, 1);
    Handed handed = handOver(bytes, &frees);
    QelImage image = QelImage_makeFromBuffer(handed.pixels, GL_BGRA, 2, 2, QelImageColorDepth_8, handed.callback);
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    EXPECT_EQ(QelImage_getBuffer(image, GL_BGRA), handed.pixels);  // tight, so no read-back
    // Luminance differs from the format handed over, so this needs a conversion and adds a second
    // buffer to the image.
    const unsigned char *luminance = QelImage_getBuffer(image, GL_LUMINANCE);
    ASSERT_NE(luminance, nullptr);
    EXPECT_EQ(QelImage_getBuffer(image, GL_LUMINANCE), luminance);
    EXPECT_EQ(frees.load(), 0);
    QelImage_release(image);
    EXPECT_EQ(frees.load(), 1);
}

// Eight threads ask for a format the image doesn't have yet. Getting the same pointer in all of
// them shows that they share one cached result.
TEST_F(Image, ConcurrentReadBacksOfOneFormatHappenOnce)
{
    std::vector<unsigned char> bytes = patternBytes(64 * 64 * 4, 2);
    Handed handed = handOver(bytes);
    QelImage image = QelImage_makeFromBuffer(handed.pixels, GL_BGRA, 64, 64, QelImageColorDepth_8, handed.callback);
    QelImage_retain(image);
    // Sized before the threads start, so each writes only its own element and the vector never
    // reallocates under them.
    std::vector<const unsigned char *> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { seen[t] = QelImage_getBuffer(image, GL_RGBA); });
    for (auto &thread : threads)
        thread.join();
    for (const unsigned char *p : seen)
        EXPECT_EQ(p, seen[0]);
    // Checked separately, since eight null pointers would also have passed the equality loop.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0][0], bytes[2]);  // RGBA's red is BGRA's third byte
    QelImage_release(image);
}

// Two images of different sizes share one texture name. The test follows the texture's reference
// count and the pool's buckets while first one image and then the other is released.
TEST_F(Image, SharedTextureStaysFilledAndGoesBackToItsBucketAfterTheLastImage)
{
    std::vector<unsigned char> bytes = patternBytes(64 * 32 * 4, 3);
    Handed handed = handOver(bytes);
    QelImage whole = QelImage_makeFromBuffer(handed.pixels, GL_BGRA, 64, 32, QelImageColorDepth_8, handed.callback);
    ASSERT_NE(whole, nullptr);
    QelImage_retain(whole);
    ASSERT_NE(QelImage_getBuffer(whole, GL_RGBA), nullptr);  // the cache holds buffers when it is freed
    // The same texture seen at another size, as the pointer form makes it.
    json_object *js = QelImage_getJson(whole);
    QelImage part = QelImage_makeFromJsonWithDimensions(js, 16, 16);
    json_object_put(js);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->glTextureName, whole->glTextureName);
    QelImage_retain(part);
    // Kept in a local because whole is gone after its release, while the checks below still need
    // the name.
    GLuint texture = whole->glTextureName;
    // Taken as a baseline and not assumed to be zero, because the pool may already hold textures
    // of these sizes from earlier tests.
    unsigned long bucket = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 64, 32);
    unsigned long partBucket = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 16, 16);

    QelImage_release(whole);
    // part still holds the texture, so the count drops to 1 and the bucket doesn't grow yet.
    EXPECT_EQ(QelGlTexture_getReferenceCount(texture), 1);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 64, 32), bucket);
    // The remaining image still sees the pixels: its 16x16 corner of the 64-wide rows.
    const unsigned char *read = QelImage_getBuffer(part, GL_BGRA);
    ASSERT_NE(read, nullptr);
    // Row y starts at byte y * 64 in the 16-wide read-back but at y * 256 in the 64-wide source,
    // so the rows have to be compared one at a time.
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(read + y * 16 * 4, bytes.data() + y * 64 * 4, 16 * 4), 0) << "row " << y;

    QelImage_release(part);
    EXPECT_EQ(QelGlTexture_getReferenceCount(texture), 0);
    // The texture returns to the bucket of its real size, 64x32, even though the last image to
    // hold it was 16x16. In the 16x16 bucket it would later be handed out under the wrong size.
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 64, 32), bucket + 1);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 16, 16), partBucket);
}

// At namespace scope so that clientFree, which captures nothing, can reach it. The test sets it to
// 0 before use.
int clientFrees = 0;
// Counts the call and deletes the texture. The deletion goes through QelGlContext_perform because
// glDeleteTextures needs a current context.
QelImage_freeCallback clientFree = [](QelImage image) {
    ++clientFrees;
    GLuint name = image->glTextureName;
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
};

// A rectangle image and a 2D image share one client texture. The free callback has to wait for
// both, or the second image would be left with a deleted name.
TEST_F(Image, ClientOwnedTextureIsGivenBackOnceAfterBothImages)
{
    GLuint name = 0;
    QelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &name); });
    testing::internal::CaptureStderr();
    // Without a callback the maker refuses and gives null. The name stays the caller's, which is
    // why it can be used again just below.
    EXPECT_EQ(QelImage_makeClientOwned(name, GL_RGBA, 4, 4, nullptr, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: freeCallback may not be NULL."), std::string::npos);
    clientFrees = 0;
    QelImage a = QelImage_makeClientOwnedGlTextureRectangle(name, GL_RGBA, 4, 4, clientFree, nullptr);
    QelImage b = QelImage_makeClientOwned(name, GL_RGBA, 4, 4, clientFree, nullptr);
    EXPECT_EQ(a->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE_ARB));
    QelImage_retain(a);
    QelImage_retain(b);
    QelImage_release(a);
    // b still holds the name here; the callback runs once, with the release of b.
    EXPECT_EQ(clientFrees, 0);
    QelImage_release(b);
    EXPECT_EQ(clientFrees, 1);
}

// Checks that each refusal gives null and, where a callback was passed, that the pixels are given
// back through it exactly once. The counter runs on through the test, from 1 to 3.
TEST_F(Image, MakersRefuseZeroSizesAndSizesAboveTheGlLimit)
{
    // First a zero width with a valid name, then a zero texture name with valid sizes.
    EXPECT_EQ(QelImage_make(5, GL_RGBA, 0, 10), nullptr);
    EXPECT_EQ(QelImage_make(0, GL_RGBA, 10, 10), nullptr);
    std::atomic<int> frees{0};
    // 65540 would be 4 if it were narrowed to 16 bits.
    std::vector<unsigned char> row(65540 * 4, 9);
    Handed handed = handOver(row, &frees);
    EXPECT_EQ(QelImage_makeFromBuffer(handed.pixels, GL_BGRA, 65540, 1, QelImageColorDepth_8, handed.callback),
              nullptr);
    EXPECT_EQ(frees.load(), 1);  // the pixels were the image module's, so they are given back
    // An odd stride that no row length and alignment can describe.
    std::vector<unsigned char> rgb(17 * 2);
    // handed can be overwritten without a leak, because the refused maker has already freed the
    // previous pixels.
    handed = handOver(rgb, &frees);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QelImage_makeFromBufferWithStride(handed.pixels, GL_RGB, 5, 2, 17, QelImageColorDepth_8, handed.callback),
              nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Not sure how to handle this stride:"), std::string::npos);
    EXPECT_EQ(frees.load(), 2);
    // Four-byte pixels in rows of 21 bytes: GL rows are whole pixels rounded up to 1, 2, 4 or 8.
    std::vector<unsigned char> bgra(21 * 2);
    handed = handOver(bgra, &frees);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        QelImage_makeFromBufferWithStride(handed.pixels, GL_BGRA, 5, 2, 21, QelImageColorDepth_8, handed.callback),
        nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("leftoverBytes = 1"), std::string::npos);
    EXPECT_EQ(frees.load(), 3);
    // No callback: the pixels stay the caller's, and only the first time is logged.
    testing::internal::CaptureStderr();
    // These bytes belong to the vector, so they mustn't be freed by the image module. As the
    // message appears only once, an earlier call without a callback in the same process would use
    // it up and make the first find fail.
    EXPECT_EQ(QelImage_makeFromBuffer(rgb.data(), GL_RGB, 5, 2, QelImageColorDepth_8, nullptr), nullptr);
    EXPECT_EQ(QelImage_makeFromBuffer(rgb.data(), GL_RGB, 5, 2, QelImageColorDepth_8, nullptr), nullptr);
    std::string logged = testing::internal::GetCapturedStderr();
    size_t first = logged.find("now take ownership");
    EXPECT_NE(first, std::string::npos);
    // Searches on from just after the first match, so it would find a second copy of the message.
    EXPECT_EQ(logged.find("now take ownership", first + 1), std::string::npos);
}

// Pixel data may hold any bytes, including ones that spell a marker, and has to be converted like
// any other. Each RGBA pixel Q, e, l, 0 becomes l, e, Q, 0 in BGRA.
TEST_F(Image, PixelsThatStartWithTheOldSentinelReadBack)
{
    std::vector<unsigned char> bytes = {'Q', 'e', 'l', 0, 'Q', 'e', 'l', 0};
    Handed handed = handOver(bytes);
    QelImage image = QelImage_makeFromBuffer(handed.pixels, GL_RGBA, 2, 1, QelImageColorDepth_8, handed.callback);
    QelImage_retain(image);
    const unsigned char *read = QelImage_getBuffer(image, GL_BGRA);
    ASSERT_NE(read, nullptr);
    // The alpha is 0, and the colour channels still have to come back unchanged, not multiplied by
    // it.
    const unsigned char expected[] = {'l', 'e', 'Q', 0, 'l', 'e', 'Q', 0};
    EXPECT_EQ(std::memcmp(read, expected, sizeof expected), 0);
    const unsigned char *rgb = QelImage_getBuffer(image, GL_RGB);
    ASSERT_NE(rgb, nullptr);
    // Compares the first pixel only; the length of 3 leaves out the literal's terminating zero.
    EXPECT_EQ(std::memcmp(rgb, "Qel", 3), 0);
    QelImage_release(image);
}

// Makes an 8-bit image with tight rows from a copy of the bytes. It comes back already retained,
// so each caller owes it one QelImage_release.
QelImage makeImage(GLenum format, const std::vector<unsigned char> &bytes, uint32_t wide, uint32_t high)
{
    Handed handed = handOver(bytes);
    QelImage image = QelImage_makeFromBuffer(handed.pixels, format, wide, high, QelImageColorDepth_8, handed.callback);
    QelImage_retain(image);
    return image;
}

// A grey channel is compared with red, green and blue alike, and an image without alpha counts as
// opaque: grey equals both colour and greyAlpha at tolerance 0.
TEST_F(Image, IntensityImagesOfOneOrTwoChannelsCompareWithColourImages)
{
    QelImage grey = makeImage(GL_LUMINANCE, {10, 200}, 2, 1);
    QelImage greyAlpha = makeImage(GL_LUMINANCE_ALPHA, {10, 255, 200, 255}, 2, 1);
    QelImage colour = makeImage(GL_BGRA, {10, 10, 10, 255, 200, 200, 200, 255}, 2, 1);
    QelImage nearColour = makeImage(GL_BGRA, {12, 10, 9, 255, 200, 201, 200, 254}, 2, 1);
    QelImage tinted = makeImage(GL_BGRA, {10, 10, 90, 255, 200, 200, 200, 255}, 2, 1);
    struct Case
    {
        QelImage a, b;
        // The largest difference allowed in a channel, inclusive. colour and nearColour differ by
        // at most 2 (10 against 12), so they are unequal at 1 and equal at 2; tinted is 80 away in
        // blue and fails even at 50.
        unsigned char tolerance;
        bool equal;
    };
    // Mixed formats appear in both orders, since the result mustn't depend on which image comes
    // first. Two nulls are equal; a null and an image aren't.
    const Case cases[] = {
        {grey, colour, 0, true},        {colour, grey, 0, true},        {greyAlpha, colour, 0, true},
        {colour, greyAlpha, 0, true},   {grey, greyAlpha, 0, true},     {grey, tinted, 0, false},
        {greyAlpha, tinted, 50, false}, {colour, nearColour, 1, false}, {colour, nearColour, 2, true},
        {grey, nearColour, 2, true},    {grey, grey, 0, true},          {nullptr, nullptr, 0, true},
        {grey, nullptr, 0, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(QelImage_areEqualWithinTolerance(cases[i].a, cases[i].b, cases[i].tolerance), cases[i].equal)
            << "case " << i;
    // A different size makes images unequal whatever their pixels are.
    QelImage other = makeImage(GL_BGRA, std::vector<unsigned char>(12, 0), 3, 1);
    EXPECT_FALSE(QelImage_areEqual(colour, other));
    for (QelImage image : {grey, greyAlpha, colour, nearColour, tinted, other})
        QelImage_release(image);
}

// Each colour channel has to stay within the threshold, which is inclusive. In BGRA the first byte
// is blue, so the first two images are bright in one channel only and a test of red alone would
// miss them.
TEST_F(Image, BlackTestLooksAtEveryColourChannel)
{
    QelImage blue = makeImage(GL_BGRA, {200, 0, 0, 255}, 1, 1);
    QelImage green = makeImage(GL_BGRA, {0, 200, 0, 255}, 1, 1);
    QelImage nearBlack = makeImage(GL_BGRA, {3, 2, 1, 255}, 1, 1);
    QelImage clear = makeImage(GL_BGRA, {0, 0, 0, 0}, 1, 1);
    QelImage darkGrey = makeImage(GL_LUMINANCE, {4}, 1, 1);
    EXPECT_FALSE(QelImage_isBlackOrTransparent(blue, 10));
    EXPECT_FALSE(QelImage_isBlackOrTransparent(green, 10));
    // The largest channel is 3, so the image counts as black at 3 and not at 2.
    EXPECT_TRUE(QelImage_isBlackOrTransparent(nearBlack, 3));
    EXPECT_FALSE(QelImage_isBlackOrTransparent(nearBlack, 2));
    EXPECT_TRUE(QelImage_isBlackOrTransparent(clear, 0));
    EXPECT_TRUE(QelImage_isBlackOrTransparent(darkGrey, 4));
    // The two functions treat null differently: it isn't black, even at the highest threshold, but
    // it is empty.
    EXPECT_FALSE(QelImage_isBlackOrTransparent(nullptr, 255));
    EXPECT_TRUE(QelImage_isEmpty(clear));
    // Opaque and almost black isn't empty, unlike the fully transparent image above.
    EXPECT_FALSE(QelImage_isEmpty(nearBlack));
    EXPECT_TRUE(QelImage_isEmpty(nullptr));
    for (QelImage image : {blue, green, nearBlack, clear, darkGrey})
        QelImage_release(image);
}

// One thread holds the GL context and then wants the image's buffer, while another wants the
// buffer first and needs the context to fill it. If the second kept the image's buffers locked
// while waiting for the context, neither could go on.
TEST_F(Image, ReadBackWhileAnotherThreadHoldsTheContextDoesNotDeadlock)
{
    std::vector<unsigned char> bytes = patternBytes(32 * 32 * 4, 4);
    QelImage image = makeImage(GL_BGRA, bytes, 32, 32);
    std::atomic<bool> holding{false};
    auto holder = std::async(std::launch::async, [&] {
        QelGlContext_perform([&](CGLContextObj) {
            // Set inside the perform call, so the asking thread starts only once the context is
            // really held.
            holding = true;
            // Give the other thread time to ask for the same image's buffer and wait for the context.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_NE(QelImage_getBuffer(image, GL_RGBA), nullptr);
        });
    });
    while (!holding)
        std::this_thread::yield();
    auto asker = std::async(std::launch::async, [&] { return QelImage_getBuffer(image, GL_RGBA); });
    // The wait is bounded so that a deadlock is reported with a message.
    ASSERT_EQ(asker.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "read-backs deadlocked";
    ASSERT_EQ(holder.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "read-backs deadlocked";
    // Checked before the image is released, because the buffer belongs to the image.
    EXPECT_NE(asker.get(), nullptr);
    QelImage_release(image);
}

TEST_F(Image, WrapModeColourDepthOrderRectangleAndSummary)
{
    // 16 zero bytes are 2 x 2 pixels of 4 bytes each.
    QelImage image = makeImage(GL_BGRA, std::vector<unsigned char>(16, 0), 2, 2);
    QelImage_setWrapMode(image, QelImageWrapMode_None);
    EXPECT_EQ(QelImage_getWrapMode(image), QelImageWrapMode_None);
    QelImage_setWrapMode(image, QelImageWrapMode_MirroredRepeat);
    EXPECT_EQ(QelImage_getWrapMode(image), QelImageWrapMode_MirroredRepeat);
    QelImage_release(image);

    struct DepthCase
    {
        GLenum format;
        QelImageColorDepth depth;
    };
    // The depth follows from the internal format alone. Texture 7 is just a number here, as
    // nothing reads its pixels; GL_DEPTH_COMPONENT counts as 16 bits.
    const DepthCase depths[] = {{GL_DEPTH_COMPONENT, QelImageColorDepth_16},
                                {GL_RGBA32F_ARB, QelImageColorDepth_32},
                                {GL_BGRA, QelImageColorDepth_8},
                                {GL_LUMINANCE_ALPHA16F_ARB, QelImageColorDepth_16}};
    for (const DepthCase &c : depths)
    {
        QelImage fake = QelImage_make(7, c.format, 4, 4);
        EXPECT_EQ(QelImage_getColorDepth(fake), c.depth);
        // New images start without a reference, so a retain followed by a release is what frees
        // them.
        QelRetain(fake);
        QelRelease(fake);
    }
    QelImage luminance = QelImage_make(7, GL_LUMINANCE, 4, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QelImage_getColorDepth(luminance), QelImageColorDepth_8);
    // The number in the message is hexadecimal: GL_LUMINANCE is 0x1909. An unknown format is
    // logged and falls back to 8 bits.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Unknown glInternalFormat 1909 (GL_LUMINANCE)"),
              std::string::npos);
    QelRetain(luminance);
    QelRelease(luminance);

    // The order isn't by area: a covers 200 pixels and c only 100, yet a sorts first because it is
    // narrower. a and b are equally wide, so their heights decide.
    QelImage a = QelImage_make(7, GL_RGBA, 10, 20), b = QelImage_make(7, GL_RGBA, 10, 30),
             c = QelImage_make(7, GL_RGBA, 20, 5);
    EXPECT_TRUE(QelImage_isLessThan(a, b));
    EXPECT_TRUE(QelImage_isLessThan(a, c));
    EXPECT_FALSE(QelImage_isLessThan(b, a));
    // Null sorts after every image here and isn't less than itself, as a strict ordering for
    // sorting requires.
    EXPECT_TRUE(QelImage_isLessThan(a, nullptr));
    EXPECT_FALSE(QelImage_isLessThan(nullptr, a));
    EXPECT_FALSE(QelImage_isLessThan(nullptr, nullptr));

    QelImage wide = QelImage_make(7, GL_RGBA, 1920, 1080);
    QelRectangle r = QelImage_getRectangle(wide);
    EXPECT_FLOAT_EQ(r.center.x, 0);
    EXPECT_FLOAT_EQ(r.size.x, 2);
    // The width always spans 2 units centred on 0, and the height follows the aspect ratio: 2 *
    // 1080 / 1920 = 1.125.
    EXPECT_FLOAT_EQ(r.size.y, 1.125f);

    QelImage summarised = QelImage_make(7, GL_RGBA, 640, 480);
    // Any "@ 2x" in the summary comes from this value.
    summarised->scaleFactor = 2;
    char *summary = QelImage_getSummary(summarised);
    EXPECT_STREQ(summary, "<div>640×480 pixels @ 2x</div><div>RGBA, each channel 8-bit unsigned integer</div>"
                          "<div>OpenGL: GL_TEXTURE_2D, GL_RGBA, ID 7</div>");
    free(summary);
    // GL_BGRA is a pixel layout and not an internal format the summary can describe, so that part
    // reads "(unknown)".
    QelImage bgra = QelImage_make(7, GL_BGRA, 1, 1);
    summary = QelImage_getSummary(bgra);
    EXPECT_NE(std::string(summary).find("<div>(unknown)</div>"), std::string::npos);
    free(summary);
    summary = QelImage_getSummary(nullptr);
    EXPECT_STREQ(summary, "No image");
    // The text for a null image is heap memory as well, and the caller frees it like the others.
    free(summary);
    for (QelImage image : {a, b, c, wide, summarised, bgra})
    {
        QelRetain(image);
        QelRelease(image);
    }
}

// The text holds the image's address, so reading it back is valid only while that image lives. The
// maker has to recognise a stale address without following it.
TEST_F(Image, PointerFormIsReadOnlyForLiveImages)
{
    QelImage image = QelImage_make(7, GL_RGBA, 8, 8);
    QelRetain(image);
    char *text = QelImage_getString(image);
    QelImage back = QelImage_makeFromString(text);
    EXPECT_EQ(back, image);
    // Drops the only reference and so ends the image. The text is an allocation of its own and
    // stays valid for the second reading.
    QelRelease(image);
    // The same text after the image is gone names no image.
    EXPECT_EQ(QelImage_makeFromString(text), nullptr);
    free(text);
    // A null address, a number that was never an image, and a form without the key all have to
    // give null.
    EXPECT_EQ(QelImage_makeFromString("{\"pointer\":0}"), nullptr);
    EXPECT_EQ(QelImage_makeFromString("{\"pointer\":12345678}"), nullptr);
    EXPECT_EQ(QelImage_makeFromString("{}"), nullptr);
    text = QelImage_getString(nullptr);
    EXPECT_STREQ(text, "null");
    free(text);
}

// The test takes no reference of its own, so the list's is the only one keeping the image alive,
// and releasing the list ends both.
TEST_F(Image, ListsRetainTheirImages)
{
    QelImage image = QelImage_make(7, GL_RGBA, 8, 8);
    QelList_QelImage list = QelListCreate_QelImage();
    QelRetain(list);
    QelListAppendValue_QelImage(list, image);
    // List positions count from 1, so this is the first element.
    EXPECT_EQ(QelListGetValue_QelImage(list, 1), image);
    QelRelease(list);
}

// A depth texture can't be converted to colour, so each unsupported format has to give null and a
// message instead of a buffer.
TEST_F(Image, DepthImagesReadBackOnlyAsSixteenBitDepth)
{
    GLuint texture = 0;
    QelGlContext_perform([&](CGLContextObj context) {
        // Comes straight from the pool with whatever contents it has, so the test checks only that
        // a buffer is returned, not its values.
        texture = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, 3, 2,
                                       GL_DEPTH_COMPONENT, nullptr);
    });
    ASSERT_NE(texture, 0u);
    QelImage depth = QelImage_make(texture, GL_DEPTH_COMPONENT, 3, 2);
    QelImage_retain(depth);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QelImage_getBuffer(depth, GL_BGRA), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."),
              std::string::npos);
    EXPECT_NE(QelImage_getBuffer(depth, GL_DEPTH_COMPONENT16), nullptr);
    QelImage one = makeImage(GL_LUMINANCE, {77}, 1, 1);
    testing::internal::CaptureStderr();
    // GL_RG isn't among the formats getBuffer knows, so the refusal here comes from the requested
    // format and not from the image's.
    EXPECT_EQ(QelImage_getBuffer(one, GL_RG), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Unknown format GL_RG."), std::string::npos);
    const unsigned char *single = QelImage_getBuffer(one, GL_LUMINANCE_ALPHA);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single[0], 77);
    // The luminance image has no alpha of its own, so the added channel is filled with 255,
    // opaque.
    EXPECT_EQ(single[1], 255);
    QelImage_release(one);
    QelImage_release(depth);
}

}  // namespace
