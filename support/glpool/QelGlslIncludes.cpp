// The GLSL include files that shader sources name with #include "…", built into the library so
// that every executable finds them without a folder beside it. Texts written for GLSL 1.20
// (geometry stages 1.50 compatibility, whose layout qualifiers the software rasterizer needs).
// Keeps no state, no locks. Depends on nothing.
#include <string.h>

#include "support/glpool/QelGlShaderPool.h"

namespace {

// The camera inverse is applied first in both branches, so callers pass a position that still
// includes the camera transform. In the fisheye branch a camera-space point (1, 0, -1) has
// distance 1.414 and angle 0.785, so it lands at x = 0.5 with depth -1.414 before the projection
// matrix. The clamp keeps rounding from pushing the cosine outside the domain of acos, and the two
// zero tests avoid dividing by zero at the eye and on the view axis.
const char *const projectionGlsl = R"GLSL(uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform bool useFisheyeProjection;
// A camera-space position through the projection. The fisheye projection is equidistant: the
// angle from the view axis becomes the distance from the centre (a quarter turn to 1, before the
// projection matrix scales it by the field of view) and depth is the distance from the eye.
vec4 QelGlsl_projectPosition(vec4 modelviewPosition)
{
    vec4 p = cameraMatrixInverse * modelviewPosition;
    if (!useFisheyeProjection)
        return projectionMatrix * p;
    vec3 d = p.xyz / p.w;
    float distanceFromEye = length(d);
    if (distanceFromEye <= 0.)
        return vec4(0., 0., 0., 1.);
    float angle = acos(clamp(-d.z / distanceFromEye, -1., 1.));
    float sideways = length(d.xy);
    vec2 direction = sideways > 0. ? d.xy / sideways : vec2(0.);
    vec2 xy = direction * angle / 1.5707963267948966;
    return projectionMatrix * vec4(xy, -distanceFromEye, 1.);
}
)GLSL";

// The rectangle sampler in this text has a side effect: QelGlShader_use looks for sampler2DRect
// after expansion, so a source below GLSL 1.40 that includes this gets the extension directive
// unless it already names the extension. Because discard exists only in fragment shaders, only
// fragment stages can include it. The alpha test is strict: 0.003 is dropped, while exactly 1/255
// (about 0.0039) is kept.
const char *const alphaGlsl = R"GLSL(
vec4 QelGlsl_sample(sampler2D texture, vec2 coordinate)
{
    return texture2D(texture, coordinate);
}
vec4 QelGlsl_sampleRect(sampler2DRect texture, vec2 coordinate)
{
    return texture2DRect(texture, coordinate);
}
// Fragments that would add nothing are dropped so that they write no depth.
void QelGlsl_discardInvisible(float alpha)
{
    if (alpha < 1. / 255.)
        discard;
}
)GLSL";

// The flip is applied to the normalised coordinate before the rect, so a flipped image stays
// within its own part of the texture. With size (100, 100), flip set and pixel (50, 25), the
// coordinate is (0.5, 0.25), then (0.5, 0.75); a rect of (0, 0, 0.5, 0.5) turns that into (0.25,
// 0.375). The pixel forms divide by size, so neither component may be zero; the normalised forms
// take size but ignore it.
const char *const imageGlsl = R"GLSL(
// Image-macro support: sampling by pixel or normalised coordinate through an image's rect (the
// part of the texture the image covers: normalised for 2-D textures, pixels for rectangles).
varying vec2 isf_FragNormCoord;
vec2 QelGlslInner_flipped(vec2 c, int flip)
{
    return flip != 0 ? vec2(c.x, 1. - c.y) : c;
}
vec4 VVSAMPLER_2DBYPIXEL(sampler2D s, vec4 rect, vec2 size, int flip, vec2 loc)
{
    return texture2D(s, rect.xy + QelGlslInner_flipped(loc / size, flip) * rect.zw);
}
vec4 VVSAMPLER_2DBYNORM(sampler2D s, vec4 rect, vec2 size, int flip, vec2 loc)
{
    return texture2D(s, rect.xy + QelGlslInner_flipped(loc, flip) * rect.zw);
}
vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect s, vec4 rect, vec2 size, int flip, vec2 loc)
{
    return texture2DRect(s, rect.xy + QelGlslInner_flipped(loc / size, flip) * rect.zw);
}
vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect s, vec4 rect, vec2 size, int flip, vec2 loc)
{
    return texture2DRect(s, rect.xy + QelGlslInner_flipped(loc, flip) * rect.zw);
}
)GLSL";

