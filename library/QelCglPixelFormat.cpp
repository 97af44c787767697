// Pixel-format attribute names, the pixel-format difference log and renderer names.
// Tables only; logs under this file's name whatever the debug setting.
// Depends on the GL context library (CGLDescribePixelFormat, CGLErrorString) and the log.

#include "QelCglPixelFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/heap/QelHeap.h"

namespace {

// Turns numeric pixel-format attributes and renderer ids into readable names by linear search
// through constant tables, and logs how two pixel formats differ. Both lookups return a fresh heap
// copy whether or not the number is in a table, so callers treat the two outcomes alike. The
// difference log walks its own ordered attribute list, asks the context library for each value in
// both formats and borrows the attribute lookup to label its lines. Nothing here changes after
// start-up, so the calls need no particular order.
const char *const logFile = "library/QelCglPixelFormat";

// One table row, shared by the attribute and renderer tables. The texts are string literals, so
// they must be copied before they reach a caller who will free them.
struct Named
{
    unsigned int value;
    const char *text;
};

const Named attributeNames[] = {
    {1, "kCGLPFAAllRenderers"},
    {3, "kCGLPFATripleBuffer"},
    {5, "kCGLPFADoubleBuffer"},
    {6, "kCGLPFAStereo"},
    {7, "kCGLPFAAuxBuffers"},
    {8, "kCGLPFAColorSize"},
    {11, "kCGLPFAAlphaSize"},
    {12, "kCGLPFADepthSize"},
    {13, "kCGLPFAStencilSize"},
    {14, "kCGLPFAAccumSize"},
    {51, "kCGLPFAMinimumPolicy"},
    {52, "kCGLPFAMaximumPolicy"},
    {53, "kCGLPFAOffScreen"},
    {54, "kCGLPFAFullScreen"},
    {55, "kCGLPFASampleBuffers"},
    {56, "kCGLPFASamples"},
    {57, "kCGLPFAAuxDepthStencil"},
    {58, "kCGLPFAColorFloat"},
    {59, "kCGLPFAMultisample"},
    {60, "kCGLPFASupersample"},
    {61, "kCGLPFASampleAlpha"},
    {70, "kCGLPFARendererID"},
    {71, "kCGLPFASingleRenderer"},
    {72, "kCGLPFANoRecovery"},
    {73, "kCGLPFAAccelerated"},
    {74, "kCGLPFAClosestPolicy"},
    {75, "kCGLPFARobust"},
    {76, "kCGLPFABackingStore"},
    {77, "kCGLPFABackingVolatile"},
    {78, "kCGLPFAMPSafe"},
    {80, "kCGLPFAWindow"},
    {81, "kCGLPFAMultiScreen"},
    {83, "kCGLPFACompliant"},
    {84, "kCGLPFADisplayMask"},
    {90, "kCGLPFAPBuffer"},
    {91, "kCGLPFARemotePBuffer"},
    {96, "kCGLPFAAllowOfflineRenderers"},
    {97, "kCGLPFAAcceleratedCompute"},
    {99, "kCGLPFAOpenGLProfile"},
    {101, "kCGLPFASupportsAutomaticGraphicsSwitching"},
    {128, "kCGLPFAVirtualScreenCount"},
};

// The attributes the difference log compares, in its order.
const unsigned int comparedAttributes[] = {
    1,  3,  5,  8,  11, 12,  13, 51, 52, 55, 56, 58, 59, 60, 61, 70, 72, 73, 74, 76,
    77, 84, 96, 97, 99, 101, 7,  14, 57, 6,  53, 80, 83, 90, 91, 71, 75, 78, 81, 54,
};

// Keys are compared with an id already masked by rendererIdMask, so a new row must have no bits
// outside that mask or it can never match.
const Named rendererNames[] = {
    {0x20400, "Apple Software Renderer (GenericFloat)"},
    {0x20600, "Apple Software Renderer (AppleSW)"},
    {0x21000, "ATI Rage 128"},
    {0x21200, "ATI Radeon"},
    {0x21400, "ATI Rage Pro"},
    {0x21600, "ATI Radeon 8500"},
    {0x21800, "ATI Radeon 9700"},
    {0x21900, "ATI Radeon X1xxx"},
    {0x21A00, "ATI Radeon HD 2xxx/4xxx"},
    {0x21B00, "ATI Radeon HD 5xxx/6xxx"},
    {0x21C00, "ATI Radeon HD 7xxx"},
    {0x21D00, "AMD Radeon X5000"},
    {0x21E00, "AMD Radeon X6000"},
    {0x22000, "NVIDIA GeForce 2MX/4MX"},
    {0x22200, "NVIDIA GeForce 3/4Ti"},
    {0x22400, "NVIDIA GeForce 5xxx/6xxx/7xxx or Quadro FX 4500"},
    {0x22600, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},
    {0x22700, "NVIDIA GeForce 6xx or Quadro 4000/K5000"},
    {0x23000, "VTBladeXP2"},
    {0x24000, "Intel GMA 950"},
    {0x24200, "Intel X3100"},
    {0x24300, "Intel HD 3000"},
    {0x24400, "Intel HD 4000"},
    {0x24500, "Intel HD 5000 (Iris)"},
    {0x40000, "Mesa 3DFX"},
};

// The renderer-ID matching mask: drops the low byte and the bits above the family.
constexpr unsigned int rendererIdMask = 0xFE7F00;

}  // namespace

