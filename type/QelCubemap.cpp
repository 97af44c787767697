// The cubemap value: six retained face images, their JSON object and summary.
// No locks; faces never change after making. Depends on the image type, the registry, json-c
// and the text type (QelText_format).
#include "type/QelCubemap.h"

#include <cstdlib>
#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Keeps six face images in one heap block whose lifetime the registry counts. Making a cubemap
// takes one reference on each face, and the registered free function gives those references back.
// A face is known throughout by its index, 0 to 5, which ties together the image array, the JSON
// keys, the getters and the summary rows. Text is read by way of JSON, and both routes end in
// QelCubemap_makeFromImages.
const char *QelCubemap__moduleDetails =
    "{\"title\":\"Cubemap\",\"description\":\"A collection of images for the 6 sides of a cube\","
    "\"keywords\":[\"skybox\",\"environment map\",\"360\",\"180\",\"VR\",\"360vr\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"QelImage\",\"QelText\"]}";

namespace {

constexpr int faceCount = 6;
// The position is the face index used in the struct, so the orders must match: "back" is key 3, is
// stored in faces[3] and comes back from face(cubemap, 3). Reordering one side alone would swap
// faces in JSON.
const char *const faceKeys[faceCount] = {"front", "left", "right", "back", "top", "bottom"};

}  // namespace

struct _QelCubemap
{
    QelImage faces[faceCount];  // front, left, right, back, top, bottom
};

namespace {

// Undoes QelCubemap_makeFromImages when the registry calls it. The faces go first, because their
// handles live inside the block that free gives back.
void freeCubemap(void *pointer)
{
    auto *cubemap = static_cast<QelCubemap>(pointer);
    for (QelImage face : cubemap->faces)
        QelImage_release(face);
    free(cubemap);
}

// Lets the getters accept a NULL cubemap, which reads as having NULL faces. The index isn't
// checked; the getters pass constants from 0 to 5.
QelImage face(QelCubemap cubemap, int index)
{
    return cubemap ? cubemap->faces[index] : nullptr;
}

}  // namespace

QelCubemap QelCubemap_makeFromImages(QelImage front, QelImage left, QelImage right, QelImage back, QelImage top,
                                     QelImage bottom)
{
    auto *cubemap = static_cast<QelCubemap>(calloc(1, sizeof(_QelCubemap)));
    QelRegisterF(cubemap, freeCubemap, __FILE__, __LINE__, __func__, "c");
    QelImage faces[faceCount] = {front, left, right, back, top, bottom};
    for (int i = 0; i < faceCount; ++i)
    {
        cubemap->faces[i] = faces[i];
        // One reference per slot, matched by one release in freeCubemap. An image used for two
        // faces is therefore retained twice and released twice.
        QelImage_retain(faces[i]);
    }
    return cubemap;
}

QelImage QelCubemap_getFront(QelCubemap cubemap)
{
    return face(cubemap, 0);
}
QelImage QelCubemap_getLeft(QelCubemap cubemap)
{
    return face(cubemap, 1);
}
QelImage QelCubemap_getRight(QelCubemap cubemap)
{
    return face(cubemap, 2);
}
QelImage QelCubemap_getBack(QelCubemap cubemap)
{
    return face(cubemap, 3);
}
QelImage QelCubemap_getTop(QelCubemap cubemap)
{
    return face(cubemap, 4);
}
QelImage QelCubemap_getBottom(QelCubemap cubemap)
{
    return face(cubemap, 5);
}

QelCubemap QelCubemap_makeFromJson(struct json_object *json)
{
    QelImage faces[faceCount] = {};
    for (int i = 0; i < faceCount; ++i)
    {
        json_object *value = nullptr;
        if (json && json_object_object_get_ex(json, faceKeys[i], &value))
            faces[i] = QelImage_makeFromJson(value);
    }
    // A face read at another size would be a new image, held only by the cubemap.
    return QelCubemap_makeFromImages(faces[0], faces[1], faces[2], faces[3], faces[4], faces[5]);
}

struct json_object *QelCubemap_getJson(QelCubemap cubemap)
{
    if (!cubemap)
        return nullptr;
    // json_object_object_add takes over each face's JSON, so the caller frees the whole tree by
    // putting the returned object.
    json_object *js = json_object_new_object();
    for (int i = 0; i < faceCount; ++i)
        json_object_object_add(js, faceKeys[i], QelImage_getJson(cubemap->faces[i]));
    return js;
}

char *QelCubemap_getSummary(QelCubemap cubemap)
{
    if (!cubemap)
        return strdup("No cubemap");
    // A missing face counts as 0×0, so all six rows are still written. The casts make each
    // argument fit %lu whatever integer type the image uses for its size.
    unsigned long size[faceCount][2];
    for (int i = 0; i < faceCount; ++i)
    {
        QelImage image = cubemap->faces[i];
        size[i][0] = image ? static_cast<unsigned long>(image->pixelsWide) : 0;
        size[i][1] = image ? static_cast<unsigned long>(image->pixelsHigh) : 0;
    }
    return QelText_format("<table><tr><th>Front</th><td>%lu×%lu</td></tr><tr><th>Left</th><td>%lu×%lu</td></tr>"
                          "<tr><th>Right</th><td>%lu×%lu</td></tr><tr><th>Back</th><td>%lu×%lu</td></tr>"
                          "<tr><th>Top</th><td>%lu×%lu</td></tr><tr><th>Bottom</th><td>%lu×%lu</td></tr>"
                          "</table>",
                          size[0][0], size[0][1], size[1][0], size[1][1], size[2][0], size[2][1], size[3][0],
                          size[3][1], size[4][0], size[4][1], size[5][0], size[5][1]);
}

QelCubemap QelCubemap_makeFromString(const char *text)
{
    return QelType_valueFromString<QelCubemap>(text, QelCubemap_makeFromJson);
}

char *QelCubemap_getString(QelCubemap cubemap)
{
    return QelType_stringFromJson(QelCubemap_getJson(cubemap));
}

void QelCubemap_retain(QelCubemap cubemap)
{
    QelRetain(cubemap);
}

void QelCubemap_release(QelCubemap cubemap)
{
    QelRelease(cubemap);
}