// Falloff is full up to range times sharpness, then eases to zero at range: with range 10 and
// sharpness 0.5, a light at distance 7.5 gives about half its strength. The 0.0001 is there
// because smoothstep is undefined for equal edges, which sharpness 1 would give. A spot light's
// cone is the full angle in radians, hence the halving. Loops run to a constant bound and break at
// the count, so lights past the sixteenth are ignored. Normals are turned on back faces, and
// specular is added only where the surface faces the light.
const char *const lightingGlsl = R"GLSL(
// Lights as the scene renderer sends them: colours premultiplied and linearised, positions in
// world space. The fragment's world position comes from the varying fragmentPosition.
#define QEL_MAX_LIGHTS 16
struct QelPointLight { vec4 color; float brightness; vec3 position; float range; float sharpness; };
struct QelSpotLight { vec4 color; float brightness; vec3 position; vec3 direction; float cone; float range; float sharpness; };
uniform vec4 ambientColor;
uniform float ambientBrightness;
uniform int pointLightCount;
uniform QelPointLight pointLights[QEL_MAX_LIGHTS];
uniform int spotLightCount;
uniform QelSpotLight spotLights[QEL_MAX_LIGHTS];
uniform vec3 cameraPosition;
varying vec3 fragmentPosition;

float QelGlslInner_falloff(float distanceToLight, float range, float sharpness)
{
    if (range <= 0.)
        return 0.;
    return 1. - smoothstep(range * clamp(sharpness, 0., 1.) - 0.0001, range, distanceToLight);
}

void QelGlslInner_addLight(vec3 color, float strength, vec3 toLight, vec3 normal, vec3 toEye, float specularPower,
                       inout vec3 diffuse, inout vec3 specular)
{
    vec3 l = normalize(toLight);
    float lambert = max(dot(normal, l), 0.);
    diffuse += color * strength * lambert;
    if (lambert > 0.) {
        vec3 h = normalize(l + toEye);
        specular += color * strength * pow(max(dot(normal, h), 0.), specularPower);
    }
}

void calculateLighting(float specularPower, vec3 normal, out vec3 ambient, out vec3 diffuse, out vec3 specular)
{
    vec3 n = normalize(gl_FrontFacing ? normal : -normal);
    vec3 toEye = normalize(cameraPosition - fragmentPosition);
    ambient = ambientColor.rgb * ambientBrightness;
    diffuse = vec3(0.);
    specular = vec3(0.);
    for (int i = 0; i < QEL_MAX_LIGHTS; ++i) {
        if (i >= pointLightCount)
            break;
        vec3 toLight = pointLights[i].position - fragmentPosition;
        float strength = pointLights[i].brightness
                       * QelGlslInner_falloff(length(toLight), pointLights[i].range, pointLights[i].sharpness);
        QelGlslInner_addLight(pointLights[i].color.rgb, strength, toLight, n, toEye, specularPower, diffuse, specular);
    }
    for (int i = 0; i < QEL_MAX_LIGHTS; ++i) {
        if (i >= spotLightCount)
            break;
        vec3 toLight = spotLights[i].position - fragmentPosition;
        float angle = acos(clamp(dot(normalize(-toLight), normalize(spotLights[i].direction)), -1., 1.));
        float halfCone = spotLights[i].cone / 2.;
        float inCone = 1. - smoothstep(halfCone * clamp(spotLights[i].sharpness, 0., 1.) - 0.0001, halfCone, angle);
        float strength = spotLights[i].brightness * inCone
                       * QelGlslInner_falloff(length(toLight), spotLights[i].range, spotLights[i].sharpness);
        QelGlslInner_addLight(spotLights[i].color.rgb, strength, toLight, n, toEye, specularPower, diffuse, specular);
    }
}
)GLSL";

