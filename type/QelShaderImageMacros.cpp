// Rewrites the image macros of a shader stage (IMG_PIXEL, IMG_NORM_PIXEL, IMG_THIS_PIXEL,
// IMG_THIS_NORM_PIXEL, IMG_SIZE, LIST_LENGTH and the "//uniform QelImage name" placeholders)
// for the images the shader holds now, recording each image's texture target so that a change
// of target recompiles. Names are trimmed and matched as whole words. No locks of its own: the
// caller holds the shader's lock. Depends on the shader record and the GL pool's issues list.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelShader.h"

namespace {

bool isIdentifierCharacter(char c)
{
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 in a
    // shader comment can be.
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep; without this return, substr would start at npos
    // and throw.
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The next occurrence of word at or after position that is not part of a longer identifier.
size_t findWord(const std::string &source, const std::string &word, size_t position)
{
    // Resuming one character on, not a whole word on, keeps a rejected match from hiding one that
    // overlaps it.
    for (size_t at = source.find(word, position); at != std::string::npos; at = source.find(word, at + 1))
    {
        bool startsWord = at == 0 || !isIdentifierCharacter(source[at - 1]);
        // Looking for IMG_PIXEL rejects IMG_PIXEL2 here and MY_IMG_PIXEL one line up; the ends of
        // the source count as boundaries.
        bool endsWord = at + word.size() >= source.size() || !isIdentifierCharacter(source[at + word.size()]);
        if (startsWord && endsWord)
            return at;
    }
    return std::string::npos;
}

void report(QelShaderIssues *issues, int stage, const std::string &message)
{
    if (issues)
        issues->addIssue(stage, QelShaderIssues::NoLine, message);
    else
        QEL_LOG("%s", message.c_str());
}

// Gives the GL target of the first QelImage uniform with this name that holds an image. As a side
// effect it stores that target in the uniform, for the later comparison. Zero means no such image,
// and callers then treat the name as a 2-D texture.
uint32_t QelShader__resolveImageTarget(QelShader shader, const std::string &name)
{
    for (uint32_t i = 0; i < shader->uniformsCount; ++i)
    {
        QelShaderUniform &u = shader->uniforms[i];
        if (strcmp(u.type, "QelImage") == 0 && name == u.name && u.value.image)
        {
            u.compiledTextureTarget = static_cast<uint32_t>(u.value.image->glTextureTarget);
            return u.compiledTextureTarget;
        }
    }
    return 0;
}

}  // namespace

// Rewrites each call in place. For a 2-D image, IMG_PIXEL(tex, p) becomes VVSAMPLER_2DBYPIXEL(tex,
// _tex_imgRect, _tex_imgSize, _tex_flip, p), and IMG_THIS_PIXEL(tex) becomes texture2D(tex,
// isf_FragNormCoord). Every name met goes into map with its target, so the caller can declare the
// samplers afterwards.
void QelShader_replaceImageMacro(QelShader shader, std::string &source, std::map<std::string, uint32_t> &map,
                                 const char *macroName, bool isThisMacro, const char *replacement2D,
                                 const char *replacementRect, int stage, QelShaderIssues *issues)
{
    const std::string macro(macroName);
    // The image name ends at the closing bracket when it is the sole argument, otherwise at the
    // first comma.
    const char endCharacter = isThisMacro ? ')' : ',';
    size_t position = 0;
    while ((position = findWord(source, macro, position)) != std::string::npos)
    {
        size_t open = position + macro.size();
        while (open < source.size() && isspace(static_cast<unsigned char>(source[open])))
            ++open;
        if (open >= source.size() || source[open] != '(')
        {
            report(issues, stage, "Syntax error in " + macro + ": expected '('.");
            // Stepping past the macro name keeps a malformed call from being found again forever.
            position += macro.size();
            continue;
        }
        size_t end = source.find(endCharacter, open + 1);
        if (end == std::string::npos)
        {
            report(issues, stage, "Syntax error in " + macro + ": expected '" + endCharacter + "'.");
            position += macro.size();
            continue;
        }
        std::string name = trimmed(source.substr(open + 1, end - open - 1));
        uint32_t target = QelShader__resolveImageTarget(shader, name);
        bool isRect = target == GL_TEXTURE_RECTANGLE_ARB;
        std::string extra;
        if (!isThisMacro)
            extra = ", _" + name + "_imgRect, _" + name + "_imgSize, _" + name + "_flip";
        else if (isRect)
            extra = ", isf_FragNormCoord * _" + name + "_imgSize";  // rectangle samplers take pixels
        else
            extra = ", isf_FragNormCoord";
        // The arguments go in before the macro name is replaced, because end lies after position:
        // replacing first would change the length and leave end pointing at the wrong character.
        source.insert(end, extra);
        const char *replacement = isRect ? replacementRect : replacement2D;
        source.replace(position, macro.size(), replacement);
        // A repeated name keeps its first entry, which has the same target because the uniforms
        // don't change during the rewrite.
        map.emplace(name, target);
        // Only the new function name is skipped, so a macro nested in the remaining arguments is
        // still found by this loop.
        position += strlen(replacement);
    }
}

// Turns a call into the name of a uniform: IMG_SIZE( tex ) becomes _tex_imgSize and
// LIST_LENGTH(points) becomes _points_length. The bracket has to follow the macro name directly.
void QelShader_replaceSizeMacro(std::string &source, const char *macroName, const char *suffix)
{
    const std::string call = std::string(macroName) + "(";
    size_t position = 0;
    while ((position = source.find(call, position)) != std::string::npos)
    {
        if (position > 0 && isIdentifierCharacter(source[position - 1]))
        {
            position += call.size();
            continue;
        }
        size_t close = source.find(')', position + call.size());
        if (close == std::string::npos)
            return;  // an unfinished call is left to the compiler
        std::string argument = trimmed(source.substr(position + call.size(), close - position - call.size()));
        std::string replacement = "_" + argument + "_" + suffix;
        source.replace(position, close + 1 - position, replacement);
        position += replacement.size();
    }
}

// Calls are rewritten first and placeholders second, since the declarations depend on the names
// collected in map and on which implicit uniforms the rewritten source now mentions.
void QelShader_replaceImageMacros(QelShader shader, std::string &source, int stage, QelShaderIssues *issues)
{
    std::map<std::string, uint32_t> map;
    QelShader_replaceImageMacro(shader, source, map, "IMG_PIXEL", false, "VVSAMPLER_2DBYPIXEL",
                                "VVSAMPLER_2DRECTBYPIXEL", stage, issues);
    QelShader_replaceImageMacro(shader, source, map, "IMG_NORM_PIXEL", false, "VVSAMPLER_2DBYNORM",
                                "VVSAMPLER_2DRECTBYNORM", stage, issues);
    QelShader_replaceImageMacro(shader, source, map, "IMG_THIS_PIXEL", true, "texture2D", "texture2DRect", stage,
                                issues);
    QelShader_replaceImageMacro(shader, source, map, "IMG_THIS_NORM_PIXEL", true, "texture2D", "texture2DRect", stage,
                                issues);
    QelShader_replaceSizeMacro(source, "IMG_SIZE", "imgSize");
    QelShader_replaceSizeMacro(source, "LIST_LENGTH", "length");

    for (const auto &[name, target] : map)
    {
        // With all three implicit uniforms in use, "//uniform QelImage tex;" becomes "uniform vec4
        // _tex_imgRect; uniform vec2 _tex_imgSize; uniform int _tex_flip; uniform sampler2D tex;".
        // The last semicolon is the placeholder's own, which is why none is appended.
        const std::string placeholder = "//uniform QelImage " + name;
        size_t at = findWord(source, placeholder, 0);
        // findWord checks the start of the comment; the name itself must end there too.
        if (at == std::string::npos)
        {
            report(issues, stage, "Unknown image \"" + name + "\".");
            continue;
        }
        std::string declaration;
        // The implicit uniforms the rewritten calls pass, unless the source declares them itself.
        const struct
        {
            const char *type;
            const char *suffix;
        } implicit[] = {{"vec4", "_imgRect"}, {"vec2", "_imgSize"}, {"int", "_flip"}};
        for (const auto &u : implicit)
        {
            std::string uniformName = "_" + name + u.suffix;
            // A uniform is declared only if the source mentions it and has no "type name" text for
            // it yet; a second declaration could clash with the first.
            if (findWord(source, uniformName, 0) != std::string::npos &&
                source.find(std::string(u.type) + " " + uniformName) == std::string::npos)
                declaration += std::string("uniform ") + u.type + " " + uniformName + "; ";
        }
        declaration +=
            std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE_ARB ? "sampler2DRect" : "sampler2D") + " " + name;
        source.replace(at, placeholder.size(), declaration);
    }
}
