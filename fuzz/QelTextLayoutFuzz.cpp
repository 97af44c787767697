// Fuzz target: arbitrary bytes as a text laid out with numbers taken from its first bytes (size,
// backing scale, vertical scale, rotation, spacing, alignment), then every layout query at
// indices and points taken from the input, and the conversion to graphics units. No GL: only
// the layout record is made. Fails on sanitizer reports and on heap values an input leaves.
// Single-threaded; depends on the text library and the core type modules.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "library/text/QelImageText.h"
#include "support/heap/QelHeap.h"

namespace {

double number(const uint8_t *data, size_t size, size_t at, double scale, double offset)
{
    return at < size ? offset + scale * (int8_t)data[at] : offset;
}

void run(const uint8_t *data, size_t size)
{
    const size_t header = 8;
    std::string text(size > header ? (const char *)data + header : "", size > header ? size - header : 0);
    QelText value = QelText_makeWithMaxLength(text.c_str(), text.size());
    QelRetain(value);
    QelFont font = QelFont_makeDefault();
    font.pointSize = number(data, size, 0, 1, 0);  // −128 … 127, so refusals are reached
    font.characterSpacing = number(data, size, 1, 0.05, 1);
    font.lineSpacing = number(data, size, 2, 0.05, 1);
    font.alignment = (QelHorizontalAlignment)(size > 3 ? data[3] % 4 : 0);
    font.underline = size > 3 && (data[3] & 4);
    double backing = number(data, size, 4, 0.1, 1);
    double verticalScale = number(data, size, 5, 0.05, 1);
    double rotation = number(data, size, 6, 0.1, 0);
    if (size > 7 && data[7] == 0xff)
        backing = NAN;
    QelImageTextData layout =
        QelImage_getTextImageData(value, size > 7 && (data[7] & 1), font, backing, verticalScale, rotation);
    QelRetain(layout);
    if (layout)
    {
        layout->anchor = size > 7 ? data[7] & 15 : 5;
        for (int64_t index :
             {int64_t(-1), int64_t(0), int64_t(layout->charCount), int64_t(layout->charCount) + 3, int64_t(size % 7)})
        {
            uint32_t line = 0, start = 0, count = 0;
            QelImageTextData_getPositionForLineIndex(layout, index);
            QelImageTextData_getLineWithCharIndex(layout, index, &start);
            QelImageTextData_getCharIndexForLine(layout, index);
            QelImageTextData_getPositionForCharIndex(layout, index, &line);
            free(QelImageTextData_getRectsForHighlight(layout, index, int64_t(size % 11) - 2, &count));
            QelImageTextData_layoutRowAtIndex(layout, index, &count);
        }
        for (double x : {-1000.0, 0.0, 3.5})
            QelImageTextData_getNearestCharToPoint(layout, {float(x), float(-x)});
        QelImageTextData_convertToQelCoordinates(layout, number(data, size, 0, 16, 1024), backing);
        QelImageTextData_getNearestCharToPoint(layout, {0, 0});
    }
    QelRelease(layout);
    QelRelease(value);
}

}  // namespace

// Fontconfig and Pango keep their font caches for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint64_t baseline = QelHeap_getLiveCount();
    run(data, size);
    if (QelHeap_getLiveCount() != baseline)
        abort();
    return 0;
}
