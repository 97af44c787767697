// The shader and program half of the GL pool: compiled shader stages cached by stage and text,
// linked programs cached by their stages, each with a cache of uniform locations; the include
// files every GLSL source may name; a shader-file object whose sources are expanded; and the
// issues list that compiler and linker messages go to. Lock: shaderPoolLock guards the caches
// (taken inside QelGlContext_perform, never around a perform). Depends on the GL context library.
#pragma once

#include <GL/gl.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/glcontext/QelGlContext.h"

#ifndef GL_GEOMETRY_SHADER_EXT
#define GL_GEOMETRY_SHADER_EXT 0x8DD9
#endif

// Messages of the compiler and linker, each with the stage it came from and its line in the
// source as written (before includes were expanded).
class QelShaderIssues
{
public:
    enum Stage
    {
        Vertex = 0,
        Geometry = 1,
        Fragment = 2,
        Program = 3
    };
    static constexpr int NoLine = -1;
    struct Issue
    {
        int stage;
        int lineNumber;
        std::string message;
    };

    void addIssue(int stage, int lineNumber, const std::string &message);
    std::vector<Issue> getIssues() const;
    bool isEmpty() const;

private:
    mutable std::mutex issuesLock;  // guards issues
    std::vector<Issue> issues;
};

// A shader's texts: a name and up to three stages, as given and with their include files
// expanded. A file form is read from "<path>.vs", "<path>.gs" and "<path>.fs" (the name is the
// path's last component); a missing vertex file leaves the object empty (isValid false).
class QelShaderFile
{
public:
    QelShaderFile(const std::string &name, const std::string &vertexSource, const std::string &geometrySource,
                  const std::string &fragmentSource);
    static QelShaderFile readFiles(const std::string &path);

    bool isValid() const { return !vertexSource.empty(); }

    std::string name;
    std::string vertexSource, geometrySource, fragmentSource;
    std::string expandedVertexSource, expandedGeometrySource, expandedFragmentSource;
};

// The include file's text, or NULL when no include file has that name.
const char *QelGlsl_getIncludeText(const char *includeName);

// Replaces every `#include "name"` line by the include file's text (each file at most once per
// source, nested includes resolved, unknown names left for the compiler to report). #line
// directives keep the compiler's line numbers those of the text as written: string 0 is the
// source, string n the n-th include expanded.
std::string QelGlsl_expandIncludes(const std::string &source, std::vector<std::string> *includedNames = nullptr);

typedef struct _QelGlProgramUniformCache *QelGlProgramUniformCache;

typedef struct
{
    GLuint programName;  // 0 when linking failed
    QelGlProgramUniformCache uniformCache;
} QelGlProgram;

// A compiled stage (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER_EXT or GL_FRAGMENT_SHADER) or 0; equal
// texts give the same name. Compiler messages go to issues (may be NULL) with the stage and line.
// A failed compile is not cached, so a later call reports again.
GLuint QelGlShader_use(CGLContextObj context, GLenum stage, const char *source, QelShaderIssues *issues);

// A linked program of the stages (geometry and fragment may be 0; a program without a fragment
// stage records its outputs by transform feedback), or a program name of 0 with the linker's
// messages in issues. The element assembly method and expected output primitive count are part
// of the cache key only.
QelGlProgram QelGlProgram_use(CGLContextObj context, const char *description, GLuint vertexShaderName,
                              GLuint geometryShaderName, GLuint fragmentShaderName, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, QelShaderIssues *issues);

// The uniform's location (cached per program), or -1. Called inside a perform.
GLint QelGlProgram_getUniformLocation(QelGlProgram program, const char *uniformName);

// The names of the varyings a transform-feedback program records, in buffer order.
extern const char *const QelGlProgram_transformFeedbackVaryings[];
extern const int QelGlProgram_transformFeedbackVaryingCount;
