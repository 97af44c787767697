// The URL value: a text naming a file or network resource. Normalises any user form (URL,
// absolute/relative/home path, bare host) into one escaped URL, splits URLs (http-parser, with
// our own splitting of authority-less forms), converts file URLs to POSIX paths and parts.
// No state, no locks; reads the environment, the working directory and the file system.
// Depends on the text and integer types, the app support library, http-parser.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/QelText.h"

typedef const char *QelUrl;
typedef const struct QelList_QelUrl_struct *QelList_QelUrl;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelUrlNormalize_default = 0,
    QelUrlNormalize_forSaving = 1,  // the URL names a file about to be written
    QelUrlNormalize_assumeHttp = 2,  // a bare name is a web address
    QelUrlNormalize_forLaunching = 4,  // the URL names an application to open
} QelUrlNormalizeFlags;

// The 44 bytes percent-escaped in a path (NUL-terminated for convenience).
extern const char QelUrl_reservedCharacters[45];

extern const char *QelUrl__moduleDetails;
extern const char *QelUrlParser__moduleDetails;

QelUrl QelUrl_makeFromJson(struct json_object *js);  // never NULL
struct json_object *QelUrl_getJson(const QelUrl value);
char *QelUrl_getSummary(const QelUrl value);
QelUrl QelUrl_makeFromString(const char *valueText);
char *QelUrl_getString(const QelUrl value);
bool QelUrl_areEqual(const QelUrl a, const QelUrl b);
bool QelUrl_isLessThan(const QelUrl a, const QelUrl b);
void QelUrl_retain(QelUrl value);
void QelUrl_release(QelUrl value);

// A new URL; the argument is only read (a decoded copy of a file URL is held and dropped inside).
QelUrl QelUrl_normalize(const QelUrl url, QelUrlNormalizeFlags flags);
// Every output may be NULL; outputs are new texts (NULL for a field the URL lacks).
bool QelUrl_getParts(const QelUrl url, QelText *scheme, QelText *user, QelText *host, QelInteger *port, QelText *path,
                     QelText *query, QelText *fragment);
// All four outputs are required.
bool QelUrl_getFileParts(const QelUrl url, QelText *path, QelText *folder, QelText *fileName, QelText *extension);
QelText QelUrl_getPosixPath(const QelUrl url);
bool QelUrl_urlContainsScheme(const char *text);
bool QelUrl_isRelativePath(const QelUrl url);
QelText QelUrl_escapePosixPath(const QelText path);
QelText QelUrl_escapeUTF8(const QelText text);
QelText QelUrl_decodeRFC3986(const QelText text);
bool QelUrl_isBundle(const QelUrl url);
QelUrl QelUrl_appendFileExtension(const QelUrl url, struct json_object *extensions);

#ifdef __cplusplus
}
#endif