// The attribute is printed as a signed int when no row matches, so 0xFFFFFFFF gives "unknown
// (-1)". Even the longest such number fits the 32-byte buffer.
char *QelCglPixelFormat_getAttributeText(unsigned int attribute)
{
    for (const Named &n : attributeNames)
        if (n.value == attribute)
            return strdup(n.text);
    char text[32];
    std::snprintf(text, sizeof text, "unknown (%d)", static_cast<int>(attribute));
    return strdup(text);
}

void QelCglPixelFormat_logDiff(CGLPixelFormatObj pixelFormatA, CGLPixelFormatObj pixelFormatB)
{
    QelLog(logFile, __LINE__, __func__, "CGLPixelFormat differences:");
    bool anyDifference = false;
    // Each listed attribute also has a row in attributeNames, so the labels are constant names.
    // Each pass owns its name and must free it on every way out, including both error branches.
    for (unsigned int attribute : comparedAttributes)
    {
        char *name = QelCglPixelFormat_getAttributeText(attribute);
        GLint32 valueA = 0, valueB = 0;
        // Both formats are queried for virtual screen 0 only. A failure on the first format skips
        // the second query, so an attribute logs at most one error line.
        CGLError error =
            CGLDescribePixelFormat(pixelFormatA, 0, static_cast<CGLPixelFormatAttribute>(attribute), &valueA);
        if (error != kCGLNoError)
        {
            QelLog(logFile, __LINE__, __func__, "\tError retrieving PFA %s: %s", name, CGLErrorString(error));
            free(name);
            continue;
        }
        error = CGLDescribePixelFormat(pixelFormatB, 0, static_cast<CGLPixelFormatAttribute>(attribute), &valueB);
        if (error != kCGLNoError)
        {
            QelLog(logFile, __LINE__, __func__, "\tError retrieving PFA %s: %s", name, CGLErrorString(error));
            free(name);
            continue;
        }
        if (valueA != valueB)
        {
            // The width of 30 right-aligns shorter names; longer ones are printed whole and push
            // the values to the right.
            QelLog(logFile, __LINE__, __func__, "\t%30s: %d vs %d", name, valueA, valueB);
            anyDifference = true;
        }
        free(name);
    }
    // Failed queries do not count as differences, so "(none)" can follow error lines.
    if (!anyDifference)
        QelLog(logFile, __LINE__, __func__, "\t(none)");
}

char *QelCglRenderer_getText(unsigned int rendererID)
{
    // For example, 0x1021B07 becomes 0x21B00, which finds "ATI Radeon HD 5xxx/6xxx".
    unsigned int masked = rendererID & rendererIdMask;
    for (const Named &n : rendererNames)
        if (n.value == masked)
            return strdup(n.text);
    char text[32];
    // Prints the masked id, not the one passed in: 0x29912 appears as "unknown (0x21900)" only if
    // that row were absent.
    std::snprintf(text, sizeof text, "unknown (0x%x)", masked);
    return strdup(text);
}