// Both functions depend on the position alone, so a pixel gets the same value on each draw unless
// the caller shifts the position. The closing fract keeps results in range. The dot products use
// different swizzles, so the two-component result is not simply the first two components of the
// three-component one.
const char *const randomGlsl = R"GLSL(
// Cheap hashes of a 2-D position, each component in 0..1.
vec2 QelGlsl_random2D2D(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yzx + 33.33);
    return fract((q.xx + q.yz) * q.zy);
}
vec3 QelGlsl_random2D3D(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yxz + 33.33);
    return fract((q.xxy + q.yzz) * q.zyx);
}
)GLSL";

// Greys return early with hue and saturation 0, which avoids dividing by a zero spread. Adding 6
// keeps the hue from going negative when red is largest and green is below blue. For (1, 0.5, 0),
// lightness is 0.5, saturation 1 and hue 0.5 / 6 = 0.083. Going back, p = 0 and q = 1; the
// channels read the hue a third of a turn apart, with fract wrapping the ends, and give 1, 0.5 and
// 0 again.
const char *const hslGlsl = R"GLSL(
// Hue, saturation and lightness, each 0..1; colours not premultiplied.
vec3 QelGlsl_rgbToHsl(vec3 c)
{
    float maxC = max(max(c.r, c.g), c.b);
    float minC = min(min(c.r, c.g), c.b);
    float l = (maxC + minC) / 2.;
    if (maxC == minC)
        return vec3(0., 0., l);
    float d = maxC - minC;
    float s = l > 0.5 ? d / (2. - maxC - minC) : d / (maxC + minC);
    float h;
    if (maxC == c.r)
        h = (c.g - c.b) / d + (c.g < c.b ? 6. : 0.);
    else if (maxC == c.g)
        h = (c.b - c.r) / d + 2.;
    else
        h = (c.r - c.g) / d + 4.;
    return vec3(h / 6., s, l);
}
float QelGlslInner_hueToRgb(float p, float q, float t)
{
    t = fract(t);
    if (t < 1. / 6.) return p + (q - p) * 6. * t;
    if (t < 1. / 2.) return q;
    if (t < 2. / 3.) return p + (q - p) * (2. / 3. - t) * 6.;
    return p;
}
vec3 QelGlsl_hslToRgb(vec3 hsl)
{
    if (hsl.y <= 0.)
        return vec3(hsl.z);
    float q = hsl.z < 0.5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
    float p = 2. * hsl.z - q;
    return vec3(QelGlslInner_hueToRgb(p, q, hsl.x + 1. / 3.), QelGlslInner_hueToRgb(p, q, hsl.x),
                QelGlslInner_hueToRgb(p, q, hsl.x - 1. / 3.));
}
)GLSL";

// Solves the two edge equations for the directions in which the texture coordinates grow. The
// results are not normalised: edges (2, 0, 0) and (0, 2, 0) with coordinate steps (1, 0) and (0,
// 1) give a tangent of (2, 0, 0) and a bitangent of (0, 2, 0). When the coordinates span almost no
// area, r is 0 and both vectors fall back to fixed axes, so a caller can still normalise them.
// Only the test uses abs, so mirrored coordinates keep their sign.
const char *const tangentGlsl = R"GLSL(
// The tangent and bitangent of a triangle from its positions and texture coordinates.
void QelGlsl_calculateTangent(vec3 p0, vec3 p1, vec3 p2, vec2 t0, vec2 t1, vec2 t2,
                              out vec3 tangent, out vec3 bitangent)
{
    vec3 e1 = p1 - p0, e2 = p2 - p0;
    vec2 d1 = t1 - t0, d2 = t2 - t0;
    float det = d1.x * d2.y - d2.x * d1.y;
    float r = abs(det) > 0.000001 ? 1. / det : 0.;
    tangent = (e1 * d2.y - e2 * d1.y) * r;
    bitangent = (e2 * d1.x - e1 * d2.x) * r;
    if (length(tangent) == 0.) tangent = vec3(1., 0., 0.);
    if (length(bitangent) == 0.) bitangent = vec3(0., 1., 0.);
}
)GLSL";

