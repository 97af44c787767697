// Tests of the mesh value type on Mesa: the combined buffer's layout, GPU round trips of every
// attribute, lazy download that happens once, counts below one primitive, copies sharing
// buffers, bounds, summaries, the pointer form, and upload and download from many threads.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelMesh.h"

namespace {

// Builds meshes from computed arrays and checks them on both sides, CPU and GPU. The usual path is
// makeSource for the expected numbers, makeMesh to hand copies of them to a mesh, and gpuOnlyTwin
// to view the same GL buffers without CPU arrays, so that what the twin returns must have gone up
// and come down again. Both helpers return a mesh that is already retained, and the test releases
// it once.
class Mesh : public testing::Test
{
protected:
};

// The expected values, kept apart from the mesh. An empty vector stands for an attribute or
// element list that the mesh does not have.
struct Source
{
    unsigned int vertexCount;
    std::vector<float> positions, normals, textureCoordinates, colors;
    std::vector<unsigned int> elements;
};

// Computes values that differ from vertex to vertex, so that a shifted or swapped block cannot
// compare equal by chance. A vertexCount of 0 is only allowed together with an elementCount of 0,
// because of the remainder taken for the elements.
Source makeSource(unsigned int vertexCount, bool normals, bool textureCoordinates, bool colors,
                  unsigned int elementCount)
{
    Source s{vertexCount, {}, {}, {}, {}, {}};
    for (unsigned int i = 0; i < vertexCount; ++i)
    {
        // The small square term fills the low bits of the floats, so a loss of precision on the
        // way would show. Vertex 2, component 1 is 1 - 0.125 + 0.0000004, about 0.8750004.
        for (int a = 0; a < 3; ++a)
            s.positions.push_back(0.5f * i - 0.125f * a + 1e-7f * i * i);
        // The normals are not unit length, as only their bits are compared. For vertex 0 the
        // product gives -0.0, so the sign of zero is tested too.
        if (normals)
            for (int a = 0; a < 3; ++a)
                s.normals.push_back(a == 2 ? 1.0f : -0.25f * i);
        if (textureCoordinates)
            for (int a = 0; a < 2; ++a)
                s.textureCoordinates.push_back(i / 7.0f + a);
        if (colors)
            for (int a = 0; a < 4; ++a)
                s.colors.push_back(0.1f * a + 0.01f * i);
    }
    // Steps of 7 make the order irregular, and the remainder keeps each index below vertexCount:
    // with 11 vertices the elements begin 0, 7, 3, 10.
    for (unsigned int e = 0; e < elementCount; ++e)
        s.elements.push_back((e * 7) % vertexCount);
    return s;
}

// A mesh that owns heap copies of the source arrays.
QelMesh makeMesh(const Source &s, QelMesh_ElementAssemblyMethod method = QelMesh_IndividualTriangles)
{
    float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
    unsigned int *e = nullptr;
    // Passing null in place of an address asks for no array of that kind, and the local pointer
    // stays null. The element address is passed even for a count of 0, so the copy further down
    // checks e as well.
    QelMesh_allocateCPUBuffers(s.vertexCount, &p, s.normals.empty() ? nullptr : &n,
                               s.textureCoordinates.empty() ? nullptr : &t, s.colors.empty() ? nullptr : &c,
                               static_cast<unsigned int>(s.elements.size()), &e);
    // Sizes are in bytes, with 4 for each float or unsigned int.
    std::memcpy(p, s.positions.data(), s.positions.size() * 4);
    if (n)
        std::memcpy(n, s.normals.data(), s.normals.size() * 4);
    if (t)
        std::memcpy(t, s.textureCoordinates.data(), s.textureCoordinates.size() * 4);
    if (c)
        std::memcpy(c, s.colors.data(), s.colors.size() * 4);
    if (e)
        std::memcpy(e, s.elements.data(), s.elements.size() * 4);
    // The arrays now belong to the mesh, so nothing is freed here.
    QelMesh mesh =
        QelMesh_makeFromCPUBuffers(s.vertexCount, p, n, t, c, static_cast<unsigned int>(s.elements.size()), e, method);
    QelMesh_retain(mesh);
    return mesh;
}

// A second mesh over the first one's GL buffers only, so that its CPU side must come from the GPU.
QelMesh gpuOnlyTwin(QelMesh mesh)
{
    unsigned int vertexCount = 0, combined = 0, elementCount = 0, element = 0;
    uint64_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
    // This comes first because it makes the GPU side exist. The buffer names, the offsets and
    // combinedBufferSize read further down all describe the result of that upload.
    QelMesh_getGPUBuffers(mesh, &vertexCount, &combined, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &element);
    // Each mesh gives up its own reference to the buffers when it is freed, so the twin needs
    // references of its own. Without them, releasing one mesh would take the buffers from the
    // other. For an unindexed mesh the element name is 0 and goes through the same call.
    QelGlPool_retainF(combined);
    QelGlPool_retainF(element);
    QelMesh twin = QelMesh_makeFromGPUBuffers(vertexCount, combined, mesh->combinedBufferSize, normalOffset,
                                              textureCoordinateOffset, colorOffset, elementCount, element,
                                              QelMesh_getElementBufferSize(mesh), mesh->elementAssemblyMethod);
    QelMesh_retain(twin);
    return twin;
}

// Compares bits and not values, so -0.0 differs from 0.0 and no rounding is forgiven. Just the
// first b.size() floats of a are looked at, and a null array counts as different.
bool sameFloats(const float *a, const std::vector<float> &b)
{
    return a && std::memcmp(a, b.data(), b.size() * 4) == 0;
}

TEST_F(Mesh, ReadBackFromTheGpuEqualsTheSourceFloats)
{
    struct Case
    {
        bool normals, textureCoordinates, colors;
        unsigned int elementCount;
    };
    // The cases leave out attributes in different places, since each missing block moves the
    // blocks after it. They also mix indexed and unindexed meshes.
    const Case cases[] = {{true, true, true, 9},
                          {false, false, false, 0},
                          {false, true, true, 6},
                          {true, false, true, 0},
                          {false, false, true, 3}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.normals << c.textureCoordinates << c.colors << " " << c.elementCount);
        Source s = makeSource(11, c.normals, c.textureCoordinates, c.colors, c.elementCount);
        QelMesh mesh = makeMesh(s);
        QelMesh twin = gpuOnlyTwin(mesh);
        unsigned int vertexCount = 0, elementCount = 0;
        float *p = nullptr, *n = nullptr, *t = nullptr, *col = nullptr;
        unsigned int *e = nullptr;
        // The twin was given no arrays, so this call has to download them.
        QelMesh_getCPUBuffers(twin, &vertexCount, &p, &n, &t, &col, &elementCount, &e);
        EXPECT_EQ(vertexCount, 11u);
        EXPECT_TRUE(sameFloats(p, s.positions));
        // The pointer must be set exactly when the source had the attribute. A missing one must
        // not come back as an array of leftovers.
        EXPECT_EQ(n != nullptr, c.normals);
        EXPECT_EQ(t != nullptr, c.textureCoordinates);
        EXPECT_EQ(col != nullptr, c.colors);
        if (c.normals)
            EXPECT_TRUE(sameFloats(n, s.normals));
        if (c.textureCoordinates)
            EXPECT_TRUE(sameFloats(t, s.textureCoordinates));
        if (c.colors)
            EXPECT_TRUE(sameFloats(col, s.colors));
        EXPECT_EQ(elementCount, c.elementCount);
        if (c.elementCount)
        {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::memcmp(e, s.elements.data(), c.elementCount * 4), 0);
        }
        else
        {
            // An unindexed mesh reports no element array even after its vertices were downloaded.
            EXPECT_EQ(e, nullptr);
        }
        QelMesh_release(twin);
        QelMesh_release(mesh);
    }
}

