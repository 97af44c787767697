// The shader value: a named bundle of GLSL programs, one per input primitive mode (points, lines,
// triangles), compiled through the GL pool on first use, with a table of named uniform values
// sent to GL at activation; also the prebuilt shaders and the image macros of shader sources.
// Locks: each shader's lock guards its programs and uniforms and is held from activation to
// deactivation; lock order: GL context, shader lock, QelShaderContext_semaphore. Values a setter
// replaces are released after the lock is given up. Depends on the GL pool, image, list types.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <semaphore>

#include <json-c/json.h>

#include "support/glpool/QelGlPool.h"
#include "support/glpool/QelGlShaderPool.h"
#include "type/QelColor.h"
#include "type/QelImage.h"
#include "type/QelMesh.h"
#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"
#include "type/QelPoint4d.h"
#include "type/QelText.h"
#include "type/list/QelList_QelBoolean.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelPoint2d.h"
#include "type/list/QelList_QelPoint3d.h"
#include "type/list/QelList_QelPoint4d.h"
#include "type/list/QelList_QelReal.h"

typedef struct
{
    QelText vertexSource;
    uint32_t vertexShaderName;
    QelText geometrySource;
    uint32_t geometryShaderName;
    uint32_t expectedOutputPrimitiveCount;
    bool mayChangeOutputPrimitiveCount;
    QelText fragmentSource;
    uint32_t fragmentShaderName;
    QelGlProgram glProgram;
    bool compileAttempted;
} QelShaderProgram;

typedef struct
{
    QelText name;
    QelText type;
    union
    {
        QelImage image;
        QelBoolean boolean;
        QelInteger integer;
        QelReal real;
        float floats[4];
        const void *heapValue;  // lists and matrix blocks
        unsigned char bytes[16];
    } value;
    uint32_t compiledTextureTarget;
} QelShaderUniform;

struct _QelShader
{
    QelText name;
    QelShaderProgram pointProgram;
    QelShaderProgram lineProgram;
    QelShaderProgram triangleProgram;
    QelShaderUniform *uniforms;
    uint32_t uniformsCount;
    float objectScale;
    bool isTransparent;
    bool useAlphaAsCoverage;
    QelImage colorBufferImage;
    QelImage depthBufferImage;
    uint64_t activationCount;
    double lastActivationTime;
    std::binary_semaphore *lock;  // guards the programs and the uniform table
};
typedef struct _QelShader *QelShader;

extern "C" {

extern const char *QelShader__moduleDetails;

QelShader QelShader_make(const char *name);
QelShader QelShader_makeFromFile(const QelShaderFile *shaderFile);
QelShader QelShader_make_QelShader(QelShader shader);
void QelShader_addSource(QelShader shader, QelMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource);
void QelShader_setExpectedOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method, uint32_t count);
uint32_t QelShader_getExpectedOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method);
void QelShader_setMayChangeOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method, bool may);
bool QelShader_getMayChangeOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method);
void QelShader_setTransparent(QelShader shader, bool isTransparent);

// Compiling and querying. A failed compile leaves the program for that mode unusable (no stage
// names, no program) and is not retried.
bool QelShader_upload(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                      QelShaderIssues *issues);
bool QelShader_getAttributeLocations(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                                     int *position, int *normal, int *textureCoordinate, int *vertexColor);
// True when some program has sources and none has a fragment stage: decided from the sources,
// so the answer does not change when the shader is compiled.
bool QelShader_isTransformFeedback(QelShader shader);

void QelShader_setUniform_QelImage(QelShader shader, const char *name, QelImage value);
void QelShader_setUniform_QelBoolean(QelShader shader, const char *name, QelBoolean value);
void QelShader_setUniform_QelInteger(QelShader shader, const char *name, QelInteger value);
void QelShader_setUniform_QelReal(QelShader shader, const char *name, QelReal value);
void QelShader_setUniform_QelPoint2d(QelShader shader, const char *name, QelPoint2d value);
void QelShader_setUniform_QelPoint3d(QelShader shader, const char *name, QelPoint3d value);
void QelShader_setUniform_QelPoint4d(QelShader shader, const char *name, QelPoint4d value);
void QelShader_setUniform_QelColor(QelShader shader, const char *name, QelColor value);
void QelShader_setUniform_QelList_QelBoolean(QelShader shader, const char *name, QelList_QelBoolean value);
void QelShader_setUniform_QelList_QelInteger(QelShader shader, const char *name, QelList_QelInteger value);
void QelShader_setUniform_QelList_QelReal(QelShader shader, const char *name, QelList_QelReal value);
void QelShader_setUniform_QelList_QelPoint2d(QelShader shader, const char *name, QelList_QelPoint2d value);
void QelShader_setUniform_QelList_QelPoint3d(QelShader shader, const char *name, QelList_QelPoint3d value);
void QelShader_setUniform_QelList_QelPoint4d(QelShader shader, const char *name, QelList_QelPoint4d value);
void QelShader_setUniform_QelList_QelColor(QelShader shader, const char *name, QelList_QelColor value);
void QelShader_setUniform_mat2(QelShader shader, const char *name, const float *value);
void QelShader_setUniform_mat3(QelShader shader, const char *name, const float *value);
void QelShader_setUniform_mat4(QelShader shader, const char *name, const float *value);
QelImage QelShader_getUniform_QelImage(QelShader shader, const char *name);
QelImage QelShader_getFirstImage(QelShader shader);

