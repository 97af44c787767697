// Tests of the shader half of the GL pool: include expansion and the line numbers of messages,
// the shader and program caches, mixed-version stages linking, transform-feedback programs,
// uniform locations, shader files. Runs on Mesa through EGL with no display.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/glpool/QelGlShaderPool.h"

namespace {

const char *const plainVertex = "#version 120\n"
                                "#include \"QelGlslProjection.glsl\"\n"
                                "attribute vec3 position;\n"
                                "uniform mat4 modelviewMatrix;\n"
                                "void main() { gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";

TEST(GlShaderPool, IncludesExpandOnceAndUnknownNamesStay)
{
    std::vector<std::string> names;
    std::string out = QelGlsl_expandIncludes(
        "#version 120\n#include \"QelGlslAlpha.glsl\"\n#include \"QelGlslAlpha.glsl\"\n#include \"nothing.glsl\"\nx\n",
        &names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "QelGlslAlpha.glsl");
    EXPECT_NE(out.find("QelGlsl_discardInvisible"), std::string::npos);
    EXPECT_EQ(out.find("QelGlsl_discardInvisible"), out.rfind("QelGlsl_discardInvisible(float"));
    EXPECT_NE(out.find("#include \"nothing.glsl\""), std::string::npos);
    EXPECT_EQ(out.rfind("#version", 0), 0u);
}

TEST(GlShaderPool, EveryIncludeFileCompilesInAStageOfItsKind)
{
    struct Case {
        const char *include;
        GLenum stage;
        const char *body;
    };
    const Case cases[] = {
        {"QelGlslProjection.glsl", GL_VERTEX_SHADER, "void main() { gl_Position = QelGlsl_projectPosition(vec4(0.)); }"},
        {"QelGlslAlpha.glsl", GL_FRAGMENT_SHADER, "void main() { QelGlsl_discardInvisible(1.); gl_FragColor = vec4(1.); }"},
        {"QelGlslImage.glsl", GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(isf_FragNormCoord, 0., 1.); }"},
        {"lighting.glsl", GL_FRAGMENT_SHADER,
         "void main() { vec3 a, d, s; calculateLighting(10., vec3(0., 0., 1.), a, d, s); gl_FragColor = vec4(a + d + s, 1.); }"},
        {"QelGlslRandom.glsl", GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(QelGlsl_random2D3D(gl_FragCoord.xy), QelGlsl_random2D2D(gl_FragCoord.xy).x); }"},
        {"QelGlslHsl.glsl", GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(QelGlsl_hslToRgb(QelGlsl_rgbToHsl(vec3(.5))), 1.); }"},
        {"QelGlslTangent.glsl", GL_FRAGMENT_SHADER,
         "void main() { vec3 t, b; QelGlsl_calculateTangent(vec3(0.), vec3(1.,0.,0.), vec3(0.,1.,0.), vec2(0.), vec2(1.,0.), vec2(0.,1.), t, b); gl_FragColor = vec4(t + b, 1.); }"},
        {"noise3D.glsl", GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(snoise3D2DFractal(gl_FragCoord.xyz, 3, .5, 2.), 0., 1.); }"},
        {"noise4D.glsl", GL_VERTEX_SHADER, "void main() { gl_Position = vec4(snoise4D3D(1., 2., 3., 4.), 1.); }"},
    };
    for (const Case &c : cases) {
        std::string source = std::string("#version 120\n#include \"") + c.include + "\"\n" + c.body + "\n";
        QelShaderIssues issues;
        GLuint name = 0;
        QelGlContext_perform([&](CGLContextObj context) { name = QelGlShader_use(context, c.stage, source.c_str(), &issues); });
        EXPECT_NE(name, 0u) << c.include << ": " << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    }
}

TEST(GlShaderPool, CompileErrorGivesStageAndLineOfTheSourceAsWritten)
{
    // Line 5 of the text as written, after an include of many lines.
    const char *source = "#version 120\n#include \"lighting.glsl\"\n\nvoid main() {\n  gl_FragColor = undefinedThing;\n}\n";
    QelShaderIssues issues;
    GLuint name = 1;
    QelGlContext_perform([&](CGLContextObj context) { name = QelGlShader_use(context, GL_FRAGMENT_SHADER, source, &issues); });
    EXPECT_EQ(name, 0u);
    ASSERT_FALSE(issues.isEmpty());
    std::string all;
    for (auto &issue : issues.getIssues()) all += std::to_string(issue.lineNumber) + " " + issue.message + "\n";
    auto first = issues.getIssues()[0];
    EXPECT_EQ(first.stage, QelShaderIssues::Fragment);
    EXPECT_EQ(first.lineNumber, 5) << all;
    EXPECT_NE(first.message.find("undefinedThing"), std::string::npos) << first.message;
}

TEST(GlShaderPool, EqualTextsShareShadersAndPrograms)
{
    const char *fragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n";
    GLuint v1 = 0, v2 = 0, f = 0;
    QelGlProgram p1{}, p2{};
    QelGlContext_perform([&](CGLContextObj context) {
        v1 = QelGlShader_use(context, GL_VERTEX_SHADER, plainVertex, nullptr);
        v2 = QelGlShader_use(context, GL_VERTEX_SHADER, plainVertex, nullptr);
        f = QelGlShader_use(context, GL_FRAGMENT_SHADER, fragment, nullptr);
        p1 = QelGlProgram_use(context, "a", v1, 0, f, 0, 1, nullptr);
        p2 = QelGlProgram_use(context, "b", v2, 0, f, 0, 1, nullptr);
        EXPECT_EQ(QelGlProgram_getUniformLocation(p1, "noSuchUniform"), -1);
        EXPECT_NE(QelGlProgram_getUniformLocation(p1, "modelviewMatrix"), -1);
        EXPECT_EQ(QelGlProgram_getUniformLocation(p1, "modelviewMatrix"),
                  glGetUniformLocation(p1.programName, "modelviewMatrix"));
    });
    EXPECT_NE(v1, 0u);
    EXPECT_EQ(v1, v2);
    EXPECT_NE(p1.programName, 0u);
    EXPECT_EQ(p1.programName, p2.programName);
}

TEST(GlShaderPool, OldVertexAndFragmentStagesLinkWithAGeometryStage)
{
    const char *vertex = "#version 120\n#include \"QelGlslProjection.glsl\"\n"
                         "attribute vec3 position; uniform mat4 modelviewMatrix;\n"
                         "varying vec4 geometryPosition, geometryNormal, geometryVertexColor; varying vec2 geometryTextureCoordinate;\n"
                         "void main() { geometryPosition = vec4(position, 1.); geometryNormal = vec4(0.); geometryVertexColor = vec4(1.);\n"
                         "  geometryTextureCoordinate = vec2(0.); gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";
    const char *fragment = "#version 120\nvarying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor;\n"
                           "void main() { gl_FragColor = fragmentVertexColor * vec4(fragmentTextureCoordinate, 1., 1.); }\n";
    for (const char *geometry : {"#include \"trianglePoint.glsl\"\n", "#include \"triangleLine.glsl\"\n"}) {
        QelShaderIssues issues;
        QelGlProgram program{};
        QelGlContext_perform([&](CGLContextObj context) {
            GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
            GLuint g = QelGlShader_use(context, GL_GEOMETRY_SHADER_EXT, geometry, &issues);
            GLuint f = QelGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
            program = QelGlProgram_use(context, "points", v, g, f, 5, 2, &issues);
        });
        EXPECT_NE(program.programName, 0u) << geometry << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    }
}

TEST(GlShaderPool, DeformStageLinksAsTransformFeedbackProgram)
{
    const char *vertex = "#version 120\n#include \"deform.glsl\"\n#include \"noise4D.glsl\"\n"
                         "uniform vec3 amount; uniform float scale; uniform float time;\n"
                         "vec3 deform(vec3 p, vec3 n, vec2 t) { return p + amount * snoise4D3D(p.x * scale, p.y * scale, p.z * scale, time); }\n";
    QelShaderIssues issues;
    QelGlProgram program{};
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        program = QelGlProgram_use(context, "deform", v, 0, 0, 0, 1, &issues);
    });
    EXPECT_NE(program.programName, 0u) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
}