// With only positions and colours the layout is easy to work out: 5 vertices take 5 * 12 = 60
// bytes of positions, then 5 * 16 = 80 bytes of colours, 140 in all.
TEST_F(Mesh, CombinedBufferHoldsTheBlocksOneAfterAnother)
{
    Source s = makeSource(5, false, false, true, 0);
    QelMesh mesh = makeMesh(s);
    // The starting values are deliberately wrong, so a result that the call failed to write cannot
    // pass as the expected 0.
    unsigned int combined = 0, element = 7;
    uint64_t normalOffset = 1, textureCoordinateOffset = 1, colorOffset = 0;
    QelMesh_getGPUBuffers(mesh, nullptr, &combined, &normalOffset, &textureCoordinateOffset, &colorOffset, nullptr,
                          &element);
    EXPECT_NE(combined, 0u);
    // Offset 0 means that the attribute is absent. It cannot be mistaken for a real place, because
    // the positions occupy the start of the buffer.
    EXPECT_EQ(normalOffset, 0u);
    EXPECT_EQ(textureCoordinateOffset, 0u);
    EXPECT_EQ(colorOffset, 12u * 5);
    EXPECT_EQ(mesh->combinedBufferSize, (12u + 16u) * 5);
    EXPECT_EQ(element, 0u);  // unindexed: no element buffer at all
    EXPECT_EQ(QelMesh_getElementBufferSize(mesh), 0u);
    // Seven floats per vertex, three for the position and four for the colour, make 35 floats or
    // the whole 140 bytes.
    std::vector<float> onGpu(7 * 5);
    // GL calls need a current context, which the lambda is given. The comparison afterwards relies
    // on the lambda having run by the time the call returns.
    QelGlContext_perform([&](CGLContextObj) {
        glGetNamedBufferSubData(combined, 0, static_cast<GLsizeiptr>(onGpu.size() * 4), onGpu.data());
    });
    EXPECT_EQ(std::memcmp(onGpu.data(), s.positions.data(), 60), 0);
    // Fifteen floats in is byte 60, the colour offset found above.
    EXPECT_EQ(std::memcmp(onGpu.data() + 15, s.colors.data(), 80), 0);

    // Removing an attribute that the mesh never had must leave the layout as it was.
    QelMesh_removeTextureCoordinates(mesh);
    EXPECT_EQ(mesh->combinedBufferSize, (12u + 16u) * 5);
    QelMesh_release(mesh);
}

