// The ready-made shaders: the process-wide default checkerboard, lit and unlit colour and image
// shaders, pass-through copies of 2-D and rectangle textures, control shapes, gradients with
// their colour strip, and frosted glass. Colours reach GL premultiplied. The default shader is
// made once (std::call_once) and lives for the process. Depends on the shader record, the image
// CPU buffers (gradient strips), the colour list and the registry.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "support/heap/QelHeap.h"
#include "type/QelShader.h"

namespace {

// Point and line programs: the vertex stage hands the geometry stage what it needs to make quads.
const char *const pointLineVertexCameraSpace = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
varying vec4 geometryPosition;
varying vec4 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
    geometryPosition = cameraMatrixInverse * modelviewMatrix * vec4(position, 1.);
    geometryNormal = cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.);
    geometryTextureCoordinate = textureCoordinate;
    geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Leaves position and normal in modelview space, without the cameraMatrixInverse step of the text
// above. NORMALISE is a variant word, not GLSL, so this text must pass through modelviewVertex
// before it is compiled.
const char *const pointLineVertexModelview = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
varying vec4 geometryPosition;
varying vec4 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
    geometryPosition = modelviewMatrix * vec4(position, 1.);
    vec3 n = mat3(modelviewMatrix) * normal;
    geometryNormal = vec4(NORMALISE(n), 0.);
    geometryTextureCoordinate = textureCoordinate;
    geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Triangle programs of the lit shaders: world-space position and normal for the lighting.
const char *const litTriangleVertex = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    fragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
    fragmentNormal = normalize(mat3(modelviewMatrix) * normal);
    fragmentTextureCoordinate = textureCoordinate;
    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Carries no normal or texture coordinate, because unlitColorFragment reads only the vertex
// colour.
const char *const unlitColorTriangleVertex = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
attribute vec3 position;
attribute vec4 vertexColor;
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
varying vec4 fragmentVertexColor;
void main()
{
    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Draws 8 by 8 squares whose colours shift with the texture coordinate. At (0.3, 0.1) the cell is
// (2.4, 0.8), the floors add up to 2, parity is 0 and the colour is colour0, (0.7, 0.1, 1).
// colour1 is 0.25 lower in each channel, can go below zero and so needs the final clamp. own is
// 0.5 on an edge, an even mix, and reaches 1 half a pixel away. BACK_FACES_DARKER must be replaced
// by true or false through variant.
const char *const checkerboardFragment = R"GLSL(#version 120
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec3 colour0 = vec3(1. - t.x, t.y, 1.);
    vec3 colour1 = vec3(0.75 - t.x, t.y - 0.25, 0.75);
    vec2 cell = t * 8.;
    float parity = mod(floor(cell.x) + floor(cell.y), 2.);
    // Within half a pixel of a square's edge the two colours mix; elsewhere the square's own.
    vec2 edge = min(fract(cell), 1. - fract(cell)) / max(fwidth(cell), vec2(0.00001));
    float own = clamp(0.5 + min(edge.x, edge.y), 0.5, 1.);
    vec3 c = parity < 0.5 ? mix(colour1, colour0, own) : mix(colour0, colour1, own);
    if (BACK_FACES_DARKER && !gl_FrontFacing)
        c *= 0.25;
    gl_FragColor = vec4(clamp(c, 0., 1.), 1.);
}
)GLSL";

// Ambient and diffuse light are tinted by the diffuse and vertex colours. Specular light is added
// on top, weighted by the alpha of specularColor, so highlights keep their own colour whatever the
// surface colour is.
const char *const litColorFragment = R"GLSL(#version 120
#include "lighting.glsl"
uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentNormal;
varying vec4 fragmentVertexColor;
void main()
{
    vec3 ambient, diffuse, specular;
    calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
    vec3 c = (ambient + diffuse) * diffuseColor.rgb * fragmentVertexColor.rgb + specular * specularColor.rgb * specularColor.a;
    gl_FragColor = vec4(c, diffuseColor.a * fragmentVertexColor.a);
}
)GLSL";

// alpha scales all four channels together, which keeps a premultiplied texel premultiplied.
// Invisible fragments are dropped before the lighting is worked out, so they get no highlight
// either.
const char *const litImageFragment = R"GLSL(#version 120
#include "lighting.glsl"
#include "QelGlslAlpha.glsl"
uniform sampler2D texture;
uniform float alpha;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    vec4 colour = QelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
    QelGlsl_discardInvisible(colour.a);
    vec3 ambient, diffuse, specular;
    calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
    gl_FragColor = vec4((ambient + diffuse) * colour.rgb + specular * specularColor.rgb * specularColor.a, colour.a);
}
)GLSL";

// Forms and discards the colour exactly as litImageFragment does, then writes it without lighting;
// a change to one probably belongs in the other.
const char *const unlitImageFragment = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
uniform sampler2D texture;
uniform float alpha;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    vec4 colour = QelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
    QelGlsl_discardInvisible(colour.a);
    gl_FragColor = colour;
}
)GLSL";

// Ignores vertex colours and has no alpha uniform, so the texel is written as sampled. FLIPPED is
// a variant word that mirrors the image top to bottom.
const char *const passthruFragment = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
uniform sampler2D texture;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec4 colour = QelGlsl_sample(texture, FLIPPED ? vec2(t.x, 1. - t.y) : t);
    QelGlsl_discardInvisible(colour.a);
    gl_FragColor = colour;
}
)GLSL";

