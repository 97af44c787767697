// The shader record: making, sources, compile on first use, the uniform table, opacity and the
// pointer form. Activation, the image macros and the prebuilt shaders have files of their own.
// Lock: each shader's lock (guards programs and uniforms). Heap values that a setter replaces are
// released only after the lock is given up, because their last release may need the GL context,
// which an activating thread holds while it waits for this lock.
// Depends on the GL pool (compiling), the registry, the text, colour, image and list types.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelShader.h"

#include <GL/glext.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelTypeContract.h"

const char *QelShader__moduleDetails =
    "{\"title\":\"QelShader\",\"dependencies\":[\"QelImage\",\"QelMesh\",\"QelText\",\"QelColor\"]}";

namespace {

// Used when a shader comes without vertex source. It feeds the same texture coordinate to both
// varyings, so a fragment shader may read either name.
const char *const defaultVertexSource = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
uniform mat4 modelviewMatrix;
attribute vec3 position;
attribute vec2 textureCoordinate;
varying vec2 fragmentTextureCoordinate;
varying vec2 isf_FragNormCoord;
void main()
{
    fragmentTextureCoordinate = textureCoordinate;
    isf_FragNormCoord = textureCoordinate;
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Chosen when the fragment source mentions the vertex colour varying. If the uniform says the mesh
// has no colours, every channel is 1, so multiplying by it changes nothing.
const char *const defaultVertexSourceWithColors = R"GLSL(#version 120
#include "QelGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec2 fragmentTextureCoordinate;
varying vec2 isf_FragNormCoord;
varying vec4 fragmentVertexColor;
void main()
{
    fragmentTextureCoordinate = textureCoordinate;
    isf_FragNormCoord = textureCoordinate;
    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = QelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// What a setter or the free function lets go of; released with no lock held.
struct HeldValue
{
    QelText name = nullptr;
    QelText type = nullptr;
    const void *value = nullptr;
};

// Tells from the type name whether a uniform's stored bytes are a retained pointer. It must agree
// with the setters that pass a heap value: a type missing here would never be released, and a
// plain type listed here would have its numbers released as an address.
bool QelShader__typeHoldsReference(const char *type)
{
    return type && (strcmp(type, "QelImage") == 0 || strncmp(type, "QelList_", 8) == 0 || strcmp(type, "mat2") == 0 ||
                    strcmp(type, "mat3") == 0 || strcmp(type, "mat4") == 0);
}

// Call only with no shader lock held, since a last release may need the GL context.
void QelShader__releaseHeld(std::vector<HeldValue> &held)
{
    for (HeldValue &h : held)
    {
        QelRelease(h.value);
        QelText_release(h.type);
        QelText_release(h.name);
    }
    held.clear();
}

void QelShader__releaseProgramTexts(QelShaderProgram &p)
{
    QelText_release(p.vertexSource);
    QelText_release(p.geometrySource);
    QelText_release(p.fragmentSource);
}

// Null and zero-length text both mean that the stage has no source.
bool QelShader__isEmpty(QelText text)
{
    return !text || !*text;
}

// Stores one value under the lock; what it replaced is released afterwards.
void QelShader__setUniform(QelShader shader, const char *name, const char *typeText, const void *valueBytes,
                           size_t valueSize, const void *heapValue)
{
    if (!shader || !name)
        return;
    QelText type = QelText_make(typeText);
    QelText_retain(type);
    // The new value is retained before the old one is let go. Setting the same image twice
    // therefore never drops its count to zero in between.
    if (heapValue)
        QelRetain(heapValue);
    std::vector<HeldValue> released;
    QelText newName = nullptr;

    shader->lock->acquire();
    QelShaderUniform *entry = nullptr;
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
        if (strcmp(shader->uniforms[i].name, name) == 0)
        {
            entry = &shader->uniforms[i];
            break;
        }
    if (entry)
    {
        // The entry keeps its name; only the old type text and, for reference types, the old value
        // are set aside for release.
        HeldValue old;
        old.type = entry->type;
        if (QelShader__typeHoldsReference(entry->type))
            old.value = entry->value.heapValue;
        released.push_back(old);
    }
    else
    {
        shader->lock->release();
        newName = QelText_make(name);  // made outside the lock, then the table is searched again
        QelText_retain(newName);
        shader->lock->acquire();
        for (uint32_t i = 0; i < shader->uniformsCount && !entry; ++i)
            if (strcmp(shader->uniforms[i].name, name) == 0)
                entry = &shader->uniforms[i];
        // Another thread added the same name while the lock was open. Its entry is reused, and the
        // name text made here is surplus, so it joins the values to release.
        if (entry)
        {
            HeldValue old;
            old.type = entry->type;
            old.name = newName;
            if (QelShader__typeHoldsReference(entry->type))
                old.value = entry->value.heapValue;
            released.push_back(old);
        }
        else
        {
            // Growing may move the table, so pointers to entries hold only while the lock is held.
            // The entry pointer is taken again from the new address.
            auto *grown = static_cast<QelShaderUniform *>(
                realloc(shader->uniforms, sizeof(QelShaderUniform) * (shader->uniformsCount + 1)));
            shader->uniforms = grown;
            entry = &shader->uniforms[shader->uniformsCount++];
            memset(entry, 0, sizeof(*entry));
            entry->name = newName;
            entry->compiledTextureTarget = 0;
        }
    }
    entry->type = type;
    // The whole value is cleared first because types differ in size. A two-float point stored over
    // a four-float colour would otherwise leave the colour's last two floats behind.
    memset(entry->value.bytes, 0, sizeof(entry->value.bytes));
    memcpy(entry->value.bytes, valueBytes, valueSize);
    shader->lock->release();

    QelShader__releaseHeld(released);
}

}  // namespace

// Registered as the record's free function and run when the last reference goes, so it takes no
// lock. Each reference the record took while in use is given back here.
void QelShader_free(void *shaderPointer)
{
    QelShader shader = static_cast<QelShader>(shaderPointer);
    QelText_release(shader->name);
    QelShader__releaseProgramTexts(shader->pointProgram);
    QelShader__releaseProgramTexts(shader->lineProgram);
    QelShader__releaseProgramTexts(shader->triangleProgram);
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
    {
        QelShaderUniform &u = shader->uniforms[i];
        if (QelShader__typeHoldsReference(u.type))
            QelRelease(u.value.heapValue);
        QelText_release(u.type);
        QelText_release(u.name);
    }
    // The table comes from realloc, so it goes back with free, while the lock and the record were
    // made with new.
    free(shader->uniforms);
    QelImage_release(shader->colorBufferImage);
    QelImage_release(shader->depthBufferImage);
    delete shader->lock;
    delete shader;
}

// Makes a shader with no sources and no uniforms. It can be compiled only after a source has been
// added for the drawing method in question.
QelShader QelShader_make(const char *name)
{
    // The empty parentheses matter: the first uniform set relies on a null table pointer and a
    // count of 0.
    QelShader shader = new _QelShader();
    shader->name = QelText_make(name);
    QelText_retain(shader->name);
    for (QelShaderProgram *p : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram})
        p->expectedOutputPrimitiveCount = 1;
    shader->objectScale = 1.0f;
    // Starts at 1, meaning free. A semaphore knows no owner, so a thread that acquires it twice
    // waits for itself forever; code holding it must not call functions here that lock.
    shader->lock = new std::binary_semaphore(1);
    // Ties the record to its free function. The liveness checks further down ask the registry for
    // the same pair.
    QelRegister(shader, QelShader_free);
    return shader;
}

// Fills the triangle program only. The point and line programs stay empty, so an upload for those
// methods returns false until they are given sources.
QelShader QelShader_makeFromFile(const QelShaderFile *shaderFile)
{
    if (!shaderFile)
        return nullptr;
    QelShader shader = QelShader_make(shaderFile->name.c_str());
    QelShader_addSource(shader, QelMesh_IndividualTriangles, shaderFile->expandedVertexSource.c_str(),
                        shaderFile->expandedGeometrySource.c_str(), shaderFile->expandedFragmentSource.c_str());
    return shader;
}

QelShader QelShader_make_QelShader(QelShader shader)
{
    return shader ? shader : QelShader_makeDefaultShader();
}

// Maps the drawing method to one of three programs, and the caller must hold the lock while using
// the result. Strips and fans share the triangle program, so a source added for a triangle strip
// also replaces the one for individual triangles.
QelShaderProgram *QelShader__getProgram(QelShader shader, QelMesh_ElementAssemblyMethod method)
{
    switch (static_cast<int>(method))
    {
    case QelMesh_IndividualTriangles:
    case QelMesh_TriangleStrip:
    case QelMesh_TriangleFan: return &shader->triangleProgram;
    case QelMesh_IndividualLines:
    case QelMesh_LineStrip: return &shader->lineProgram;
    default: return &shader->pointProgram;
    }
}

// The vertex source is replaced each time, by a default if none is given. Without a geometry or
// fragment source, the one already stored stays in place.
void QelShader_addSource(QelShader shader, QelMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource)
{
    if (!shader)
        return;
    const char *vertex = vertexSource;
    if (!vertex || !*vertex)
        vertex = (fragmentSource && strstr(fragmentSource, "fragmentVertexColor")) ? defaultVertexSourceWithColors
                                                                                   : defaultVertexSource;
    // The texts are made and retained before the lock is taken, which keeps the locked part down
    // to swapping pointers.
    QelText v = QelText_make(vertex);
    QelText_retain(v);
    QelText g = nullptr, f = nullptr;
    if (geometrySource && *geometrySource)
    {
        g = QelText_make(geometrySource);
        QelText_retain(g);
    }
    if (fragmentSource && *fragmentSource)
    {
        f = QelText_make(fragmentSource);
        QelText_retain(f);
    }
    QelText oldV = nullptr, oldG = nullptr, oldF = nullptr;
    shader->lock->acquire();
    QelShaderProgram *p = QelShader__getProgram(shader, method);
    oldV = p->vertexSource;
    p->vertexSource = v;
    if (g)
    {
        oldG = p->geometrySource;
        p->geometrySource = g;
    }
    if (f)
    {
        oldF = p->fragmentSource;
        p->fragmentSource = f;
    }
    // New texts are compiled afresh at the next use.
    p->vertexShaderName = p->geometryShaderName = p->fragmentShaderName = 0;
    p->glProgram = QelGlProgram{0, nullptr};
    // Clearing the flag gives a program whose last compile failed another try.
    p->compileAttempted = false;
    shader->lock->release();
    QelText_release(oldV);
    QelText_release(oldG);
    QelText_release(oldF);
}

// The count is read when the program is linked. Set it before the first use, since a program
// already compiled keeps the count it was linked with.
void QelShader_setExpectedOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method, uint32_t count)
{
    if (!shader)
        return;
    shader->lock->acquire();
    QelShader__getProgram(shader, method)->expectedOutputPrimitiveCount = count;
    shader->lock->release();
}

