// Tests of the shader half of the GL pool: include expansion and the line numbers of messages,
// the shader and program caches, mixed-version stages linking, transform-feedback programs,
// uniform locations, shader files. Runs on Mesa through EGL with no display.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/glpool/QelGlShaderPool.h"

namespace {

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

// modelviewMatrix feeds gl_Position here, so the linker has to keep it as an active uniform. The
// uniform lookup in the sharing test depends on that, because GL gives -1 for a uniform that was
// optimised away.
const char *const plainVertex =
    "#version 120\n"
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
    // Three include lines go in and one name comes out: the repeat is not listed again, and the
    // unknown name is not listed at all.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "QelGlslAlpha.glsl");
    EXPECT_NE(out.find("QelGlsl_discardInvisible"), std::string::npos);
    // The first mention of the name must sit where the last definition starts. A second copy of
    // the include would push the rfind result past the first copy, and the positions would differ.
    EXPECT_EQ(out.find("QelGlsl_discardInvisible"), out.rfind("QelGlsl_discardInvisible(float"));
    EXPECT_NE(out.find("#include \"nothing.glsl\""), std::string::npos);
    // rfind with position 0 can match only at the start of the text, so this is a starts-with
    // check. GLSL wants #version before other statements, so expansion must put nothing in front
    // of it.
    EXPECT_EQ(out.rfind("#version", 0), 0u);
}

TEST(GlShaderPool, EveryIncludeFileCompilesInAStageOfItsKind)
{
    // The body calls or reads something the include defines. An include that expanded to nothing
    // would therefore fail to compile instead of passing unnoticed.
    struct Case
    {
        const char *include;
        GLenum stage;
        const char *body;
    };
    const Case cases[] = {
        {"QelGlslProjection.glsl", GL_VERTEX_SHADER,
         "void main() { gl_Position = QelGlsl_projectPosition(vec4(0.)); }"},
        {"QelGlslAlpha.glsl", GL_FRAGMENT_SHADER,
         "void main() { QelGlsl_discardInvisible(1.); gl_FragColor = vec4(1.); }"},
        {"QelGlslImage.glsl", GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(isf_FragNormCoord, 0., 1.); }"},
        {"lighting.glsl", GL_FRAGMENT_SHADER,
         "void main() { vec3 a, d, s; calculateLighting(10., vec3(0., 0., 1.), a, d, s); gl_FragColor = vec4(a + d + "
         "s, 1.); }"},
        {"QelGlslRandom.glsl", GL_FRAGMENT_SHADER,
         "void main() { gl_FragColor = vec4(QelGlsl_random2D3D(gl_FragCoord.xy), "
         "QelGlsl_random2D2D(gl_FragCoord.xy).x); }"},
        {"QelGlslHsl.glsl", GL_FRAGMENT_SHADER,
         "void main() { gl_FragColor = vec4(QelGlsl_hslToRgb(QelGlsl_rgbToHsl(vec3(.5))), 1.); }"},
        {"QelGlslTangent.glsl", GL_FRAGMENT_SHADER,
         "void main() { vec3 t, b; QelGlsl_calculateTangent(vec3(0.), vec3(1.,0.,0.), vec3(0.,1.,0.), vec2(0.), "
         "vec2(1.,0.), vec2(0.,1.), t, b); gl_FragColor = vec4(t + b, 1.); }"},
        {"noise3D.glsl", GL_FRAGMENT_SHADER,
         "void main() { gl_FragColor = vec4(snoise3D2DFractal(gl_FragCoord.xyz, 3, .5, 2.), 0., 1.); }"},
        {"noise4D.glsl", GL_VERTEX_SHADER, "void main() { gl_Position = vec4(snoise4D3D(1., 2., 3., 4.), 1.); }"},
    };
    for (const Case &c : cases)
    {
        std::string source = std::string("#version 120\n#include \"") + c.include + "\"\n" + c.body + "\n";
        QelShaderIssues issues;
        GLuint name = 0;
        // The callback writes name and issues by reference and both are read right after, so the
        // test relies on the work being done when perform returns.
        QelGlContext_perform(
            [&](CGLContextObj context) { name = QelGlShader_use(context, c.stage, source.c_str(), &issues); });
        // An empty issue list has no element 0, hence the check before the message is built.
        EXPECT_NE(name, 0u) << c.include << ": " << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    }
}

