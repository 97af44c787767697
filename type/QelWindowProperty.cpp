// The window property value; see QelWindowProperty.h. No state, no locks.
// Depends on json-c, the runtime's log and registry, and the element modules it carries.
#include "type/QelWindowProperty.h"

#include <cmath>
#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelWindowProperty.h"

// Holds one change to a window as a tagged record: the type member says which other members count.
// Parsing sets the tag from the key it finds, and JSON output, summary, retain and release each
// choose by that tag. Rejected or unrecognised input becomes a property of type Unknown, which the
// other functions accept: it writes an empty object, has a summary of its own and holds nothing on
// the heap.
const char *QelWindowProperty__moduleDetails =
    "{ \"title\" : \"Window Property\", \"description\" : \"Information about a window.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelBoolean\", \"QelCoordinateUnit\", "
    "\"QelCursor\", \"QelInteger\", \"QelInteraction\", \"QelReal\", \"QelScreen\", \"QelText\" ] }";

// The level can come from a cast of any JSON number, so a value outside the enumeration does reach
// the last line.
const char *QelWindowLevel_getLabel(QelWindowLevel level)
{
    switch (level)
    {
    case QelWindowLevel_Background: return "Background";
    case QelWindowLevel_Normal: return "Normal";
    case QelWindowLevel_Floating: return "Floating";
    }
    return "Unknown";
}

namespace {

QelWindowProperty QelWindowProperty__makeEmpty(QelCoordinateUnit unit)
{
    QelWindowProperty property;
    // Zeroing comes first, so that members a JSON object leaves out, such as "top" or "screen",
    // read as zero and not as stray memory.
    memset(&property, 0, sizeof property);
    property.type = QelWindowProperty_Unknown;
    property.unit = unit;
    return property;
}

bool QelWindowProperty__member(struct json_object *js, const char *key, struct json_object **member)
{
    // True whenever the key is there, even if its value is JSON null, so {"title": null} still
    // selects the title. The member stays owned by js and must not be released.
    return json_object_object_get_ex(js, key, member);
}

}  // namespace