uint32_t QelShader_getExpectedOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method)
{
    if (!shader)
        return 0;
    shader->lock->acquire();
    uint32_t count = QelShader__getProgram(shader, method)->expectedOutputPrimitiveCount;
    shader->lock->release();
    return count;
}

void QelShader_setMayChangeOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method, bool may)
{
    if (!shader)
        return;
    shader->lock->acquire();
    QelShader__getProgram(shader, method)->mayChangeOutputPrimitiveCount = may;
    shader->lock->release();
}

bool QelShader_getMayChangeOutputPrimitiveCount(QelShader shader, QelMesh_ElementAssemblyMethod method)
{
    if (!shader)
        return false;
    shader->lock->acquire();
    bool may = QelShader__getProgram(shader, method)->mayChangeOutputPrimitiveCount;
    shader->lock->release();
    return may;
}

void QelShader_setTransparent(QelShader shader, bool isTransparent)
{
    if (shader)
        shader->isTransparent = isTransparent;
}

namespace {

// Drops only the recorded names. It makes no GL call, so it needs no context.
void QelShader__forgetCompiled(QelShaderProgram *p)
{
    p->vertexShaderName = p->geometryShaderName = p->fragmentShaderName = 0;
    p->glProgram = QelGlProgram{0, nullptr};
}

GLuint QelShader__compileStage(QelShader shader, QelText source, GLenum glStage, int stage, CGLContextObj context,
                               QelShaderIssues *issues)
{
    // The macros are expanded in a working copy. The stored source keeps them, so a later compile
    // can expand them again for images with another texture target.
    std::string text(source);
    QelShader_replaceImageMacros(shader, text, stage, issues);
    return QelGlShader_use(context, glStage, text.c_str(), issues);
}

}  // namespace