// Rectangle samplers are addressed in pixels, so the 0 to 1 coordinate is flipped first and then
// multiplied by textureSize. On a 640 by 480 image, (0.5, 0.25) reads pixel (320, 120), or (320,
// 360) when flipped. Both FLIPPED and PASSTHRU must be filled in by variant; PASSTHRU leaves the
// alpha uniform without effect.
const char *const rectangleFragment = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
uniform sampler2DRect texture;
uniform vec2 textureSize;
uniform float alpha;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec4 colour = QelGlsl_sampleRect(texture, (FLIPPED ? vec2(t.x, 1. - t.y) : t) * textureSize);
    if (!PASSTHRU)
        colour *= alpha;
    QelGlsl_discardInvisible(colour.a);
    gl_FragColor = colour;
}
)GLSL";

const char *const unlitColorFragment = R"GLSL(#version 120
uniform vec4 color;
varying vec4 fragmentVertexColor;
void main()
{
    gl_FragColor = color * fragmentVertexColor;
}
)GLSL";

// 2 * d runs from 0 at the centre to 1 at the middle of each side. The two smoothstep limits
// always add up to 1, so half strength falls at 2 * d = 0.5, a radius of 0.25, whatever the
// sharpness. Sharpness 1 leaves a band only delta wide on either side of it, and sharpness 0 fades
// across the whole radius. delta also keeps the two limits apart at sharpness 1.
const char *const circleFragment = R"GLSL(#version 120
uniform vec4 color;
uniform float sharpness;
varying vec2 fragmentTextureCoordinate;
void main()
{
    float d = distance(fragmentTextureCoordinate, vec2(0.5));
    float delta = fwidth(d);
    gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, 2. * d));
}
)GLSL";

// Fills a six-cornered outline by the even-odd rule: a segment from (0, 0.5), which lies outside
// the shape, to the pixel crosses the edges an odd number of times when the pixel is inside.
// Moving the corners must keep that start point outside. The test v < 1 leaves out an edge's far
// end, so a corner shared by two edges isn't counted twice. The subtraction before the fill is a
// modulo by 2, as GLSL 1.20 has no integer % operator. Strokes combine by max, so they don't add
// up where edges meet.
const char *const checkmarkFragment = R"GLSL(#version 120
uniform vec4 color;
uniform vec4 lineColor;
uniform float thickness;
varying vec2 fragmentTextureCoordinate;
float edgeStrength(vec2 p, vec2 a, vec2 b)
{
    float len = distance(a, b);
    if (distance(p, a) >= len || distance(p, b) >= len)
        return 0.;
    vec2 d = normalize(b - a);
    float distanceToLine = abs((p.x - a.x) * d.y - (p.y - a.y) * d.x);
    return 1. - smoothstep(0.5 * thickness, 1.5 * thickness, distanceToLine);
}
bool crosses(vec2 p, vec2 a, vec2 b)
{
    // Does the segment from (0, 0.5) to p cross the edge a-b?
    vec2 o = vec2(0., 0.5);
    vec2 r = p - o, s = b - a;
    float denominator = r.x * s.y - r.y * s.x;
    if (abs(denominator) < 0.000001)
        return false;
    float u = ((a.x - o.x) * s.y - (a.y - o.y) * s.x) / denominator;
    float v = ((a.x - o.x) * r.y - (a.y - o.y) * r.x) / denominator;
    return u >= 0. && u <= 1. && v >= 0. && v < 1.;
}
void main()
{
    vec2 corners[6];
    corners[0] = vec2(0., 0.47); corners[1] = vec2(0.175, 0.66); corners[2] = vec2(0.37, 0.46);
    corners[3] = vec2(0.82, 0.9); corners[4] = vec2(1., 0.72); corners[5] = vec2(0.37, 0.1);
    vec2 p = fragmentTextureCoordinate;
    int crossings = 0;
    float outline = 0.;
    for (int i = 0; i < 6; ++i) {
        vec2 a = corners[i], b = corners[i == 5 ? 0 : i + 1];
        if (crosses(p, a, b))
            crossings++;
        outline = max(outline, edgeStrength(p, a, b));
    }
    vec4 fill = (crossings - (crossings / 2) * 2) == 1 ? color : vec4(0.);
    gl_FragColor = mix(fill, lineColor, outline);
}
)GLSL";

const char *const roundedRectangleFragment = R"GLSL(#version 120
uniform vec4 color;
uniform float sharpness;
uniform float roundness;
uniform float aspect;
varying vec2 fragmentTextureCoordinate;
#ifdef TRACK
uniform vec4 backgroundColor;
uniform vec4 activeColor;
uniform bool isHorizontal;
uniform float progress;
#endif
void main()
{
    float diameter = max(min(aspect, max(1. - sharpness, roundness)) / 2., 0.001);
    float radius = diameter / 2.;
    vec2 p = fragmentTextureCoordinate;
    // Distance outside the rectangle 0.25..0.75 with rounded corners (x measured in aspect units).
    vec2 halfSize = vec2(0.25);
    vec2 q = abs(p - vec2(0.5)) - halfSize + vec2(radius / aspect, radius);
    q.x *= aspect;
    float distance = length(max(q, 0.)) + min(max(q.x, q.y), 0.) - radius;
    float delta = fwidth(distance / diameter);
#ifdef TRACK
    if (delta > 0.1)
        delta = 0.;
    float along = ((isHorizontal ? p.x : p.y) - 0.25) / 0.5;
    vec4 fill = along < progress ? activeColor : backgroundColor;
#else
    vec4 fill = color;
#endif
    gl_FragColor = mix(fill, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta,
                                                  distance / diameter + 0.5));
}
)GLSL";

