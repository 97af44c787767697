// Tests of the shader value: the uniform table and what it holds references to, opacity, the
// pointer form, the default vertex stages, transform-feedback detection from the sources, the
// image-macro rewriting, compile errors through the issues list, and the prebuilt makers' values.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelShader.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelReal.h"

namespace {

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

class Shader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The default shader is one shared object that outlives a test. Making it before the count
        // begins keeps it from being counted among the values the test itself creates.
        QelShader_makeDefaultShader();
        qeltest::countHeapValuesFromHere();
    }

    // Lets a test make and retain a shader in one expression. Each shader obtained this way needs
    // a matching QelShader_release.
    static QelShader retained(QelShader shader)
    {
        QelShader_retain(shader);
        return shader;
    }

    // Searches the uniform table by name and returns a pointer into the shader's own table, not a
    // copy. The result is null when the name is absent, and many tests below dereference it
    // directly, so they rely on the uniform having been set.
    static const QelShaderUniform *uniform(QelShader shader, const char *name)
    {
        for (uint32_t i = 0; i < shader->uniformsCount; ++i)
            if (strcmp(shader->uniforms[i].name, name) == 0)
                return &shader->uniforms[i];
        return nullptr;
    }
};

TEST_F(Shader, ReplacingAUniformKeepsOneEntryAndDecidesOpacity)
{
    QelShader shader = retained(QelShader_make("alpha"));
    QelShader_setUniform_QelReal(shader, "alpha", 0.5);
    EXPECT_FALSE(QelShader_isOpaque(shader));
    // Setting the same name again overwrites the entry: alpha goes from 0.5 to 1, the shader turns
    // opaque, and the table still has one row.
    QelShader_setUniform_QelReal(shader, "alpha", 1);
    EXPECT_TRUE(QelShader_isOpaque(shader));
    EXPECT_EQ(shader->uniformsCount, 1u);
    QelShader_setUniform_QelColor(shader, "tint", QelColor{1, 0, 0, 0.5f});
    const QelShaderUniform *tint = uniform(shader, "tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_STREQ(tint->type, "QelColor");
    // Colours are stored premultiplied: red 1 with alpha 0.5 is kept as 0.5, 0, 0, 0.5.
    EXPECT_FLOAT_EQ(tint->value.floats[0], 0.5f);
    EXPECT_FLOAT_EQ(tint->value.floats[1], 0);
    EXPECT_FLOAT_EQ(tint->value.floats[3], 0.5f);
    EXPECT_FALSE(QelShader_isOpaque(shader));
    QelShader_setTransparent(shader, false);
    QelShader_setUniform_QelColor(shader, "tint", QelColor{1, 0, 0, 1});
    EXPECT_TRUE(QelShader_isOpaque(shader));
    // This flag alone makes the shader count as not opaque, even though both uniforms now have
    // full alpha.
    shader->useAlphaAsCoverage = true;
    EXPECT_FALSE(QelShader_isOpaque(shader));
    // A null shader is reported as opaque, so callers need no check of their own.
    EXPECT_TRUE(QelShader_isOpaque(nullptr));
    QelShader_release(shader);
}

// Follows one uniform through a change of kind, from number to list and back, and checks the
// list's lifetime at each step.
TEST_F(Shader, HeapValuesAreRetainedOnceAndReleasedOnReplacementAndFree)
{
    QelShader shader = retained(QelShader_make("held"));
    QelList_QelReal weights = QelListCreate_QelReal();
    QelList_QelReal_retain(weights);
    QelShader_setUniform_QelReal(shader, "weights", 2);
    QelShader_setUniform_QelList_QelReal(shader, "weights", weights);
    // Storing the same list twice must leave the shader with one reference. A second one, not
    // given back, would keep the list alive after the replacement by a number below.
    QelShader_setUniform_QelList_QelReal(shader, "weights", weights);
    EXPECT_EQ(shader->uniformsCount, 1u);
    EXPECT_STREQ(uniform(shader, "weights")->type, "QelList_QelReal");
    QelList_QelReal_release(weights);
    EXPECT_TRUE(QelHeap_isLive(weights, nullptr));  // the shader's reference keeps it
    // The test has already released its own reference, so replacing the uniform drops the last one
    // and the list must be freed at once.
    QelShader_setUniform_QelReal(shader, "weights", 3);
    EXPECT_FALSE(QelHeap_isLive(weights, nullptr));

    QelList_QelColor colours = QelListCreate_QelColor();
    QelList_QelColor_retain(colours);
    // With alpha 0.5 the white entry becomes 0.5 in red once premultiplied. That is why the shader
    // stores a new list: changing the values in place would alter the caller's colours.
    QelListAppendValue_QelColor(colours, QelColor{1, 1, 1, 0.5f});
    QelShader_setUniform_QelList_QelColor(shader, "colours", colours);
    const QelShaderUniform *stored = uniform(shader, "colours");
    auto copy = static_cast<QelList_QelColor>(stored->value.heapValue);
    EXPECT_NE(copy, colours);
    EXPECT_FLOAT_EQ(QelListGetValue_QelColor(copy, 1).r, 0.5f);
    EXPECT_FLOAT_EQ(QelListGetValue_QelColor(colours, 1).r, 1.f);  // the caller's list is untouched
    EXPECT_FALSE(QelShader_isOpaque(shader));
    QelList_QelColor_release(colours);

    auto *matrix = static_cast<float *>(calloc(16, sizeof(float)));
    // The matrix is registered with free as its disposer before the shader takes a reference. The
    // test retains nothing itself, so the shader's reference is the one that keeps the matrix
    // alive.
    QelRegister(matrix, free);
    QelShader_setUniform_mat4(shader, "m", matrix);
    QelShader_release(shader);  // frees the colour copy and the matrix
}

// The text form of a shader is its address, so it is meaningful within this process and while the
// shader lives. Reading it back must yield the very same pointer.
TEST_F(Shader, PointerFormReadsOnlyLiveShaders)
{
    QelShader shader = retained(QelShader_make("pointer"));
    char *text = QelShader_getString(shader);
    EXPECT_EQ(QelShader_makeFromString(text), shader);
    free(text);
    json_object *empty = json_object_new_object();
    // An object without a pointer entry means the default shader, while a missing JSON value means
    // no shader.
    EXPECT_EQ(QelShader_makeFromJson(empty), QelShader_makeDefaultShader());
    json_object_put(empty);
    EXPECT_EQ(QelShader_makeFromJson(nullptr), nullptr);
    // An address that belongs to no live shader must give null and must not be followed.
    EXPECT_EQ(QelShader_makeFromString("{\"pointer\": 12345}"), nullptr);
    char *summary = QelShader_getSummary(nullptr);
    EXPECT_STREQ(summary, "No shader");
    free(summary);
    summary = QelShader_getSummary(shader);
    EXPECT_STREQ(summary, "pointer");
    free(summary);
    EXPECT_TRUE(QelShader_isPopulated(shader));
    // The default shader counts as unpopulated, just like null, although it is a real object.
    EXPECT_FALSE(QelShader_isPopulated(QelShader_makeDefaultShader()));
    EXPECT_FALSE(QelShader_isPopulated(nullptr));
    EXPECT_EQ(QelShader_make_QelShader(nullptr), QelShader_makeDefaultShader());
    QelShader_release(shader);
    // The shader is gone here, so getString has to write out the address without reading what it
    // points to.
    text = QelShader_getString(shader);  // freed now: its address reads as nothing
    EXPECT_EQ(QelShader_makeFromString(text), nullptr);
    free(text);
}

TEST_F(Shader, DefaultVertexStageFollowsTheFragmentsUseOfVertexColours)
{
    QelShader shader = retained(QelShader_make("defaults"));
    // The fragment source reads fragmentVertexColor, so the default vertex stage has to declare
    // the vertexColor attribute that feeds it.
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, "", nullptr,
        "#version 120\nvarying vec4 fragmentVertexColor; void main() { gl_FragColor = fragmentVertexColor; }\n");
    EXPECT_NE(strstr(shader->triangleProgram.vertexSource, "attribute vec4 vertexColor"), nullptr);
    QelShader_addSource(shader, QelMesh_Points, nullptr, nullptr, nullptr);
    // Even with no source given for any stage, a default vertex stage is filled in, here without
    // vertexColor because no fragment asks for it. The fragment stage is left null.
    EXPECT_EQ(strstr(shader->pointProgram.vertexSource, "vertexColor"), nullptr);
    EXPECT_EQ(shader->pointProgram.fragmentSource, nullptr);
    QelShader_release(shader);
}