// Returns true when the method's program is ready, compiling it if needed. The caller must hold
// the shader's lock, because programs and uniforms are read and written without taking it here.
bool QelShader__ensureCompiled(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                               QelShaderIssues *issues)
{
    QelShaderProgram *p = QelShader__getProgram(shader, method);
    if (p->glProgram.programName)
    {
        bool targetChanged = false;
        for (uint32_t i = 0; i < shader->uniformsCount && !targetChanged; ++i)
        {
            const QelShaderUniform &u = shader->uniforms[i];
            // The expanded source depends on each image's texture target. If a program was
            // compiled for a 2D texture and the uniform now holds a rectangle texture, it must be
            // compiled again. A recorded target of 0 means there is nothing to compare with.
            if (strcmp(u.type, "QelImage") == 0 && u.value.image && u.compiledTextureTarget &&
                u.value.image->glTextureTarget != u.compiledTextureTarget)
                targetChanged = true;
        }
        if (!targetChanged)
            return true;
    }
    else
    {
        if (QelShader__isEmpty(p->vertexSource))
            return false;
        // A source that failed is not tried again at each draw; the next attempt comes after a new
        // source is added.
        if (p->compileAttempted)
            return false;
    }
    p->compileAttempted = true;

    // Everything is made before anything is stored, so a failure leaves no half-made program.
    GLuint v = QelShader__compileStage(shader, p->vertexSource, GL_VERTEX_SHADER, 0, context, issues);
    // Zero stands for a stage without source, which is allowed for geometry and fragment. Only a
    // stage that has source and still yields 0 counts as a failure.
    GLuint g = 0, f = 0;
    bool ok = v != 0;
    if (ok && !QelShader__isEmpty(p->geometrySource))
    {
        g = QelShader__compileStage(shader, p->geometrySource, GL_GEOMETRY_SHADER_EXT, 1, context, issues);
        ok = g != 0;
    }
    if (ok && !QelShader__isEmpty(p->fragmentSource))
    {
        f = QelShader__compileStage(shader, p->fragmentSource, GL_FRAGMENT_SHADER, 2, context, issues);
        ok = f != 0;
    }
    QelGlProgram program{0, nullptr};
    if (ok)
    {
        program = QelGlProgram_use(context, shader->name, v, g, f, static_cast<int>(method),
                                   p->expectedOutputPrimitiveCount, issues);
        ok = program.programName != 0;
    }
    if (!ok)
    {
        // Also clears the earlier program when a recompile for a changed texture target fails. The
        // attempt flag is already set, so later calls return false instead of drawing with the
        // outdated program.
        QelShader__forgetCompiled(p);
        return false;
    }
    p->vertexShaderName = v;
    p->geometryShaderName = g;
    p->fragmentShaderName = f;
    p->glProgram = program;
    return true;
}

