// Reads and writes the per-domain preference files with json-c. A file that does not parse
// counts as holding no keys; writes go to a temporary file renamed over the old one.

#include "QelPreferences.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Keeps integer settings in one JSON file per domain. Both getInteger and setInteger turn the
// domain into a path through copyPath and load the file through readDomain, so they share the same
// name check and folder choice. Nothing is cached between calls: a write loads the whole object,
// changes one key and stores the object again.
const char *const QelPreferences_editorDomain = "supershape.editor";

namespace {

// Keeps the domain a single path component, so the file cannot land outside the config folder.
bool isPlainName(const char *domain)
{
    return domain && *domain && !strchr(domain, '/') && strcmp(domain, ".") != 0 && strcmp(domain, "..") != 0;
}

std::string configFolder()
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME decides instead.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    return "";
}

// The caller owns the result and must json_object_put it. A missing file, or one whose top level
// is not an object, such as [1], gives null.
json_object *readDomain(const char *domain)
{
    char *path = QelPreferences_copyPath(domain);
    if (!path)
        return nullptr;
    json_object *object = json_object_from_file(path);
    free(path);
    if (object && !json_object_is_type(object, json_type_object))
    {
        json_object_put(object);
        return nullptr;
    }
    return object;
}

}  // namespace

char *QelPreferences_copyPath(const char *domain)
{
    if (!isPlainName(domain))
        return nullptr;
    std::string folder = configFolder();
    if (folder.empty())
        return nullptr;
    return strdup((folder + "/" + domain + ".json").c_str());
}

bool QelPreferences_getInteger(const char *domain, const char *key, int64_t *value)
{
    if (!key)
        return false;
    json_object *object = readDomain(domain);
    if (!object)
        return false;
    // Borrowed from object, so it is valid until the put below and is not released separately.
    json_object *member = nullptr;
    bool found = false;
    if (json_object_object_get_ex(object, key, &member))
    {
        switch (json_object_get_type(member))
        {
        case json_type_int:
        case json_type_boolean:
        case json_type_double: found = true; break;
        case json_type_string: {
            const char *text = json_object_get_string(member);
            char *end = nullptr;
            // strtoll reports overflow through errno but does not clear it on success. The whole
            // text must be a number in range: "42" passes, while "42px" and an empty text do not.
            errno = 0;
            strtoll(text, &end, 10);
            found = end != text && *end == '\0' && errno == 0;
            break;
        }
        default: break;
        }
        // A double loses its fraction (2.7 gives 2) and true gives 1. With a null value pointer
        // the call just tests for the key.
        if (found && value)
            *value = json_object_get_int64(member);
    }
    json_object_put(object);
    return found;
}

bool QelPreferences_setInteger(const char *domain, const char *key, int64_t value)
{
    char *path = QelPreferences_copyPath(domain);
    if (!path || !key)
    {
        free(path);
        return false;
    }
    std::string folder = configFolder();
    // The result is ignored because the folder usually exists. Missing parent folders are not
    // made; the write below then fails and the call returns false.
    mkdir(folder.c_str(), 0700);
    json_object *object = readDomain(domain);
    if (!object)
        object = json_object_new_object();
    // The object takes ownership of the new number and replaces an earlier value of that key.
    json_object_object_add(object, key, json_object_new_int64(value));
    std::string temporary = std::string(path) + ".tmp";
    // The temporary file sits in the same folder, so rename swaps it in as one step and a reader
    // sees either the old file or the new one.
    bool ok = json_object_to_file_ext(temporary.c_str(), object, JSON_C_TO_STRING_PRETTY) == 0 &&
              rename(temporary.c_str(), path) == 0;
    if (!ok)
        unlink(temporary.c_str());
    json_object_put(object);
    free(path);
    return ok;
}
