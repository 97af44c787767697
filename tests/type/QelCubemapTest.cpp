// Tests of the cubemap value: faces retained and released once, JSON with null faces, summaries.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelCubemap.h"

namespace {

// Holds no shared setup, so each cubemap test balances its own retains and releases. Cubemaps are
// built from images, from JSON or from text, read back face by face, then released; the last test
// also counts live heap objects to prove that nothing outlives its final holder.
class Cubemap : public testing::Test
{
protected:
};

TEST_F(Cubemap, NullJsonGivesSixEmptyFaces)
{
    QelCubemap cubemap = QelCubemap_makeFromJson(nullptr);
    ASSERT_NE(cubemap, nullptr);
    QelCubemap_retain(cubemap);
    for (QelImage face : {QelCubemap_getFront(cubemap), QelCubemap_getLeft(cubemap), QelCubemap_getRight(cubemap),
                          QelCubemap_getBack(cubemap), QelCubemap_getTop(cubemap), QelCubemap_getBottom(cubemap)})
        EXPECT_EQ(face, nullptr);
    // The caller owns the returned text and frees it. A missing face still gets its row, with a
    // size of 0×0.
    char *summary = QelCubemap_getSummary(cubemap);
    EXPECT_STREQ(summary, "<table><tr><th>Front</th><td>0×0</td></tr><tr><th>Left</th><td>0×0</td></tr>"
                          "<tr><th>Right</th><td>0×0</td></tr><tr><th>Back</th><td>0×0</td></tr>"
                          "<tr><th>Top</th><td>0×0</td></tr><tr><th>Bottom</th><td>0×0</td></tr></table>");
    free(summary);
    char *text = QelCubemap_getString(cubemap);
    EXPECT_STREQ(text, "{\"front\":null,\"left\":null,\"right\":null,\"back\":null,\"top\":null,\"bottom\":null}");
    free(text);
    QelCubemap_release(cubemap);
}

TEST_F(Cubemap, FacesAreRetainedReadBackAndReleasedOnce)
{
    QelImage front = QelImage_make(7, GL_RGBA, 512, 256);
    QelImage top = QelImage_make(7, GL_RGBA, 8, 8);
    // These references keep both images alive while cubemaps come and go. They are dropped before
    // the cubemaps are, so from then on the cubemaps alone hold the faces.
    QelImage_retain(front);
    QelImage_retain(top);
    QelCubemap cubemap = QelCubemap_makeFromImages(front, nullptr, nullptr, nullptr, top, nullptr);
    QelCubemap_retain(cubemap);
    char *summary = QelCubemap_getSummary(cubemap);
    EXPECT_NE(std::string(summary).find("<tr><th>Front</th><td>512×256</td></tr>"), std::string::npos);
    EXPECT_NE(std::string(summary).find("<tr><th>Top</th><td>8×8</td></tr>"), std::string::npos);
    free(summary);

    // Only "top" in the JSON: the five other faces are NULL.
    json_object *js = json_object_new_object();
    // json-c hands ownership of the added value to js, so the single put below frees both objects.
    json_object_object_add(js, "top", QelImage_getJson(top));
    QelCubemap onlyTop = QelCubemap_makeFromJson(js);
    json_object_put(js);
    QelCubemap_retain(onlyTop);
    EXPECT_EQ(QelCubemap_getTop(onlyTop), top);
    EXPECT_EQ(QelCubemap_getFront(onlyTop), nullptr);
    EXPECT_EQ(QelCubemap_getBottom(onlyTop), nullptr);

    char *text = QelCubemap_getString(cubemap);
    QelCubemap again = QelCubemap_makeFromString(text);
    free(text);
    QelCubemap_retain(again);
    // Comparing pointers shows that the text refers to the live image itself; a face rebuilt as a
    // copy would fail here.
    EXPECT_EQ(QelCubemap_getFront(again), front);
    EXPECT_EQ(QelCubemap_getTop(again), top);

    QelImage_release(front);
    QelImage_release(top);
    QelCubemap_release(again);
    QelCubemap_release(onlyTop);
    // Counted only once the other two cubemaps and the test's own image references are gone, so
    // the difference belongs to the next release alone.
    uint64_t beforeLast = QelHeap_getLiveCount();
    QelCubemap_release(cubemap);  // the last holder: cubemap, front and top go
    EXPECT_EQ(QelHeap_getLiveCount(), beforeLast - 3);
}

}  // namespace
