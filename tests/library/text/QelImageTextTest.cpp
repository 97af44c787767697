// Tests of text images on Mesa with the DejaVu fonts: the golden size and orientation of a
// two-line text, rotation, font-name matching, colour and BGRA upload, spacing, wrapping, the
// extra line after a final line break, fractional backing scales, and the refusal of numbers
// that must not reach Pango, Cairo or GL.

#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "QelTextTestSupport.h"
#include "support/app/QelApp.h"

namespace {

using ImageText = TextTest;

// Rows of GL-ordered RGBA pixels (row 0 at the bottom) that hold any ink, as [lowest, highest].
struct InkSpan
{
    // -1 in both means that no ink was found, or that the image gave no pixels.
    int lowestRow = -1, highestRow = -1;
};

// Finds the rows with ink between two columns, both inclusive and clamped to the image. Alpha must
// exceed 64, so faint antialiased edges do not count. Rows are visited from the bottom up, so the
// first hit fixes lowestRow and each later one moves highestRow.
InkSpan inkRows(QelImage image, int firstColumn, int lastColumn)
{
    InkSpan span;
    const unsigned char *pixels = QelImage_getBuffer(image, GL_RGBA);
    if (!pixels)
        return span;
    int w = static_cast<int>(image->pixelsWide), h = static_cast<int>(image->pixelsHigh);
    for (int y = 0; y < h; ++y)
        for (int x = std::max(0, firstColumn); x <= std::min(w - 1, lastColumn); ++x)
            if (pixels[(y * w + x) * 4 + 3] > 64)
            {
                if (span.lowestRow < 0)
                    span.lowestRow = y;
                span.highestRow = y;
            }
    return span;
}

TEST_F(ImageText, TwoLineTextHasItsGoldenSizeFirstLineOnTopAndUprightGlyphs)
{
    // Measured once with DejaVu Sans 24 px, unhinted; a pixel either way is allowed for
    // rounding differences between Pango and FreeType versions.
    const double goldenWidth = 32, goldenHeight = 58;
    HeldText twoLines("Ag\nAg");
    QelImage image = QelImage_makeText(twoLines, testFont(24), 1, 1, 0, INFINITY, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_NEAR(double(image->pixelsWide), goldenWidth, 1);
    // The golden height agrees with the font's metrics: a line is 24 * (1901 + 483) / 2048 = 27.9
    // pixels, two lines are 55.9, and the margin of 2 brings that to about 58.
    EXPECT_NEAR(double(image->pixelsHigh), goldenHeight, 1);

    // "Ag" with an empty second line has the same box; its ink must all be in the upper half.
    HeldText firstOnly("Ag\n");
    QelImage top = QelImage_makeText(firstOnly, testFont(24), 1, 1, 0, INFINITY, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->pixelsHigh, image->pixelsHigh);
    int w = static_cast<int>(top->pixelsWide), h = static_cast<int>(top->pixelsHigh);
    InkSpan all = inkRows(top, 0, w - 1);
    // Stops when there is no ink at all, before -1 is compared as if it were a row.
    ASSERT_GE(all.lowestRow, 0);
    EXPECT_GE(all.lowestRow, h / 2);

    // Upright: the "g" (right half) reaches below the baseline that the "A" (left half) stands on.
    InkSpan a = inkRows(top, 0, w / 2 - 1), g = inkRows(top, w / 2, w - 1);
    // Row 0 is at the bottom, so the descender has the smaller row number. Glyphs drawn upside
    // down would put it on top and fail here.
    EXPECT_LT(g.lowestRow, a.lowestRow);
    EXPECT_GT(a.highestRow, g.lowestRow);
}

TEST_F(ImageText, QuarterTurnSwapsWidthAndHeight)
{
    HeldText text("Quarter turn");
    QelImage flat = QelImage_makeText(text, testFont(20), 1, 1, 0, INFINITY, nullptr);
    QelImage turned = QelImage_makeText(text, testFont(20), 1, 1, float(M_PI / 2), INFINITY, nullptr);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(turned, nullptr);
    // A quarter turn swaps the sides of the box; the pixel of tolerance is for rounding to whole
    // pixels.
    EXPECT_NEAR(double(turned->pixelsWide), double(flat->pixelsHigh), 1);
    EXPECT_NEAR(double(turned->pixelsHigh), double(flat->pixelsWide), 1);
    // Without a box that is clearly wider than high, the two checks above would also pass for an
    // image that was not turned.
    EXPECT_GT(flat->pixelsWide, flat->pixelsHigh);
}

// The mean column and row of the ink, GL order (row 0 at the bottom), as fractions of the size.
QelPoint2d inkCentre(QelImage image, int firstRow = 0, int lastRow = 1 << 30)
{
    // Each pixel weighs in with its alpha, so antialiased edges count in part. The default lastRow
    // is far above real heights and is clamped to the top row. The range must hold some ink:
    // without it n stays 0, the result is NaN, and the callers' comparisons fail.
    const unsigned char *pixels = QelImage_getBuffer(image, GL_RGBA);
    int w = static_cast<int>(image->pixelsWide), h = static_cast<int>(image->pixelsHigh);
    double sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, firstRow); y <= std::min(h - 1, lastRow); ++y)
        for (int x = 0; x < w; ++x)
            if (double a = pixels[(y * w + x) * 4 + 3])
            {
                sx += a * x;
                sy += a * y;
                n += a;
            }
    // Dividing by the size as well makes one set of limits fit images of different sizes.
    return {float(sx / n / w), float(sy / n / h)};
}