// The locking entrance to the compile step. The context must be usable on the calling thread, as
// the work may involve GL calls.
bool QelShader_upload(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                      QelShaderIssues *issues)
{
    if (!shader)
        return false;
    shader->lock->acquire();
    bool ok = QelShader__ensureCompiled(shader, method, context, issues);
    shader->lock->release();
    return ok;
}

// Compiles first if needed, as locations exist only in a linked program. GL reports -1 for an
// attribute the program does not use; on false the outputs are left as they were.
bool QelShader_getAttributeLocations(QelShader shader, QelMesh_ElementAssemblyMethod method, CGLContextObj context,
                                     int *position, int *normal, int *textureCoordinate, int *vertexColor)
{
    if (!shader)
        return false;
    shader->lock->acquire();
    // Issues are not collected here, and a failed compile is not repeated. A caller who wants the
    // messages should upload first.
    bool ok = QelShader__ensureCompiled(shader, method, context, nullptr);
    if (ok)
    {
        GLuint program = QelShader__getProgram(shader, method)->glProgram.programName;
        if (position)
            *position = glGetAttribLocation(program, "position");
        if (normal)
            *normal = glGetAttribLocation(program, "normal");
        if (textureCoordinate)
            *textureCoordinate = glGetAttribLocation(program, "textureCoordinate");
        if (vertexColor)
            *vertexColor = glGetAttribLocation(program, "vertexColor");
    }
    shader->lock->release();
    return ok;
}