// An unindexed mesh has no element array even after a download, so a null elements pointer must
// not be taken as a sign that the download is still to be done. The proof is that a second request
// is answered while another thread keeps the GL context.
TEST_F(Mesh, UnindexedMeshDownloadsOnlyOnce)
{
    Source s = makeSource(6, true, false, false, 0);
    QelMesh mesh = makeMesh(s);
    QelMesh twin = gpuOnlyTwin(mesh);
    float *first = nullptr;
    QelMesh_getCPUBuffers(twin, nullptr, &first, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    // With the context held elsewhere, a second call that wanted the GPU would have to wait.
    std::promise<void> release;
    std::atomic<bool> holding{false};
    auto holder = std::async(std::launch::async, [&] {
        QelGlContext_perform([&](CGLContextObj) {
            holding = true;
            // The limit of 10 seconds keeps a broken test from hanging. It must stay longer than
            // the 3 seconds given to the second call, or the context could become free while that
            // call is still being timed.
            release.get_future().wait_for(std::chrono::seconds(10));
        });
    });
    // The second call may start only once the context is really taken, otherwise it could slip in
    // before the holder and prove nothing.
    while (!holding)
        std::this_thread::yield();
    auto second = std::async(std::launch::async, [&] {
        float *p = nullptr, *n = nullptr;
        QelMesh_getCPUBuffers(twin, nullptr, &p, &n, nullptr, nullptr, nullptr, nullptr);
        return p;
    });
    // Only the answer is stored here. The checks wait until the holder has been let go, so that a
    // second call that did block can finish and get() does not wait on a held context.
    bool answeredWithoutGl = second.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    release.set_value();
    holder.wait();
    EXPECT_TRUE(answeredWithoutGl);
    // The same pointer shows that the first arrays were kept and not replaced by equal ones.
    EXPECT_EQ(second.get(), first);
    QelMesh_release(twin);
    QelMesh_release(mesh);
}

TEST_F(Mesh, UploadAndDownloadFromManyThreadsMakeOneCopyEach)
{
    Source s = makeSource(40, true, true, true, 60);
    QelMesh mesh = makeMesh(s);
    QelMesh twin = gpuOnlyTwin(mesh);
    // A mesh with arrays only: its GPU side is made by whichever thread asks first.
    QelMesh cpuOnly = QelMesh_makeInternal();
    QelMesh_retain(cpuOnly);
    QelMesh_allocateCPUBuffers(40, &cpuOnly->positions, nullptr, nullptr, nullptr, 0, nullptr);
    std::memcpy(cpuOnly->positions, s.positions.data(), s.positions.size() * 4);
    // The fields are filled by hand, so the count has to be set by hand too. It must match the 40
    // vertices allocated above.
    cpuOnly->vertexCount = 40;
    std::vector<float *> positions(8);
    std::vector<unsigned int> buffers(8), uploaded(8);
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own slot of the vectors, so these need no lock.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            QelMesh_getCPUBuffers(twin, nullptr, &positions[t], nullptr, nullptr, nullptr, nullptr, nullptr);
            QelMesh_getGPUBuffers(twin, nullptr, &buffers[t], nullptr, nullptr, nullptr, nullptr, nullptr);
            QelMesh_getGPUBuffers(cpuOnly, nullptr, &uploaded[t], nullptr, nullptr, nullptr, nullptr, nullptr);
            // The matrix is a temporary that lives until the end of this full expression, long
            // enough for the call. The box itself does not matter, just that bounds reads the
            // positions while other threads ask for them.
            QelBox box =
                QelMesh_bounds(twin, std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}.data());
            (void)box;
            // Copying and freeing a copy while others download puts the shared buffers' reference
            // counts under load as well.
            QelMesh copy = QelMesh_copy(twin);
            QelMesh_retain(copy);
            QelMesh_release(copy);
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
    {
        // Every thread must have got the same array and the same buffer names. A second download
        // or upload would show as a different value in some slot.
        EXPECT_EQ(positions[t], positions[0]);
        EXPECT_EQ(buffers[t], buffers[0]);
        EXPECT_EQ(uploaded[t], uploaded[0]);
    }
    EXPECT_NE(uploaded[0], 0u);
    // The buffer uploaded for cpuOnly has one owner, so its count must be 1 however many threads
    // asked for it. The twin's buffer would not do for this check, as it is shared with mesh.
    EXPECT_EQ(QelGlPool_getReferenceCount(uploaded[0]), 1);
    EXPECT_TRUE(sameFloats(positions[0], s.positions));
    QelMesh_release(cpuOnly);
    QelMesh_release(twin);
    QelMesh_release(mesh);
}