TEST_F(ImageText, PositiveRotationTurnsCounterClockwise)
{
    // The heavy start of the text ends up at the bottom when turned a quarter turn left.
    HeldText text("MM.........");
    // The two "M" hold nearly all the ink and the dots very little, so the ink's centre shows
    // where the text begins. Unturned it would be at mid-height, near 0.5; the limits 0.4 and 0.6
    // leave room around that.
    QelImage turned = QelImage_makeText(text, testFont(30), 1, 1, float(M_PI / 2), INFINITY, nullptr);
    ASSERT_NE(turned, nullptr);
    EXPECT_LT(inkCentre(turned).y, 0.4);
    QelImage back = QelImage_makeText(text, testFont(30), 1, 1, float(-M_PI / 2), INFINITY, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_GT(inkCentre(back).y, 0.6);
}

TEST_F(ImageText, AlignmentPlacesShortLinesLeftCentreOrRight)
{
    // The first line sets the width and the second fills about a quarter of it. Its ink centre is
    // therefore expected near 0.125 on the left, 0.5 in the middle and 0.875 on the right, inside
    // the three ranges below.
    HeldText text("MMMMMMMM\nMM");
    struct Case
    {
        QelHorizontalAlignment alignment;
        double low, high;  // where the short line's ink centre may lie, as a fraction of the width
    } cases[] = {
        {QelHorizontalAlignment_Left, 0, 0.25},
        {QelHorizontalAlignment_Center, 0.4, 0.6},
        {QelHorizontalAlignment_Right, 0.75, 1},
    };
    for (const Case &c : cases)
    {
        // The image is made anew for each alignment, with text, size and the other numbers held
        // equal.
        QelImage image =
            QelImage_makeText(text, testFont(24, qelTextTestSans, c.alignment), 1, 1, 0, INFINITY, nullptr);
        ASSERT_NE(image, nullptr);
        // The short second line is in the GL image's lower half.
        QelPoint2d centre = inkCentre(image, 0, int(image->pixelsHigh) / 2 - 1);
        EXPECT_GE(centre.x, c.low) << c.alignment;
        EXPECT_LE(centre.x, c.high) << c.alignment;
    }
}

TEST_F(ImageText, FontNamesMatchByPostScriptFullFamilyAndSubstitution)
{
    HeldText sample("Wide Ag");
    // The sum of the advances serves as a fingerprint of the face that was chosen: the same sample
    // at the same size gives the same sum only if the widths agree. A null name goes to the font
    // as null, not as an empty text.
    auto advanceSum = [&](const char *name) {
        // Declared before the font and the layout, so the name is still held while both are used.
        HeldText fontName(name ? name : "");
        QelFont font = testFont(30, name ? fontName.text : nullptr);
        HeldTextData data(QelImage_getTextImageData(sample, false, font, 1, 1, 0));
        double sum = 0;
        for (uint32_t i = 0; i < data->charCount; ++i)
            sum += data->charAdvances[i];
        return sum;
    };
    double sans = advanceSum("DejaVu Sans"), bold = advanceSum("DejaVu Sans Bold"),
           mono = advanceSum("DejaVu Sans Mono");
    // The three faces must differ in width where the table relies on it; otherwise a wrong match
    // would go unnoticed.
    EXPECT_NE(sans, bold);
    EXPECT_NE(sans, mono);
    // The expected sums come from the family and full names measured above, so the table shows
    // that other spellings lead to the same face. An unknown name and a missing one both end at
    // the sans face.
    struct Case
    {
        const char *name;
        double expected;
    } cases[] = {
        {"DejaVuSans-Bold", bold},  // PostScript name
        {"DejaVu Sans Bold", bold},  // full name
        {"DejaVu Sans-Bold", bold},  // family and style
        {"DejaVuSansMono", mono},  // PostScript name of the regular face
        {"DejaVu Sans Mono", mono},  // family
        {"No Such Font Anywhere", sans},  // substitution
        {nullptr, sans},  // no name
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(advanceSum(c.name), c.expected) << (c.name ? c.name : "(none)");
}

TEST_F(ImageText, ColourArrivesUnchangedThroughTheBgraUpload)
{
    HeldText text("M");
    QelFont font = testFont(40);
    // Pure red makes a swap of channels visible: exchanging red and blue would give 0, 0, 255.
    font.color = {1, 0, 0, 1};
    QelImage image = QelImage_makeText(text, font, 1, 1, 0, INFINITY, nullptr);
    ASSERT_NE(image, nullptr);
    const unsigned char *rgba = QelImage_getBuffer(image, GL_RGBA);
    ASSERT_NE(rgba, nullptr);
    int solid = 0;
    // Looks at fully opaque pixels alone, since partly covered edge pixels need not hold the full
    // colour.
    for (uint64_t i = 0; i < image->pixelsWide * image->pixelsHigh; ++i)
        if (rgba[4 * i + 3] == 255)
        {
            ++solid;
            EXPECT_EQ(rgba[4 * i + 0], 255);
            EXPECT_EQ(rgba[4 * i + 1], 0);
            EXPECT_EQ(rgba[4 * i + 2], 0);
        }
    // Makes sure the loop had pixels to compare; with none solid it would pass without checking
    // anything.
    EXPECT_GT(solid, 50);
}

TEST_F(ImageText, TrailingLineBreakAddsAnEmptyLineOfLineSpacing)
{
    HeldText plain("Ag"), broken("Ag\n");
    QelFont font = testFont(24);
    // A factor other than 1 shows whether the added line is measured with the line spacing or with
    // the plain line height.
    font.lineSpacing = 1.5;
    HeldTextData one(QelImage_getTextImageData(plain, false, font, 1, 1, 0));
    HeldTextData two(QelImage_getTextImageData(broken, false, font, 1, 1, 0));
    ASSERT_EQ(one->lineCount, 1u);
    ASSERT_EQ(two->lineCount, 2u);
    // The line break counts towards the line it ends: "A", "g" and the break make 3, which leaves
    // 0 for the empty line.
    EXPECT_EQ(two->lineCharCounts[0], 3u);
    EXPECT_EQ(two->lineCharCounts[1], 0u);
    EXPECT_EQ(two->lineInkWidths[1], 0);
    EXPECT_EQ(two->charCount, 3u);
    // The empty second line adds one line height times the spacing, 1.5 line heights in all.
    EXPECT_NEAR(two->layoutBounds.size.y - one->layoutBounds.size.y, one->lineHeight * 1.5, 1e-3);
}

TEST_F(ImageText, AdvancesCountUtf16UnitsAndClustersCarryTheirWholeWidth)
{
    // The first text is "e", a combining acute accent and "x": four bytes of UTF-8 but three
    // UTF-16 units. In the second, the four-byte character between "a" and "b" takes two units,
    // which makes four. Its literal is split because "b" is a hex digit and would otherwise be
    // read as part of the escape before it.
    HeldText combining("e\xcc\x81x"),
        astral("a\xf0\x9f\x98\x80"
               "b"),
        plain("ex");
    HeldTextData marks(QelImage_getTextImageData(combining, false, testFont(24), 1, 1, 0));
    HeldTextData pair(QelImage_getTextImageData(astral, false, testFont(24), 1, 1, 0));
    HeldTextData reference(QelImage_getTextImageData(plain, false, testFont(24), 1, 1, 0));
    ASSERT_NE(marks.data, nullptr);
    ASSERT_NE(pair.data, nullptr);
    ASSERT_EQ(marks->charCount, 3u);
    EXPECT_EQ(marks->lineCharCounts[0], 3u);
    // A cluster's whole width sits on its first unit and the accent gets 0, so sums over the
    // advances stay right. The "x" after it is as wide as in the plain "ex".
    EXPECT_GT(marks->charAdvances[0], 0);
    EXPECT_EQ(marks->charAdvances[1], 0);
    EXPECT_NEAR(marks->charAdvances[2], reference->charAdvances[1], 1e-3);
    ASSERT_EQ(pair->charCount, 4u);
    // The high surrogate carries the width of the pair, by the same rule as for clusters.
    EXPECT_GT(pair->charAdvances[1], 0);
    EXPECT_EQ(pair->charAdvances[2], 0);  // the low surrogate
    double sum = 0;
    for (uint32_t i = 0; i < pair->charCount; ++i)
        sum += pair->charAdvances[i];
    EXPECT_GT(sum, 0);
}

TEST_F(ImageText, LineHeightFollowsTheFontUnhinted)
{
    HeldText text("x");
    HeldTextData small(QelImage_getTextImageData(text, false, testFont(11), 1, 1, 0));
    HeldTextData large(QelImage_getTextImageData(text, false, testFont(33), 1, 1, 0));
    // 33 is three times 11, so unhinted heights keep that ratio. Metrics rounded to whole pixels
    // would miss it: 12.8 would become 13, and 38.4 would become 38 or 39, not 3 * 12.8.
    EXPECT_NEAR(large->lineHeight, 3 * small->lineHeight, 1e-3);
    // DejaVu Sans: ascender 1901 and descender 483 of 2048 units, no line gap.
    EXPECT_NEAR(small->lineHeight, 11 * (1901.0 + 483.0) / 2048.0, 0.05);
    // In graphics units the backing scale cancels out, so the height measured at scale 1 is the
    // right reference even though 2 is passed here.
    double units = QelImageText_getLineHeight(testFont(11), 2048, 2);
    EXPECT_NEAR(units, small->lineHeight * 2 / QelGraphicsWindowDefaultWidth, 1e-4);
}

TEST_F(ImageText, CharacterSpacingAddsOnePointSizePerCharacterForEachWholeStep)
{
    // The space goes between characters: the first and last carry half of it each.
    HeldText text("iiii");
    QelFont spaced = testFont(20);
    // One whole step above the spacing of the normal font, so each gap grows by one point size: 20
    // points at backing scale 2 are 40 pixels.
    spaced.characterSpacing = 2;
    HeldTextData normal(QelImage_getTextImageData(text, false, testFont(20), 2, 1, 0));
    HeldTextData wide(QelImage_getTextImageData(text, false, spaced, 2, 1, 0));
    // Starts at 1 and stops before the last character, because the outer two get half a gap each
    // and would not show the full 40.
    for (uint32_t i = 1; i + 1 < normal->charCount; ++i)
        EXPECT_NEAR(wide->charAdvances[i] - normal->charAdvances[i], 20 * 2, 0.1) << i;
    double extra = 0;
    for (uint32_t i = 0; i < normal->charCount; ++i)
        extra += wide->charAdvances[i] - normal->charAdvances[i];
    // Four letters have three gaps, so the text grows by 120 pixels, spread as 20 + 40 + 40 + 20.
    EXPECT_NEAR(extra, 3 * 20 * 2, 0.5);
}

TEST_F(ImageText, WrappingBreaksAtTheWidthAndAZeroWidthStillLaysOut)
{
    HeldText text("one two three four five six");
    QelFont font = testFont(24);
    // This call takes no wrap width, so the text stays on one line however long it is.
    HeldTextData unwrapped(QelImage_getTextImageData(text, false, font, 1, 1, 0));
    EXPECT_EQ(unwrapped->lineCount, 1u);
    // A wrap width of 0.2 units is 0.1 of the default window's width.
    QelImage narrow = QelImage_makeText(text, font, 1, 1, 0, 0.2f, nullptr);
    QelImage wide = QelImage_makeText(text, font, 1, 1, 0, INFINITY, nullptr);
    // A wrap width of 0 is a usable number, unlike NaN: the text still gets an image, broken at
    // least as often as the narrow one.
    QelImage none = QelImage_makeText(text, font, 1, 1, 0, 0, nullptr);
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(none, nullptr);
    // More than twice the height of a single line means that the words went onto at least three
    // lines.
    EXPECT_GT(narrow->pixelsHigh, 2 * wide->pixelsHigh);
    EXPECT_LE(double(narrow->pixelsWide), 0.1 * QelGraphicsWindowDefaultWidth + 3 + 24);
    EXPECT_GE(none->pixelsHigh, narrow->pixelsHigh);
}

TEST_F(ImageText, UnderlineAddsInkBelowTheBaseline)
{
    HeldText text("ooo");
    QelFont underlined = testFont(30);
    underlined.underline = 1;
    QelImage plain = QelImage_makeText(text, testFont(30), 1, 1, 0, INFINITY, nullptr);
    QelImage line = QelImage_makeText(text, underlined, 1, 1, 0, INFINITY, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(line, nullptr);
    // "ooo" has no descenders, so its ink ends about at the baseline, and ink in a lower row has
    // to come from the underline.
    InkSpan p = inkRows(plain, 0, int(plain->pixelsWide) - 1), u = inkRows(line, 0, int(line->pixelsWide) - 1);
    EXPECT_LT(u.lowestRow, p.lowestRow);
}

TEST_F(ImageText, FractionalBackingScaleIsNotTruncated)
{
    HeldText text("Fraction of a pixel");
    QelImage one = QelImage_makeText(text, testFont(20), 1, 1, 0, INFINITY, nullptr);
    QelImage oneAndHalf = QelImage_makeText(text, testFont(20), 1.5f, 1, 0, INFINITY, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(oneAndHalf, nullptr);
    // The margin of 2 pixels does not grow with the backing scale, so it is taken off both widths
    // before they are compared. A scale cut down to 1 would leave the widths equal and miss the
    // factor of 1.5 by far more than 3 pixels.
    EXPECT_NEAR(double(oneAndHalf->pixelsWide - 2), 1.5 * double(one->pixelsWide - 2), 3);
    HeldTextData data(QelImage_getTextImageData(text, false, testFont(20), 1.5, 1, 0));
    HeldTextData whole(QelImage_getTextImageData(text, false, testFont(20), 1, 1, 0));
    EXPECT_NEAR(data->lineHeight, 1.5 * whole->lineHeight, 1e-3);
}

TEST_F(ImageText, TextRectangleIsTheTransformedBoxWithoutMarginForEitherFlag)
{
    HeldText text("Box");
    QelPoint2d corners[4];
    // A small angle makes the box around the turned text differ from the flat one, so the
    // comparison below covers the transform too.
    QelImage image = QelImage_makeText(text, testFont(24), 1, 1, 0.3f, INFINITY, corners);
    ASSERT_NE(image, nullptr);
    QelRectangle a = QelImage_getTextRectangle(text, false, testFont(24), 1, 1, 0.3, INFINITY);
    QelRectangle b = QelImage_getTextRectangle(text, true, testFont(24), 1, 1, 0.3, INFINITY);
    // The second argument makes no difference to the measured box.
    EXPECT_EQ(a.size.x, b.size.x);
    EXPECT_EQ(a.size.y, b.size.y);
    EXPECT_EQ(a.center.x, 0);
    // The rectangle leaves out the margin that the image has, 2 pixels in each direction; the
    // tolerance covers rounding to whole pixels.
    EXPECT_NEAR(a.size.x + 2, double(image->pixelsWide), 1);
    EXPECT_NEAR(a.size.y + 2, double(image->pixelsHigh), 1);
    // No text gives an empty rectangle instead of a failure.
    QelRectangle none = QelImage_getTextRectangle(nullptr, false, testFont(24), 1, 1, 0, INFINITY);
    EXPECT_EQ(none.size.x, 0);
    EXPECT_EQ(none.size.y, 0);
}

TEST_F(ImageText, SameNumbersShareAnImageAndOneDifferentNumberDoesNot)
{
    HeldText text("Shared");
    QelImage a = QelImage_makeText(text, testFont(24), 1, 1, 0, INFINITY, nullptr);
    QelImage b = QelImage_makeText(text, testFont(24), 1, 1, 0, INFINITY, nullptr);
    // The same pointer, not merely equal pixels: the second request is answered from the cache.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, QelImage_makeText(text, testFont(24), 2, 1, 0, INFINITY, nullptr));
    EXPECT_NE(a, QelImage_makeText(text, testFont(24), 1, 2, 0, INFINITY, nullptr));
    EXPECT_NE(a, QelImage_makeText(text, testFont(24), 1, 1, 1, INFINITY, nullptr));
    EXPECT_NE(a, QelImage_makeText(text, testFont(24), 1, 1, 0, 1, nullptr));
    EXPECT_NE(a, QelImage_makeText(text, testFont(25), 1, 1, 0, INFINITY, nullptr));
    // The first image and the five variants, for backing scale, vertical scale, rotation, wrap
    // width and point size, make six entries. The repeated request added none.
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 6u);
}

TEST_F(ImageText, UnusableTextsAndNumbersGiveNoImageAndNoLayout)
{
    const float nan = NAN, inf = INFINITY;
    // Each row departs from a usable set, 24, 1, 1, 1, 1, 0 and infinity, in a single number, so a
    // refusal can be put down to that number. Infinity is refused for the other numbers tried with
    // it but is the normal wrap width, where it means no wrapping.
    struct Case
    {
        const char *what;
        double pointSize, characterSpacing, lineSpacing;
        float backingScaleFactor, verticalScale, rotation, wrapWidth;
    } cases[] = {
        {"NaN point size", nan, 1, 1, 1, 1, 0, inf},          {"infinite point size", inf, 1, 1, 1, 1, 0, inf},
        {"huge point size", 1e9, 1, 1, 1, 1, 0, inf},         {"tiny point size", 1e-6, 1, 1, 1, 1, 0, inf},
        {"NaN backing scale", 24, 1, 1, nan, 1, 0, inf},      {"zero backing scale", 24, 1, 1, 0, 1, 0, inf},
        {"infinite backing scale", 24, 1, 1, inf, 1, 0, inf}, {"huge backing scale", 24, 1, 1, 1e7f, 1, 0, inf},
        {"NaN vertical scale", 24, 1, 1, 1, nan, 0, inf},     {"huge vertical scale", 24, 1, 1, 1, 1e9f, 0, inf},
        {"zero vertical scale", 24, 1, 1, 1, 0, 0, inf},      {"NaN rotation", 24, 1, 1, 1, 1, nan, inf},
        {"infinite rotation", 24, 1, 1, 1, 1, inf, inf},      {"NaN wrap width", 24, 1, 1, 1, 1, 0, nan},
        {"NaN character spacing", 24, nan, 1, 1, 1, 0, inf},  {"huge character spacing", 24, 1e9, 1, 1, 1, 0, inf},
        {"NaN line spacing", 24, 1, nan, 1, 1, 0, inf},       {"image taller than a texture", 24, 1, 1e4, 1, 1, 0, inf},
    };
    // Three lines, so that line spacing matters: at 1e4 the two further lines add about 2 * 27.9 *
    // 10000 = 559000 rows of pixels.
    HeldText text("a\nb\nc");
    for (const Case &c : cases)
    {
        QelFont font = testFont(c.pointSize);
        font.characterSpacing = c.characterSpacing;
        font.lineSpacing = c.lineSpacing;
        EXPECT_EQ(
            QelImage_makeText(text, font, c.backingScaleFactor, c.verticalScale, c.rotation, c.wrapWidth, nullptr),
            nullptr)
            << c.what;
    }
    // Refused requests leave nothing behind in the cache.
    EXPECT_EQ(QelImageTextCache_getEntryCount(), 0u);

    HeldText empty("");
    // These bytes are not valid UTF-8; 0xff and 0xfe do not occur in it at all. The retain below
    // is paired with the release at the end of the test.
    QelText invalid = QelText_makeWithMaxLength("\xff\xfe\xfd", 3);
    QelText_retain(invalid);
    for (QelText t : {static_cast<QelText>(nullptr), empty.text, invalid})
    {
        EXPECT_EQ(QelImage_makeText(t, testFont(24), 1, 1, 0, INFINITY, nullptr), nullptr);
        EXPECT_EQ(QelImage_getTextImageData(t, false, testFont(24), 1, 1, 0), nullptr);
    }
    // The layout query refuses a NaN scale by itself, even with a good text.
    EXPECT_EQ(QelImage_getTextImageData(text, false, testFont(24), nan, 1, 0), nullptr);
    QelText_release(invalid);
}

TEST_F(ImageText, MeasuresInGraphicsUnitsFollowTheDefaultWidth)
{
    HeldText text("Measure");
    // Measured in pixels at backing scale 2, where two graphics units span twice the default
    // width. That gives the divisor in the next checks, which does not involve the 2048.
    QelRectangle r = QelImage_getTextRectangle(text, false, testFont(24), 2, 1, 0, INFINITY);
    QelPoint2d size = QelImageText_getTextSize(text, testFont(24), 2048, 2);
    EXPECT_NEAR(size.x, 2 * r.size.x / (2.0 * QelGraphicsWindowDefaultWidth), 1e-5);
    EXPECT_NEAR(size.y, 2 * r.size.y / (2.0 * QelGraphicsWindowDefaultWidth), 1e-5);
    HeldText breakOnly("\n");
    // A text of nothing but a line break has no width but still has a height, and the zero must
    // not turn the result into NaN or infinity.
    QelPoint2d noWidth = QelImageText_getTextSize(breakOnly, testFont(24), 1024, 1);
    EXPECT_EQ(noWidth.x, 0);
    EXPECT_TRUE(std::isfinite(noWidth.y));
    EXPECT_GT(noWidth.y, 0);
    // 2048 pixels at backing scale 2 are 1024 points, and the scale is their ratio to the default
    // width.
    EXPECT_DOUBLE_EQ(QelImageText_getVerticalScale(2048, 2), 1024.0 / QelGraphicsWindowDefaultWidth);
}

}  // namespace