TEST(GlShaderPool, CompileErrorGivesStageAndLineOfTheSourceAsWritten)
{
    // Line 5 of the text as written, after an include of many lines.
    const char *source =
        "#version 120\n#include \"lighting.glsl\"\n\nvoid main() {\n  gl_FragColor = undefinedThing;\n}\n";
    QelShaderIssues issues;
    // Starts at 1 so that the 0 expected below must have been written by the failed call and is
    // not left over from initialisation.
    GLuint name = 1;
    QelGlContext_perform(
        [&](CGLContextObj context) { name = QelGlShader_use(context, GL_FRAGMENT_SHADER, source, &issues); });
    EXPECT_EQ(name, 0u);
    ASSERT_FALSE(issues.isEmpty());
    // Gathers all the issues with their lines, so that a wrong line number shows the whole
    // compiler report and not just its first entry.
    std::string all;
    for (auto &issue : issues.getIssues())
        all += std::to_string(issue.lineNumber) + " " + issue.message + "\n";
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
        // The zero between the two shaders stands for no geometry stage.
        p1 = QelGlProgram_use(context, "a", v1, 0, f, 0, 1, nullptr);
        // The label differs from the first call but the shaders are equal, and the program must
        // still be the same one. The label therefore must not be part of what the cache compares.
        p2 = QelGlProgram_use(context, "b", v2, 0, f, 0, 1, nullptr);
        EXPECT_EQ(QelGlProgram_getUniformLocation(p1, "noSuchUniform"), -1);
        EXPECT_NE(QelGlProgram_getUniformLocation(p1, "modelviewMatrix"), -1);
        // The pool's answer is compared with GL's own. This has to happen inside the callback,
        // because glGetUniformLocation needs a current context.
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
    // This stage writes varyings named geometry..., while the fragment stage reads varyings named
    // fragment.... No output here matches an input there, so the program can link only if the
    // geometry stage joins the two.
    const char *vertex =
        "#version 120\n#include \"QelGlslProjection.glsl\"\n"
        "attribute vec3 position; uniform mat4 modelviewMatrix;\n"
        "varying vec4 geometryPosition, geometryNormal, geometryVertexColor; varying vec2 geometryTextureCoordinate;\n"
        "void main() { geometryPosition = vec4(position, 1.); geometryNormal = vec4(0.); geometryVertexColor = "
        "vec4(1.);\n"
        "  geometryTextureCoordinate = vec2(0.); gl_Position = QelGlsl_projectPosition(modelviewMatrix * "
        "vec4(position, 1.)); }\n";
    const char *fragment =
        "#version 120\nvarying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor;\n"
        "void main() { gl_FragColor = fragmentVertexColor * vec4(fragmentTextureCoordinate, 1., 1.); }\n";
    // The geometry text is a lone include line with no #version of its own, unlike the other two
    // stages, so version and stage settings have to come from the include or the pool.
    for (const char *geometry : {"#include \"trianglePoint.glsl\"\n", "#include \"triangleLine.glsl\"\n"})
    {
        // Fresh for each geometry text, so a printed message belongs to the include being tried.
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
    // The text defines deform() but no main(), and a program cannot link without one, so the link
    // also proves that the expansion supplies it.
    const char *vertex = "#version 120\n#include \"deform.glsl\"\n#include \"noise4D.glsl\"\n"
                         "uniform vec3 amount; uniform float scale; uniform float time;\n"
                         "vec3 deform(vec3 p, vec3 n, vec2 t) { return p + amount * snoise4D3D(p.x * scale, p.y * "
                         "scale, p.z * scale, time); }\n";
    QelShaderIssues issues;
    QelGlProgram program{};
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        // Neither a geometry nor a fragment shader is given. A vertex stage alone must be enough,
        // since its results are captured rather than drawn.
        program = QelGlProgram_use(context, "deform", v, 0, 0, 0, 1, &issues);
    });
    EXPECT_NE(program.programName, 0u) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
}

