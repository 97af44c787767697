// Queries over a text-layout record for editable text: line and character positions, the line
// of a character, highlight and row rectangles, the character nearest a point, and the one-time
// conversion of the record into graphics units. Positions are relative to the image centre, y up.
// Reads only the record (the conversion rewrites it); no state, no locks; the caller keeps the
// record alive. Depends on the record's layout (QelImageText) and the app library's default width.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "library/text/QelImageText.h"
#include "support/app/QelApp.h"

namespace {

// The gate of the line queries: it checks the count and the two arrays they index without further
// tests. The advances are left out because advanceAt treats a missing array as zero widths.
bool hasLines(QelImageTextData data)
{
    return data && data->lineCount > 0 && data->lineCharCounts && data->lineRects;
}

// Needs at least one line, which callers ensure through hasLines; with none, the upper bound would
// be -1. With three lines, -4 gives 0 and 7 gives 2.
uint32_t clampLine(QelImageTextData data, int64_t lineIndex)
{
    if (lineIndex < 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(lineIndex, int64_t(data->lineCount) - 1));
}

// The upper bound is the character count itself, not the last character, because a cursor may
// stand after the text. With five characters, 9 becomes 5.
uint32_t clampChar(QelImageTextData data, int64_t charIndex)
{
    if (charIndex < 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(charIndex, data->charCount));
}

// An index outside the text adds no width, so sums may run over the position after the last
// character.
double advanceAt(QelImageTextData data, int64_t index)
{
    return index >= 0 && index < data->charCount && data->charAdvances ? data->charAdvances[index] : 0;
}

}  // namespace