// Works out one tangent and bitangent for the whole triangle from its positions and texture
// coordinates, while each corner keeps its own normal. The inputs must match the varyings of
// pointLineVertexModelview and the outputs those of detailsFragment, as the stages are linked by
// name. Clip positions pass through unchanged.
const char *const detailsTriangleGeometry = R"GLSL(#version 150 compatibility
#include "QelGlslTangent.glsl"
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform mat4 modelviewMatrix;
in vec4 geometryPosition[];
in vec4 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];
out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec3 fragmentTangent;
out vec3 fragmentBitangent;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
void main()
{
    vec3 tangent, bitangent;
    QelGlsl_calculateTangent(geometryPosition[0].xyz, geometryPosition[1].xyz, geometryPosition[2].xyz,
                             geometryTextureCoordinate[0], geometryTextureCoordinate[1], geometryTextureCoordinate[2],
                             tangent, bitangent);
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        fragmentPosition = geometryPosition[i].xyz;
        fragmentNormal = normalize(geometryNormal[i].xyz);
        fragmentTangent = normalize(tangent);
        fragmentBitangent = normalize(-bitangent);
        fragmentTextureCoordinate = geometryTextureCoordinate[i];
        fragmentVertexColor = geometryVertexColor[i];
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// The specular image carries the highlight colour in rgb and the shininess in alpha, turned into a
// power as specularPowerOf does. Red and green of the normal image are stretched from 0..1 to
// -1..1 and blue is used as it is, so (0.5, 0.5, 1) gives (0, 0, 1), the surface's own normal.
// QelShader_makeLitImageDetailsShader finds the fragmentTangent and fragmentBitangent declarations
// by their exact text, so rewording them here means changing them there too.
const char *const detailsFragment = R"GLSL(#version 120
#include "lighting.glsl"
#include "QelGlslAlpha.glsl"
uniform sampler2D texture;
uniform sampler2D specularImage;
uniform sampler2D normalImage;
uniform float alpha;
varying vec3 fragmentNormal;
varying vec3 fragmentTangent;
varying vec3 fragmentBitangent;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    vec4 colour = QelGlsl_sample(texture, fragmentTextureCoordinate) * alpha;
    QelGlsl_discardInvisible(colour.a);
    vec4 specularColour = QelGlsl_sample(specularImage, fragmentTextureCoordinate);
    float specularPower = 1. / (1.0001 - specularColour.a);
    vec3 n = texture2D(normalImage, fragmentTextureCoordinate).rgb;
    n = normalize(vec3(2. * n.r - 1., 2. * n.g - 1., n.b));
    vec3 normal = normalize(mat3(fragmentTangent, fragmentBitangent, fragmentNormal) * n);
    vec3 ambient, diffuse, specular;
    calculateLighting(specularPower, normal, ambient, diffuse, specular);
    gl_FragColor = vec4((ambient + diffuse) * colour.rgb * fragmentVertexColor.rgb
                        + specular * specularColour.rgb * specularColour.a,
                        colour.a * fragmentVertexColor.a);
}
)GLSL";

// Finds how far the pixel lies along the gradient, eases within each pair of colours, then looks
// the result up in the strip. With 3 colours there are 2 steps: x = 0.125 scales to 0.25,
// smoothstep makes that 0.15625, and x becomes 0.078125. g is half a texel, so 0 and 1 land on the
// centres of the first and last texels, and values past the end are held there. A zero length or
// radius gives x = 0, the first colour, instead of a division by zero.
const char *const gradientFragment = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
#include "QelGlslRandom.glsl"
uniform sampler2D gradientStrip;
uniform float inputColorCount;
uniform float stripColorCount;
uniform float noiseAmount;
#ifdef RADIAL
uniform vec2 center;
uniform float radius;
uniform vec2 scale;
#else
uniform vec2 start;
uniform vec2 end;
uniform float aspect;
#endif
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 t = fragmentTextureCoordinate;
#ifdef RADIAL
    float x = radius > 0. ? distance(center * scale, t * scale) / radius : 0.;
#else
    vec2 p = vec2(t.x, 0.5 + (t.y - 0.5) * aspect);
    vec2 line = end - start;
    float len = length(line);
    float along = len > 0. ? dot(p - start, line) / len : 0.;
    float x = len > 0. ? max(along, 0.) / len : 0.;
#endif
    float steps = max(inputColorCount - 1., 1.);
    float scaled = x * steps;
    x = (floor(scaled) + smoothstep(0., 1., fract(scaled))) / steps;
    float g = (1. / stripColorCount) / 2.;
    x = clamp(x * (1. - 2. * g) + g, g, 1. - g);
    vec4 colour = QelGlsl_sample(gradientStrip, vec2(x, 0.5));
    QelGlsl_discardInvisible(colour.a);
    colour.rgb += (QelGlsl_random2D3D(t * 1000.) - 0.5) * noiseAmount;
    gl_FragColor = colour;
}
)GLSL";