TEST(GlShaderPool, LinkErrorIsReportedAsProgramIssue)
{
    // Both stages compile by themselves. The fault lies between them: the fragment shader reads a
    // varying that the vertex shader does not write, which shows up only at link time.
    const char *vertex =
        "#version 120\nvarying vec4 onlyHere; void main() { onlyHere = vec4(1.); gl_Position = vec4(0.); }\n";
    const char *fragment =
        "#version 120\nvarying vec4 missingFromVertex; void main() { gl_FragColor = missingFromVertex; }\n";
    QelShaderIssues issues;
    QelGlProgram program{};
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        GLuint f = QelGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        program = QelGlProgram_use(context, "broken", v, 0, f, 0, 1, &issues);
    });
    EXPECT_EQ(program.programName, 0u);
    ASSERT_FALSE(issues.isEmpty());
    // One list is handed to both compiles and to the link. The link comes last, so its entry is
    // looked for at the back.
    EXPECT_EQ(issues.getIssues().back().stage, QelShaderIssues::Program);
}

TEST(GlShaderPool, ShaderFileReadsItsStagesAndExpandsThem)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qelShaderFileXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string base = std::string(folder) + "/Tinted";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before readFiles opens it.
    std::ofstream(base + ".vs") << "#version 120\n#include \"QelGlslProjection.glsl\"\nvoid main() {}\n";
    std::ofstream(base + ".fs") << "#version 120\nvoid main() {}\n";
    QelShaderFile file = QelShaderFile::readFiles(base);
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(file.name, "Tinted");
    EXPECT_NE(file.expandedVertexSource.find("QelGlsl_projectPosition"), std::string::npos);
    // No geometry file was written. The stage comes back empty and the file still counts as valid.
    EXPECT_TRUE(file.expandedGeometrySource.empty());
    // The file ends with a newline and the source that was read does not, so the comparison pins
    // down that the last line break is dropped.
    EXPECT_EQ(file.expandedFragmentSource, "#version 120\nvoid main() {}");
    EXPECT_FALSE(QelShaderFile::readFiles(std::string(folder) + "/Missing").isValid());
    // rmdir removes only an empty folder, so both files have to go first.
    unlink((base + ".vs").c_str());
    unlink((base + ".fs").c_str());
    rmdir(folder);
}

}  // namespace

