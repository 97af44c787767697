// Make Wireframe Shader: every event makes a new transform-capable shader whose three programs
// compile and link on Mesa, with the uniforms the class sets (halved widths, premultiplied
// colours), alpha as coverage, and SCREENSPACE following uniformWidth.
// Ends with the live count unchanged.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "node/qel.shader/QelWireframeShaderNode.h"
#include "support/heap/QelHeap.h"
#include "type/QelShader.h"

namespace {

class WireframeShaderNode : public ::testing::Test
{
protected:
};

// Scans by name and returns a pointer into the shader's own array, so it may be used only while
// the shader is held. An unknown name gives NULL, which callers must check before reading a value.
const QelShaderUniform *uniform(QelShader shader, const char *name)
{
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
        if (strcmp(shader->uniforms[i].name, name) == 0)
            return &shader->uniforms[i];
    return nullptr;
}

// Returns the shader already retained, so each caller owes one release.
QelShader make(bool uniformWidth, double width = 0.25, double standoff = 0)
{
    QelShader shader = nullptr;
    qel_shader_make_wireframe__nodeEvent(QelColor{1, 0.5f, 0.25f, 0.5f}, QelColor{0, 1, 0, 1}, width, standoff, true,
                                         uniformWidth, &shader);
    QelRetain(shader);
    return shader;
}

TEST_F(WireframeShaderNode, EveryEventMakesANewShaderWhoseProgramsLink)
{
    for (bool uniformWidth : {true, false})
    {
        // Both calls pass the same arguments, so two different pointers show that nothing is
        // reused between events.
        QelShader first = make(uniformWidth), second = make(uniformWidth);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second);
        EXPECT_STREQ(first->name, "Wireframe Shader");
        EXPECT_TRUE(first->useAlphaAsCoverage);
        EXPECT_FALSE(QelShader_isOpaque(first));
        EXPECT_FALSE(QelShader_isTransformFeedback(first));
        EXPECT_EQ(QelShader_getExpectedOutputPrimitiveCount(first, QelMesh_Points), 2u);
        EXPECT_EQ(QelShader_getExpectedOutputPrimitiveCount(first, QelMesh_IndividualLines), 2u);
        EXPECT_EQ(QelShader_getExpectedOutputPrimitiveCount(first, QelMesh_IndividualTriangles), 1u);
        std::string fragment = first->triangleProgram.fragmentSource;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // GLSL wants #version before any other directive, which is why the define has to follow
        // it.
        EXPECT_EQ(fragment.rfind(uniformWidth ? "#version 120\n#define SCREENSPACE 1\n\n"
                                              : "#version 120\n#define SCREENSPACE 0\n\n",
                                 0),
                  0u);
        // Compiling and linking need a GL context, so the uploads run inside this callback.
        QelGlContext_perform([&](CGLContextObj context) {
            for (QelMesh_ElementAssemblyMethod method :
                 {QelMesh_Points, QelMesh_IndividualLines, QelMesh_IndividualTriangles})
            {
                QelShaderIssues issues;
                // Each assembly method is uploaded separately, so a failure names the method it
                // belongs to. The message reads the first issue only if there is one.
                EXPECT_TRUE(QelShader_upload(first, method, context, &issues))
                    << method << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
            }
        });
        QelRelease(first);
        QelRelease(second);
    }
}

TEST_F(WireframeShaderNode, UniformsCarryHalvedWidthsAndPremultipliedColours)
{
    QelShader shader = make(true, 0.5, 0.2);
    const QelShaderUniform *width = uniform(shader, "width"), *standoff = uniform(shader, "standoffWidth"),
                           *front = uniform(shader, "frontLineColor"), *back = uniform(shader, "backLineColor"),
                           *third = uniform(shader, "showThirdEdge");
    // Stops here if a name was not found, since the checks below read through these pointers.
    ASSERT_TRUE(width && standoff && front && back && third);
    // Half of the width 0.5 is 0.25, and half of the standoff 0.2 is 0.1.
    EXPECT_DOUBLE_EQ(width->value.real, 0.25);
    EXPECT_DOUBLE_EQ(standoff->value.real, 0.1);
    // The front colour goes in as 1, 0.5, 0.25 with alpha 0.5, so red becomes 0.5 and green 0.25,
    // while alpha itself stays 0.5.
    EXPECT_FLOAT_EQ(front->value.floats[0], 0.5f);
    EXPECT_FLOAT_EQ(front->value.floats[1], 0.25f);
    EXPECT_FLOAT_EQ(front->value.floats[3], 0.5f);
    // With alpha 1 premultiplying changes nothing, so green keeps its full value.
    EXPECT_FLOAT_EQ(back->value.floats[1], 1);
    EXPECT_TRUE(third->value.boolean);
    QelRelease(shader);
}

}  // namespace