// Averages several reads of the scene behind the surface, each displaced by noise; adding i to the
// noise coordinate gives each pass a different displacement. Red is displaced less and blue more
// than green: an aberration of 1.5 gives factors of 0.5 and 1.5. The average is divided by its
// alpha before tinting and multiplied by the new alpha afterwards, with zero alpha handled apart.
// The loop has a fixed limit of 64, so more iterations than that have no effect.
const char *const frostedGlassFragment = R"GLSL(#version 120
#include "noise3D.glsl"
uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform float chromaticAberration;
uniform int iterations;
uniform int levels;
uniform float roughness;
uniform float spacing;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec2 base = gl_FragCoord.xy / viewportSize;
    float ratio = aspectRatio != 0. ? aspectRatio : 1.;
    vec4 sum = vec4(0.);
    int count = 0;
    for (int i = 0; i < 64; ++i) {
        if (i >= iterations)
            break;
        vec3 c = vec3(t.x - 0.5 - noisePosition.x + float(i), (t.y - 0.5 - noisePosition.y) / ratio, noiseTime);
        c.xy *= noiseScale;
        vec2 offset = snoise3D2DFractal(c, levels, roughness, spacing) * noiseAmount;
        vec4 r = texture2D(colorBuffer, base + offset * (1. - chromaticAberration / 3.));
        vec4 g = texture2D(colorBuffer, base + offset);
        vec4 b = texture2D(colorBuffer, base + offset * (1. + chromaticAberration / 3.));
        sum += vec4(r.r, g.g, b.b, (r.a + g.a + b.a) / 3.);
        count++;
    }
    vec4 average = count > 0 ? sum / float(count) : vec4(0.);
    vec3 straight = average.a > 0. ? average.rgb / average.a : vec3(0.);
    vec4 result = clamp(vec4(straight, average.a) * color * VERTEX_COLOR, 0., 1.);
    gl_FragColor = vec4(result.rgb * result.a, result.a);
}
)GLSL";

// Fills in the variant words of a text (FLIPPED, NORMALISE, …) so that each variant is one text.
std::string variant(const char *text, std::initializer_list<std::pair<const char *, const char *>> words)
{
    std::string s(text);
    // Pairs are applied in order, so a later word also matches inside the text an earlier one put
    // in. Matching is by plain substring, not by whole word: a variant word must not occur inside
    // any other name in the text.
    for (const auto &[word, replacement] : words)
    {
        // The search resumes after the inserted text, so a replacement that contains its own word
        // can't loop forever.
        for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + strlen(replacement)))
            s.replace(at, strlen(word), replacement);
    }
    return s;
}

// GLSL wants #version ahead of everything but comments and white space, so the define goes in as
// the second line. The text therefore has to start with its #version line, ended by a newline.
std::string withDefine(const char *text, const char *define)
{
    std::string s(text);
    size_t end = s.find('\n');
    return s.substr(0, end + 1) + "#define " + define + "\n" + s.substr(end + 1);
}

// Adds the same vertex and fragment texts for points and for lines; only the included geometry
// stage differs. The vertex text must write the geometry varyings, as the two shared point and
// line texts do, and the fragment text must not need a tangent.
void addPointAndLinePrograms(QelShader shader, const std::string &vertex, const std::string &fragment)
{
    QelShader_addSource(shader, QelMesh_Points, vertex.c_str(), "#include \"trianglePoint.glsl\"\n", fragment.c_str());
    QelShader_addSource(shader, QelMesh_IndividualLines, vertex.c_str(), "#include \"triangleLine.glsl\"\n",
                        fragment.c_str());
    // Each point or line comes out as a quad, which is two triangles.
    QelShader_setExpectedOutputPrimitiveCount(shader, QelMesh_Points, 2);
    QelShader_setExpectedOutputPrimitiveCount(shader, QelMesh_IndividualLines, 2);
}

// The text has no variant words, so one copy is built on the first call and shared by reference
// from then on. C++ guarantees that the static is initialised once, even with several threads
// calling.
const std::string &cameraSpaceVertex()
{
    static const std::string text = variant(pointLineVertexCameraSpace, {});
    return text;
}

std::string modelviewVertex(bool normalise)
{
    // An empty replacement leaves "(n)", a plain bracketed value, so the normal keeps whatever
    // scale the modelview matrix gives it.
    return variant(pointLineVertexModelview, {{"NORMALISE", normalise ? "normalize" : ""}});
}

QelReal specularPowerOf(QelReal shininess)
{
    return 1 / (1.0001 - shininess);
}

QelReal clamp01(QelReal v)
{
    // std::clamp takes a single type for its three arguments, so this compiles only while QelReal
    // is double.
    return std::clamp(v, 0.0, 1.0);
}

// Written once, inside the call_once below, and read only after that call has returned, so it
// needs no lock of its own.
QelShader defaultShader = nullptr;
std::once_flag defaultShaderOnce;

}  // namespace

