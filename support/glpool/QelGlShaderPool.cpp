// Compiling, linking and caching shaders and programs; include expansion; shader files; issues.
// The caches never shrink: equal texts share one GL object for the life of the process, which is
// what the pool promises its callers (no caller deletes a shader or program it was given).
// Lock: shaderPoolLock guards the shader, program and uniform caches. Callers run inside
// QelGlContext_perform (the context lock is taken first); GL calls run with shaderPoolLock free.
// Depends on the GL context library and the registry's log.
#define GL_GLEXT_PROTOTYPES 1
#include "support/glpool/QelGlShaderPool.h"

#include <GL/glext.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "support/heap/QelHeap.h"

struct _QelGlProgramUniformCache
{
    std::unordered_map<std::string, GLint> locations;
};

namespace {

std::mutex shaderPoolLock;  // guards shaderCache, programCache and every uniform cache's map
std::map<std::pair<GLenum, std::string>, GLuint> shaderCache;
using ProgramKey = std::tuple<GLuint, GLuint, GLuint, int, unsigned int>;
std::map<ProgramKey, QelGlProgram> programCache;
std::vector<std::unique_ptr<_QelGlProgramUniformCache>> uniformCaches;  // owns every program's cache

int QelGlShaderPool__stageIndex(GLenum stage)
{
    if (stage == GL_VERTEX_SHADER)
        return QelShaderIssues::Vertex;
    if (stage == GL_GEOMETRY_SHADER_EXT)
        return QelShaderIssues::Geometry;
    return QelShaderIssues::Fragment;
}

// Mesa writes "0:12(5): error: …" (string:line(column)); other compilers "ERROR: 0:12: …".
// Lines of included texts (string numbers above 0) are reported with no line.
void QelGlShaderPool__addLogToIssues(const std::string &log, int stage, QelShaderIssues *issues)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        int sourceString = -1, lineNumber = QelShaderIssues::NoLine;
        std::string message = line;
        const char *text = line.c_str();
        if (line.rfind("ERROR: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0)
            text = strchr(text, ' ') + 1;
        int consumed = 0;
        if (sscanf(text, "%d:%d%n", &sourceString, &lineNumber, &consumed) == 2)
        {
            const char *rest = text + consumed;
            if (*rest == '(')
                rest = strchr(rest, ')') ? strchr(rest, ')') + 1 : rest;
            if (*rest == ':')
                ++rest;
            while (*rest == ' ')
                ++rest;
            message = rest;
            if (sourceString != 0)
                lineNumber = QelShaderIssues::NoLine;
        }
        else
        {
            lineNumber = QelShaderIssues::NoLine;
        }
        issues->addIssue(stage, lineNumber, message);
    }
}

std::string QelGlShaderPool__readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Below GLSL 3.30 the line after "#line n" is line n + 1; from 3.30 on it is line n.
int QelGlsl__lineDirectiveOffset(const std::string &text)
{
    size_t at = text.find("#version");
    if (at == std::string::npos)
        return 1;
    return atoi(text.c_str() + at + 8) >= 330 ? 0 : 1;
}

void QelGlsl__expand(const std::string &source, std::ostringstream &out, std::vector<std::string> &included,
                     int sourceString, int depth, int lineOffset)
{
    std::istringstream lines(source);
    std::string line;
    int lineNumber = 0;
    bool first = true;
    while (std::getline(lines, line))
    {
        ++lineNumber;
        if (!first)
            out << '\n';
        first = false;
        size_t start = line.find_first_not_of(" \t");
        std::string name;
        if (start != std::string::npos && line.compare(start, 8, "#include") == 0)
        {
            size_t open = line.find('"', start + 8);
            size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos)
                name = line.substr(open + 1, close - open - 1);
        }
        const char *includeText = name.empty() ? nullptr : QelGlsl_getIncludeText(name.c_str());
        if (!includeText || depth > 8)
        {
            out << line;
            continue;
        }
        bool already = false;
        for (const std::string &n : included)
            already = already || n == name;
        if (already)
            continue;  // an empty line keeps the numbering
        included.push_back(name);
        int includeString = (int)included.size();
        // The line after a #line directive has the number given (as Mesa counts it for every
        // version it compiles), so each text keeps its own numbering.
        std::string body(includeText);
        int firstLine = 1;
        if (body.rfind("#version", 0) == 0)
        {  // a whole stage: its version must come first
            size_t end = body.find('\n');
            out << body.substr(0, end) << '\n';
            body = end == std::string::npos ? std::string() : body.substr(end + 1);
            firstLine = 2;
            lineOffset = QelGlsl__lineDirectiveOffset(includeText);
        }
        out << "#line " << firstLine - lineOffset << ' ' << includeString << '\n';
        QelGlsl__expand(body, out, included, includeString, depth + 1, lineOffset);
        out << "\n#line " << lineNumber + 1 - lineOffset << ' ' << sourceString;
    }
}

