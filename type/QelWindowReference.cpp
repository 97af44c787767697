// Window references: the window pointer, its JSON and text forms, and the reads the window
// library answers through its installed interface (atomic pointer: installed once from the main
// thread, read from any). Depends on the registry and json-c.
#include "type/QelWindowReference.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelText.h"

// Wraps a window's raw pointer as a value and forwards reads about it to a table of functions kept
// in one atomic pointer. QelWindowReference_setInterface stores that table; until then, and for a
// NULL window, the reads fall back to defaults of their own. The JSON form carries the address as
// an integer and the text form is that JSON printed. Reading either back ends in the table's
// isLive, so a number that names no open window becomes NULL. Retain and release pass pointers
// other than NULL on to the registry.
const char *QelWindowReference__moduleDetails =
    "{\"title\":\"Window\",\"description\":\"A reference to a render window\",\"version\":\"1.0.0\"}";

namespace {
// Holds the caller's pointer, not a copy of the table, so the table must outlive the reads that go
// through it.
std::atomic<const QelWindowReferenceInterface *> installed{nullptr};

// One test of the result covers both a NULL window and a missing table. It does not ask isLive, so
// a pointer passed in by a caller must still be valid.
const QelWindowReferenceInterface *windowInterface(const void *window)
{
    return window ? installed.load() : nullptr;
}
}  // namespace

extern "C" {

void QelWindowReference_setInterface(const QelWindowReferenceInterface *interface)
{
    installed.store(interface);
}

QelWindowReference QelWindowReference_make(void *window)
{
    return window;
}

QelWindowReference QelWindowReference_makeFromJson(struct json_object *js)
{
    json_object *pointer = nullptr;
    if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &pointer))
        return nullptr;
    if (!json_object_is_type(pointer, json_type_int))
        return nullptr;
    // The integer goes back through uintptr_t, the reverse of the cast in getJson. An address of 0
    // becomes a NULL window, for which the next line finds no interface.
    void *window = reinterpret_cast<void *>(static_cast<uintptr_t>(json_object_get_int64(pointer)));
    const QelWindowReferenceInterface *i = windowInterface(window);
    // An address from outside is only an address: it counts only when it is a window of ours.
    if (!i || !i->isLive(window))
        return nullptr;
    return window;
}

struct json_object *QelWindowReference_getJson(const QelWindowReference value)
{
    if (!value)
        return nullptr;
    json_object *js = json_object_new_object();
    json_object_object_add(js, "pointer",
                           json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))));
    return js;
}

struct json_object *QelWindowReference_getInterprocessJson(const QelWindowReference value)
{
    return QelWindowReference_getJson(value);
}

QelWindowReference QelWindowReference_makeFromString(const char *valueText)
{
    if (!valueText)
        return nullptr;
    // Text that does not parse, and the text "null", both give NULL here; makeFromJson and
    // json_object_put accept that.
    json_object *js = json_tokener_parse(valueText);
    QelWindowReference value = QelWindowReference_makeFromJson(js);
    json_object_put(js);
    return value;
}

char *QelWindowReference_getString(const QelWindowReference value)
{
    json_object *js = QelWindowReference_getJson(value);
    // The printed text belongs to js and goes away with it, hence the copy, which the caller
    // frees. A NULL value prints as "null", which makeFromString reads back as NULL.
    char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
    json_object_put(js);
    return text;
}

char *QelWindowReference_getInterprocessString(const QelWindowReference value)
{
    return QelWindowReference_getString(value);
}

char *QelWindowReference_getSummary(const QelWindowReference value)
{
    const QelWindowReferenceInterface *i = windowInterface(value);
    if (!i)
        return strdup("No window");
    char *title = i->copyTitle(value);
    char *summary = QelText_format("Title: “%s”", title ? title : "");
    free(title);
    return summary;
}

void QelWindowReference_getContentSize(QelWindowReference value, int64_t *width, int64_t *height,
                                       float *backingScaleFactor)
{
    // These zeros are the answer when no interface applies. Each out pointer may be NULL, as when
    // getAspectRatio passes none for the scale.
    int64_t w = 0, h = 0;
    float scale = 0;
    if (const QelWindowReferenceInterface *i = windowInterface(value))
        i->getContentSize(value, &w, &h, &scale);
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (backingScaleFactor)
        *backingScaleFactor = scale;
}

double QelWindowReference_getAspectRatio(QelWindowReference value)
{
    int64_t w = 0, h = 0;
    QelWindowReference_getContentSize(value, &w, &h, nullptr);
    // A NULL window also ends here, since its size reads as 0 × 0. A content of 1920 × 1080 gives
    // about 1.78.
    if (h == 0)
        return NAN;
    return double(w) / double(h);
}

QelPoint2d QelWindowReference_getPosition(QelWindowReference value)
{
    // Loaded directly because a NULL window has an answer here too: x 0 and y the first screen's
    // height, which with y down is that screen's lower left corner.
    const QelWindowReferenceInterface *i = installed.load();
    if (!value)
    {
        QelPoint2d p{};
        p.x = 0;
        p.y = i ? float(i->getFirstScreenHeight()) : 0;
        return p;
    }
    if (!i)
        return QelPoint2d{};
    return i->getPosition(value);
}

bool QelWindowReference_isFocused(QelWindowReference value)
{
    const QelWindowReferenceInterface *i = windowInterface(value);
    return i && i->isFocused(value);
}

bool QelWindowReference_isFullscreen(QelWindowReference value)
{
    const QelWindowReferenceInterface *i = windowInterface(value);
    return i && i->isFullScreen(value);
}

QelScreen QelWindowReference_getScreen(QelWindowReference value)
{
    const QelWindowReferenceInterface *i = windowInterface(value);
    if (!i)
        return QelScreen_makeFromJson(nullptr);
    return i->getScreen(value);
}

void QelWindowReference_addDragCallbacks(QelWindowReference value, void (*entered)(QelDragEvent),
                                         void (*movedTo)(QelDragEvent), void (*completed)(QelDragEvent),
                                         void (*exited)(QelDragEvent))
{
    if (const QelWindowReferenceInterface *i = windowInterface(value))
        i->addDragCallbacks(value, entered, movedTo, completed, exited);
}

void QelWindowReference_removeDragCallbacks(QelWindowReference value, void (*entered)(QelDragEvent),
                                            void (*movedTo)(QelDragEvent), void (*completed)(QelDragEvent),
                                            void (*exited)(QelDragEvent))
{
    if (const QelWindowReferenceInterface *i = windowInterface(value))
        i->removeDragCallbacks(value, entered, movedTo, completed, exited);
}

void QelWindowReference_retain(QelWindowReference value)
{
    if (value)
        QelRetain(value);
}

void QelWindowReference_release(QelWindowReference value)
{
    if (value)
        QelRelease(value);
}
}