// Hands every caller the same shader, so a uniform set on it would show wherever it is used. The
// record is filled in field by field here instead of through QelShader_make.
QelShader QelShader_makeDefaultShader(void)
{
    // Threads that arrive while the shader is being built wait here, and later calls skip the
    // body.
    std::call_once(defaultShaderOnce, [] {
        QelShader shader = new _QelShader();
        shader->name = QelText_make("Default Shader (Checkerboard)");
        // A starting value of one output primitive for each program; addPointAndLinePrograms then
        // raises it to 2 for points and lines.
        for (QelShaderProgram *p : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram})
            p->expectedOutputPrimitiveCount = 1;
        shader->objectScale = 1.0f;
        shader->lock = new std::binary_semaphore(1);
        QelRegisterSingleton(shader);
        // The shader holds its name for the life of the process, so it takes its own reference.
        QelRetain(shader->name);
        // Quads made from points and lines get the variant without darkening; only real triangles
        // show their back faces darker.
        addPointAndLinePrograms(shader, cameraSpaceVertex(),
                                variant(checkerboardFragment, {{"BACK_FACES_DARKER", "false"}}));
        QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                            variant(checkerboardFragment, {{"BACK_FACES_DARKER", "true"}}).c_str());
        // Published last, once all the programs have been added.
        defaultShader = shader;
    });
    return defaultShader;
}

// White highlights at shininess 0.9, a specular power of about 9.99; the image version below uses
// the same defaults.
QelShader QelShader_make_QelColor(QelColor color)
{
    return QelShader_makeLitColorShader(color, QelColor{1, 1, 1, 1}, 0.9);
}

// One fragment text serves all three programs. Points and lines get its varyings through the
// geometry stage, triangles straight from litTriangleVertex, so a varying added to the fragment
// has to be supplied by both routes.
QelShader QelShader_makeLitColorShader(QelColor color, QelColor specularColor, QelReal shininess)
{
    QelShader shader = QelShader_make("Color Shader (Lit)");
    addPointAndLinePrograms(shader, cameraSpaceVertex(), litColorFragment);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, litTriangleVertex, nullptr, litColorFragment);
    QelShader_setUniform_QelColor(shader, "diffuseColor", color);
    QelShader_setUniform_QelColor(shader, "specularColor", specularColor);
    QelShader_setUniform_QelReal(shader, "specularPower", specularPowerOf(shininess));
    return shader;
}

QelShader QelShader_make_QelImage(QelImage image)
{
    return QelShader_makeLitImageShader(image, 1.0, QelColor{1, 1, 1, 1}, 0.9);
}

QelShader QelShader_makeLitImageShader(QelImage image, QelReal alpha, QelColor specularColor, QelReal shininess)
{
    // Checked before anything is made, so a missing image costs no allocation. Callers must be
    // ready for a null shader.
    if (!image)
        return nullptr;
    QelShader shader = QelShader_make("Image Shader (Lit)");
    // Points and lines take the modelview-space vertex text with unit normals here, whereas the
    // lit colour shader uses the camera-space one.
    addPointAndLinePrograms(shader, modelviewVertex(true), litImageFragment);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, litTriangleVertex, nullptr, litImageFragment);
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelReal(shader, "alpha", alpha);
    QelShader_setUniform_QelColor(shader, "specularColor", specularColor);
    QelShader_setUniform_QelReal(shader, "specularPower", specularPowerOf(shininess));
    return shader;
}

// Unlike the lit version it has no null check: a shader comes back even when image is null, with
// the null handed on to the uniform.
QelShader QelShader_makeUnlitImageShader(QelImage image, QelReal alpha)
{
    QelShader shader = QelShader_make("Image Shader (Unlit)");
    addPointAndLinePrograms(shader, cameraSpaceVertex(), unlitImageFragment);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, unlitImageFragment);
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelReal(shader, "alpha", alpha);
    return shader;
}

// Has a program for triangles only, so it isn't meant for point or line meshes.
QelShader QelShader_makeUnlitAlphaPassthruImageShader(QelImage image, bool flipped)
{
    QelShader shader = QelShader_make("Image Shader (Unlit, AlphaPassthru)");
    // The string from variant is a temporary that lives until this call ends, so the pointer is
    // good only during the call.
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        variant(passthruFragment, {{"FLIPPED", flipped ? "true" : "false"}}).c_str());
    QelShader_setUniform_QelImage(shader, "texture", image);
    return shader;
}

QelShader QelShader_makeGlTextureRectangleShader(QelImage image, QelReal alpha)
{
    // The image's size is read further down, so null has to be turned away first.
    if (!image)
        return nullptr;
    QelShader shader = QelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        variant(rectangleFragment, {{"FLIPPED", "false"}, {"PASSTHRU", "false"}}).c_str());
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelReal(shader, "alpha", alpha);
    // The size is copied now and not followed later. Anyone who sets another image on this shader
    // must set textureSize as well, or the coordinates will be scaled for the old one.
    QelShader_setUniform_QelPoint2d(shader, "textureSize",
                                    QelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
    return shader;
}

// No alpha uniform is set, because with PASSTHRU true the fragment skips that multiplication. Null
// is refused for the same reason as above: the size comes from the image.
QelShader QelShader_makeGlTextureRectangleAlphaPassthruShader(QelImage image, bool flipped)
{
    if (!image)
        return nullptr;
    QelShader shader = QelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, nullptr, nullptr,
        variant(rectangleFragment, {{"FLIPPED", flipped ? "true" : "false"}, {"PASSTHRU", "true"}}).c_str());
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelPoint2d(shader, "textureSize",
                                    QelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
    return shader;
}