// Strips and fans have n - 2 triangles and line strips n - 1 lines. In unsigned arithmetic these
// would wrap to huge numbers for small n, so each count has to be cut off at 0.
TEST_F(Mesh, CountsBelowOnePrimitiveAreZero)
{
    struct Case
    {
        QelMesh_ElementAssemblyMethod method;
        unsigned int n;
        unsigned int primitives, splitVertices, complete;
    };
    // Seven vertices as single triangles give 2 triangles and 6 complete elements, while the split
    // count stays 7. A fan of 5 gives 3 triangles, which need 3 * 3 = 9 vertices once split, yet
    // all 5 of its elements are in use.
    const Case cases[] = {
        {QelMesh_IndividualTriangles, 7, 2, 7, 6}, {QelMesh_TriangleStrip, 2, 0, 0, 0},
        {QelMesh_TriangleStrip, 1, 0, 0, 0},       {QelMesh_TriangleStrip, 3, 1, 3, 3},
        {QelMesh_TriangleFan, 2, 0, 0, 0},         {QelMesh_TriangleFan, 5, 3, 9, 5},
        {QelMesh_IndividualLines, 5, 2, 5, 4},     {QelMesh_LineStrip, 1, 0, 0, 0},
        {QelMesh_LineStrip, 4, 3, 6, 4},           {QelMesh_Points, 3, 3, 3, 3},
    };
    for (const Case &c : cases)
    {
        // The counts need no buffers. With an element count of 0 they are worked out from the
        // vertex count c.n.
        QelMesh mesh = QelMesh_makeFromGPUBuffers(c.n, 0, 0, 0, 0, 0, 0, 0, 0, c.method);
        EXPECT_EQ(QelMesh_getSplitPrimitiveCount(mesh), c.primitives) << c.method << " " << c.n;
        EXPECT_EQ(QelMesh_getSplitVertexCount(mesh), c.splitVertices) << c.method << " " << c.n;
        EXPECT_EQ(QelMesh_getCompleteElementCount(mesh), c.complete) << c.method << " " << c.n;
        // A retain followed by a release frees the mesh, which starts without any reference.
        QelMesh_retain(mesh);
        QelMesh_release(mesh);
    }
    testing::internal::CaptureStderr();
    // The value 6 is outside the known methods. It must give 0 and a message, and the capture has
    // to be running before this call to catch it.
    EXPECT_EQ(QelMesh_getCompleteElementCountInternal(9, static_cast<QelMesh_ElementAssemblyMethod>(6)), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Unknown submesh element assembly method: 6"),
              std::string::npos);
    EXPECT_EQ(QelMesh_getSplitPrimitiveCount(nullptr), 0u);
    EXPECT_EQ(QelMesh_getGlMode(nullptr), 0u);
}