TEST_F(Shader, ShaderFromAFileObjectTakesItsExpandedSourcesAsTheTriangleProgram)
{
    QelShaderFile file("Tinted",
                       "#version 120\n#include \"QelGlslProjection.glsl\"\nattribute vec3 position;\n"
                       "uniform mat4 modelviewMatrix;\nvoid main() { gl_Position = "
                       "QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n",
                       "", "#version 120\nuniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n");
    QelShader shader = retained(QelShader_makeFromFile(&file));
    EXPECT_STREQ(shader->name, "Tinted");
    // The file's own code calls the function with modelviewMatrix as its first token, so "(vec4"
    // can match just the definition brought in by the include.
    EXPECT_NE(strstr(shader->triangleProgram.vertexSource, "QelGlsl_projectPosition(vec4"), nullptr);  // expanded
    EXPECT_EQ(shader->triangleProgram.geometrySource, nullptr);
    EXPECT_EQ(shader->pointProgram.vertexSource, nullptr);
    QelShaderIssues issues;
    QelGlContext_perform([&](CGLContextObj context) {
        // A triangle fan is drawn with the triangle program, so this upload compiles the sources
        // checked above. The first issue's text is added to the failure output when there is one.
        EXPECT_TRUE(QelShader_upload(shader, QelMesh_TriangleFan, context, &issues))
            << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    });
    EXPECT_EQ(QelShader_makeFromFile(nullptr), nullptr);
    QelShader_release(shader);
}