bool QelShader_isOpaque(QelShader shader);
bool QelShader_isPopulated(QelShader shader);
QelPoint2d QelShader_samplerCoordinatesFromQelCoordinates(QelPoint2d point, QelImage image);
QelReal QelShader_samplerSizeFromQelSize(QelReal size);
QelPoint2d QelShader_samplerRectCoordinatesFromNormalizedCoordinates(QelPoint2d point, QelInteger width,
                                                                     QelInteger height);

// {"pointer": address}. Reading checks that the address is a live shader and does not retain it;
// JSON without "pointer" gives the default shader.
struct json_object *QelShader_getJson(QelShader shader);
struct json_object *QelShader_getInterprocessJson(QelShader shader);
QelShader QelShader_makeFromJson(struct json_object *json);
char *QelShader_getString(QelShader shader);
char *QelShader_getInterprocessString(QelShader shader);
QelShader QelShader_makeFromString(const char *text);
char *QelShader_getSummary(QelShader shader);
void QelShader_retain(QelShader shader);
void QelShader_release(QelShader shader);
void QelShader_free(void *shader);
// Whether the address is a live shader or the default shader (for value texts that name an address).
bool QelShader_isLiveValue(const void *address);

// Activation (inside the caller's QelGlContext_perform with its context).
bool QelShader_activate(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                        QelGlProgram *outProgram);
void QelShader_deactivate(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context);
void QelShader_resetContext(CGLContextObj context);
// The process-wide noise textures (made on first use inside a perform).
GLuint QelShader_getPerlinTexture(void);
GLuint QelShader_getGradTexture(void);

// Prebuilt shaders.
QelShader QelShader_makeDefaultShader(void);
QelShader QelShader_make_QelColor(QelColor color);
QelShader QelShader_makeLitColorShader(QelColor color, QelColor specularColor, QelReal shininess);
QelShader QelShader_make_QelImage(QelImage image);
QelShader QelShader_makeLitImageShader(QelImage image, QelReal alpha, QelColor specularColor, QelReal shininess);
QelShader QelShader_makeUnlitImageShader(QelImage image, QelReal alpha);
QelShader QelShader_makeUnlitAlphaPassthruImageShader(QelImage image, bool flipped);
QelShader QelShader_makeGlTextureRectangleShader(QelImage image, QelReal alpha);
QelShader QelShader_makeGlTextureRectangleAlphaPassthruShader(QelImage image, bool flipped);
QelShader QelShader_makeUnlitColorShader(QelColor color);
QelShader QelShader_makeUnlitCircleShader(QelColor color, QelReal sharpness);
QelShader QelShader_makeUnlitCheckmarkShader(QelColor color, QelColor lineColor, float thickness);
QelShader QelShader_makeUnlitRoundedRectangleShader(QelColor color, QelReal sharpness, QelReal roundness,
                                                    QelReal aspect);
QelShader QelShader_makeUnlitRoundedRectangleTrackShader(QelColor backgroundColor, QelColor activeColor,
                                                         QelReal sharpness, QelReal roundness, QelReal aspect,
                                                         QelBoolean isHorizontal, QelReal progress);
QelShader QelShader_makeLitImageDetailsShader(QelImage image, QelImage specularImage, QelImage normalImage,
                                              QelReal alpha);
QelShader QelShader_makeLinearGradientShader(void);
QelShader QelShader_makeRadialGradientShader(void);
QelShader QelShader_makeFrostedGlassShader(void);
void QelShader_setGradientStrip(QelShader shader, QelList_QelColor colors);
void QelShader_setLinearGradientShaderValues(QelShader shader, QelList_QelColor colors, QelPoint2d start,
                                             QelPoint2d end, QelReal aspect, QelReal noiseAmount);
void QelShader_setRadialGradientShaderValues(QelShader shader, QelList_QelColor colors, QelPoint2d center,
                                             QelReal radius, QelReal width, QelReal height, QelReal noiseAmount);
void QelShader_setFrostedGlassShaderValues(QelShader shader, QelColor color, QelReal brightness,
                                           QelPoint2d noisePosition, QelReal noiseTime, QelReal noiseAmount,
                                           QelReal noiseScale, QelReal chromaticAberration, QelInteger levels,
                                           QelInteger iterations, QelReal roughness, QelReal spacing,
                                           float aspectRatio);
}

// Internal to the shader module (the caller holds the shader's lock).
QelShaderProgram *QelShader__getProgram(QelShader shader, QelMesh_ElementAssemblyMethod method);
bool QelShader__ensureCompiled(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                               QelShaderIssues *issues);
void QelShader_replaceImageMacros(QelShader shader, std::string &source, int stage, QelShaderIssues *issues);