namespace {

// The CPU gradient noise's 4-D simplex noise, step for step, as the GPU include must reproduce it.
const int referencePerm[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The mask keeps the index inside the table and also handles negative values. The largest sum
// formed below is 255 + 1 + 255 = 511, which wraps to entry 255; perm(256) gives the same 151 as
// perm(0).
int perm(int i)
{
    return referencePerm[i & 255];
}

// The low five bits of the hash choose one of 32 gradients, each using three of the four
// coordinates with signs from bits 0 to 2. For h = 13, b is 13, so u = x, v = y, w = t; bits 0 and
// 2 are set, and the result is -x + y - t.
float grad4(int h, float x, float y, float z, float t)
{
    int b = h & 31;
    float u = b < 24 ? x : y, v = b < 16 ? y : z, w = b < 8 ? z : t;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v) + ((h & 4) ? -w : w);
}

// Skews the point onto a grid of hypercubes, finds which simplex of the cell holds it, and sums a
// fading gradient from each of the five corners. Its results are the expected values for the
// shader, so a change to a step or constant here changes what the include is held to.
float referenceSimplex4(float x, float y, float z, float w)
{
    const float F4 = 0.309017f, G4 = 0.1381966f;
    float s = (x + y + z + w) * F4;
    // floorf rounds down for negative values too, where a cast would round towards zero: -0.5 must
    // fall in cell -1, not 0. With all four coordinates at 1, s is 1.236 and each index becomes 2.
    int i = (int)floorf(x + s), j = (int)floorf(y + s), k = (int)floorf(z + s), l = (int)floorf(w + s);
    float t = (float)(i + j + k + l) * G4;
    // Distance from the cell's origin corner after undoing the skew. Continuing with all
    // coordinates at 1: t = 8 * 0.1381966 = 1.1056, the corner lies at 2 - 1.1056 = 0.8944, and
    // each distance is 0.1056.
    float p0[4] = {x - ((float)i - t), y - ((float)j - t), z - ((float)k - t), w - ((float)l - t)};
    int rank[4] = {0, 0, 0, 0};
    // Each pair gives a point to its larger coordinate, which leaves the ranks 0 to 3 used once
    // each. Distances 0.4, 0.1, 0.3, 0.2 give ranks 3, 0, 2, 1. On a tie the later axis gets the
    // point, so equal coordinates still have a definite order.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            (p0[a] > p0[b] ? rank[a] : rank[b])++;
    // Entry n is n times G4, the unskew correction after n unit steps.
    const float offsets[5] = {0, G4, 0.2763932f, 0.41458982f, 0.5527864f};
    int cell[4] = {i & 255, j & 255, k & 255, l & 255};
    float sum = 0;
    for (int corner = 0; corner < 5; ++corner)
    {
        int c[4];
        float p[4];
        for (int a = 0; a < 4; ++a)
        {
            // Walks from the origin corner to the opposite one, stepping along the largest
            // distance first. Corner 1 moves the axis of rank 3, corner 2 adds rank 2, corner 3
            // adds rank 1, and corner 4 has all four axes moved.
            c[a] = corner == 0 ? 0 : corner == 4 ? 1 : (rank[a] >= 4 - corner ? 1 : 0);
            p[a] = corner == 4 ? p0[a] - 1 + offsets[4] : p0[a] - (float)c[a] + offsets[corner];
        }
        // The hash is built from the fourth axis inwards to the first. Nesting the lookups makes
        // the order of the axes matter, so swapping two of them would select other gradients.
        int hash = perm(cell[0] + c[0] + perm(cell[1] + c[1] + perm(cell[2] + c[2] + perm(cell[3] + c[3]))));
        float r = 0.6f - p[0] * p[0] - p[1] * p[1] - p[2] * p[2] - p[3] * p[3];
        // A corner too far away contributes nothing. The test must come before the squaring, which
        // would turn a negative r into a positive weight.
        if (r >= 0)
        {
            r *= r;
            // r was squared just above, so the weight is the fourth power of the original value
            // and fades smoothly to zero at the edge.
            sum += r * r * grad4(hash, p[0], p[1], p[2], p[3]);
        }
    }
    return 27 * sum;
}

TEST(GlShaderPool, Noise4DMatchesTheCpuGradientNoise)
{
    // All four outputs are written although only outPosition is compared; the other three are
    // filled with zeros to complete the set that gets captured.
    const char *vertex =
        "#version 120\n#include \"noise4D.glsl\"\n"
        "attribute vec4 point;\n"
        "varying vec3 outPosition; varying vec3 outNormal; varying vec2 outTextureCoordinate; varying vec4 "
        "outVertexColor;\n"
        "void main() { outPosition = snoise4D3D(point.x, point.y, point.z, point.w); outNormal = vec3(0.);"
        " outTextureCoordinate = vec2(0.); outVertexColor = vec4(0.); gl_Position = vec4(0.); }\n";
    std::vector<float> points;
    for (int n = 0; n < 64; ++n)
    {
        float v = (float)n;
        // The steps differ per axis, so the points do not line up with the grid, and x, y and w
        // take both signs. Point 0 is (-9.1, 3.3, 0, -1.5).
        points.insert(points.end(), {v * 0.37f - 9.1f, v * -0.53f + 3.3f, v * 0.11f, v * 0.071f - 1.5f});
    }
    const int count = (int)points.size() / 4;
    std::vector<float> results(count * 3);
    QelShaderIssues issues;
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint v = QelGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        QelGlProgram program = QelGlProgram_use(context, "noise", v, 0, 0, 5, 1, &issues);
        // On failure ASSERT returns from this lambda, so none of the GL calls below run with
        // program 0.
        ASSERT_NE(program.programName, 0u) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
        GLuint vertexArray = 0, buffers[5] = {};
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(5, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, points.size() * sizeof(float), points.data(), GL_STATIC_DRAW);
        GLint location = glGetAttribLocation(program.programName, "point");
        glEnableVertexAttribArray(location);
        // Stride 0 means tightly packed vec4 values, and the null pointer is an offset into the
        // buffer bound to GL_ARRAY_BUFFER, which is why the bind has to come first.
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Bytes per slot: vec3 position, vec3 normal, vec2 texture coordinate, vec4 colour. For 64
        // points slot 0 takes 768 bytes.
        const GLsizeiptr sizes[4] = {count * 12, count * 12, count * 8, count * 16};
        for (int slot = 0; slot < 4; ++slot)
        {
            glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[slot + 1]);
            // Reserves storage without filling it. Transform feedback does not grow a buffer, so
            // the full size must be there before the draw. Buffer 0 holds the input, hence slot +
            // 1.
            glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizes[slot], nullptr, GL_STATIC_READ);
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, slot, buffers[slot + 1]);
        }
        glUseProgram(program.programName);
        // The program has no fragment stage and only the captured outputs matter, so primitives
        // are dropped before rasterising.
        glEnable(GL_RASTERIZER_DISCARD);
        // The mode must agree with the draw call. Points are captured one for one and in order, so
        // result n belongs to input point n.
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, count);
        glEndTransformFeedback();
        glDisable(GL_RASTERIZER_DISCARD);
        // glBindBufferBase also changes the general binding, which is left at the buffer of the
        // last slot. Without this bind the read would return colours instead of positions.
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[1]);
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, count * 12, results.data());
        // Unbinds everything before deleting, so no binding from this test stays behind in the
        // context.
        for (int slot = 0; slot < 4; ++slot)
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, slot, 0);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glBindVertexArray(0);
        glDeleteBuffers(5, buffers);
        glDeleteVertexArrays(1, &vertexArray);
    });
    int nonZero = 0;
    for (int n = 0; n < count; ++n)
    {
        const float *p = &points[n * 4];
        // The three components are the same noise at the point shifted by -1, 0 and +1 on all
        // axes. For point 0 the first one is taken at (-10.1, 2.3, -1, -2.5).
        const float expected[3] = {referenceSimplex4(p[0] - 1, p[1] - 1, p[2] - 1, p[3] - 1),
                                   referenceSimplex4(p[0], p[1], p[2], p[3]),
                                   referenceSimplex4(p[0] + 1, p[1] + 1, p[2] + 1, p[3] + 1)};
        for (int c = 0; c < 3; ++c)
        {
            // Both sides compute in floats but may round differently, so a small difference is
            // allowed.
            EXPECT_NEAR(results[n * 3 + c], expected[c], 1e-4f) << "point " << n << " component " << c;
            nonZero += std::fabs(expected[c]) > 0.01f;
        }
    }
    // 192 values are compared, and more than 64 of them must exceed 0.01 in size.
    EXPECT_GT(nonZero, count);  // the comparison is not of zeros
}

}  // namespace