TEST_F(Shader, TransformFeedbackIsDecidedFromTheSources)
{
    QelShader deform = retained(QelShader_make("deform"));
    EXPECT_FALSE(QelShader_isTransformFeedback(deform));  // no program at all
    // Gives the point, line and triangle programs a vertex stage and no fragment stage. The answer
    // must be true straight away, since nothing has been uploaded yet.
    for (auto method : {QelMesh_Points, QelMesh_IndividualLines, QelMesh_IndividualTriangles})
        QelShader_addSource(deform, method, "#version 120\nvoid main() { gl_Position = vec4(0.); }\n", nullptr,
                            nullptr);
    EXPECT_TRUE(QelShader_isTransformFeedback(deform));
    // A shader with a fragment stage is not one, compiled or not.
    QelShader drawing = retained(QelShader_makeUnlitColorShader(QelColor{1, 1, 1, 1}));
    EXPECT_FALSE(QelShader_isTransformFeedback(drawing));
    // Uploading must not change the answer, so the same question is put before and after it.
    QelGlContext_perform(
        [&](CGLContextObj context) { EXPECT_TRUE(QelShader_upload(drawing, QelMesh_Points, context, nullptr)); });
    EXPECT_FALSE(QelShader_isTransformFeedback(drawing));
    EXPECT_FALSE(QelShader_isTransformFeedback(nullptr));
    QelShader_release(drawing);
    QelShader_release(deform);
}