// 3-D simplex noise (the skewed-lattice formulation), value about -1..1.
const char *const noise3DGlsl = R"GLSL(
vec3 QelGlslInner_mod289(vec3 x) { return x - floor(x * (1. / 289.)) * 289.; }
vec4 QelGlslInner_mod289(vec4 x) { return x - floor(x * (1. / 289.)) * 289.; }
vec4 QelGlslInner_permute(vec4 x) { return QelGlslInner_mod289(((x * 34.) + 1.) * x); }
float snoise3D(vec3 v)
{
    const vec2 C = vec2(1. / 6., 1. / 3.);
    vec3 i = floor(v + dot(v, C.yyy));
    vec3 x0 = v - i + dot(i, C.xxx);
    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1. - g;
    vec3 i1 = min(g.xyz, l.zxy);
    vec3 i2 = max(g.xyz, l.zxy);
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - 0.5;
    i = QelGlslInner_mod289(i);
    vec4 p = QelGlslInner_permute(QelGlslInner_permute(QelGlslInner_permute(i.z + vec4(0., i1.z, i2.z, 1.))
                                               + i.y + vec4(0., i1.y, i2.y, 1.))
                              + i.x + vec4(0., i1.x, i2.x, 1.));
    vec4 j = p - 49. * floor(p * (1. / 49.));
    vec4 x_ = floor(j * (1. / 7.));
    vec4 y_ = floor(j - 7. * x_);
    vec4 x = (x_ * 2. + 0.5) / 7. - 1.;
    vec4 y = (y_ * 2. + 0.5) / 7. - 1.;
    vec4 h = 1. - abs(x) - abs(y);
    vec4 b0 = vec4(x.xy, y.xy);
    vec4 b1 = vec4(x.zw, y.zw);
    vec4 s0 = floor(b0) * 2. + 1.;
    vec4 s1 = floor(b1) * 2. + 1.;
    vec4 sh = -step(h, vec4(0.));
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 g0 = vec3(a0.xy, h.x);
    vec3 g1 = vec3(a0.zw, h.y);
    vec3 g2 = vec3(a1.xy, h.z);
    vec3 g3 = vec3(a1.zw, h.w);
    vec4 norm = 1.79284291400159 - 0.85373472095314 * vec4(dot(g0, g0), dot(g1, g1), dot(g2, g2), dot(g3, g3));
    g0 *= norm.x; g1 *= norm.y; g2 *= norm.z; g3 *= norm.w;
    vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.);
    m = m * m;
    return 42. * dot(m * m, vec4(dot(g0, x0), dot(g1, x1), dot(g2, x2), dot(g3, x3)));
}
// Two decorrelated noise values summed over octaves: each level adds noise at spacing times the
// previous frequency, weighted by roughness times the previous weight; normalised by the weights.
vec2 snoise3D2DFractal(vec3 v, int levels, float roughness, float spacing)
{
    vec2 sum = vec2(0.);
    float weight = 1., total = 0.;
    vec3 p = v;
    for (int i = 0; i < 16; ++i) {
        if (i >= levels)
            break;
        sum += weight * vec2(snoise3D(p), snoise3D(p + vec3(31.416, -47.853, 12.793)));
        total += weight;
        weight *= roughness;
        p *= spacing;
    }
    return total > 0. ? sum / total : sum;
}
)GLSL";

