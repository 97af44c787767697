// Tests of the layout queries on a two-line text: the line of each character, line starts and
// positions (clamped), highlight rectangles across a line break, the row to a line's end, the
// nearest character to a point, alignment, and a conversion to graphics units done only once.

#include <cmath>
#include <cstdlib>

#include "QelTextTestSupport.h"
#include "support/app/QelApp.h"

namespace {

using TextLayout = TextTest;

// "Ag\nAg": line 0 holds "A", "g" and the line break (indices 0 to 2), line 1 "A" and "g" (3, 4).
QelImageTextData twoLines(QelHorizontalAlignment alignment = QelHorizontalAlignment_Left, const char *utf8 = "Ag\nAg")
{
    // The text holder ends with this function, so callers get just the record and put it in a
    // HeldTextData of their own.
    HeldText text(utf8);
    return QelImage_getTextImageData(text, false, testFont(24, qelTextTestSans, alignment), 1, 1, 0);
}

TEST_F(TextLayout, CharactersBelongToTheirLinesAndLineStartsAddUp)
{
    HeldTextData data(twoLines());
    ASSERT_EQ(data->lineCount, 2u);
    ASSERT_EQ(data->charCount, 5u);
    struct Case
    {
        int64_t charIndex;
        uint32_t line, lineStart;
    } cases[] = {
        {-4, 0, 0}, {0, 0, 0}, {2, 0, 0}, {3, 1, 3}, {4, 1, 3}, {5, 1, 3}, {500, 1, 3},
    };
    for (const Case &c : cases)
    {
        // 99 is a start that no case expects, so a query that left the out parameter unwritten
        // would fail.
        uint32_t start = 99;
        EXPECT_EQ(QelImageTextData_getLineWithCharIndex(data, c.charIndex, &start), c.line) << c.charIndex;
        EXPECT_EQ(start, c.lineStart) << c.charIndex;
    }
    struct LineCase
    {
        int64_t line;
        uint32_t firstChar;
    } lineCases[] = {{-1, 0}, {0, 0}, {1, 3}, {2, 5}, {40, 5}};
    for (const LineCase &c : lineCases)
        EXPECT_EQ(QelImageTextData_getCharIndexForLine(data, c.line), c.firstChar) << c.line;
}

TEST_F(TextLayout, LinePositionsStepDownByALineAndClampTheirIndex)
{
    HeldTextData data(twoLines());
    QelPoint2d first = QelImageTextData_getPositionForLineIndex(data, 0);
    QelPoint2d second = QelImageTextData_getPositionForLineIndex(data, 1);
    // Positions are measured from the image's centre here, so a left-aligned line starts at minus
    // half the width.
    EXPECT_FLOAT_EQ(first.x, float(-0.5 * data->imageWidth));
    EXPECT_FLOAT_EQ(second.x, first.x);
    // y grows upwards, so the second line has the smaller y. A position marks the bottom of its
    // line, which puts the last line on the image's lower edge.
    EXPECT_NEAR(first.y - second.y, data->lineHeight, 1e-4);
    EXPECT_NEAR(second.y, -0.5 * data->imageHeight, 1e-4);
    QelPoint2d past = QelImageTextData_getPositionForLineIndex(data, 7);
    QelPoint2d before = QelImageTextData_getPositionForLineIndex(data, -2);
    EXPECT_EQ(past.y, second.y);
    EXPECT_EQ(before.y, first.y);

    QelPoint2d afterG = QelImageTextData_getPositionForCharIndex(data, 2, nullptr);
    EXPECT_NEAR(afterG.x, first.x + data->charAdvances[0] + data->charAdvances[1], 1e-4);
    uint32_t line = 9;
    // Index 1000 is clamped to the end of the text, behind character 4. The 9 in line has to be
    // overwritten.
    QelPoint2d end = QelImageTextData_getPositionForCharIndex(data, 1000, &line);
    EXPECT_EQ(line, 1u);
    EXPECT_NEAR(end.x, second.x + data->charAdvances[3] + data->charAdvances[4], 1e-4);
    EXPECT_EQ(end.y, second.y);
}

TEST_F(TextLayout, AlignmentPlacesLineStartsAndEnds)
{
    HeldTextData right(twoLines(QelHorizontalAlignment_Right, "Wide line\nx"));
    HeldTextData centre(twoLines(QelHorizontalAlignment_Center, "Wide line\nx"));
    for (uint32_t i = 0; i < 2; ++i)
    {
        // The start moves with the line's own width so that both lines end at the right edge. The
        // short "x" tells the alignments apart, since the wide line nearly fills the image anyway.
        QelPoint2d r = QelImageTextData_getPositionForLineIndex(right, i);
        EXPECT_NEAR(r.x + right->lineRects[i].size.x, 0.5 * right->imageWidth, 1e-4) << i;
        QelPoint2d c = QelImageTextData_getPositionForLineIndex(centre, i);
        EXPECT_NEAR(c.x, -0.5 * centre->lineRects[i].size.x, 1e-4) << i;
    }
}

TEST_F(TextLayout, HighlightsGiveOneRectanglePerTouchedLine)
{
    HeldTextData data(twoLines());
    struct Case
    {
        int64_t start, length;
        uint32_t rectangles;
    } cases[] = {
        {0, 5, 2}, {0, 3, 1}, {1, 1, 1}, {2, 2, 2}, {3, 2, 1}, {0, 0, 0}, {0, -3, 0}, {4, 100, 1},
    };
    for (const Case &c : cases)
    {
        uint32_t count = 77;
        QelRectangle *rects = QelImageTextData_getRectsForHighlight(data, c.start, c.length, &count);
        EXPECT_EQ(count, c.rectangles) << c.start << "+" << c.length;
        EXPECT_EQ(rects == nullptr, c.rectangles == 0);
        // The array belongs to the caller. It is null when the count is 0, which free accepts.
        free(rects);
    }
    uint32_t count = 0;
    QelRectangle *rects = QelImageTextData_getRectsForHighlight(data, 0, 5, &count);
    ASSERT_EQ(count, 2u);
    QelPoint2d line0 = QelImageTextData_getPositionForLineIndex(data, 0);
    EXPECT_NEAR(rects[0].size.x, data->charAdvances[0] + data->charAdvances[1] + data->charAdvances[2], 1e-4);
    EXPECT_NEAR(rects[0].center.x - rects[0].size.x * 0.5, line0.x, 1e-4);
    // A position is the line's bottom, so the rectangle's centre lies half a line height above it.
    EXPECT_NEAR(rects[0].center.y, line0.y + data->lineHeight * 0.5, 1e-4);
    EXPECT_GT(rects[0].center.y, rects[1].center.y);
    free(rects);

    // The line break has no advance; its highlight is still a sliver.
    rects = QelImageTextData_getRectsForHighlight(data, 2, 1, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_NEAR(rects[0].size.x, std::max(0.01, data->charAdvances[2]), 1e-6);
    free(rects);
}

TEST_F(TextLayout, RowRunsFromTheCharacterToItsLineEnd)
{
    HeldTextData data(twoLines());
    uint32_t remaining = 0;
    QelRectangle row = QelImageTextData_layoutRowAtIndex(data, 1, &remaining);
    EXPECT_EQ(remaining, 2u);
    QelPoint2d p = QelImageTextData_getPositionForCharIndex(data, 1, nullptr);
    QelPoint2d line = QelImageTextData_getPositionForLineIndex(data, 0);
    EXPECT_NEAR(row.center.x - row.size.x * 0.5, p.x, 1e-4);
    EXPECT_NEAR(row.center.x + row.size.x * 0.5, line.x + data->lineRects[0].size.x, 1e-4);
    EXPECT_NEAR(row.center.y, p.y + data->lineHeight * 0.5, 1e-4);
    QelImageTextData_layoutRowAtIndex(data, 4, &remaining);
    EXPECT_EQ(remaining, 1u);
}

TEST_F(TextLayout, NearestCharacterFollowsThePointAcrossLinesAndAnchors)
{
    HeldTextData data(twoLines());
    QelPoint2d line0 = QelImageTextData_getPositionForLineIndex(data, 0);
    QelPoint2d line1 = QelImageTextData_getPositionForLineIndex(data, 1);
    float a = float(data->charAdvances[0]);
    // Both heights are the middle of their line, well away from the border between the two.
    float inLine0 = line0.y + float(data->lineHeight) * 0.5f, inLine1 = line1.y + float(data->lineHeight) * 0.5f;
    struct Case
    {
        float x, y;
        uint32_t expected;
    } cases[] = {
        {line0.x - 5, inLine0, 0},  // left of the line
        {line0.x + a * 0.25f, inLine0, 0},  // on the first half of "A"
        {line0.x + a * 0.75f, inLine0, 1},  // on its second half
        {line0.x + 1000, inLine0, 2},  // past the end: before the line break
        {line1.x + a * 0.75f, inLine1, 4}, {line1.x + 1000, inLine1, 5},  // past the text's end
        {line1.x + a * 0.75f, -1000, 4},  // below every line: the last one
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelImageTextData_getNearestCharToPoint(data, {c.x, c.y}), c.expected) << c.x << ", " << c.y;

    // The same point seen from a left-top anchor, where the image's top-left corner is (0, 0).
    data->anchor = QelAnchor_make(QelHorizontalAlignment_Left, QelVerticalAlignment_Top);
    // Moving the origin from the centre to the top-left corner adds half the width to x and takes
    // half the height from y, so the point still falls on the second half of "A".
    QelPoint2d fromCorner = {float(line0.x + a * 0.75f + 0.5 * data->imageWidth),
                             float(inLine0 - 0.5 * data->imageHeight)};
    EXPECT_EQ(QelImageTextData_getNearestCharToPoint(data, fromCorner), 1u);
}

TEST_F(TextLayout, ConversionToGraphicsUnitsScalesOnce)
{
    HeldTextData data(twoLines());
    double width = data->imageWidth, height = data->imageHeight, lineHeight = data->lineHeight;
    double advance = data->charAdvances[0];
    float rectWidth = data->lineRects[0].size.x;
    // Two graphics units span the default window width, here at backing scale 2. The 2048 passed
    // below has no part in the expected factor.
    double k = 2.0 / (2 * QelGraphicsWindowDefaultWidth);
    QelImageTextData_convertToQelCoordinates(data, 2048, 2);
    // The second call must change nothing; scaling again would leave the sizes at k * k.
    QelImageTextData_convertToQelCoordinates(data, 2048, 2);
    EXPECT_NEAR(data->imageWidth, width * k, 1e-9);
    EXPECT_NEAR(data->imageHeight, height * k, 1e-9);
    EXPECT_NEAR(data->lineHeight, lineHeight * k, 1e-9);
    EXPECT_NEAR(data->charAdvances[0], advance * k, 1e-6);
    EXPECT_NEAR(data->lineRects[0].size.x, rectWidth * k, 1e-6);
}

TEST_F(TextLayout, QueriesOnNoRecordGiveZeros)
{
    // Both start at 5 so that the zeros expected below must have been written by the queries.
    uint32_t count = 5, start = 5;
    EXPECT_EQ(QelImageTextData_getRectsForHighlight(nullptr, 0, 3, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QelImageTextData_getLineWithCharIndex(nullptr, 3, &start), 0u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(QelImageTextData_getNearestCharToPoint(nullptr, {0, 0}), 0u);
    QelPoint2d p = QelImageTextData_getPositionForLineIndex(nullptr, 1);
    EXPECT_EQ(p.x, 0);
    // There is no result to compare; the call just has to return when given no record.
    QelImageTextData_convertToQelCoordinates(nullptr, 100, 1);
}

}  // namespace