// A full copy shares the GL buffers but has its own CPU arrays. A shallow copy shares the buffers
// and starts without arrays.
TEST_F(Mesh, CopiesShareBuffersAndOutliveTheirSource)
{
    Source s = makeSource(4, false, true, true, 6);
    QelMesh mesh = makeMesh(s);
    QelMesh copy = QelMesh_copy(mesh);
    QelMesh_retain(copy);
    QelMesh shallow = QelMesh_copyShallow(mesh);
    QelMesh_retain(shallow);
    EXPECT_EQ(copy->combinedBuffer, mesh->combinedBuffer);
    EXPECT_NE(copy->textureCoordinates, mesh->textureCoordinates);
    EXPECT_TRUE(sameFloats(copy->textureCoordinates, s.textureCoordinates));
    EXPECT_TRUE(sameFloats(copy->colors, s.colors));
    EXPECT_EQ(shallow->positions, nullptr);
    // One reference each for the mesh, the copy and the shallow copy.
    EXPECT_EQ(QelGlPool_getReferenceCount(mesh->combinedBuffer), 3);
    // The buffer's name is saved because the mesh is freed by the next line and can no longer be
    // asked.
    unsigned int buffer = mesh->combinedBuffer;
    QelMesh_release(mesh);
    EXPECT_EQ(QelGlPool_getReferenceCount(buffer), 2);
    float *p = nullptr;
    // The shallow copy can still download after its source is gone, because its own reference kept
    // the buffer alive.
    QelMesh_getCPUBuffers(shallow, nullptr, &p, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(sameFloats(p, s.positions));
    QelMesh_release(copy);
    QelMesh_release(shallow);
    EXPECT_EQ(QelGlPool_getReferenceCount(buffer), 0);
    EXPECT_EQ(QelMesh_copy(nullptr), nullptr);
}

TEST_F(Mesh, SettingArraysUploadsThemAgain)
{
    Source s = makeSource(3, false, false, false, 0);
    QelMesh mesh = makeMesh(s);
    Source bigger = makeSource(8, true, false, false, 0);
    float *p = nullptr, *n = nullptr;
    QelMesh_allocateCPUBuffers(8, &p, &n, nullptr, nullptr, 0, nullptr);
    // Eight vertices of three 4-byte floats are 96 bytes.
    std::memcpy(p, bigger.positions.data(), 96);
    std::memcpy(n, bigger.normals.data(), 96);
    // The mesh takes over both arrays, so the test does not free them. It goes from 3 vertices
    // without normals to 8 with them, which changes the size as well as the layout.
    QelMesh_setCPUBuffers(mesh, 8, p, n, nullptr, nullptr, 0, nullptr);
    // Reading through a twin matters here: the mesh's own arrays would match even if the GPU still
    // held the old vertices.
    QelMesh twin = gpuOnlyTwin(mesh);
    float *readP = nullptr, *readN = nullptr;
    QelMesh_getCPUBuffers(twin, nullptr, &readP, &readN, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(sameFloats(readP, bigger.positions));
    EXPECT_TRUE(sameFloats(readN, bigger.normals));
    QelMesh_release(twin);
    QelMesh_release(mesh);
}

TEST_F(Mesh, BoundsOfTransformedPositions)
{
    float *p = nullptr;
    unsigned int *e = nullptr;
    QelMesh_allocateCPUBuffers(4, &p, nullptr, nullptr, nullptr, 6, &e);
    const float quad[12] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
    const unsigned int triangles[6] = {0, 1, 2, 3, 2, 1};
    std::memcpy(p, quad, sizeof quad);
    std::memcpy(e, triangles, sizeof triangles);
    QelMesh mesh = QelMesh_makeFromCPUBuffers(4, p, nullptr, nullptr, nullptr, 6, e, QelMesh_IndividualTriangles);
    QelMesh_retain(mesh);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    QelBox box = QelMesh_bounds(mesh, identity);
    EXPECT_FLOAT_EQ(box.center.x, 0);
    EXPECT_FLOAT_EQ(box.size.x, 1);
    EXPECT_FLOAT_EQ(box.size.y, 1);
    EXPECT_FLOAT_EQ(box.size.z, 0);
    // The matrix is stored column by column, with the translation (10, -1, 4) in elements 12 to
    // 14. The quad's x range of -0.5 to 0.5 becomes 9 to 11, and its y range becomes -2.5 to 0.5,
    // which gives centre -1 and size 3.
    const float scaledMoved[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, -1, 4, 1};
    box = QelMesh_bounds(mesh, scaledMoved);
    EXPECT_FLOAT_EQ(box.center.x, 10);
    EXPECT_FLOAT_EQ(box.center.y, -1);
    EXPECT_FLOAT_EQ(box.center.z, 4);
    EXPECT_FLOAT_EQ(box.size.x, 2);
    EXPECT_FLOAT_EQ(box.size.y, 3);
    // A null mesh gives a box of size zero and is not an error.
    QelBox none = QelMesh_bounds(nullptr, identity);
    EXPECT_FLOAT_EQ(none.size.x, 0);

    char *summary = QelMesh_getSummary(mesh);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // summary begins with the text. The text is allocated for the caller, who frees it.
    EXPECT_EQ(std::string(summary).rfind("<div>4 vertices, 2 triangles</div>", 0), 0u) << summary;
    EXPECT_NE(std::string(summary).find("<div>✓ positions</div><div>◻ normals</div>"), std::string::npos);
    free(summary);
    QelMesh_release(mesh);

    Source strip = makeSource(3, false, false, false, 3);
    QelMesh stripMesh = makeMesh(strip, QelMesh_TriangleStrip);
    summary = QelMesh_getSummary(stripMesh);
    // Three elements in a strip make one triangle, which also tests the singular form of the word.
    EXPECT_EQ(std::string(summary).rfind("<div>3 vertices in a strip of 1 triangle</div>", 0), 0u) << summary;
    free(summary);
    QelMesh_release(stripMesh);
    summary = QelMesh_getSummary(nullptr);
    EXPECT_STREQ(summary, "Empty mesh");
    free(summary);
}

// The text form carries the mesh's address, so reading it must first find out whether a mesh still
// lives there.
TEST_F(Mesh, PointerFormIsReadOnlyForLiveMeshes)
{
    QelMesh mesh = makeMesh(makeSource(3, false, false, false, 0));
    char *text = QelMesh_getString(mesh);
    EXPECT_EQ(QelMesh_makeFromString(text), mesh);
    char *interprocess = QelMesh_getInterprocessString(mesh);
    EXPECT_STREQ(interprocess, text);
    free(interprocess);
    // One release is enough to free the mesh, so reading the text above added no reference. No new
    // mesh is made before the next check, as one could be given the same address and make the old
    // text valid again.
    QelMesh_release(mesh);
    EXPECT_EQ(QelMesh_makeFromString(text), nullptr);
    free(text);
    // Address 0 and a missing pointer key both read as no mesh.
    EXPECT_EQ(QelMesh_makeFromString("{\"pointer\":0}"), nullptr);
    EXPECT_EQ(QelMesh_makeFromString("{\"other\":1}"), nullptr);
    EXPECT_EQ(QelMesh_makeFromJson(nullptr), nullptr);
    QelMesh singleton = QelMesh_makeSingletonInternal();
    json_object *js = QelMesh_getJson(singleton);
    // A singleton must be readable through its pointer form like any other live mesh.
    EXPECT_EQ(QelMesh_makeFromJson(js), singleton);
    json_object_put(js);
    EXPECT_EQ(QelMesh_elementAssemblyMethodFromCString("lineStrip"), QelMesh_LineStrip);
    // An unknown name falls back to individual triangles, so reading a method always yields a
    // usable value.
    EXPECT_EQ(QelMesh_elementAssemblyMethodFromCString("nonsense"), QelMesh_IndividualTriangles);
    EXPECT_STREQ(QelMesh_cStringForElementAssemblyMethod(QelMesh_Points), "points");
}

}  // namespace