// Rectangle samplers need the extension below GLSL 1.40; the include files use them, so a source
// that names them gets the directive after its #version line (numbering kept by a #line).
std::string QelGlsl__withRectangleExtension(const std::string &text)
{
    if (text.find("sampler2DRect") == std::string::npos || text.find("GL_ARB_texture_rectangle") != std::string::npos)
        return text;
    if (text.rfind("#version", 0) != 0)
        return "#extension GL_ARB_texture_rectangle : enable\n#line 0 0\n" + text;
    int version = atoi(text.c_str() + 8);
    if (version >= 140)
        return text;
    size_t end = text.find('\n');
    if (end == std::string::npos)
        return text;
    return text.substr(0, end + 1) + "#extension GL_ARB_texture_rectangle : enable\n#line 1 0\n" + text.substr(end + 1);
}

}  // namespace

void QelShaderIssues::addIssue(int stage, int lineNumber, const std::string &message)
{
    std::lock_guard<std::mutex> guard(issuesLock);
    issues.push_back(Issue{stage, lineNumber, message});
}

std::vector<QelShaderIssues::Issue> QelShaderIssues::getIssues() const
{
    std::lock_guard<std::mutex> guard(issuesLock);
    return issues;
}

bool QelShaderIssues::isEmpty() const
{
    std::lock_guard<std::mutex> guard(issuesLock);
    return issues.empty();
}

std::string QelGlsl_expandIncludes(const std::string &source, std::vector<std::string> *includedNames)
{
    std::ostringstream out;
    std::vector<std::string> included;
    QelGlsl__expand(source, out, included, 0, 0, QelGlsl__lineDirectiveOffset(source));
    if (includedNames)
        *includedNames = included;
    return out.str();
}

QelShaderFile::QelShaderFile(const std::string &name, const std::string &vertexSource,
                             const std::string &geometrySource, const std::string &fragmentSource)
    : name(name), vertexSource(vertexSource), geometrySource(geometrySource), fragmentSource(fragmentSource)
{
    // The expanded texts are what the shader type stores; the pool expands its sources again
    // when compiling, which finds nothing left to include.
    expandedVertexSource = vertexSource.empty() ? std::string() : QelGlsl_expandIncludes(vertexSource);
    expandedGeometrySource = geometrySource.empty() ? std::string() : QelGlsl_expandIncludes(geometrySource);
    expandedFragmentSource = fragmentSource.empty() ? std::string() : QelGlsl_expandIncludes(fragmentSource);
}

QelShaderFile QelShaderFile::readFiles(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return QelShaderFile(name, QelGlShaderPool__readFile(path + ".vs"), QelGlShaderPool__readFile(path + ".gs"),
                         QelGlShaderPool__readFile(path + ".fs"));
}

