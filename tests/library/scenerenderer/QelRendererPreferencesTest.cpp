// Tests of the renderers' preferences: a key in the editor's preferences file wins, an absent key
// falls back to the renderer-name rule (Mesa's name names neither exception), and each answer is
// decided once per process. Runs with its own preferences folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "library/scenerenderer/QelRendererPreferences.h"
#include "platform/preferences/QelPreferences.h"
#include "support/heap/QelHeap.h"

namespace {

TEST(RendererPreferences, KeyWinsAbsentKeyFollowsTheRendererNameAndEachIsReadOnce)
{
    char folder[] = "/tmp/qelRendererPreferencesXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("XDG_CONFIG_HOME", folder, 1);
    ASSERT_TRUE(QelPreferences_setInteger(QelPreferences_editorDomain, "gpuTransformFeedback", 0));
    uint64_t liveAtStart = QelHeap_getLiveCount();

    EXPECT_FALSE(QelRendererPreferences_usesGpuTransformFeedback());
    EXPECT_TRUE(QelRendererPreferences_forces2DDepth());  // no key, and llvmpipe is neither named GPU

    ASSERT_TRUE(QelPreferences_setInteger(QelPreferences_editorDomain, "gpuTransformFeedback", 1));
    ASSERT_TRUE(QelPreferences_setInteger(QelPreferences_editorDomain, "force2DDepth", 0));
    EXPECT_FALSE(QelRendererPreferences_usesGpuTransformFeedback());
    EXPECT_TRUE(QelRendererPreferences_forces2DDepth());
    EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);

    char *path = QelPreferences_copyPath(QelPreferences_editorDomain);
    ASSERT_NE(path, nullptr);
    remove(path);
    free(path);
    rmdir(folder);
}

}  // namespace
