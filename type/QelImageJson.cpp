// The image's pointer form, valid inside the process that made it: {"pointer": address}.
// A pointer is read back only when the registry knows it as a live image. The interprocess and
// solid-colour forms join this file with the image renderer. No locks of its own.
// Depends on the registry and json-c.
#include "type/QelImage.h"

#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelImageInterprocess.h"
#include "type/QelTypeContract.h"

struct json_object *QelImage_getJson(QelImage image)
{
    if (!image)
        return nullptr;
    json_object *js = json_object_new_object();
    json_object_object_add(js, "pointer", json_object_new_int64(reinterpret_cast<int64_t>(image)));
    return js;
}

QelImage QelImage_makeFromJson(struct json_object *json)
{
    return QelImage_makeFromJsonWithDimensions(json, 0, 0);
}

QelImage QelImage_makeFromJsonWithDimensions(struct json_object *json, uint32_t pixelsWide, uint32_t pixelsHigh)
{
    json_object *pointer = nullptr;
    if (!json)
        return nullptr;
    if (!json_object_object_get_ex(json, "pointer", &pointer))
        return QelImage__makeFromValueJson(json, pixelsWide, pixelsHigh);
    auto *image = reinterpret_cast<QelImage>(json_object_get_int64(pointer));
    if (!image || !QelHeap_isLive(image, QelImage_free))
        return nullptr;
    if ((pixelsWide == 0 && pixelsHigh == 0) || (pixelsWide == image->pixelsWide && pixelsHigh == image->pixelsHigh))
        return image;
    // The same pixels seen at another size; a zero dimension keeps the image's own.
    QelImage resized =
        QelImage_make(image->glTextureName, image->glInternalFormat, pixelsWide ? pixelsWide : image->pixelsWide,
                      pixelsHigh ? pixelsHigh : image->pixelsHigh);
    if (resized)
    {
        resized->glTextureTarget = image->glTextureTarget;
        resized->scaleFactor = image->scaleFactor;
    }
    return resized;
}

char *QelImage_getString(QelImage image)
{
    return QelType_stringFromJson(QelImage_getJson(image));
}

QelImage QelImage_makeFromString(const char *text)
{
    return QelType_valueFromString<QelImage>(text, QelImage_makeFromJson);
}