// The first key found, in the order of the tests below, decides the type, and keys of other types
// are ignored: an object with both "title" and "width" is a title change. The result comes back
// without a hold on its title or screen; a caller that keeps it uses QelWindowProperty_retain.
QelWindowProperty QelWindowProperty_makeFromJson(struct json_object *js)
{
    struct json_object *member = nullptr;
    QelCoordinateUnit unit = QelCoordinateUnit_Points;
    // The type is tested first so that members are looked up only in an object. Without "unit",
    // positions and sizes count in points.
    if (json_object_get_type(js) == json_type_object && QelWindowProperty__member(js, "unit", &member))
        unit = QelCoordinateUnit_makeFromJson(member);
    QelWindowProperty property = QelWindowProperty__makeEmpty(unit);
    if (json_object_get_type(js) != json_type_object)
        return property;

    if (QelWindowProperty__member(js, "title", &member))
    {
        property.type = QelWindowProperty_Title;
        property.title = QelText_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "fullScreen", &member))
    {
        property.type = QelWindowProperty_FullScreen;
        property.fullScreen = QelBoolean_makeFromJson(member);
        if (QelWindowProperty__member(js, "screen", &member))
            property.screen = QelScreen_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "left", &member))
    {
        property.type = QelWindowProperty_Position;
        property.left = QelInteger_makeFromJson(member);
        if (QelWindowProperty__member(js, "top", &member))
            property.top = QelInteger_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "width", &member))
    {
        // The height starts at 0, so {"width": 640} alone is read as 640x0 and dropped like any
        // other size that is not positive; the property returned still has type Unknown.
        QelInteger width = QelInteger_makeFromJson(member), height = 0;
        if (QelWindowProperty__member(js, "height", &member))
            height = QelInteger_makeFromJson(member);
        // A window cannot be made empty or inside out; such a request is dropped, not applied.
        if (width <= 0 || height <= 0)
        {
            QEL_LOG("Warning: Ignoring window size %lldx%lld: width and height must be positive.", (long long)width,
                    (long long)height);
            return property;
        }
        property.type = QelWindowProperty_Size;
        property.width = width;
        property.height = height;
    }
    else if (QelWindowProperty__member(js, "aspectRatio", &member))
    {
        QelReal ratio = QelReal_makeFromJson(member);
        // NaN compares false with everything, so "ratio <= 0" alone would let it through, and
        // infinity as well.
        if (!std::isfinite(ratio) || ratio <= 0)
        {
            QEL_LOG("Warning: Ignoring window aspect ratio %g: it must be a positive number.", ratio);
            return property;
        }
        property.type = QelWindowProperty_AspectRatio;
        property.aspectRatio = ratio;
    }
    else if (QelWindowProperty__member(js, "aspectRatioReset", &member))
    {
        // The key alone is enough and its value is not read, so {"aspectRatioReset": false} resets
        // too.
        property.type = QelWindowProperty_AspectRatioReset;
    }
    else if (QelWindowProperty__member(js, "resizable", &member))
    {
        property.type = QelWindowProperty_Resizable;
        property.resizable = QelBoolean_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "cursor", &member))
    {
        property.type = QelWindowProperty_Cursor;
        property.cursor = QelCursor_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "interaction", &member))
    {
        property.type = QelWindowProperty_Interaction;
        property.interaction = QelInteraction_makeFromJson(member);
    }
    else if (QelWindowProperty__member(js, "level", &member))
    {
        property.type = QelWindowProperty_Level;
        // The number is narrowed to 32 bits but not checked against the enumeration. An unlisted
        // level is kept, written back as the same number and labelled "Unknown".
        property.level = static_cast<QelWindowLevel>(static_cast<int32_t>(QelInteger_makeFromJson(member)));
    }
    return property;
}

// Writes the keys that QelWindowProperty_makeFromJson looks for, so a property can be read back
// from its own output. The unit goes out only with a position or a size; for other types it is
// lost and reads back as points.
struct json_object *QelWindowProperty_getJson(const QelWindowProperty value)
{
    struct json_object *js = json_object_new_object();
    switch (value.type)
    {
    case QelWindowProperty_Title: json_object_object_add(js, "title", QelText_getJson(value.title)); break;
    case QelWindowProperty_FullScreen:
        json_object_object_add(js, "fullScreen", QelBoolean_getJson(value.fullScreen));
        json_object_object_add(js, "screen", QelScreen_getJson(value.screen));
        break;
    case QelWindowProperty_Position:
        json_object_object_add(js, "left", QelInteger_getJson(value.left));
        json_object_object_add(js, "top", QelInteger_getJson(value.top));
        json_object_object_add(js, "unit", QelCoordinateUnit_getJson(value.unit));
        break;
    case QelWindowProperty_Size:
        json_object_object_add(js, "width", QelInteger_getJson(value.width));
        json_object_object_add(js, "height", QelInteger_getJson(value.height));
        json_object_object_add(js, "unit", QelCoordinateUnit_getJson(value.unit));
        break;
    case QelWindowProperty_AspectRatio:
        json_object_object_add(js, "aspectRatio", QelReal_getJson(value.aspectRatio));
        break;
    case QelWindowProperty_AspectRatioReset:
        // The value only fills the place, as the reader looks for the key alone.
        json_object_object_add(js, "aspectRatioReset", json_object_new_boolean(true));
        break;
    case QelWindowProperty_Resizable:
        json_object_object_add(js, "resizable", QelBoolean_getJson(value.resizable));
        break;
    case QelWindowProperty_Cursor: json_object_object_add(js, "cursor", QelCursor_getJson(value.cursor)); break;
    case QelWindowProperty_Interaction:
        json_object_object_add(js, "interaction", QelInteraction_getJson(value.interaction));
        break;
    case QelWindowProperty_Level: json_object_object_add(js, "level", json_object_new_int64(value.level)); break;
    default: break;
    }
    return js;
}

