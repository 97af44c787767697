// The renderers' two process-wide choices, each decided once from the editor's preferences file
// ("gpuTransformFeedback", "force2DDepth") or, when the key is absent, from the GL renderer's
// name. Any thread; the first call makes the decision under a once flag, inside a GL perform.
// Depends on platform/preferences and the GL context library.
#pragma once

extern "C" {
// Whether scene objects are deformed by transform feedback on the GPU (else on the CPU).
bool QelRendererPreferences_usesGpuTransformFeedback(void);
// Whether depth textures are attached as 2-D textures whatever the colour target.
bool QelRendererPreferences_forces2DDepth(void);
}
