// The deformation include files: "deform.glsl", the transform-feedback vertex stage that calls
// a shader's deform(position, normal, textureCoordinate) in world space and records the result,
// and "noise4D.glsl", 4-D simplex noise computed step for step as the CPU gradient noise does
// (single precision, the same permutation, corner ordering and gradients), so that GPU and CPU
// deformations give the same shape. GLSL 1.20 has no bitwise operators: bits are taken by
// division. Keeps no state, no locks. Depends on nothing.

extern const char *const QelGlsl_deformText;
// Both declarations must stay ahead of the definitions: a const variable at namespace scope has
// internal linkage in C++, and a pointer declared *const counts as const. The earlier extern gives
// the two names external linkage, so that other source files can link to the texts; without it
// each definition would be private to this file. The pointers refer to string literals, which last
// for the whole run and are never freed.
extern const char *const QelGlsl_noise4DText;

const char *const QelGlsl_deformText = R"GLSL(
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
uniform mat4 modelviewMatrix;
uniform mat4 modelviewMatrixInverse;
uniform bool hasVertexColors;
varying vec3 outPosition;
varying vec3 outNormal;
varying vec2 outTextureCoordinate;
varying vec4 outVertexColor;
vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate);
void main()
{
    vec3 p = (modelviewMatrix * vec4(position, 1.)).xyz;
    vec3 n = mat3(modelviewMatrix) * normal;
    n = length(n) > 0. ? normalize(n) : vec3(0., 0., 1.);
    vec3 d = deform(p, n, textureCoordinate);
    // A tangent frame around the normal; the new normal is that of the deformed frame.
    vec3 helper = abs(n.x) < 0.9 ? vec3(1., 0., 0.) : vec3(0., 1., 0.);
    vec3 t = normalize(helper - n * dot(n, helper));
    vec3 b = cross(n, t);
    vec3 dt = deform(p + 0.01 * t, n, textureCoordinate + vec2(0.01, 0.));
    vec3 db = deform(p + 0.01 * b, n, textureCoordinate + vec2(0., 0.01));
    vec3 deformedNormal = mat3(modelviewMatrixInverse) * cross(dt - d, db - d);
    outPosition = (modelviewMatrixInverse * vec4(d, 1.)).xyz;
    outNormal = length(deformedNormal) > 0. ? normalize(deformedNormal) : normal;
    outTextureCoordinate = textureCoordinate;
    outVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = vec4(outPosition, 1.);
}
)GLSL";

const char *const QelGlsl_noise4DText = R"GLSL(
const int QelGlslInner_perm[256] = int[256](151,160,137,91,90,15,131,13,201,95,96,53,194,233,7,225,140,36,103,30,
    69,142,8,99,37,240,21,10,23,190,6,148,247,120,234,75,0,26,197,62,94,252,219,203,117,35,11,32,57,177,33,88,
    237,149,56,87,174,20,125,136,171,168,68,175,74,165,71,134,139,48,27,166,77,146,158,231,83,111,229,122,60,211,
    133,230,220,105,92,41,55,46,245,40,244,102,143,54,65,25,63,161,1,216,80,73,209,76,132,187,208,89,18,169,200,
    196,135,130,116,188,159,86,164,100,109,198,173,186,3,64,52,217,226,250,124,123,5,202,38,147,118,126,255,82,
    85,212,207,206,59,227,47,16,58,17,182,189,28,42,223,183,170,213,119,248,152,2,44,154,163,70,221,153,101,155,
    167,43,172,9,129,22,39,253,19,98,108,110,79,113,224,232,178,185,112,104,218,246,97,228,251,34,242,193,238,
    210,144,12,191,179,162,241,81,51,145,235,249,14,239,107,49,192,214,31,181,199,106,157,184,84,204,176,115,
    121,50,45,127,4,150,254,138,236,205,93,222,114,67,29,24,72,243,141,128,195,78,66,215,61,156,180);

int QelGlslInner_permAt(int index)
{
    return QelGlslInner_perm[index - (index / 256) * 256];
}

int QelGlslInner_wrap255(int value)
{
    return int(mod(float(value), 256.));
}

bool QelGlslInner_bit(int value, int bitValue)
{
    return (value / bitValue) - ((value / bitValue) / 2) * 2 == 1;
}