// Point and line geometry stages: each primitive becomes a quad (two triangles) in clip space,
// primitiveHalfSize wide on each side, with texture coordinates across it.
const char *const trianglePointGlsl = R"GLSL(#version 150 compatibility
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform float primitiveHalfSize;
in vec4 geometryPosition[];
in vec4 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];
out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
void main()
{
    vec4 centre = gl_in[0].gl_Position;
    float h = primitiveHalfSize * centre.w;
    vec2 corners[4] = vec2[4](vec2(-1., -1.), vec2(1., -1.), vec2(-1., 1.), vec2(1., 1.));
    for (int i = 0; i < 4; ++i) {
        gl_Position = centre + vec4(corners[i] * h, 0., 0.);
        fragmentPosition = geometryPosition[0].xyz;
        fragmentNormal = geometryNormal[0].xyz;
        fragmentTextureCoordinate = corners[i] * 0.5 + 0.5;
        fragmentVertexColor = geometryVertexColor[0];
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// The text must start with #version at its very first character, because the expander recognises a
// whole stage only there. The side vector is found in aspect-corrected space and then scaled back:
// at aspect 2 a vertical line gets side (-0.5, 0), so it looks as thick as a horizontal one.
// Multiplying by w cancels the perspective divide and keeps the width constant on screen. A line
// of zero length uses (0, 1) instead of normalising a zero vector. Vertices go out as two at the
// start, then two at the end, as the strip needs.
const char *const triangleLineGlsl = R"GLSL(#version 150 compatibility
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
uniform float primitiveHalfSize;
uniform float aspectRatio;
in vec4 geometryPosition[];
in vec4 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];
out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
void main()
{
    vec4 a = gl_in[0].gl_Position, b = gl_in[1].gl_Position;
    float aspect = aspectRatio > 0. ? aspectRatio : 1.;
    vec2 da = a.xy / a.w, db = b.xy / b.w;
    vec2 along = (db - da) * vec2(aspect, 1.);
    vec2 side = length(along) > 0. ? normalize(vec2(-along.y, along.x)) : vec2(0., 1.);
    side.x /= aspect;
    for (int i = 0; i < 4; ++i) {
        int end = i / 2;
        float sign = (i % 2 == 0) ? -1. : 1.;
        vec4 p = end == 0 ? a : b;
        gl_Position = p + vec4(side * sign * primitiveHalfSize * p.w, 0., 0.);
        fragmentPosition = geometryPosition[end].xyz;
        fragmentNormal = geometryNormal[end].xyz;
        fragmentTextureCoordinate = vec2(float(end), sign * 0.5 + 0.5);
        fragmentVertexColor = geometryVertexColor[end];
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// Pairs an include name with the address of the constant that points to its text, so a lookup
// dereferences twice to reach the characters.
struct Include
{
    // Must equal the quoted part of the #include line exactly, extension and case included.
    const char *name;
    const char *const *text;
};

// Row order does not matter while the names are distinct; with a duplicate, the first row would
// win. Several texts can be pasted into one source and share its global scope, so a new text must
// not reuse the global names of another that may be included beside it.
const Include includes[] = {
    {"QelGlslProjection.glsl", &projectionGlsl}, {"QelGlslAlpha.glsl", &alphaGlsl},
    {"QelGlslImage.glsl", &imageGlsl},           {"lighting.glsl", &lightingGlsl},
    {"QelGlslRandom.glsl", &randomGlsl},         {"QelGlslHsl.glsl", &hslGlsl},
    {"QelGlslTangent.glsl", &tangentGlsl},       {"noise3D.glsl", &noise3DGlsl},
    {"trianglePoint.glsl", &trianglePointGlsl},  {"triangleLine.glsl", &triangleLineGlsl},
};

}  // namespace

// Declared outside the unnamed namespace, which would give it internal linkage. A const pointer at
// namespace scope is internal by default too, so its definition must also be extern or see such a
// declaration.
extern const char *const QelGlsl_deformText;
// The same linkage rule applies here.
extern const char *const QelGlsl_noise4DText;

// The expander calls this for each #include line with a non-empty quoted name and copies the
// result into a string. The text remains owned by the library and must not be freed. The lookup
// only reads constants, so threads may call it at once without a lock.
const char *QelGlsl_getIncludeText(const char *includeName)
{
    // Passing null to strcmp is undefined. The expander passes a string's c_str, so this check
    // serves other callers of the public function.
    if (!includeName)
        return nullptr;
    // A linear search is enough for a table this short, and a hit returns at once.
    for (const Include &include : includes)
        if (strcmp(include.name, includeName) == 0)
            return *include.text;
    // Reached only when no row matched, so a table row with this name would hide this text.
    if (strcmp(includeName, "deform.glsl") == 0)
        return QelGlsl_deformText;
    // Has no table row either, so it is compared by hand in the same way.
    if (strcmp(includeName, "noise4D.glsl") == 0)
        return QelGlsl_noise4DText;
    // On null the expander copies the #include line through unchanged, and the GLSL compiler then
    // reports the unknown name at its own line.
    return nullptr;
}
