// A scene holding text objects rendered by the scene renderer on Mesa and compared with a golden
// PNG: the text image drawn pixel for pixel, upright, with its anchor at the object's origin.
// Set QEL_WRITE_GOLDEN=1 to write the golden image again (into the source tree).

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QelTextTestSupport.h"
#include "library/scenerenderer/QelSceneRenderer.h"
#include "QelTestKit.h"
#include "library/text/QelSceneText.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

class SceneTextRender : public TextTest
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();  // a shared value that lives for the whole process
        TextTest::SetUp();
    }
};

// Renders the objects in a group at the size and gives RGBA rows, top row first.
std::vector<unsigned char> render(std::vector<QelSceneObject> objects, unsigned int width, unsigned int height)
{
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject object : objects)
        QelListAppendValue_QelSceneObject(list, object);
    QelSceneRenderer_setRootSceneObject(renderer, QelSceneObject_makeGroup(list, QelTransform_makeIdentity()));
    QelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
    QelImage image = nullptr;
    QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
    QelRetain(image);
    std::vector<unsigned char> rgba;
    if (const unsigned char *bytes = image ? QelImage_getBuffer(image, GL_RGBA) : nullptr)
    {
        rgba.resize(size_t(width) * height * 4);
        for (unsigned int y = 0; y < height; ++y)
            std::copy(bytes + size_t(height - 1 - y) * width * 4, bytes + size_t(height - y) * width * 4,
                      rgba.begin() + size_t(y) * width * 4);
    }
    QelRelease(image);
    QelRelease(renderer);
    return rgba;
}

TEST_F(SceneTextRender, TextObjectsMatchTheGoldenImage)
{
    const unsigned int width = 160, height = 96;
    HeldText title("Text"), note("left top");
    QelFont red = testFont(28);
    red.color = {1, 0.2f, 0.2f, 1};
    QelSceneObject centred = QelSceneText_make(title, red, false, INFINITY, QelAnchor_CenterCenter);
    QelSceneObject corner = QelSceneText_make(note, testFont(14), false, INFINITY,
                                              QelAnchor_make(QelHorizontalAlignment_Left, QelVerticalAlignment_Top));
    // The corner text's anchor sits at the picture's top-left corner.
    QelSceneObject_setTranslation(corner, {-1, float(height) / width, 0});
    std::vector<unsigned char> rgba = render({centred, corner}, width, height);
    ASSERT_EQ(rgba.size(), size_t(width) * height * 4);

    std::string path = std::string(QEL_TEXT_TEST_GOLDEN_DIR) + "/sceneText.png";
    if (getenv("QEL_WRITE_GOLDEN"))
        ASSERT_TRUE(qeltest::writePng(path, rgba, width, height));
    std::vector<unsigned char> golden;
    uint32_t goldenWidth = 0, goldenHeight = 0;
    ASSERT_TRUE(qeltest::readPng(path, golden, goldenWidth, goldenHeight)) << path;
    ASSERT_EQ(goldenWidth, width);
    ASSERT_EQ(goldenHeight, height);
    size_t matching = 0, inked = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i)
    {
        bool same = true;
        for (int c = 0; c < 4; ++c)
            same = same && std::abs(int(rgba[i * 4 + c]) - int(golden[i * 4 + c])) <= 8;
        matching += same;
        inked += golden[i * 4 + 3] > 128;
    }
    EXPECT_GE(matching, size_t(0.99 * width * height));
    EXPECT_GT(inked, 200u);

    // Upright and anchored: the corner text's ink starts within a few pixels of the top-left
    // corner, and the centred title's ink is about the middle row.
    auto inkAt = [&](unsigned int x, unsigned int y) { return rgba[(size_t(y) * width + x) * 4 + 3] > 128; };
    int firstRow = -1;
    for (unsigned int y = 0; y < height && firstRow < 0; ++y)
        for (unsigned int x = 0; x < 40; ++x)
            if (inkAt(x, y))
            {
                firstRow = int(y);
                break;
            }
    EXPECT_GE(firstRow, 0);
    EXPECT_LE(firstRow, 6);
    double sumRows = 0, redPixels = 0;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
        {
            const unsigned char *p = &rgba[(size_t(y) * width + x) * 4];
            if (p[3] > 128 && p[0] > 2 * p[1] + 20)
            {
                sumRows += y;
                ++redPixels;
            }
        }
    ASSERT_GT(redPixels, 50);
    EXPECT_NEAR(sumRows / redPixels, height / 2.0, 6);
}

}  // namespace
