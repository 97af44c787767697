// Text layout and rasterisation: fonts matched through fontconfig, lines laid out by Pango with
// unhinted metrics, drawn line by line with Cairo into premultiplied BGRA memory that becomes the
// image without a copy. Every number is checked before it reaches Pango, Cairo or GL.
// Threads: any; each thread lays out with its own Pango context. Locks: fontMatchLock (the
// font-name memo), and the text-image cache's semaphore through QelImageTextCache.
// Depends on Pango, Cairo, fontconfig, the image type, the cache and the app library.
#include "library/text/QelImageText.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "library/text/QelImageTextCache.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"

const char *QelImageText__moduleDetails = "{\"title\":\"QelImageText\",\"dependencies\":[\"QelImage\",\"QelFont\","
                                          "\"QelImageTextCache\"]}";

namespace {

// Above these a request is refused: no screen shows such text, and the numbers would only reach
// Pango and Cairo as overflows.
constexpr double maximumPixelSize = 16384;
constexpr double maximumBackingScaleFactor = 64;
constexpr double maximumVerticalScale = 10000;
constexpr double minimumSize = 0.00001;

// ---------------------------------------------------------------- font matching

struct MatchedFont
{
    std::string family;
    int weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
    PangoStretch stretch = PANGO_STRETCH_NORMAL;
};

std::mutex fontMatchLock;  // guards matchedFonts
std::map<std::string, MatchedFont> matchedFonts;

MatchedFont describe(FcPattern *pattern)
{
    MatchedFont m;
    FcChar8 *family = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch && family)
        m.family = reinterpret_cast<const char *>(family);
    int weight = 0;
    if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &weight) == FcResultMatch)
        m.weight = FcWeightToOpenType(weight);
    int slant = 0;
    if (FcPatternGetInteger(pattern, FC_SLANT, 0, &slant) == FcResultMatch)
        m.style = slant == FC_SLANT_ITALIC    ? PANGO_STYLE_ITALIC
                  : slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                              : PANGO_STYLE_NORMAL;
    int width = 100;
    if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &width) == FcResultMatch)
    {
        static const int widths[] = {50, 63, 75, 87, 100, 113, 125, 150, 200};
        int best = 4;
        for (int i = 0; i < 9; ++i)
            if (std::abs(widths[i] - width) < std::abs(widths[best] - width))
                best = i;
        m.stretch = static_cast<PangoStretch>(best);
    }
    return m;
}

