// Tests of the pixel-format and renderer texts and of the pixel-format difference log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "library/QelCglPixelFormat.h"

namespace {

// Checks the texts given for pixel-format attributes and renderer ids, and the log of differences
// between two pixel formats. Both text functions hand back a heap string that the caller must
// free, so each result passes through a helper that copies it and frees the original. The log
// writes to stderr, so its test wraps each call in a capture and searches what was written.
std::string take(char *text)
{
    std::string s = text;
    free(text);
    return s;
}

TEST(CglPixelFormat, AttributesAreNamedAfterTheirConstants)
{
    struct Case
    {
        unsigned int attribute;
        const char *expected;
    };
    const Case cases[] = {
        {1, "kCGLPFAAllRenderers"},   {128, "kCGLPFAVirtualScreenCount"},
        {99, "kCGLPFAOpenGLProfile"}, {101, "kCGLPFASupportsAutomaticGraphicsSwitching"},
        {70, "kCGLPFARendererID"},    {2, "unknown (2)"},
        {1000, "unknown (1000)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(QelCglPixelFormat_getAttributeText(c.attribute)), c.expected) << c.attribute;
}

TEST(CglPixelFormat, RendererIdsAreMaskedBeforeTheyAreNamed)
{
    struct Case
    {
        unsigned int id;
        const char *expected;
    };
    // 0x10244FF, 0x24480 and 0x2C400 differ from 0x24400 only in bits the mask drops, so they
    // share its name. An unknown id is printed after masking: 0x12345 becomes 0x2300.
    const Case cases[] = {
        {0x24400, "Intel HD 4000"},
        {0x10244FF, "Intel HD 4000"},
        {0x24480, "Intel HD 4000"},
        {0x2C400, "Intel HD 4000"},
        {0x20400, "Apple Software Renderer (GenericFloat)"},
        {0x40000, "Mesa 3DFX"},
        {0x12345, "unknown (0x2300)"},
        {0x25400, "unknown (0x25400)"},
        {0, "unknown (0x0)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(QelCglRenderer_getText(c.id)), c.expected) << std::hex << c.id;
}

TEST(CglPixelFormat, DifferenceLogNamesOnlyDifferingAttributes)
{
    CGLPixelFormatObj withDepth = QelGlContext_makePlatformPixelFormat(true, false, -1);
    CGLPixelFormatObj sameAgain = QelGlContext_makePlatformPixelFormat(true, false, -1);
    CGLPixelFormatObj withoutDepth = QelGlContext_makePlatformPixelFormat(false, false, -1);
    ASSERT_NE(withDepth, nullptr);

    // Two formats made with the same arguments still produce the heading, followed by a "(none)"
    // line.
    testing::internal::CaptureStderr();
    QelCglPixelFormat_logDiff(withDepth, sameAgain);
    std::string same = testing::internal::GetCapturedStderr();
    EXPECT_NE(same.find("CGLPixelFormat differences:"), std::string::npos);
    EXPECT_NE(same.find("\t(none)"), std::string::npos);

    testing::internal::CaptureStderr();
    QelCglPixelFormat_logDiff(withDepth, withoutDepth);
    std::string differing = testing::internal::GetCapturedStderr();
    // The spaces before the name are part of the expected text, so a change to the log's padding
    // fails here.
    EXPECT_NE(differing.find("\t              kCGLPFADepthSize: 24 vs 0"), std::string::npos) << differing;
    EXPECT_EQ(differing.find("(none)"), std::string::npos);
    EXPECT_EQ(differing.find("kCGLPFAColorSize"), std::string::npos);

    testing::internal::CaptureStderr();
    // A null format must end up as an error line in the log instead of a crash.
    QelCglPixelFormat_logDiff(withDepth, nullptr);
    std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_NE(failing.find("\tError retrieving PFA kCGLPFAAllRenderers: invalid pixel format"), std::string::npos);

    CGLReleasePixelFormat(withDepth);
    CGLReleasePixelFormat(sameAgain);
    CGLReleasePixelFormat(withoutDepth);
}

}  // namespace
