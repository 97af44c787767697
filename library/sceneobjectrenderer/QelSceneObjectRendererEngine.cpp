// Which engine the scene-object renderer uses, decided once per process: the editor's
// preference "gpuTransformFeedback" when it is set, else the GL renderer's name (renderers
// whose transform feedback is unusable deform on the CPU). The decision is made under a
// std::call_once token and kept in an atomic. Depends on the preferences, the GL context library
// and the log.
#include <string.h>

#include <atomic>
#include <mutex>

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "platform/preferences/QelPreferences.h"
#include "support/glcontext/QelGlContext.h"
#include "support/heap/QelHeap.h"

namespace {
std::once_flag engineDecided;
std::atomic<bool> gpuTransformFeedback{false};
std::atomic<bool> engineOverridden{false};

struct RendererPrefix
{
    const char *prefix;
    size_t length;
};
// Only the first `length` characters count: "NVIDIA GeForce 9400M" is one renderer, not a family.
constexpr RendererPrefix cpuRenderers[] = {
    {"Intel", 5},
    {"AMD ", 4},
    {"NVIDIA GeForce 9400M", 20},
    {"ATI ", 4},
};

void readRendererName(CGLContextObj, void *userData)
{
    const GLubyte *name = glGetString(GL_RENDERER);
    if (name)
        strncpy(static_cast<char *>(userData), reinterpret_cast<const char *>(name), 255);
}

void decide()
{
    int64_t preference = 0;
    bool hasPreference = QelPreferences_getInteger(QelPreferences_editorDomain, "gpuTransformFeedback", &preference);
    char rendererName[256] = {0};
    if (!hasPreference)
        QelGlContext_perform_f(rendererName, readRendererName);
    bool gpu = QelSceneObjectRenderer_decideEngine(hasPreference, preference, rendererName);
    if (!engineOverridden.load())
        gpuTransformFeedback.store(gpu);
    if (QelIsDebugEnabled())
        QEL_LOG("gpuTransformFeedback = %d", gpu ? 1 : 0);
}
}  // namespace

extern "C" {

bool QelSceneObjectRenderer_rendererSupportsTransformFeedback(const char *rendererName)
{
    if (!rendererName)
        return true;
    for (const RendererPrefix &r : cpuRenderers)
        if (strncmp(rendererName, r.prefix, r.length) == 0)
            return false;
    return true;
}

bool QelSceneObjectRenderer_decideEngine(bool hasPreference, int64_t preference, const char *rendererName)
{
    if (hasPreference)
        return preference != 0;
    return QelSceneObjectRenderer_rendererSupportsTransformFeedback(rendererName);
}

bool QelSceneObjectRenderer_usingGPU(void)
{
    std::call_once(engineDecided, decide);
    return gpuTransformFeedback.load();
}

void QelSceneObjectRenderer_overrideEngineForTesting(bool useGPU)
{
    engineOverridden.store(true);
    std::call_once(engineDecided, [] {});
    gpuTransformFeedback.store(useGPU);
}
}

extern "C" {
const char *QelSceneObjectRenderer__moduleDetails =
    "{\"title\":\"Scene Object Renderer\",\"dependencies\":[\"QelSceneObject\",\"QelShader\",\"QelMesh\"]}";
}
