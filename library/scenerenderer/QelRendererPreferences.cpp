// The renderers' process-wide preferences: "gpuTransformFeedback" and "force2DDepth" read once
// from the editor's preferences file, with the renderer-name rules when a key is absent.
// Threads: any; each decision is made once under its own once flag, the renderer name read
// inside QelGlContext_perform. Depends on platform/preferences, the GL context and the log.
#include "library/scenerenderer/QelRendererPreferences.h"

#include <GL/gl.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>

#include "platform/preferences/QelPreferences.h"
#include "support/glcontext/QelGlContext.h"
#include "support/heap/QelHeap.h"

namespace {

std::string rendererName()
{
    std::string name;
    QelGlContext_perform([&](CGLContextObj) {
        const char *text = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        name = text ? text : "";
    });
    return name;
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" {

bool QelRendererPreferences_usesGpuTransformFeedback(void)
{
    static std::once_flag once;
    static bool usesGpu = true;
    std::call_once(once, [] {
        int64_t value = 0;
        if (QelPreferences_getInteger(QelPreferences_editorDomain, "gpuTransformFeedback", &value))
            usesGpu = value != 0;
        else
        {
            std::string name = rendererName();
            usesGpu = !(startsWith(name, "Intel") || startsWith(name, "AMD ") ||
                        startsWith(name, "NVIDIA GeForce 9400M") || startsWith(name, "ATI "));
        }
        if (QelIsDebugEnabled())
            QEL_LOG("gpuTransformFeedback = %d", usesGpu);
    });
    return usesGpu;
}

bool QelRendererPreferences_forces2DDepth(void)
{
    static std::once_flag once;
    static bool forces = true;
    std::call_once(once, [] {
        int64_t value = 0;
        if (QelPreferences_getInteger(QelPreferences_editorDomain, "force2DDepth", &value))
            forces = value != 0;
        else
        {
            std::string name = rendererName();
            forces = name != "NVIDIA GeForce GT 650M OpenGL Engine" && name != "NVIDIA GeForce 9400M OpenGL Engine";
        }
        if (QelIsDebugEnabled())
            QEL_LOG("force2DDepth = %d", forces);
    });
    return forces;
}

}  // extern "C"