TEST_F(Shader, CompileErrorIsReportedWithStageAndLineAndLeavesTheShaderUnusable)
{
    QelShader shader = retained(QelShader_make("broken"));
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        "#version 120\n\nvoid main()\n{\n    gl_FragColor = notDeclared;\n}\n");
    QelShaderIssues issues;
    QelGlContext_perform([&](CGLContextObj context) {
        EXPECT_FALSE(QelShader_upload(shader, QelMesh_IndividualTriangles, context, &issues));
        // Not half-made: no stage name kept, no program, and no second attempt.
        EXPECT_EQ(shader->triangleProgram.vertexShaderName, 0u);
        EXPECT_EQ(shader->triangleProgram.fragmentShaderName, 0u);
        EXPECT_EQ(shader->triangleProgram.glProgram.programName, 0u);
        // A fresh issues list shows that the failure is remembered: the second upload fails too,
        // but compiles nothing and so adds no message.
        QelShaderIssues again;
        EXPECT_FALSE(QelShader_upload(shader, QelMesh_IndividualTriangles, context, &again));
        EXPECT_TRUE(again.isEmpty());
        int position = 7;
        // Asking for locations and activating must both refuse a shader whose program failed to
        // build.
        EXPECT_FALSE(QelShader_getAttributeLocations(shader, QelMesh_IndividualTriangles, context, &position, nullptr,
                                                     nullptr, nullptr));
        EXPECT_FALSE(QelShader_activate(shader, QelMesh_IndividualTriangles, context, nullptr));
    });
    // An assertion that stops the test is needed here, because the next line reads element 0.
    ASSERT_FALSE(issues.isEmpty());
    auto first = issues.getIssues()[0];
    EXPECT_EQ(first.stage, QelShaderIssues::Fragment);
    EXPECT_EQ(first.lineNumber, 5);
    EXPECT_NE(first.message.find("notDeclared"), std::string::npos);
    // The lock was given back on every failure.
    EXPECT_TRUE(QelShader_isOpaque(shader));
    QelShader_release(shader);
}

TEST_F(Shader, ProgramsExistOnlyForTheModesGiven)
{
    // This maker accepts a null image and gives the shader a triangle program alone; the lit
    // colour shader has programs for points, lines and triangles.
    QelShader triangles = retained(QelShader_makeUnlitAlphaPassthruImageShader(nullptr, false));
    QelShader full = retained(QelShader_makeLitColorShader(QelColor{1, 0, 0, 1}, QelColor{1, 1, 1, 1}, 0.9));
    QelGlContext_perform([&](CGLContextObj context) {
        // Starts at -2, which is neither a valid location nor GL's -1 for an attribute that was
        // not found. The later check for at least 0 thus proves that the call wrote a real
        // location.
        int position = -2;
        EXPECT_FALSE(QelShader_getAttributeLocations(triangles, QelMesh_IndividualLines, context, &position, nullptr,
                                                     nullptr, nullptr));
        EXPECT_FALSE(QelShader_activate(triangles, QelMesh_Points, context, nullptr));
        // A strip is served by the same program as individual triangles, so it works where points
        // and lines fail.
        EXPECT_TRUE(QelShader_getAttributeLocations(triangles, QelMesh_TriangleStrip, context, &position, nullptr,
                                                    nullptr, nullptr));
        EXPECT_GE(position, 0);
        // One mode from each family, so that all three programs are built.
        for (auto method : {QelMesh_Points, QelMesh_LineStrip, QelMesh_TriangleFan})
        {
            QelShaderIssues issues;
            EXPECT_TRUE(QelShader_upload(full, method, context, &issues))
                << method << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
        }
    });
    // A point is expanded into two output primitives, while a triangle stays one.
    EXPECT_EQ(QelShader_getExpectedOutputPrimitiveCount(full, QelMesh_Points), 2u);
    EXPECT_EQ(QelShader_getExpectedOutputPrimitiveCount(full, QelMesh_IndividualTriangles), 1u);
    QelShader_release(full);
    QelShader_release(triangles);
}

