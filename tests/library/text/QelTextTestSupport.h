// What the text tests share: the private font configuration (set before fontconfig first
// starts), a fixture that checks the registry's live count and tears the text cache down, and
// helpers that make fonts and texts.
#pragma once

#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cstdlib>

#include "library/text/QelImageText.h"
#include "library/text/QelImageTextCache.h"
#include "support/heap/QelHeap.h"

inline const bool qelTextTestFontsChosen = [] {
    setenv("FONTCONFIG_FILE", QEL_TEXT_TEST_FONTCONFIG_FILE, 1);
    return true;
}();

// A registered text held for the test's duration.
struct HeldText
{
    QelText text;
    explicit HeldText(const char *utf8) : text(QelText_make(utf8)) { QelText_retain(text); }
    HeldText(const HeldText &) = delete;
    ~HeldText() { QelText_release(text); }
    operator QelText() const { return text; }
};

// "DejaVu Sans", made before any test counts live values and kept for the whole program.
inline const QelText qelTextTestSans = [] {
    QelText t = QelText_make("DejaVu Sans");
    QelText_retain(t);
    return t;
}();

inline QelFont testFont(double pointSize = 24, QelText name = qelTextTestSans,
                        QelHorizontalAlignment alignment = QelHorizontalAlignment_Left)
{
    QelFont font = QelFont_makeDefault();
    font.fontName = name;
    font.pointSize = pointSize;
    font.alignment = alignment;
    font.color = {1, 1, 1, 1};
    font.characterSpacing = 1;
    font.lineSpacing = 1;
    font.underline = 0;
    return font;
}

class TextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QelImageTextCache_setClock(nullptr);
        qeltest::countHeapValuesFromHere();
    }
    void TearDown() override
    {
        QelImageTextCache_fini();
        QelImageTextCache_setClock(nullptr);
    }
};

// A layout record held for the test's duration.
struct HeldTextData
{
    QelImageTextData data;
    explicit HeldTextData(QelImageTextData d) : data(d) { QelRetain(data); }
    HeldTextData(const HeldTextData &) = delete;
    ~HeldTextData() { QelRelease(data); }
    QelImageTextData operator->() const { return data; }
    operator QelImageTextData() const { return data; }
};

#if defined(__SANITIZE_ADDRESS__)
// Pango and fontconfig keep their font caches for the life of the process and never free them;
// those are not leaks of the code under test.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Fontconfig, Pango, Cairo, GLib, HarfBuzz and Mesa are not built for ThreadSanitizer, so their
// own atomics and locks are invisible to it; what they report among themselves is not ours.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libfontconfig.so.1\n"
           "race:libfontconfig.so.1\nrace:libpangoft2-1.0.so.0\nrace:libpango-1.0.so.0\nrace:libcairo.so.2\n"
           "race:libglib-2.0.so.0\nrace:libharfbuzz.so.0\nrace:swrast_dri.so\n"
           "mutex:swrast_dri.so\nmutex:libpangoft2-1.0.so.0\n";
}
#endif
