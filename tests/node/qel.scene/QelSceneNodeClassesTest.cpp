// The supershape and back-faces node classes called as the composition calls them (outputs
// retained after the call, the replaced value released): build and reuse paths, the cache,
// a failed build that is not cached, reuse with no object, NULL material; culling of copies.
// Ends with the live count unchanged.
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cmath>
#include <limits>

#include "node/qel.scene/QelBackNode.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "support/heap/QelHeap.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"

namespace {

class SceneNodeClasses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_make_QelShader(nullptr);  // the process-wide default shader lives for the whole run
        qeltest::countHeapValuesFromHere();
    }
    void TearDown() override { QelSupershape_setMeshMakerForTesting(nullptr); }
};

QelRange range(double minimum, double maximum)
{
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

// One supershape node with its instance cell and output cell, as the composition holds them.
struct Supershape
{
    void *cell = nullptr;
    QelSceneObject object = nullptr;
    Supershape()
    {
        cell = qel_scene_make_supershape_QelShader__nodeInstanceInit();
        QelRetain(cell);
    }
    ~Supershape()
    {
        qel_scene_make_supershape_QelShader__nodeInstanceFini(&cell);
        QelRelease(cell);
        QelRelease(object);
    }
    void event(QelTransform transform, QelShader material, double m, int64_t rows = 6, int64_t columns = 11)
    {
        QelSceneObject before = object;
        qel_scene_make_supershape_QelShader__nodeInstanceEvent(&cell, transform, material, m, 1, 1, 3.4, 1, 1,
                                                               range(-180, 180), range(1, 1), rows, columns, &object);
        QelRetain(object);
        QelRelease(before);
    }
};

int meshesMade = 0;
QelMesh countingMaker(const QelSupershapeParameters *p)
{
    ++meshesMade;
    return QelSupershape_makeMesh(p);
}
QelMesh failingMaker(const QelSupershapeParameters *)
{
    ++meshesMade;
    return nullptr;
}


TEST_F(SceneNodeClasses, SupershapeReusesItsMeshUntilAParameterChanges)
{
    QelSupershape_setMeshMakerForTesting(countingMaker);
    meshesMade = 0;
    QelShader material = QelShader_make("material");
    QelRetain(material);
    Supershape node;
    node.event(QelTransform_makeIdentity(), material, 16);
    ASSERT_NE(node.object, nullptr);
    EXPECT_EQ(meshesMade, 1);
    EXPECT_STREQ(QelSceneObject_getName(node.object), "Supershape");
    EXPECT_EQ(QelSceneObject_getShader(node.object), material);
    QelMesh firstMesh = QelSceneObject_getMesh(node.object);
    QelSceneObject first = node.object;
    QelRetain(first);

    // Same parameters, new transform and a NULL material: the old mesh, the new transform, the default shader.
    QelTransform moved = QelTransform_makeEuler(QelPoint3d{1, 2, 3}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
    node.event(moved, nullptr, 16);
    EXPECT_EQ(meshesMade, 1);
    EXPECT_NE(node.object, first);
    EXPECT_EQ(QelSceneObject_getMesh(node.object), firstMesh);
    EXPECT_EQ(QelSceneObject_getTransform(node.object).translation.x, 1);
    EXPECT_EQ(QelSceneObject_getShader(node.object), QelShader_make_QelShader(nullptr));
    EXPECT_STREQ(QelSceneObject_getName(node.object), "Supershape");
    // The earlier object is not changed by the reuse.
    EXPECT_EQ(QelSceneObject_getShader(first), material);
    EXPECT_EQ(QelSceneObject_getTransform(first).translation.x, 0);

    // Counts clamp before comparing: rows 2 and rows 4 are the same shape.
    node.event(moved, material, 16, 2, 11);
    EXPECT_EQ(meshesMade, 2);
    node.event(moved, material, 16, 4, 11);
    EXPECT_EQ(meshesMade, 2);
    node.event(moved, material, 8, 4, 11);
    EXPECT_EQ(meshesMade, 3);

    // A NaN parameter never matches the cache.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    node.event(moved, material, nan);
    node.event(moved, material, nan);
    EXPECT_EQ(meshesMade, 5);
    QelRelease(first);
    QelRelease(material);
}

TEST_F(SceneNodeClasses, FailedBuildIsNotCachedAndReuseNeedsAnObject)
{
    meshesMade = 0;
    Supershape node;
    QelSupershape_setMeshMakerForTesting(failingMaker);
    node.event(QelTransform_makeIdentity(), nullptr, 16);
    EXPECT_EQ(node.object, nullptr);
    // The same parameters again: a failed build left nothing to reuse, so it builds.
    QelSupershape_setMeshMakerForTesting(countingMaker);
    node.event(QelTransform_makeIdentity(), nullptr, 16);
    EXPECT_EQ(meshesMade, 2);
    ASSERT_NE(node.object, nullptr);
    // An output cell that lost its object (NULL) with cached parameters builds instead of
    // copying and setting NULL.
    QelRelease(node.object);
    node.object = nullptr;
    node.event(QelTransform_makeIdentity(), nullptr, 16);
    EXPECT_EQ(meshesMade, 3);
    EXPECT_NE(node.object, nullptr);
}

TEST_F(SceneNodeClasses, BackFacesCopyWithTheirOwnCulling)
{
    QelMesh mesh =
        QelMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, QelMesh_IndividualTriangles);
    QelSceneObject object = QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity());
    QelRetain(object);
    struct Case
    {
        bool keepFront;
        QelMesh_FaceCulling culling;
    };
    for (const Case &c : {Case{true, QelMesh_FaceCulling_None}, Case{false, QelMesh_FaceCulling_Front}})
    {
        QelSceneObject back = nullptr;
        qel_scene_back__nodeEvent(object, c.keepFront, &back);
        QelRetain(back);
        ASSERT_NE(back, nullptr);
        EXPECT_NE(back, object);
        EXPECT_EQ(QelMesh_getFaceCulling(QelSceneObject_getMesh(back)), c.culling);
        EXPECT_EQ(QelMesh_getFaceCulling(QelSceneObject_getMesh(object)), QelMesh_FaceCulling_Back);
        QelRelease(back);
    }
    QelSceneObject none = object;
    qel_scene_back__nodeEvent(nullptr, true, &none);
    EXPECT_EQ(none, nullptr);
    QelRelease(object);
}