TEST_F(Shader, EveryPrebuiltShaderCompilesForItsModes)
{
    // The buffer is 4 x 4 pixels of 4 bytes each, 64 bytes of zeros. The image takes it over and
    // disposes of it through the callback.
    QelImage image =
        QelImage_makeFromBuffer(calloc(4 * 4, 4), GL_BGRA, 4, 4, QelImageColorDepth_8, [](void *b) { free(b); });
    // Several shaders below share this image, so the test holds its own reference until the last
    // of them is done.
    QelImage_retain(image);
    // The makers run while the table is being built, so every shader exists before the first is
    // compiled. When pointsAndLines is false, the shader is tried with triangles alone.
    struct Case
    {
        QelShader shader;
        bool pointsAndLines;
    } cases[] = {
        {QelShader_makeDefaultShader(), true},
        {QelShader_make_QelColor(QelColor{1, 0, 0, 1}), true},
        {QelShader_make_QelImage(image), true},
        {QelShader_makeUnlitImageShader(image, 1), true},
        {QelShader_makeUnlitAlphaPassthruImageShader(image, true), false},
        {QelShader_makeGlTextureRectangleShader(image, 1), false},
        {QelShader_makeGlTextureRectangleAlphaPassthruShader(image, true), false},
        {QelShader_makeUnlitColorShader(QelColor{1, 0, 0, 1}), true},
        {QelShader_makeUnlitCircleShader(QelColor{1, 0, 0, 1}, 0.5), true},
        {QelShader_makeUnlitCheckmarkShader(QelColor{1, 0, 0, 1}, QelColor{0, 0, 0, 1}, 0.05f), false},
        {QelShader_makeUnlitRoundedRectangleShader(QelColor{1, 0, 0, 1}, 0.5, 0.5, 2), false},
        {QelShader_makeUnlitRoundedRectangleTrackShader(QelColor{1, 0, 0, 1}, QelColor{0, 1, 0, 1}, 0.5, 0.5, 2, 1,
                                                        0.3),
         false},
        {QelShader_makeLitImageDetailsShader(image, image, image, 1), true},
        {QelShader_makeLinearGradientShader(), false},
        {QelShader_makeRadialGradientShader(), false},
        {QelShader_makeFrostedGlassShader(), true},
    };
    for (const Case &c : cases)
    {
        // Each shader is retained just for its own turn, and the release after the uploads lets it
        // go before the next one starts.
        QelShader_retain(c.shader);
        QelGlContext_perform([&](CGLContextObj context) {
            for (auto method : {QelMesh_IndividualTriangles, QelMesh_Points, QelMesh_IndividualLines})
            {
                // Modes for which the shader has no program are skipped, since uploading them
                // would rightly fail.
                if (method != QelMesh_IndividualTriangles && !c.pointsAndLines)
                    continue;
                QelShaderIssues issues;
                EXPECT_TRUE(QelShader_upload(c.shader, method, context, &issues))
                    << c.shader->name << " " << method << ": "
                    << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
            }
        });
        QelShader_release(c.shader);
    }
    QelImage_release(image);
}