extern "C" {

void QelImageTextData_convertToQelCoordinates(QelImageTextData data, double renderWidth, double backingScaleFactor)
{
    // Converting twice would scale twice: the record remembers that its measures are units now.
    if (!data || data->convertedToQelCoordinates)
        return;
    // Unusable numbers leave both the measures and the flag as they were, so a later call with
    // good numbers can still convert.
    if (!std::isfinite(renderWidth) || !(renderWidth > 0) || !std::isfinite(backingScaleFactor) ||
        !(backingScaleFactor > 0) || QelGraphicsWindowDefaultWidth <= 0)
        return;
    double s = renderWidth / backingScaleFactor / QelGraphicsWindowDefaultWidth;
    // The render width cancels out: k equals 2 / (backingScaleFactor * default width). With a
    // default width of 1440 and a backing scale of 2, k is 1/1440, so 720 pixels become 0.5 units.
    double k = 2 * s / renderWidth;
    auto scaleRect = [k](QelRectangle &r) {
        r.center = {static_cast<float>(r.center.x * k), static_cast<float>(r.center.y * k)};
        r.size = {static_cast<float>(r.size.x * k), static_cast<float>(r.size.y * k)};
    };
    data->imageWidth *= k;
    // The height takes the width's factor; a ratio through the old width would be 0/0 for a
    // text without width.
    data->imageHeight *= k;
    data->lineHeight *= k;
    scaleRect(data->layoutBounds);
    for (uint32_t i = 0; i < data->lineCount && data->lineRects; ++i)
        scaleRect(data->lineRects[i]);
    // This is the same factor as k, applied in two steps with a rounding to float in between.
    for (uint32_t j = 0; j < data->charCount && data->charAdvances; ++j)
        data->charAdvances[j] = static_cast<float>(data->charAdvances[j] * s) / renderWidth * 2;
    data->convertedToQelCoordinates = true;
}

QelPoint2d QelImageTextData_getPositionForLineIndex(QelImageTextData data, int64_t lineIndex)
{
    if (!hasLines(data))
        return {0, 0};
    uint32_t line = clampLine(data, lineIndex);
    double lineWidth = data->lineRects[line].size.x;
    double x = -0.5 * data->imageWidth;
    if (data->alignment == QelHorizontalAlignment_Center)
        x = -0.5 * lineWidth;
    else if (data->alignment == QelHorizontalAlignment_Right)
        x = 0.5 * data->imageWidth - lineWidth;
    double y = data->lineHeight * (double(data->lineCount) - line) - data->lineHeight - 0.5 * data->imageHeight;
    return {static_cast<float>(x), static_cast<float>(y)};
}

uint32_t QelImageTextData_getLineWithCharIndex(QelImageTextData data, int64_t charIndex, uint32_t *outLineStart)
{
    if (!hasLines(data))
    {
        if (outLineStart)
            *outLineStart = 0;
        return 0;
    }
    int64_t index = std::max<int64_t>(0, charIndex);
    uint32_t start = 0;
    for (uint32_t i = 0; i < data->lineCount; ++i)
    {
        uint32_t count = data->lineCharCounts[i];
        if (index >= start && index < int64_t(start) + count)
        {
            if (outLineStart)
                *outLineStart = start;
            return i;
        }
        if (i + 1 == data->lineCount)
        {
            if (outLineStart)
                *outLineStart = start;
            return i;
        }
        start += count;
    }
    return 0;
}

uint32_t QelImageTextData_getCharIndexForLine(QelImageTextData data, int64_t lineIndex)
{
    if (!hasLines(data) || lineIndex <= 0)
        return 0;
    uint32_t end = static_cast<uint32_t>(std::min<int64_t>(lineIndex, data->lineCount));
    uint32_t sum = 0;
    for (uint32_t i = 0; i < end; ++i)
        sum += data->lineCharCounts[i];
    return sum;
}

QelPoint2d QelImageTextData_getPositionForCharIndex(QelImageTextData data, int64_t charIndex, uint32_t *outLineIndex)
{
    if (!hasLines(data))
    {
        if (outLineIndex)
            *outLineIndex = 0;
        return {0, 0};
    }
    uint32_t index = clampChar(data, charIndex);
    uint32_t lineStart = 0;
    uint32_t line = QelImageTextData_getLineWithCharIndex(data, index, &lineStart);
    QelPoint2d p = QelImageTextData_getPositionForLineIndex(data, line);
    double x = p.x;
    // Adds the advances of the characters before the index to the line's left end. The sum is kept
    // in double and narrowed once, so rounding does not build up along a long line.
    for (uint32_t j = lineStart; j < index; ++j)
        x += advanceAt(data, j);
    p.x = static_cast<float>(x);
    if (outLineIndex)
        *outLineIndex = line;
    return p;
}

QelRectangle *QelImageTextData_getRectsForHighlight(QelImageTextData data, int64_t startIndex, int64_t length,
                                                    uint32_t *outCount)
{
    if (outCount)
        *outCount = 0;
    if (!hasLines(data) || length <= 0)
        return nullptr;
    int64_t start = clampChar(data, startIndex);
    // The end may lie one past the text, so a selection starting after the last character still
    // yields a rectangle: with five characters, start 5 and length 1 give end 6. Limiting the
    // length before adding also keeps a huge length from overflowing.
    int64_t end = start + std::min<int64_t>(length, int64_t(data->charCount) + 1 - start);
    uint32_t lineStart = 0;
    uint32_t line = QelImageTextData_getLineWithCharIndex(data, start, &lineStart);
    QelPoint2d p = QelImageTextData_getPositionForLineIndex(data, line);
    double px = p.x;
    for (int64_t j = lineStart; j < start; ++j)
        px += advanceAt(data, j);
    std::vector<QelRectangle> rects;
    int64_t i = start;
    // Makes one rectangle per line touched. With counts 4 and 3, start 2 and length 4, the first
    // covers characters 2 and 3 and the second 4 and 5.
    while (i < end)
    {
        int64_t lineEnd = int64_t(lineStart) + data->lineCharCounts[line];
        double w = 0;
        for (; i < lineEnd && i < end; ++i)
            w += advanceAt(data, i);
        // An empty line or the position after the text has no width; the minimum, in the record's
        // current unit, keeps its rectangle from vanishing.
        double width = std::max(0.01, w);
        QelRectangle r;
        r.center = {static_cast<float>(px + width * 0.5), static_cast<float>(p.y + data->lineHeight * 0.5)};
        r.size = {static_cast<float>(width), static_cast<float>(data->lineHeight)};
        rects.push_back(r);
        lineStart = static_cast<uint32_t>(lineEnd);
        // When the end lies one past the text, i stops short of it on the last line; without this
        // break the loop would go on to a line that does not exist.
        if (line + 1 >= data->lineCount)
            break;
        ++line;
        // Only the first rectangle starts inside a line; later ones start at their own line's left
        // end, which differs from line to line under centre or right alignment.
        p = QelImageTextData_getPositionForLineIndex(data, line);
        px = p.x;
    }
    if (rects.empty())
        return nullptr;
    auto *out = static_cast<QelRectangle *>(malloc(rects.size() * sizeof(QelRectangle)));
    std::copy(rects.begin(), rects.end(), out);
    if (outCount)
        *outCount = static_cast<uint32_t>(rects.size());
    return out;
}

QelRectangle QelImageTextData_layoutRowAtIndex(QelImageTextData data, int64_t charIndex, uint32_t *outCharCount)
{
    QelRectangle r{};
    if (outCharCount)
        *outCharCount = 0;
    if (!hasLines(data))
        return r;
    uint32_t index = clampChar(data, charIndex);
    uint32_t line = 0;
    QelPoint2d p = QelImageTextData_getPositionForCharIndex(data, index, &line);
    uint32_t lineStart = QelImageTextData_getCharIndexForLine(data, line);
    // The row runs from the character to the end of its line, which lies one line width from the
    // line's own start, and sits on its line like the highlight rectangles do.
    double lineX = QelImageTextData_getPositionForLineIndex(data, line).x;
    // With the line starting at -50, 40 wide, and the character at -34, the row is 24 wide.
    double width = lineX + data->lineRects[line].size.x - p.x;
    r.center = {static_cast<float>(p.x + width * 0.5), static_cast<float>(p.y + data->lineHeight * 0.5)};
    r.size = {static_cast<float>(width), static_cast<float>(data->lineHeight)};
    if (outCharCount)
    {
        int64_t remaining = int64_t(lineStart) + data->lineCharCounts[line] - index;
        *outCharCount = static_cast<uint32_t>(std::max<int64_t>(0, remaining));
    }
    return r;
}

uint32_t QelImageTextData_getNearestCharToPoint(QelImageTextData data, QelPoint2d point)
{
    if (!data)
        return 0;
    double x = point.x, y = point.y;
    QelHorizontalAlignment horizontal = QelAnchor_getHorizontal(data->anchor);
    QelVerticalAlignment vertical = QelAnchor_getVertical(data->anchor);
    // Turns a point relative to the anchor into one relative to the image centre. For a left
    // anchor and an image 100 wide, x 0 becomes -50, the image's left edge.
    if (horizontal == QelHorizontalAlignment_Left)
        x += -0.5 * data->imageWidth;
    else if (horizontal == QelHorizontalAlignment_Right)
        x += 0.5 * data->imageWidth;
    if (vertical == QelVerticalAlignment_Top)
        y += 0.5 * data->imageHeight;
    else if (vertical == QelVerticalAlignment_Bottom)
        y += -0.5 * data->imageHeight;
    if (!hasLines(data))
        return data->charCount;

    uint32_t lineStart = 0;
    // The start index advances in the loop header, so it stays right when continue skips a line;
    // the count is added before the line number moves on.
    for (uint32_t line = 0; line < data->lineCount; lineStart += data->lineCharCounts[line], ++line)
    {
        QelPoint2d p = QelImageTextData_getPositionForLineIndex(data, line);
        bool last = line + 1 == data->lineCount;
        if (!last && !(y > p.y))
            continue;
        uint32_t n = data->lineCharCounts[line];
        // Past the line's end the cursor stands before its line break, or after the text's end.
        uint32_t afterEnd = last ? lineStart + n : lineStart + (n ? n - 1 : 0);
        if (x < p.x)
            return lineStart;
        if (x > p.x + data->lineRects[line].size.x)
            return afterEnd;
        double cx = p.x;
        for (uint32_t j = 0; j < n; ++j)
        {
            double advance = static_cast<float>(advanceAt(data, lineStart + j));
            // The middle of a character divides it: with one starting at 0 and 10 wide, x 4 gives
            // that character and x 6 the next, so the cursor lands on the nearer side.
            if (cx + advance * 0.5 > x)
                return lineStart + j;
            cx += advance;
        }
        return afterEnd;
    }
    return data->charCount;
}

}  // extern "C"