QelShader QelShader_makeUnlitColorShader(QelColor color)
{
    QelShader shader = QelShader_make("Color Shader (Unlit)");
    addPointAndLinePrograms(shader, cameraSpaceVertex(), unlitColorFragment);
    // Triangles use the short vertex text, which passes on only the vertex colour; points and
    // lines still go through the shared text and its geometry stage.
    QelShader_addSource(shader, QelMesh_IndividualTriangles, unlitColorTriangleVertex, nullptr, unlitColorFragment);
    QelShader_setUniform_QelColor(shader, "color", color);
    return shader;
}

QelShader QelShader_makeUnlitCircleShader(QelColor color, QelReal sharpness)
{
    QelShader shader = QelShader_make("Circle Shader");
    addPointAndLinePrograms(shader, cameraSpaceVertex(), circleFragment);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, circleFragment);
    QelShader_setUniform_QelColor(shader, "color", color);
    // Outside 0 to 1 the fade limits would go wrong: a sharpness of 1.2 gives 0.6 and 0.4 before
    // delta, which is the wrong way round for smoothstep.
    QelShader_setUniform_QelReal(shader, "sharpness", clamp01(sharpness));
    // The circle's half-strength edge spans 0.25 to 0.75, half of the quad. The rounded rectangles
    // fill the same middle half and use 0.5 too, while the checkmark spans the full width and uses
    // 1.
    shader->objectScale = 0.5f;
    return shader;
}

// thickness is in texture units, where the whole quad is 1 wide, and isn't clamped. The outline is
// solid up to half of it from an edge and gone at one and a half times, so 0.02 fades out between
// 0.01 and 0.03.
QelShader QelShader_makeUnlitCheckmarkShader(QelColor color, QelColor lineColor, float thickness)
{
    QelShader shader = QelShader_make("Checkmark Shader");
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, checkmarkFragment);
    QelShader_setUniform_QelColor(shader, "color", color);
    QelShader_setUniform_QelColor(shader, "lineColor", lineColor);
    QelShader_setUniform_QelReal(shader, "thickness", thickness);
    shader->objectScale = 1.0f;
    return shader;
}

// aspect stretches the horizontal distances so that corners stay round on a quad that isn't
// square. The fragment divides by it, so it must not be zero.
QelShader QelShader_makeUnlitRoundedRectangleShader(QelColor color, QelReal sharpness, QelReal roundness,
                                                    QelReal aspect)
{
    QelShader shader = QelShader_make("Rounded Rectangle Shader");
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, roundedRectangleFragment);
    QelShader_setUniform_QelColor(shader, "color", color);
    QelShader_setUniform_QelReal(shader, "sharpness", clamp01(sharpness));
    QelShader_setUniform_QelReal(shader, "roundness", clamp01(roundness));
    QelShader_setUniform_QelReal(shader, "aspect", aspect);
    shader->objectScale = 0.5f;
    return shader;
}

QelShader QelShader_makeUnlitRoundedRectangleTrackShader(QelColor backgroundColor, QelColor activeColor,
                                                         QelReal sharpness, QelReal roundness, QelReal aspect,
                                                         QelBoolean isHorizontal, QelReal progress)
{
    QelShader shader = QelShader_make("Rounded Rectangle Track Shader");
    // TRACK removes the use of the color uniform and brings in the four track uniforms, so this
    // shader and the plain one can't share uniform settings.
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        withDefine(roundedRectangleFragment, "TRACK").c_str());
    QelShader_setUniform_QelColor(shader, "backgroundColor", backgroundColor);
    QelShader_setUniform_QelColor(shader, "activeColor", activeColor);
    QelShader_setUniform_QelReal(shader, "sharpness", clamp01(sharpness));
    QelShader_setUniform_QelReal(shader, "roundness", clamp01(roundness));
    QelShader_setUniform_QelReal(shader, "aspect", aspect);
    QelShader_setUniform_QelBoolean(shader, "isHorizontal", isHorizontal);
    // Not clamped: 0 or less shows only the background and more than 1 only the active colour. A
    // horizontal track at 0.25 is active up to p.x = 0.25 + 0.25 * 0.5 = 0.375.
    QelShader_setUniform_QelReal(shader, "progress", progress);
    shader->objectScale = 0.5f;
    return shader;
}

QelShader QelShader_makeLitImageDetailsShader(QelImage image, QelImage specularImage, QelImage normalImage,
                                              QelReal alpha)
{
    // The three images are all required; if one is missing, the result is null and nothing has
    // been made.
    if (!image || !specularImage || !normalImage)
        return nullptr;
    QelShader shader = QelShader_make("Image Details Shader (Lit)");
    std::string vertex = modelviewVertex(true);
    // Points and lines have no triangle to take a tangent frame from: the normal stands alone.
    std::string flatFragment =
        variant(detailsFragment, {{"varying vec3 fragmentTangent;", "vec3 fragmentTangent = vec3(1., 0., 0.);"},
                                  {"varying vec3 fragmentBitangent;", "vec3 fragmentBitangent = vec3(0., 1., 0.);"}});
    // The flat fragment has fixed tangent axes in place of the two varyings, which the point and
    // line geometry stages aren't asked to supply.
    addPointAndLinePrograms(shader, vertex, flatFragment);
    // Triangles need the same vertex text as points and lines here, not litTriangleVertex, because
    // their geometry stage reads the geometry varyings to build the tangent frame.
    QelShader_addSource(shader, QelMesh_IndividualTriangles, vertex.c_str(), detailsTriangleGeometry, detailsFragment);
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelReal(shader, "alpha", alpha);
    QelShader_setUniform_QelImage(shader, "specularImage", specularImage);
    QelShader_setUniform_QelImage(shader, "normalImage", normalImage);
    return shader;
}