TEST_F(Shader, PrebuiltMakersStoreTheirValues)
{
    QelShader lit = retained(QelShader_make_QelColor(QelColor{1, 0, 0, 1}));
    EXPECT_STREQ(lit->name, "Color Shader (Lit)");
    EXPECT_FLOAT_EQ(uniform(lit, "diffuseColor")->value.floats[0], 1);
    // The expected value is about 9.99. It is kept as a double in value.real, unlike the colour,
    // which is read from the floats.
    EXPECT_DOUBLE_EQ(uniform(lit, "specularPower")->value.real, 1 / 0.1001);
    QelShader circle = retained(QelShader_makeUnlitCircleShader(QelColor{1, 1, 1, 1}, 1.5));
    // Sharpness is clamped to the range 0 to 1: 1.5 is stored as 1, and -1 below as 0.
    EXPECT_DOUBLE_EQ(uniform(circle, "sharpness")->value.real, 1);
    EXPECT_FLOAT_EQ(circle->objectScale, 0.5f);
    QelShader circle2 = retained(QelShader_makeUnlitCircleShader(QelColor{1, 1, 1, 1}, -1));
    EXPECT_DOUBLE_EQ(uniform(circle2, "sharpness")->value.real, 0);
    QelShader glass = retained(QelShader_makeFrostedGlassShader());
    EXPECT_TRUE(glass->isTransparent);
    QelShader_setFrostedGlassShaderValues(glass, QelColor{1, 1, 1, 1}, 1, QelPoint2d{0, 0}, 0, 1, 0, 5, -3, 0, 0.5, 2,
                                          1);
    // The setter adjusts and derives values before storing them. No argument above is 1000000, for
    // instance, yet that is the noiseScale the shader ends up with.
    EXPECT_EQ(uniform(glass, "iterations")->value.integer, 1);
    EXPECT_EQ(uniform(glass, "levels")->value.integer, 1);
    EXPECT_DOUBLE_EQ(uniform(glass, "noiseScale")->value.real, 1000000);
    EXPECT_DOUBLE_EQ(uniform(glass, "chromaticAberration")->value.real, 2);
    // These two makers need an image and return null without one, unlike the alpha passthru maker
    // used in an earlier test.
    EXPECT_EQ(QelShader_makeLitImageShader(nullptr, 1, QelColor{1, 1, 1, 1}, 0.9), nullptr);
    EXPECT_EQ(QelShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
    // Both calls must return the same pointer, which shows that one default shader is shared.
    EXPECT_EQ(QelShader_makeDefaultShader(), QelShader_makeDefaultShader());

    QelShader gradient = retained(QelShader_makeLinearGradientShader());
    QelList_QelColor colours = QelListCreate_QelColor();
    QelList_QelColor_retain(colours);
    for (int i = 0; i < 3; ++i)
        QelListAppendValue_QelColor(colours, QelColor{1, 1, 1, 1});
    // The last two arguments are changed on the way in: aspect 2 is stored as its reciprocal 0.5,
    // and a noise amount of -5 is raised to 0.
    QelShader_setLinearGradientShaderValues(gradient, colours, QelPoint2d{-1, -1}, QelPoint2d{1, 1}, 2, -5);
    // The colours are baked into an image held as a uniform, here 33 pixels wide for three
    // colours, and their count is stored beside it as a real.
    EXPECT_EQ(QelShader_getUniform_QelImage(gradient, "gradientStrip")->pixelsWide, 33u);
    EXPECT_DOUBLE_EQ(uniform(gradient, "inputColorCount")->value.real, 3);
    EXPECT_DOUBLE_EQ(uniform(gradient, "aspect")->value.real, 0.5);
    EXPECT_DOUBLE_EQ(uniform(gradient, "noiseAmount")->value.real, 0);
    EXPECT_FLOAT_EQ(uniform(gradient, "end")->value.floats[0], 1);
    EXPECT_TRUE(QelShader_isOpaque(gradient));  // an opaque strip has three bytes a texel
    QelList_QelColor_release(colours);
    for (QelShader s : {gradient, glass, circle2, circle, lit})
        QelShader_release(s);
}

struct MacroCase
{
    const char *source;
    const char *expected;
};

TEST_F(Shader, ImageMacrosAreRewrittenForTheImagesHeld)
{
    QelImage flat =
        QelImage_makeFromBuffer(calloc(2 * 2, 4), GL_BGRA, 2, 2, QelImageColorDepth_8, [](void *b) { free(b); });
    QelImage_retain(flat);
    // Wraps the texture name that flat already has, so no second texture is made. For that reason
    // flat has to outlast rect, and the releases at the end run in that order.
    QelImage rect = QelImage_make(flat->glTextureName, GL_RGBA, 2, 2);
    QelImage_retain(rect);
    // The target is changed by hand before the image is stored. The rewriting goes by this field
    // when it picks the rectangle forms for box and the 2D forms for tex.
    rect->glTextureTarget = GL_TEXTURE_RECTANGLE_ARB;
    QelShader shader = retained(QelShader_make("macros"));
    QelShader_setUniform_QelImage(shader, "tex", flat);
    QelShader_setUniform_QelImage(shader, "box", rect);
    // Rectangle textures are addressed in texels, so box multiplies the normalised coordinate by
    // its size. An image the shader does not hold, such as other, gets the 2D form. Matching is by
    // whole names: MY_IMG_PIXEL is left alone, and the commented uniform texture is not taken for
    // tex. Spaces before a parenthesis are kept, except that IMG_SIZE followed by a space is not
    // rewritten. A call without its closing parenthesis stays as it is.
    const MacroCase cases[] = {
        {"no macros here", "no macros here"},
        {"IMG_THIS_PIXEL(tex)", "texture2D(tex, isf_FragNormCoord)"},
        {"IMG_THIS_PIXEL( box )", "texture2DRect( box , isf_FragNormCoord * _box_imgSize)"},
        {"IMG_PIXEL (tex, p)", "VVSAMPLER_2DBYPIXEL (tex, _tex_imgRect, _tex_imgSize, _tex_flip, p)"},
        {"IMG_NORM_PIXEL(box,p)", "VVSAMPLER_2DRECTBYNORM(box, _box_imgRect, _box_imgSize, _box_flip,p)"},
        {"IMG_NORM_PIXEL(other,p)", "VVSAMPLER_2DBYNORM(other, _other_imgRect, _other_imgSize, _other_flip,p)"},
        {"IMG_SIZE(tex) IMG_SIZE (tex) LIST_LENGTH(weights)", "_tex_imgSize IMG_SIZE (tex) _weights_length"},
        {"MY_IMG_PIXEL(tex, p)", "MY_IMG_PIXEL(tex, p)"},
        {"//uniform QelImage texture;\n//uniform QelImage tex;\nIMG_THIS_NORM_PIXEL(tex)",
         "//uniform QelImage texture;\nuniform sampler2D tex;\ntexture2D(tex, isf_FragNormCoord)"},
        {"//uniform QelImage box;\nIMG_THIS_PIXEL(box)",
         "uniform vec2 _box_imgSize; uniform sampler2DRect box;\ntexture2DRect(box, isf_FragNormCoord * _box_imgSize)"},
        {"IMG_PIXEL(tex, a) IMG_PIXEL(tex, b)",
         "VVSAMPLER_2DBYPIXEL(tex, _tex_imgRect, _tex_imgSize, _tex_flip, a) VVSAMPLER_2DBYPIXEL(tex, _tex_imgRect, "
         "_tex_imgSize, _tex_flip, b)"},
        {"IMG_PIXEL(tex", "IMG_PIXEL(tex"},
    };
    for (const MacroCase &c : cases)
    {
        std::string source = c.source;
        QelShaderIssues issues;
        // Rewrites the string in place, so each case works on its own copy. The number is the
        // stage to be noted on issues, as the second table shows.
        QelShader_replaceImageMacros(shader, source, 2, &issues);
        EXPECT_EQ(source, c.expected) << c.source;
    }
    // The rewriting also records, for each image, the texture target the source was written for.
    EXPECT_EQ(uniform(shader, "box")->compiledTextureTarget, (uint32_t)GL_TEXTURE_RECTANGLE_ARB);
    EXPECT_EQ(uniform(shader, "tex")->compiledTextureTarget, (uint32_t)GL_TEXTURE_2D);

    struct IssueCase
    {
        const char *source;
        const char *message;
    } issueCases[] = {
        {"IMG_PIXEL + 1", "Syntax error in IMG_PIXEL: expected '('."},
        {"IMG_THIS_PIXEL(unknownImage)", "Unknown image \"unknownImage\"."},
    };
    for (const IssueCase &c : issueCases)
    {
        std::string source = c.source;
        QelShaderIssues issues;
        QelShader_replaceImageMacros(shader, source, 1, &issues);
        // Exactly one issue is expected, and the test stops here otherwise, because the lines
        // below read element 0.
        ASSERT_EQ(issues.getIssues().size(), 1u) << c.source;
        EXPECT_EQ(issues.getIssues()[0].message, c.message);
        // The stage is the one passed to the call. No line number is attached, as these issues
        // come from the rewriting and not from the GLSL compiler.
        EXPECT_EQ(issues.getIssues()[0].stage, 1);
        EXPECT_EQ(issues.getIssues()[0].lineNumber, QelShaderIssues::NoLine);
    }
    QelShader_release(shader);
    QelImage_release(rect);
    QelImage_release(flat);
}

}  // namespace