// True when at least one program has a vertex source and none of the three has a fragment source.
// A new shader without sources gives false, and a single fragment source anywhere is enough to
// give false too.
bool QelShader_isTransformFeedback(QelShader shader)
{
    if (!shader)
        return false;
    shader->lock->acquire();
    bool anyProgram = false, anyFragment = false;
    for (const QelShaderProgram *p : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram})
    {
        anyProgram = anyProgram || !QelShader__isEmpty(p->vertexSource);
        anyFragment = anyFragment || !QelShader__isEmpty(p->fragmentSource);
    }
    shader->lock->release();
    return anyProgram && !anyFragment;
}

// The uniform setters.

void QelShader_setUniform_QelImage(QelShader shader, const char *name, QelImage value)
{
    // The stored bytes are the pointer itself; passing it again as the heap value is what makes
    // the table retain it. A null image is stored as null with nothing to retain.
    QelShader__setUniform(shader, name, "QelImage", &value, sizeof(value), value);
}

void QelShader_setUniform_QelBoolean(QelShader shader, const char *name, QelBoolean value)
{
    QelShader__setUniform(shader, name, "QelBoolean", &value, sizeof(value), nullptr);
}

void QelShader_setUniform_QelInteger(QelShader shader, const char *name, QelInteger value)
{
    QelShader__setUniform(shader, name, "QelInteger", &value, sizeof(value), nullptr);
}

void QelShader_setUniform_QelReal(QelShader shader, const char *name, QelReal value)
{
    QelShader__setUniform(shader, name, "QelReal", &value, sizeof(value), nullptr);
}

void QelShader_setUniform_QelPoint2d(QelShader shader, const char *name, QelPoint2d value)
{
    // Packed into a plain float array, so the stored bytes do not depend on the layout of the
    // point type.
    float f[2] = {value.x, value.y};
    QelShader__setUniform(shader, name, "QelPoint2d", f, sizeof(f), nullptr);
}

void QelShader_setUniform_QelPoint3d(QelShader shader, const char *name, QelPoint3d value)
{
    float f[3] = {value.x, value.y, value.z};
    QelShader__setUniform(shader, name, "QelPoint3d", f, sizeof(f), nullptr);
}

void QelShader_setUniform_QelPoint4d(QelShader shader, const char *name, QelPoint4d value)
{
    float f[4] = {value.x, value.y, value.z, value.w};
    QelShader__setUniform(shader, name, "QelPoint4d", f, sizeof(f), nullptr);
}

void QelShader_setUniform_QelColor(QelShader shader, const char *name, QelColor value)
{
    // Stored with colour premultiplied by alpha: (1, 0.5, 0) at alpha 0.5 becomes (0.5, 0.25, 0,
    // 0.5). Alpha keeps its value in the fourth float, where the opacity test reads it.
    float f[4] = {value.r * value.a, value.g * value.a, value.b * value.a, value.a};
    QelShader__setUniform(shader, name, "QelColor", f, sizeof(f), nullptr);
}