// Sets no uniforms. QelShader_setLinearGradientShaderValues has to supply the strip, the end
// points and the counts before the shader can draw a gradient.
QelShader QelShader_makeLinearGradientShader(void)
{
    QelShader shader = QelShader_make("Linear Gradient Shader");
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, gradientFragment);
    return shader;
}

// The same fragment text with RADIAL defined, which replaces start, end and aspect with center,
// radius and scale. Its values come from QelShader_setRadialGradientShaderValues, and the linear
// setter doesn't fit it.
QelShader QelShader_makeRadialGradientShader(void)
{
    QelShader shader = QelShader_make("Radial Gradient Shader");
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        withDefine(gradientFragment, "RADIAL").c_str());
    return shader;
}

QelShader QelShader_makeFrostedGlassShader(void)
{
    QelShader shader = QelShader_make("Frosted Glass Shader");
    // Points and lines ignore vertex colours: VERTEX_COLOR becomes 1., which leaves the tint
    // unchanged. Normals aren't scaled to unit length, and the fragment doesn't read them.
    addPointAndLinePrograms(shader, modelviewVertex(false), variant(frostedGlassFragment, {{"VERTEX_COLOR", "1."}}));
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        variant(frostedGlassFragment, {{"VERTEX_COLOR", "fragmentVertexColor"}}).c_str());
    // Set by hand, since the result depends on what has already been drawn behind the surface and
    // its alpha can be below 1.
    shader->isTransparent = true;
    return shader;
}

// Bakes the colours into an image one texel high and sets it together with the two counts that
// gradientFragment needs to read it. With a null shader or an empty list nothing changes, so an
// earlier strip stays in place.
void QelShader_setGradientStrip(QelShader shader, QelList_QelColor colors)
{
    uint64_t c = QelListGetCount_QelColor(colors);
    if (!shader || c == 0)
        return;
    // 16 texels for each pair of neighbouring colours plus one for the last colour, that is 16 *
    // (c - 1) + 1: one colour gives 1 texel, two give 17 and three give 33.
    uint64_t w = 16 * c - 15;
    bool hasAlpha = !QelColor_areAllOpaque(colors);
    // A fully opaque list needs no alpha byte. This size, the buffer's length and the GL format
    // passed below have to agree.
    unsigned bytesPerTexel = hasAlpha ? 4 : 3;
    auto *bytes = static_cast<unsigned char *>(malloc(w * bytesPerTexel));
    auto toByte = [](double v) {
        // Fractions are cut off, not rounded, so 0.5 becomes 127; values outside 0 to 1 are held
        // at 0 or 255 instead of wrapping in the cast.
        double scaled = std::trunc(v * 255.);
        return static_cast<unsigned char>(std::clamp(scaled, 0.0, 255.0));
    };
    for (uint64_t k = 0; k < w; ++k)
    {
        // With two colours, texel 8 has j = 0 and t = 0.5, halfway between colours 1 and 2.
        uint64_t j = k / 16;
        double t = (k % 16) / 16.0;
        // Positions are 1-based: segment j blends colours j+1 and j+2; past the end is the last.
        QelColor c1 = QelListGetValue_QelColor(colors, j + 1);
        QelColor c2 = QelListGetValue_QelColor(colors, j + 2);
        if (k == w - 1)
        {
            // The last texel would start a segment that doesn't exist, so it takes the last colour
            // unmixed. For two colours this is texel 16, where j is already 1. A single colour
            // comes straight here at k = 0.
            c1 = c2 = QelListGetValue_QelColor(colors, c);
            t = 0;
        }
        double a1 = c1.a, a2 = c2.a;
        double a = a1 * (1 - t) + a2 * t;
        // Keeps the divisions below away from zero while preserving the sign.
        double aSafe = std::fabs(a) < 0.000001 ? (a < 0 ? -0.000001 : 0.000001) : a;
        // Each colour is weighted by its own alpha, and multiplying by a at the end leaves the
        // texel premultiplied. Halfway from opaque red to a fully transparent blue, a is 0.5, r is
        // 0.5 and b is 0, so the hidden blue doesn't tint the fade.
        double r = (c1.r * a1 * (1 - t) + c2.r * a2 * t) / aSafe * a;
        double g = (c1.g * a1 * (1 - t) + c2.g * a2 * t) / aSafe * a;
        double b = (c1.b * a1 * (1 - t) + c2.b * a2 * t) / aSafe * a;
        unsigned char *texel = bytes + k * bytesPerTexel;
        // Blue comes first, to match the GL_BGR and GL_BGRA formats given to the image.
        texel[0] = toByte(b);
        texel[1] = toByte(g);
        texel[2] = toByte(r);
        if (hasAlpha)
            texel[3] = toByte(a);
    }
    // The image takes the buffer over together with the way to release it: memory from malloc must
    // go back through free, so bytes must not be freed here as well.
    QelImage strip = QelImage_makeFromBuffer(bytes, hasAlpha ? GL_BGRA : GL_BGR, (uint32_t)w, 1, QelImageColorDepth_8,
                                             [](void *buffer) { free(buffer); });
    QelShader_setUniform_QelImage(shader, "gradientStrip", strip);
    // The fragment uses the number of colours for its easing steps and the number of texels for
    // the half-texel inset; both must be renewed along with the strip or the colours would sit in
    // the wrong places.
    QelShader_setUniform_QelReal(shader, "inputColorCount", (QelReal)c);
    QelShader_setUniform_QelReal(shader, "stripColorCount", (QelReal)w);
}