TEST(GlShaderPool, LinkErrorIsReportedAsProgramIssue)
{
    const char *vertex = "#version 120\nvarying vec4 onlyHere; void main() { onlyHere = vec4(1.); gl_Position = vec4(0.); }\n";
    const char *fragment = "#version 120\nvarying vec4 missingFromVertex; void main() { gl_FragColor = missingFromVertex; }\n";
    QelShaderIssues issues;
    QelGlProgram program{};
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        GLuint f = QelGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        program = QelGlProgram_use(context, "broken", v, 0, f, 0, 1, &issues);
    });
    EXPECT_EQ(program.programName, 0u);
    ASSERT_FALSE(issues.isEmpty());
    EXPECT_EQ(issues.getIssues().back().stage, QelShaderIssues::Program);
}

TEST(GlShaderPool, ShaderFileReadsItsStagesAndExpandsThem)
{
    char folder[] = "/tmp/qelShaderFileXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string base = std::string(folder) + "/Tinted";
    std::ofstream(base + ".vs") << "#version 120\n#include \"QelGlslProjection.glsl\"\nvoid main() {}\n";
    std::ofstream(base + ".fs") << "#version 120\nvoid main() {}\n";
    QelShaderFile file = QelShaderFile::readFiles(base);
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(file.name, "Tinted");
    EXPECT_NE(file.expandedVertexSource.find("QelGlsl_projectPosition"), std::string::npos);
    EXPECT_TRUE(file.expandedGeometrySource.empty());
    EXPECT_EQ(file.expandedFragmentSource, "#version 120\nvoid main() {}");
    EXPECT_FALSE(QelShaderFile::readFiles(std::string(folder) + "/Missing").isValid());
    unlink((base + ".vs").c_str());
    unlink((base + ".fs").c_str());
    rmdir(folder);
}

}  // namespace