float QelGlslInner_grad4dSimplex(int h, float x, float y, float z, float t)
{
    int b = h - (h / 32) * 32;
    float u = b < 24 ? x : y;
    float v = b < 16 ? y : z;
    float w = b < 8 ? z : t;
    return (QelGlslInner_bit(h, 1) ? -u : u) + (QelGlslInner_bit(h, 2) ? -v : v) + (QelGlslInner_bit(h, 4) ? -w : w);
}

float QelGlslInner_corner4D(int hash, vec4 offset)
{
    float r = 0.6 - offset.x * offset.x - offset.y * offset.y - offset.z * offset.z - offset.w * offset.w;
    if (r < 0.)
        return 0.;
    r *= r;
    return r * r * QelGlslInner_grad4dSimplex(hash, offset.x, offset.y, offset.z, offset.w);
}

int QelGlslInner_hash4D(ivec4 cell, ivec4 corner)
{
    return QelGlslInner_permAt(cell.x + corner.x + QelGlslInner_permAt(cell.y + corner.y
        + QelGlslInner_permAt(cell.z + corner.z + QelGlslInner_permAt(cell.w + corner.w))));
}

float snoise4D(vec4 p)
{
    const float F4 = 0.309017;
    const float G4 = 0.1381966;
    float s = (p.x + p.y + p.z + p.w) * F4;
    int i = int(floor(p.x + s)), j = int(floor(p.y + s)), k = int(floor(p.z + s)), l = int(floor(p.w + s));
    float t = float(i + j + k + l) * G4;
    vec4 x0 = vec4(p.x - (float(i) - t), p.y - (float(j) - t), p.z - (float(k) - t), p.w - (float(l) - t));
    // Each coordinate's rank is the number of comparisons it wins; ties go to the later one.
    int rx = 0, ry = 0, rz = 0, rw = 0;
    if (x0.x > x0.y) rx++; else ry++;
    if (x0.x > x0.z) rx++; else rz++;
    if (x0.y > x0.z) ry++; else rz++;
    if (x0.x > x0.w) rx++; else rw++;
    if (x0.y > x0.w) ry++; else rw++;
    if (x0.z > x0.w) rz++; else rw++;
    ivec4 rank = ivec4(rx, ry, rz, rw);
    ivec4 c1 = ivec4(rank.x >= 3 ? 1 : 0, rank.y >= 3 ? 1 : 0, rank.z >= 3 ? 1 : 0, rank.w >= 3 ? 1 : 0);
    ivec4 c2 = ivec4(rank.x >= 2 ? 1 : 0, rank.y >= 2 ? 1 : 0, rank.z >= 2 ? 1 : 0, rank.w >= 2 ? 1 : 0);
    ivec4 c3 = ivec4(rank.x >= 1 ? 1 : 0, rank.y >= 1 ? 1 : 0, rank.z >= 1 ? 1 : 0, rank.w >= 1 ? 1 : 0);
    vec4 x1 = x0 - vec4(c1) + G4;
    vec4 x2 = x0 - vec4(c2) + 0.2763932;
    vec4 x3 = x0 - vec4(c3) + 0.41458982;
    vec4 x4 = x0 - 1. + 0.5527864;
    ivec4 cell = ivec4(QelGlslInner_wrap255(i), QelGlslInner_wrap255(j), QelGlslInner_wrap255(k), QelGlslInner_wrap255(l));
    float n = QelGlslInner_corner4D(QelGlslInner_hash4D(cell, ivec4(0)), x0)
            + QelGlslInner_corner4D(QelGlslInner_hash4D(cell, c1), x1)
            + QelGlslInner_corner4D(QelGlslInner_hash4D(cell, c2), x2)
            + QelGlslInner_corner4D(QelGlslInner_hash4D(cell, c3), x3)
            + QelGlslInner_corner4D(QelGlslInner_hash4D(cell, ivec4(1)), x4);
    return 27. * n;
}

// Three values of 4-D noise, at the point moved by -1, 0 and +1 on every axis.
vec3 snoise4D3D(float x, float y, float z, float w)
{
    vec4 p = vec4(x, y, z, w);
    return vec3(snoise4D(p - 1.), snoise4D(p), snoise4D(p + 1.));
}
)GLSL";
