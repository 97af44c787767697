// Speed figures: the cost of lending the shared context (outermost and nested), of taking and
// giving back pooled textures and buffers, and of uploading and reading back a 256x256 image.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/glpool/QelGlPool.h"
#include "type/QelImage.h"

namespace {

void PerformOutermost(benchmark::State &state)
{
    for (auto _ : state)
        QelGlContext_perform([](CGLContextObj context) { benchmark::DoNotOptimize(context); });
}
BENCHMARK(PerformOutermost);

void PerformNested(benchmark::State &state)
{
    // The outer call surrounds the whole loop, so the context is already lent when timing starts
    // and only the inner calls are measured. PerformOutermost has no such wrapper and pays for the
    // full entry each time.
    QelGlContext_perform([&](CGLContextObj) {
        for (auto _ : state)
            QelGlContext_perform([](CGLContextObj context) { benchmark::DoNotOptimize(context); });
    });
}
BENCHMARK(PerformNested);

void PooledTextureTakeAndGiveBack(benchmark::State &state)
{
    for (auto _ : state)
    {
        // The callback writes name by reference and the lines below read it, which relies on the
        // callback having run before perform returns.
        GLuint name = 0;
        QelGlContext_perform([&](CGLContextObj context) {
            name = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 256, 256, GL_BGRA, nullptr);
        });
        // Retain and release form the round trip of one use. The release repeats the target,
        // format and size given when the texture was taken, and these must be kept the same.
        QelGlTexture_retain(name);
        QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 256, 256, name);
    }
}
BENCHMARK(PooledTextureTakeAndGiveBack);

void PooledBufferTakeAndGiveBack(benchmark::State &state)
{
    for (auto _ : state)
    {
        GLuint name = 0;
        QelGlContext_perform(
            [&](CGLContextObj context) { name = QelGlPool_use(context, QelGlPool_ArrayBuffer, 4096); });
        // The release names the same buffer kind and the same 4096 bytes as the take above.
        QelGlPool_retainF(name);
        QelGlPool_releaseF(QelGlPool_ArrayBuffer, 4096, name);
    }
}
BENCHMARK(PooledBufferTakeAndGiveBack);

void ImageUploadAndReadBack256(benchmark::State &state)
{
    std::vector<unsigned char> source(256 * 256 * 4, 128);
    for (auto _ : state)
    {
        // The image's callback frees the pixels, so each iteration needs its own malloc block;
        // passing source's storage would free memory the vector owns. The figure therefore
        // includes allocating and copying 256 * 256 * 4 = 262144 bytes.
        auto *pixels = static_cast<unsigned char *>(malloc(source.size()));
        std::memcpy(pixels, source.data(), source.size());
        QelImage image =
            QelImage_makeFromBuffer(pixels, GL_BGRA, 256, 256, QelImageColorDepth_8, [](void *p) { free(p); });
        QelImage_retain(image);
        // The pixels went in as GL_BGRA and are asked for as GL_RGBA, so the channel order differs
        // from that of the supplied buffer.
        benchmark::DoNotOptimize(QelImage_getBuffer(image, GL_RGBA));
        QelImage_release(image);
    }
}
BENCHMARK(ImageUploadAndReadBack256);

}  // namespace