// The result is a new heap string that the caller frees. Cases that need the summary of a member
// keep it in part and break, so that the shared end frees it after formatting; cases without one
// return directly. A new case that sets part must break as well, or the string leaks.
char *QelWindowProperty_getSummary(const QelWindowProperty value)
{
    char *part = nullptr;
    char *summary = nullptr;
    switch (value.type)
    {
    case QelWindowProperty_Title: return QelText_format("Change Window Title: \"%s\"", value.title ? value.title : "");
    case QelWindowProperty_FullScreen:
        part = QelScreen_getSummary(value.screen);
        summary =
            QelText_format("<div>Change to %s</div><div>%s</div>", value.fullScreen ? "Fullscreen" : "Windowed", part);
        break;
    case QelWindowProperty_Position:
        part = QelCoordinateUnit_getSummary(value.unit);
        summary = QelText_format("Change Window Position: (%lld, %lld) %s", (long long)value.left, (long long)value.top,
                                 part);
        break;
    case QelWindowProperty_Size:
        part = QelCoordinateUnit_getSummary(value.unit);
        summary =
            QelText_format("Change Window Size: %lldx%lld %s", (long long)value.width, (long long)value.height, part);
        break;
    case QelWindowProperty_AspectRatio: return QelText_format("Change Window Aspect Ratio: %g", value.aspectRatio);
    case QelWindowProperty_AspectRatioReset: return strdup("Reset Window Aspect Ratio");
    case QelWindowProperty_Resizable:
        return strdup(value.resizable ? "Enable Window Resizing" : "Disable Window Resizing");
    case QelWindowProperty_Cursor:
        part = QelCursor_getSummary(value.cursor);
        summary = QelText_format("Change mouse cursor to %s", part);
        break;
    // The member's summary is itself the result, so it passes to the caller and must not be freed
    // here.
    case QelWindowProperty_Interaction: return QelInteraction_getSummary(value.interaction);
    case QelWindowProperty_Level:
        return QelText_format("Change Window Level: %s", QelWindowLevel_getLabel(value.level));
    default: return strdup("Unknown window property");
    }
    free(part);
    return summary;
}

QelWindowProperty QelWindowProperty_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelWindowProperty_makeFromJson);
}

char *QelWindowProperty_getString(const QelWindowProperty value)
{
    return QelType_stringFromJson(QelWindowProperty_getJson(value));
}

// The title and the screen's name are the property's only heap members; holding them while the
// property is held keeps a description's texts alive exactly as long as the description.
void QelWindowProperty_retain(QelWindowProperty value)
{
    if (value.type == QelWindowProperty_Title)
        QelRetain(value.title);
    else if (value.type == QelWindowProperty_FullScreen)
        QelScreen_retain(value.screen);
}

// Chooses by type just as the retain does, so the type, title and screen must not change while the
// property is held; otherwise the release would miss the member that was retained or reach one
// that was not.
void QelWindowProperty_release(QelWindowProperty value)
{
    if (value.type == QelWindowProperty_Title)
        QelRelease(value.title);
    else if (value.type == QelWindowProperty_FullScreen)
        QelScreen_release(value.screen);
}

QelList_QelWindowProperty QelWindowProperty_getPropertiesWithType(QelList_QelWindowProperty list,
                                                                  QelWindowPropertyType type)
{
    // A new list even when nothing matches, so the result is then empty, not null. The list passed
    // in is only read.
    QelList_QelWindowProperty found = QelListCreate_QelWindowProperty();
    QelListForeach_QelWindowProperty(list, [&](QelWindowProperty property) {
        if (property.type == type)
            QelListAppendValue_QelWindowProperty(found, property);
        return true;
    });
    return found;
}