// The type text is built from the macro argument, as in QelList_QelReal. Its prefix marks the
// value as a reference, so the list is released when it is replaced. Colour lists have their own
// setter because they must be premultiplied.
#define QEL_SHADER_LIST_SETTER(T)                                                                                      \
    void QelShader_setUniform_QelList_##T(QelShader shader, const char *name, QelList_##T value)                       \
    {                                                                                                                  \
        QelShader__setUniform(shader, name, "QelList_" #T, &value, sizeof(value), value);                              \
    }
QEL_SHADER_LIST_SETTER(QelBoolean)
QEL_SHADER_LIST_SETTER(QelInteger)
QEL_SHADER_LIST_SETTER(QelReal)
QEL_SHADER_LIST_SETTER(QelPoint2d)
QEL_SHADER_LIST_SETTER(QelPoint3d)
QEL_SHADER_LIST_SETTER(QelPoint4d)

void QelShader_setUniform_QelList_QelColor(QelShader shader, const char *name, QelList_QelColor value)
{
    // Premultiplying happens in place, so it is done on a copy and the caller's list keeps its
    // colours.
    QelList_QelColor copy = QelListCopy_QelColor(value);
    if (!copy)
        copy = QelListCreate_QelColor();
    uint64_t count = QelListGetCount_QelColor(copy);
    QelColor *colors = QelListGetData_QelColor(copy);
    for (uint64_t i = 0; i < count; ++i)
    {
        colors[i].r *= colors[i].a;
        colors[i].g *= colors[i].a;
        colors[i].b *= colors[i].a;
    }
    QelShader__setUniform(shader, name, "QelList_QelColor", &copy, sizeof(copy), copy);
}

// Keeps and retains the pointer rather than the numbers, so the matrix must be a registered heap
// block and not a local array. The same holds for the two larger sizes below.
void QelShader_setUniform_mat2(QelShader shader, const char *name, const float *value)
{
    QelShader__setUniform(shader, name, "mat2", &value, sizeof(value), value);
}

void QelShader_setUniform_mat3(QelShader shader, const char *name, const float *value)
{
    QelShader__setUniform(shader, name, "mat3", &value, sizeof(value), value);
}

void QelShader_setUniform_mat4(QelShader shader, const char *name, const float *value)
{
    QelShader__setUniform(shader, name, "mat4", &value, sizeof(value), value);
}

// Both name and type must match; a uniform of that name with another type gives null. The image is
// not retained for the caller, who must do so to keep it.
QelImage QelShader_getUniform_QelImage(QelShader shader, const char *name)
{
    if (!shader || !name)
        return nullptr;
    QelImage image = nullptr;
    shader->lock->acquire();
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
        if (strcmp(shader->uniforms[i].name, name) == 0 && strcmp(shader->uniforms[i].type, "QelImage") == 0)
        {
            image = shader->uniforms[i].value.image;
            break;
        }
    shader->lock->release();
    return image;
}

// Follows the order in which the uniforms were first set, since replacing a value keeps its place
// in the table. Image uniforms that hold null are passed over.
QelImage QelShader_getFirstImage(QelShader shader)
{
    if (!shader)
        return nullptr;
    QelImage image = nullptr;
    shader->lock->acquire();
    for (uint32_t i = 0; i < shader->uniformsCount && !image; ++i)
        if (strcmp(shader->uniforms[i].type, "QelImage") == 0)
            image = shader->uniforms[i].value.image;
    shader->lock->release();
    return image;
}

// Judges from the flags and uniform values alone, without looking at pixels or shader code. The
// loop stops at the first uniform that lets something show through, and a null shader counts as
// opaque.
bool QelShader_isOpaque(QelShader shader)
{
    if (!shader)
        return true;
    if (shader->isTransparent || shader->useAlphaAsCoverage)
        return false;
    bool opaque = true;
    shader->lock->acquire();
    for (uint32_t i = 0; i < shader->uniformsCount && opaque; ++i)
    {
        const QelShaderUniform &u = shader->uniforms[i];
        if (strcmp(u.type, "QelColor") == 0)
            opaque = u.value.floats[3] >= 1;
        else if (strcmp(u.type, "QelList_QelColor") == 0)
            opaque = QelColor_areAllOpaque(static_cast<QelList_QelColor>(u.value.heapValue));
        else if (strcmp(u.type, "QelReal") == 0 && strcmp(u.name, "alpha") == 0)
            opaque = !(u.value.real < 1);
        else if (strcmp(u.type, "QelImage") == 0 && u.value.image)
            opaque = !QelGlTexture_formatHasAlphaChannel(u.value.image->glInternalFormat);
    }
    shader->lock->release();
    return opaque;
}

// The default shader counts as not populated, just like null.
bool QelShader_isPopulated(QelShader shader)
{
    return shader && shader != QelShader_makeDefaultShader();
}

QelPoint2d QelShader_samplerCoordinatesFromQelCoordinates(QelPoint2d point, QelImage image)
{
    // Width over height, computed in double to avoid integer division. It falls back to 1 without
    // an image or when the height is 0.
    double aspect = image && image->pixelsHigh ? (double)image->pixelsWide / image->pixelsHigh : 1;
    // Maps x from -1..1 to 0..1 and stretches y by the aspect. For an image of 200 by 100 pixels
    // the aspect is 2, so y = 0.5 gives 0.5 / 2 * 2 + 0.5 = 1, the edge of the image.
    return QelPoint2d{static_cast<float>(point.x / 2. + 0.5), static_cast<float>(point.y / 2. * aspect + 0.5)};
}

// Sizes are halved without the 0.5 offset that positions get: the full width of 2 becomes 1.
QelReal QelShader_samplerSizeFromQelSize(QelReal size)
{
    return size / 2;
}

QelPoint2d QelShader_samplerRectCoordinatesFromNormalizedCoordinates(QelPoint2d point, QelInteger width,
                                                                     QelInteger height)
{
    // Scales 0..1 to pixels: 0.5 at a width of 640 gives 320.
    return QelPoint2d{static_cast<float>(point.x * width), static_cast<float>(point.y * height)};
}

// Writes the address only and takes no reference, so the text is of use only while somebody else
// keeps the shader alive.
struct json_object *QelShader_getJson(QelShader shader)
{
    if (!shader)
        return nullptr;
    json_object *js = json_object_new_object();
    json_object_object_add(js, "pointer", json_object_new_int64(reinterpret_cast<int64_t>(shader)));
    return js;
}

struct json_object *QelShader_getInterprocessJson(QelShader shader)
{
    return QelShader_getJson(shader);
}

// Null JSON gives null, while a value that is no object or lacks the pointer gives the default
// shader. An address the registry does not recognise gives null.
QelShader QelShader_makeFromJson(struct json_object *json)
{
    if (!json)
        return nullptr;
    json_object *pointer = nullptr;
    if (!json_object_is_type(json, json_type_object) || !json_object_object_get_ex(json, "pointer", &pointer))
        return QelShader_makeDefaultShader();
    auto shader = reinterpret_cast<QelShader>(json_object_get_int64(pointer));
    // Only an address the registry knows as a live shader is taken at its word.
    if (!shader || !QelHeap_isLive(shader, QelShader_free))
    {
        // The default shader is not registered with the ordinary free function, so the check above
        // misses it and it is compared by address.
        if (shader == QelShader_makeDefaultShader())
            return shader;
        return nullptr;
    }
    return shader;
}

char *QelShader_getString(QelShader shader)
{
    return QelType_stringFromJson(QelShader_getJson(shader));
}

char *QelShader_getInterprocessString(QelShader shader)
{
    return QelShader_getString(shader);
}

QelShader QelShader_makeFromString(const char *text)
{
    return QelType_valueFromString<QelShader>(text, QelShader_makeFromJson);
}

char *QelShader_getSummary(QelShader shader)
{
    // Copied with strdup in both cases, so the caller gets a string to free even for a null
    // shader.
    return strdup(shader ? shader->name : "No shader");
}

void QelShader_retain(QelShader shader)
{
    QelRetain(shader);
}

void QelShader_release(QelShader shader)
{
    QelRelease(shader);
}

// Asks the registry about the address and never reads through it, so any pointer value may be
// passed.
bool QelShader_isLiveValue(const void *address)
{
    if (QelHeap_isLive(address, QelShader_free))
        return true;
    // The default shader is a singleton; only a registered singleton can be it.
    return QelHeap_isLive(address, nullptr) && address == QelShader_makeDefaultShader();
}