GLuint QelGlShader_use(CGLContextObj context, GLenum stage, const char *source, QelShaderIssues *issues)
{
    if (!source || !*source)
        return 0;
    std::string text(source);
    {
        std::lock_guard<std::mutex> guard(shaderPoolLock);
        auto found = shaderCache.find({stage, text});
        if (found != shaderCache.end())
            return found->second;
    }

    std::string expanded = QelGlsl__withRectangleExtension(QelGlsl_expandIncludes(text));
    GLuint shader = glCreateShader(stage);
    if (!shader)
        return 0;
    const GLchar *sources[] = {expanded.c_str()};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE, logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log;
    if (logLength > 1)
    {
        log.resize(logLength);
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        log.resize(strlen(log.c_str()));
    }
    int stageIndex = QelGlShaderPool__stageIndex(stage);
    if (status != GL_TRUE)
    {
        if (issues)
            QelGlShaderPool__addLogToIssues(log, stageIndex, issues);
        else
            QEL_LOG("Error: the %s stage failed to compile: %s",
                    stageIndex == 0   ? "vertex"
                    : stageIndex == 1 ? "geometry"
                                      : "fragment",
                    log.c_str());
        glDeleteShader(shader);
        return 0;
    }
    if (issues && !log.empty())
        QelGlShaderPool__addLogToIssues(log, stageIndex, issues);

    std::lock_guard<std::mutex> guard(shaderPoolLock);
    auto inserted = shaderCache.emplace(std::make_pair(stage, text), shader);
    if (!inserted.second)
    {
        glDeleteShader(shader);  // another thread compiled the same text meanwhile
        return inserted.first->second;
    }
    return shader;
}

const char *const QelGlProgram_transformFeedbackVaryings[] = {"outPosition", "outNormal", "outTextureCoordinate",
                                                              "outVertexColor"};
const int QelGlProgram_transformFeedbackVaryingCount = 4;

QelGlProgram QelGlProgram_use(CGLContextObj context, const char *description, GLuint vertexShaderName,
                              GLuint geometryShaderName, GLuint fragmentShaderName, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, QelShaderIssues *issues)
{
    QelGlProgram none = {0, nullptr};
    if (!vertexShaderName)
        return none;
    ProgramKey key{vertexShaderName, geometryShaderName, fragmentShaderName, elementAssemblyMethod,
                   expectedOutputPrimitiveCount};
    {
        std::lock_guard<std::mutex> guard(shaderPoolLock);
        auto found = programCache.find(key);
        if (found != programCache.end())
            return found->second;
    }

    GLuint program = glCreateProgram();
    if (!program)
        return none;
    glAttachShader(program, vertexShaderName);
    if (geometryShaderName)
        glAttachShader(program, geometryShaderName);
    if (fragmentShaderName)
    {
        glAttachShader(program, fragmentShaderName);
    }
    else
    {
        // Only the varyings the stages declare can be recorded; the deformer binds all four slots.
        glTransformFeedbackVaryings(program, QelGlProgram_transformFeedbackVaryingCount,
                                    QelGlProgram_transformFeedbackVaryings, GL_SEPARATE_ATTRIBS);
    }
    glLinkProgram(program);
    GLint status = GL_FALSE, logLength = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (status != GL_TRUE)
    {
        std::string log;
        if (logLength > 1)
        {
            log.resize(logLength);
            glGetProgramInfoLog(program, logLength, nullptr, log.data());
            log.resize(strlen(log.c_str()));
        }
        if (issues)
            QelGlShaderPool__addLogToIssues(log, QelShaderIssues::Program, issues);
        else
            QEL_LOG("Error: program '%s' failed to link: %s", description ? description : "", log.c_str());
        glDeleteProgram(program);
        return none;
    }

    QelGlProgram made = {program, new _QelGlProgramUniformCache};
    std::lock_guard<std::mutex> guard(shaderPoolLock);
    auto inserted = programCache.emplace(key, made);
    if (inserted.second)
    {
        uniformCaches.emplace_back(made.uniformCache);
    }
    else
    {
        glDeleteProgram(program);
        delete made.uniformCache;
    }
    return inserted.first->second;
}

GLint QelGlProgram_getUniformLocation(QelGlProgram program, const char *uniformName)
{
    if (!program.programName || !uniformName)
        return -1;
    if (program.uniformCache)
    {
        std::lock_guard<std::mutex> guard(shaderPoolLock);
        auto found = program.uniformCache->locations.find(uniformName);
        if (found != program.uniformCache->locations.end())
            return found->second;
    }
    GLint location = glGetUniformLocation(program.programName, uniformName);
    if (program.uniformCache)
    {
        std::lock_guard<std::mutex> guard(shaderPoolLock);
        program.uniformCache->locations[uniformName] = location;
    }
    return location;
}