TEST_F(SceneNodeClasses, NoiseGivesADeformedCopyAndNullForNull)
{
    void *cell = qel_scene_noise__nodeInstanceInit();
    QelRetain(cell);
    QelSceneObject none = nullptr;
    qel_scene_noise__nodeInstanceEvent(&cell, nullptr, 0, QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, &none);
    EXPECT_EQ(none, nullptr);

    float *positions = static_cast<float *>(malloc(36));
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::copy(corners, corners + 9, positions);
    QelMesh mesh =
        QelMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, nullptr, 0, nullptr, QelMesh_IndividualTriangles);
    QelSceneObject object = QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity());
    QelRetain(object);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double scale : {0.1, 0.0, nan})
    {
        QelSceneObject noised = nullptr;
        qel_scene_noise__nodeInstanceEvent(&cell, object, 1.5, QelPoint3d{0.5f, 0.5f, 0.5f}, scale, &noised);
        QelRetain(noised);
        ASSERT_NE(noised, nullptr);
        EXPECT_NE(QelSceneObject_getMesh(noised), mesh);
        unsigned int count = 0;
        float *moved = nullptr;
        QelMesh_getCPUBuffers(QelSceneObject_getMesh(noised), &count, &moved, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
        ASSERT_EQ(count, 3u);
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE(std::isfinite(moved[i])) << "scale " << scale;
        QelRelease(noised);
    }
    QelRelease(object);
    qel_scene_noise__nodeInstanceFini(&cell);
    QelRelease(cell);
}

}  // namespace
