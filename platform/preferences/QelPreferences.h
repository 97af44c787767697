// Preferences stored per domain as one JSON object in $XDG_CONFIG_HOME/<domain>.json
// (~/.config/<domain>.json when XDG_CONFIG_HOME is unset), read fresh at each call.
// Readers take no lock: callers that read a key once cache the answer themselves.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The domain of the editor's preferences ("gpuTransformFeedback", "force2DDepth").
extern const char *const QelPreferences_editorDomain;

// The file that holds a domain's preferences, malloc'd; NULL when no config folder is known
// or the domain is not a plain name (no '/', not "." or "..").
char *QelPreferences_copyPath(const char *domain);

// Reads an integer key (JSON integer, boolean or a number written as text). False when the
// file, the key or a readable value is missing.
bool QelPreferences_getInteger(const char *domain, const char *key, int64_t *value);

// Writes an integer key, keeping the other keys. False when the file cannot be written.
bool QelPreferences_setInteger(const char *domain, const char *key, int64_t value);

#ifdef __cplusplus
}
#endif