// The first installed face whose property `object` is `value` (and whose style is `style`).
bool listFirst(const char *object, const std::string &value, const char *style, MatchedFont *out)
{
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8 *>(value.c_str()));
    if (style)
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8 *>(style));
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FILE, nullptr);
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    bool found = false;
    if (set && set->nfont > 0)
    {
        // Several faces can share a name across formats; the one with the lowest file path wins,
        // so the choice does not depend on the order fontconfig found them in.
        int chosen = 0;
        std::string chosenFile;
        for (int i = 0; i < set->nfont; ++i)
        {
            FcChar8 *file = nullptr;
            FcPatternGetString(set->fonts[i], FC_FILE, 0, &file);
            std::string path = file ? reinterpret_cast<const char *>(file) : "";
            if (i == 0 || path < chosenFile)
            {
                chosen = i;
                chosenFile = path;
            }
        }
        *out = describe(set->fonts[chosen]);
        found = !out->family.empty();
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// A font name as the system's fonts are named: a PostScript name ("DejaVuSans-Bold"), a full
// name ("DejaVu Sans Bold"), a family and style, or anything else fontconfig substitutes for.
MatchedFont matchFontName(const std::string &name)
{
    {
        std::lock_guard<std::mutex> lock(fontMatchLock);
        auto it = matchedFonts.find(name);
        if (it != matchedFonts.end())
            return it->second;
    }
    MatchedFont m;
    bool found = false;
    if (!name.empty())
    {
        found = listFirst(FC_POSTSCRIPT_NAME, name, nullptr, &m) || listFirst(FC_FULLNAME, name, nullptr, &m);
        if (!found)
        {
            size_t split = name.find_last_of(" -");
            if (split != std::string::npos && split > 0 && split + 1 < name.size())
                found = listFirst(FC_FAMILY, name.substr(0, split), name.substr(split + 1).c_str(), &m);
        }
    }
    if (!found)
    {
        FcPattern *pattern = FcPatternCreate();
        if (!name.empty())
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern *match = FcFontMatch(nullptr, pattern, &result);
        if (match)
        {
            m = describe(match);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        if (m.family.empty())
            m.family = "sans-serif";
    }
    std::lock_guard<std::mutex> lock(fontMatchLock);
    // Names come from compositions and users; the memo is bounded so many names cannot grow it.
    if (matchedFonts.size() >= 256)
        matchedFonts.clear();
    matchedFonts.emplace(name, m);
    return m;
}

PangoFontDescription *makeFontDescription(const QelFont &font, double pixelSize)
{
    MatchedFont m = matchFontName(font.fontName ? font.fontName : "");
    PangoFontDescription *description = pango_font_description_new();
    pango_font_description_set_family(description, m.family.c_str());
    pango_font_description_set_weight(description, static_cast<PangoWeight>(m.weight));
    pango_font_description_set_style(description, m.style);
    pango_font_description_set_stretch(description, m.stretch);
    // Below one Pango unit the size would read as "unset" and fall back to a default.
    double units = std::max(1.0, pixelSize * PANGO_SCALE);
    pango_font_description_set_absolute_size(description, units);
    return description;
}

// ---------------------------------------------------------------- layout

// One Pango context per thread: Pango objects are not shared between threads.
struct ThreadContext
{
    PangoContext *context = nullptr;
    ThreadContext()
    {
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t *options = cairo_font_options_create();
        // Unhinted outlines and metrics, so advances and line heights follow the font's design
        // and scale with the size instead of snapping to whole pixels.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~ThreadContext() { g_object_unref(context); }
};

PangoContext *threadContext()
{
    thread_local ThreadContext tc;
    return tc.context;
}

struct Layout
{
    PangoLayout *layout = nullptr;
    std::vector<PangoLayoutLine *> lines;  // one per record line
    double ascent = 0;
    double lineSpacing = 1;
    double boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    cairo_matrix_t transform{};
    ~Layout()
    {
        if (layout)
            g_object_unref(layout);
    }
};

bool finiteAll(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

QelRectangle rectangleOf(double x, double y, double w, double h)
{
    QelRectangle r;
    r.center = {static_cast<float>(x + w * 0.5), static_cast<float>(y + h * 0.5)};
    r.size = {static_cast<float>(w), static_cast<float>(h)};
    return r;
}

// The axis-aligned box of a rectangle put through the transform.
void transformBox(const cairo_matrix_t &m, double x, double y, double w, double h, double *ox, double *oy, double *ow,
                  double *oh)
{
    double xs[4] = {x, x + w, x + w, x};
    double ys[4] = {y, y, y + h, y + h};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i)
    {
        double px = xs[i], py = ys[i];
        cairo_matrix_transform_point(&m, &px, &py);
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    *ox = minX;
    *oy = minY;
    *ow = maxX - minX;
    *oh = maxY - minY;
}

double imageSide(double transformedSide)
{
    double side = std::ceil(transformedSide) + 2;
    return side >= 4294967295.0 ? 4294967295.0 : static_cast<double>(static_cast<uint32_t>(side));
}

// Whether the text and the numbers can be laid out at all: valid UTF-8 of a size Pango takes,
// finite numbers, and sizes in the ranges Pango and Cairo handle.
bool canLayOut(QelText text, size_t byteCount, const QelFont &font, double backingScaleFactor, double verticalScale,
               double rotation, double wrapWidth)
{
    if (byteCount > INT32_MAX || !g_utf8_validate(text, static_cast<gssize>(byteCount), nullptr))
        return false;
    if (!finiteAll(
            {backingScaleFactor, verticalScale, rotation, font.pointSize, font.characterSpacing, font.lineSpacing}) ||
        std::isnan(wrapWidth))
        return false;
    if (backingScaleFactor <= 0 || backingScaleFactor > maximumBackingScaleFactor || verticalScale <= 0 ||
        verticalScale > maximumVerticalScale || font.pointSize < 0)
        return false;
    double pixelSize = font.pointSize * backingScaleFactor;
    if (pixelSize > maximumPixelSize || std::fabs(font.lineSpacing) > maximumPixelSize ||
        std::fabs((font.characterSpacing - 1) * pixelSize) > maximumPixelSize)
        return false;
    return true;
}

// UTF-16 positions of the text's bytes and bytes of its UTF-16 units: the record counts
// characters in UTF-16 units, Pango in bytes.
struct UnitIndex
{
    std::vector<uint32_t> unitOfByte;  // byteCount + 1 entries
    std::vector<uint32_t> byteOfUnit;  // units + 1 entries
    uint32_t units = 0;
};

UnitIndex indexUnits(QelText text, size_t byteCount)
{
    UnitIndex index;
    index.unitOfByte.assign(byteCount + 1, 0);
    index.byteOfUnit.reserve(byteCount + 1);
    for (const char *p = text; *p;)
    {
        const char *next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        size_t b = static_cast<size_t>(p - text), e = static_cast<size_t>(next - text);
        for (size_t k = b; k < e; ++k)
            index.unitOfByte[k] = index.units;
        index.byteOfUnit.push_back(static_cast<uint32_t>(b));
        ++index.units;
        if (c >= 0x10000)
        {
            index.byteOfUnit.push_back(static_cast<uint32_t>(e));  // a low surrogate stands at the char's end
            ++index.units;
        }
        p = next;
    }
    index.unitOfByte[byteCount] = index.units;
    index.byteOfUnit.push_back(static_cast<uint32_t>(byteCount));
    return index;
}

// A Pango layout of the text in the font at that pixel size, wrapped at the frame the wrap width
// gives (none when that is not a finite width Pango takes); the font's ascent and line height.
PangoLayout *makePangoLayout(QelText text, size_t byteCount, const QelFont &font, double pixelSize, double wrapWidth,
                             double backingScaleFactor, double *ascentOut, double *lineHeightOut)
{
    PangoContext *context = threadContext();
    PangoFontDescription *description = makeFontDescription(font, pixelSize);
    PangoFontMetrics *metrics = pango_context_get_metrics(context, description, nullptr);
    double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
    double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
    double height = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    *ascentOut = ascent;
    *lineHeightOut = height > 0 ? std::max(height, ascent + descent) : ascent + descent;

    PangoLayout *layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    double framePixels = std::max(1.0, QelGraphicsWindowDefaultWidth * wrapWidth * 0.5 * backingScaleFactor);
    if (std::isfinite(framePixels) && framePixels * PANGO_SCALE < INT32_MAX)
    {
        pango_layout_set_width(layout, static_cast<int>(framePixels * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    else
    {
        pango_layout_set_width(layout, -1);
    }
    PangoAttrList *attributes = pango_attr_list_new();
    if (font.underline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    double kern = (font.characterSpacing - 1) * pixelSize;
    if (kern != 0)
        pango_attr_list_insert(attributes,
                               pango_attr_letter_spacing_new(static_cast<int>(std::lround(kern * PANGO_SCALE))));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_text(layout, text, static_cast<int>(byteCount));
    return layout;
}

void allocateArrays(QelImageTextData data, uint32_t lineCount, uint32_t units)
{
    data->lineCount = lineCount;
    data->lineCharCounts = static_cast<uint32_t *>(calloc(lineCount, sizeof(uint32_t)));
    data->lineRects = static_cast<QelRectangle *>(calloc(lineCount, sizeof(QelRectangle)));
    data->lineInkWidths = static_cast<double *>(calloc(lineCount, sizeof(double)));
    data->lineInkLefts = static_cast<double *>(calloc(lineCount, sizeof(double)));
    data->charAdvances = static_cast<double *>(calloc(units ? units : 1, sizeof(double)));
    data->charCount = units;
}

// Each cluster's start, relative to its line, by the byte it starts at (NaN inside clusters), in
// one walk: asking per character would cost the square of the line's length.
std::vector<double> clusterStarts(PangoLayout *layout, size_t byteCount)
{
    std::vector<double> clusterX(byteCount + 1, NAN);
    PangoLayoutIter *iter = pango_layout_get_iter(layout);
    do
    {
        // The position at a line's end has no run; its index is the next line's first byte.
        if (!pango_layout_iter_get_run_readonly(iter))
            continue;
        int index = pango_layout_iter_get_index(iter);
        PangoRectangle lineLogical, cluster;
        pango_layout_iter_get_line_extents(iter, nullptr, &lineLogical);
        pango_layout_iter_get_cluster_extents(iter, nullptr, &cluster);
        if (index >= 0 && size_t(index) <= byteCount && std::isnan(clusterX[index]))
            clusterX[index] = (cluster.x - lineLogical.x) / double(PANGO_SCALE);
    } while (pango_layout_iter_next_cluster(iter));
    pango_layout_iter_free(iter);
    return clusterX;
}

// Fills line i of the record (its character count, the advances of its characters, its ink and
// its transformed rectangle) and gives the line's untransformed left edge and width.
void measureLine(QelText text, size_t byteCount, const UnitIndex &units, const std::vector<double> &clusterX,
                 const Layout &out, uint32_t i, double ascent, double lineHeight, bool includeTrailingWhitespace,
                 QelImageTextData data, double *rectXOut, double *lineWidthOut)
{
    uint32_t lineCount = static_cast<uint32_t>(out.lines.size());
    PangoLayoutLine *line = out.lines[i];
    uint32_t startByte = static_cast<uint32_t>(line->start_index);
    uint32_t visibleEndByte = startByte + static_cast<uint32_t>(line->length);
    uint32_t endByte =
        i + 1 < lineCount ? static_cast<uint32_t>(out.lines[i + 1]->start_index) : static_cast<uint32_t>(byteCount);
    uint32_t startUnit = units.unitOfByte[std::min<size_t>(startByte, byteCount)];
    uint32_t endUnit = units.unitOfByte[std::min<size_t>(endByte, byteCount)];
    data->lineCharCounts[i] = endUnit > startUnit ? endUnit - startUnit : 0;

    PangoRectangle ink, logical;
    pango_layout_line_get_extents(line, &ink, &logical);
    double lineEndX = (logical.x + logical.width) / double(PANGO_SCALE);
    double lineStartX = logical.x / double(PANGO_SCALE);
    auto xAtByte = [&](uint32_t byte) {
        if (byte >= visibleEndByte)
            return lineEndX;
        // A character inside a cluster (a combining mark) stands where the next cluster
        // starts, so the cluster's first character carries its whole advance.
        for (uint32_t b = byte; b < visibleEndByte; ++b)
            if (!std::isnan(clusterX[b]))
                return lineStartX + clusterX[b];
        return lineEndX;
    };
    double previous = xAtByte(startByte);
    for (uint32_t k = startUnit; k < endUnit; ++k)
    {
        double next = xAtByte(units.byteOfUnit[k + 1]);
        data->charAdvances[k] = next - previous;
        previous = next;
    }

    double inkLeft = ink.x / double(PANGO_SCALE), inkWidth = ink.width / double(PANGO_SCALE);
    if (ink.width <= 0)
        inkLeft = inkWidth = 0;
    data->lineInkWidths[i] = inkWidth;
    data->lineInkLefts[i] = inkLeft;
    double lineWidth = inkWidth;
    if (includeTrailingWhitespace && visibleEndByte > startByte)
    {
        uint32_t lastInk = startByte;
        for (const char *p = text + startByte; p < text + visibleEndByte; p = g_utf8_next_char(p))
            if (!g_unichar_isspace(g_utf8_get_char(p)))
                lastInk = static_cast<uint32_t>(g_utf8_next_char(p) - text);
        lineWidth += std::max(0.0, lineEndX - xAtByte(lastInk));
    }
    double rectX = inkLeft, rectY = lineHeight * i - ascent;
    double tx, ty, tw, th;
    transformBox(out.transform, rectX, rectY, lineWidth, lineHeight, &tx, &ty, &tw, &th);
    data->lineRects[i] = rectangleOf(tx, ty, tw, th);
    *rectXOut = rectX;
    *lineWidthOut = lineWidth;
}

// The record's image size, bounds and corners from the untransformed box of the lines; false when
// the transformed box is not finite.
bool setImageBounds(const cairo_matrix_t &m, double boxX, double boxY, double boxW, double boxH, QelImageTextData data)
{
    double tbX, tbY, tbW, tbH;
    transformBox(m, boxX, boxY, boxW, boxH, &tbX, &tbY, &tbW, &tbH);
    if (!finiteAll({tbX, tbY, tbW, tbH}))
        return false;
    data->imageWidth = imageSide(tbW);
    data->imageHeight = imageSide(tbH);
    data->layoutBounds = rectangleOf(boxX, boxY, boxW, boxH);
    data->imageBounds = rectangleOf(tbX, tbY, tbW, tbH);
    const double cornerX[4] = {boxX, boxX + boxW, boxX + boxW, boxX};
    const double cornerY[4] = {boxY, boxY, boxY + boxH, boxY + boxH};
    for (int k = 0; k < 4; ++k)
    {
        double px = cornerX[k], py = cornerY[k];
        cairo_matrix_transform_point(&m, &px, &py);
        data->imageCorners[k] = {static_cast<float>(px - tbX), static_cast<float>(py - tbY)};
    }
    return true;
}

// Lays the text out and fills the record; false (record untouched beyond its arrays) when the
// text or the numbers cannot be laid out.
bool layOut(QelText text, const QelFont &font, double backingScaleFactor, double verticalScale, double rotation,
            double wrapWidth, bool includeTrailingWhitespace, QelImageTextData data, Layout *out)
{
    if (!text || !*text || !data)
        return false;
    size_t byteCount = std::strlen(text);
    if (!canLayOut(text, byteCount, font, backingScaleFactor, verticalScale, rotation, wrapWidth))
        return false;
    UnitIndex units = indexUnits(text, byteCount);

    double ascent = 0, lineHeight = 0;
    out->layout = makePangoLayout(text, byteCount, font, font.pointSize * backingScaleFactor, wrapWidth,
                                  backingScaleFactor, &ascent, &lineHeight);

    // Pango already ends a text that ends in a line break with an empty line: that line is the
    // record's extra line without characters or ink.
    for (GSList *l = pango_layout_get_lines_readonly(out->layout); l; l = l->next)
        out->lines.push_back(static_cast<PangoLayoutLine *>(l->data));
    uint32_t lineCount = static_cast<uint32_t>(out->lines.size());

    cairo_matrix_t &m = out->transform;
    double c = std::cos(rotation), s = std::sin(rotation);
    cairo_matrix_init(&m, c, -s, verticalScale * s, verticalScale * c, 0, 0);

    allocateArrays(data, lineCount, units.units);
    data->alignment = font.alignment;
    data->lineHeight = lineHeight;

    std::vector<double> clusterX = clusterStarts(out->layout, byteCount);
    double boxX = 0, boxY = 0, boxW = 0, boxH = 0;
    for (uint32_t i = 0; i < lineCount; ++i)
    {
        double rectX = 0, lineWidth = 0;
        measureLine(text, byteCount, units, clusterX, *out, i, ascent, lineHeight, includeTrailingWhitespace, data,
                    &rectX, &lineWidth);
        double rectY = lineHeight * i - ascent;
        boxX = std::min(boxX, rectX);
        boxY = std::min(boxY, rectY);
        if (rectX + lineWidth > boxX + boxW)
            boxW += rectX + lineWidth - (boxX + boxW);
        boxH += i == 0 ? lineHeight : lineHeight * font.lineSpacing;
    }

    if (!setImageBounds(m, boxX, boxY, boxW, boxH, data))
        return false;
    out->ascent = ascent;
    out->lineSpacing = font.lineSpacing;
    out->boxX = boxX;
    out->boxY = boxY;
    out->boxWidth = boxW;
    out->boxHeight = boxH;
    return true;
}

void resetArrays(QelImageTextData data)
{
    free(data->lineCharCounts);
    free(data->lineRects);
    free(data->lineInkWidths);
    free(data->lineInkLefts);
    free(data->charAdvances);
    data->lineCharCounts = nullptr;
    data->lineRects = nullptr;
    data->lineInkWidths = nullptr;
    data->lineInkLefts = nullptr;
    data->charAdvances = nullptr;
    data->lineCount = 0;
    data->charCount = 0;
}

// Draws the laid-out lines into new BGRA memory (premultiplied, Cairo's ARGB32) and hands it to
// a new image. Rows are drawn bottom up, as GL reads them, so the first line is at the image's
// top and glyphs stand upright.
QelImage rasterise(const Layout &layout, QelImageTextData data, const QelFont &font)
{
    double w = data->imageWidth, h = data->imageHeight;
    if (!(w >= 1 && h >= 1) || w > QelImageText_maximumImageSide || h > QelImageText_maximumImageSide ||
        w * h > double(QelImageText_maximumImagePixels))
        return nullptr;
    int width = static_cast<int>(w), height = static_cast<int>(h);
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride != width * 4)
        return nullptr;
    auto *pixels = static_cast<unsigned char *>(calloc(static_cast<size_t>(stride) * height, 1));
    if (!pixels)
        return nullptr;
    cairo_surface_t *surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t *cr = cairo_create(surface);
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    double originX = data->imageBounds.center.x - data->imageBounds.size.x * 0.5;
    double originY = data->imageBounds.center.y - data->imageBounds.size.y * 0.5;
    cairo_translate(cr, 1 - originX, 1 - originY);
    cairo_transform(cr, &layout.transform);
    cairo_set_source_rgba(cr, font.color.r, font.color.g, font.color.b, font.color.a);
    double boxWidth = layout.boxWidth;
    for (uint32_t i = 0; i < data->lineCount; ++i)
    {
        double x = 0;
        double slack = boxWidth - data->lineInkWidths[i] - data->lineInkLefts[i];
        if (data->alignment == QelHorizontalAlignment_Center)
            x = slack * 0.5;
        else if (data->alignment == QelHorizontalAlignment_Right)
            x = slack;
        double y = i * data->lineHeight * layout.lineSpacing;
        cairo_move_to(cr, static_cast<float>(x), static_cast<float>(y));
        pango_cairo_show_layout_line(cr, layout.lines[i]);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return QelImage_makeFromBuffer(pixels, GL_BGRA, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                   QelImageColorDepth_8, [](void *buffer) { free(buffer); });
}

bool numbersUsable(const QelFont &font, double backingScaleFactor, double verticalScale, double rotation,
                   double wrapWidth)
{
    return font.pointSize >= minimumSize && verticalScale >= minimumSize && std::isfinite(rotation) &&
           !std::isnan(wrapWidth) && std::isfinite(backingScaleFactor) && backingScaleFactor > 0 &&
           backingScaleFactor <= maximumBackingScaleFactor && verticalScale <= maximumVerticalScale &&
           std::isfinite(font.pointSize) && font.pointSize * backingScaleFactor <= maximumPixelSize;
}

}  // namespace

extern "C" {

QelImageTextData QelImageTextData_make(void)
{
    auto *data = static_cast<QelImageTextData>(calloc(1, sizeof(_QelImageTextData)));
    data->anchor = QelAnchor_CenterCenter;
    QelRegisterF(data, QelImageTextData_free, __FILE__, __LINE__, __func__, "i");
    return data;
}

void QelImageTextData_free(void *textData)
{
    auto *data = static_cast<QelImageTextData>(textData);
    if (!data)
        return;
    resetArrays(data);
    free(data);
}

QelImage QelImage_makeText(QelText text, QelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, QelPoint2d *outCorners)
{
    if (QelText_isEmpty(text) || !numbersUsable(font, backingScaleFactor, verticalScale, rotation, wrapWidth))
        return nullptr;

    std::string key(text);
    QelFontClass fontClass(font, backingScaleFactor, verticalScale, rotation, wrapWidth);
    if (QelImage cached = QelImageTextCache_find(key, fontClass, outCorners))
        return cached;

    QelImageTextData data = QelImageTextData_make();
    QelRetain(data);
    QelImage image = nullptr;
    {
        Layout layout;
        if (layOut(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth, false, data, &layout))
            image = rasterise(layout, data, font);
    }
    QelImage result = nullptr;
    if (image)
    {
        QelImage_retain(image);
        result = QelImageTextCache_store(key, fontClass, image, data->imageCorners, outCorners);
        QelImage_release(image);  // the cache keeps its own reference when this one was stored
    }
    QelRelease(data);
    return result;
}

QelRectangle QelImage_getTextRectangle(QelText text, bool includeTrailingWhitespace, QelFont font,
                                       double backingScaleFactor, double verticalScale, double rotation,
                                       float wrapWidth)
{
    (void)includeTrailingWhitespace;
    QelRectangle rectangle{};
    QelPoint2d corners[4];
    if (!QelImage_makeText(text, font, static_cast<float>(backingScaleFactor), static_cast<float>(verticalScale),
                           static_cast<float>(rotation), wrapWidth, corners))
        return rectangle;
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (int i = 1; i < 4; ++i)
    {
        minX = std::min(minX, corners[i].x);
        maxX = std::max(maxX, corners[i].x);
        minY = std::min(minY, corners[i].y);
        maxY = std::max(maxY, corners[i].y);
    }
    rectangle.size = {maxX - minX, maxY - minY};
    return rectangle;
}

QelImageTextData QelImage_getTextImageData(QelText text, bool includeTrailingWhitespace, QelFont font,
                                           double backingScaleFactor, double verticalScale, double rotation)
{
    if (QelText_length(text) == 0)
        return nullptr;
    QelImageTextData data = QelImageTextData_make();
    Layout layout;
    if (!layOut(text, font, backingScaleFactor, verticalScale, rotation, INFINITY, includeTrailingWhitespace, data,
                &layout))
    {
        QelRetain(data);
        QelRelease(data);
        return nullptr;
    }
    return data;
}

QelPoint2d QelImageText_getTextSize(QelText text, QelFont font, float renderWidth, double backingScaleFactor)
{
    if (!(renderWidth > 0) || !std::isfinite(renderWidth) || !(backingScaleFactor > 0) ||
        QelGraphicsWindowDefaultWidth <= 0)
        return {0, 0};
    QelRectangle r = QelImage_getTextRectangle(text, false, font, backingScaleFactor, 1, 0, INFINITY);
    double s = renderWidth / backingScaleFactor / QelGraphicsWindowDefaultWidth;
    float width = static_cast<float>(2 * s * r.size.x / renderWidth);
    // The same scale for the height, so a text without width (only line breaks) keeps its height.
    float height = static_cast<float>(2 * s * r.size.y / renderWidth);
    return {width, height};
}

double QelImageText_getLineHeight(QelFont font, double renderWidth, double backingScaleFactor)
{
    if (!std::isfinite(renderWidth) || !(renderWidth > 0) || !numbersUsable(font, backingScaleFactor, 1, 0, 0) ||
        QelGraphicsWindowDefaultWidth <= 0)
        return 0;
    PangoFontDescription *description = makeFontDescription(font, font.pointSize * backingScaleFactor);
    PangoFontMetrics *metrics = pango_context_get_metrics(threadContext(), description, nullptr);
    double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
    double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
    double height = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    double lineHeight = height > 0 ? std::max(height, ascent + descent) : ascent + descent;
    return lineHeight * (renderWidth / backingScaleFactor / QelGraphicsWindowDefaultWidth) / renderWidth * 2;
}

double QelImageText_getVerticalScale(double renderWidth, double backingScaleFactor)
{
    return renderWidth / backingScaleFactor / QelGraphicsWindowDefaultWidth;
}

}  // extern "C"