void QelShader_setLinearGradientShaderValues(QelShader shader, QelList_QelColor colors, QelPoint2d start,
                                             QelPoint2d end, QelReal aspect, QelReal noiseAmount)
{
    QelShader_setGradientStrip(shader, colors);
    // Callers give points from -1 to 1 with the centre at 0, while the fragment works from 0 to 1:
    // -1 becomes 0, 0 becomes 0.5 and 1 stays 1.
    QelShader_setUniform_QelPoint2d(shader, "start", QelPoint2d{(start.x + 1) / 2, (start.y + 1) / 2});
    QelShader_setUniform_QelPoint2d(shader, "end", QelPoint2d{(end.x + 1) / 2, (end.y + 1) / 2});
    // Sent inverted because the fragment multiplies by it. At aspect 2 the top of the quad, t.y =
    // 1, becomes 0.5 + 0.5 * 0.5 = 0.75, so heights are measured in the same unit as widths. Zero
    // isn't allowed.
    QelShader_setUniform_QelReal(shader, "aspect", 1 / aspect);
    // A tenth of the caller's amount reaches the shader, and negative amounts count as none.
    QelShader_setUniform_QelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
}

void QelShader_setRadialGradientShaderValues(QelShader shader, QelList_QelColor colors, QelPoint2d center,
                                             QelReal radius, QelReal width, QelReal height, QelReal noiseAmount)
{
    QelShader_setGradientStrip(shader, colors);
    QelShader_setUniform_QelPoint2d(shader, "center", QelPoint2d{(center.x + 1) / 2, (center.y + 1) / 2});
    // The caller's range is 2 wide and texture space 1, so lengths halve: radius 1 reaches from
    // the centre to the side. Zero or a negative radius is sent as 0, for which the fragment shows
    // the first colour everywhere.
    QelShader_setUniform_QelReal(shader, "radius", radius > 0 ? radius / 2 : 0);
    float w = static_cast<float>(width);
    // Scaling y by height over width keeps the rings circular: a 200 by 100 layer gets (1, 0.5).
    // The width must not be zero.
    QelShader_setUniform_QelPoint2d(shader, "scale", QelPoint2d{1, static_cast<float>(height / w)});
    QelShader_setUniform_QelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
}

void QelShader_setFrostedGlassShaderValues(QelShader shader, QelColor color, QelReal brightness,
                                           QelPoint2d noisePosition, QelReal noiseTime, QelReal noiseAmount,
                                           QelReal noiseScale, QelReal chromaticAberration, QelInteger levels,
                                           QelInteger iterations, QelReal roughness, QelReal spacing, float aspectRatio)
{
    // Sent as a plain point with its alpha not multiplied in, because the fragment multiplies by
    // alpha itself at the end and would otherwise darken the tint twice. Brightness scales only
    // the rgb part.
    QelShader_setUniform_QelPoint4d(shader, "color",
                                    QelPoint4d{(float)(color.r * brightness), (float)(color.g * brightness),
                                               (float)(color.b * brightness), color.a});
    // The position is moved from -1..1 to 0..1, then y alone is multiplied by aspectRatio: y = 0
    // at a ratio of 2 becomes 1. The parameter is used only here; the fragment's own aspectRatio
    // uniform isn't set by this function.
    QelShader_setUniform_QelPoint2d(shader, "noisePosition",
                                    QelPoint2d{(noisePosition.x + 1) / 2, (noisePosition.y + 1) / 2 * aspectRatio});
    QelShader_setUniform_QelReal(shader, "noiseTime", noiseTime);
    QelShader_setUniform_QelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
    // A scale near zero is replaced by a tiny one of the same sign, so the inverse stays finite; 0
    // is sent as 1000000.
    double s = std::fabs(noiseScale) < 0.000001 ? (noiseScale < 0 ? -0.000001 : 0.000001) : noiseScale;
    // The inverse makes a larger scale give larger patterns: 2 halves the noise coordinates.
    QelShader_setUniform_QelReal(shader, "noiseScale", 1 / s);
    // At the upper limit of 2, red is displaced by a third of the offset and blue by five thirds,
    // so red never moves the opposite way.
    QelShader_setUniform_QelReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0.0, 2.0));
    // At least one pass is needed: with none the fragment's count stays 0 and the glass comes out
    // fully transparent. No upper limit is set here, but the fragment stops at 64.
    QelShader_setUniform_QelInteger(shader, "iterations", iterations <= 0 ? 1 : iterations);
    QelShader_setUniform_QelInteger(shader, "levels", levels <= 0 ? 1 : levels);
    QelShader_setUniform_QelReal(shader, "roughness", roughness);
    QelShader_setUniform_QelReal(shader, "spacing", spacing);
}
