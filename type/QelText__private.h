// Helpers shared by the text, URL and date-time modules: UTF-8 validation, conversion to and
// from ICU strings, the user's locale from the environment, and the locale object under which
// patterns are matched. Not part of any type's interface. No locks (the locale is made once).
// Depends on ICU.
#pragma once

#include <locale.h>
#include <stddef.h>

#include <string>

#include <unicode/unistr.h>

#include "type/QelText.h"

// Strict RFC 3629 check of size bytes; a sequence cut short counts as invalid.
bool QelText__isValidUtf8(const char *bytes, size_t size);
// False (out untouched) for NULL and invalid UTF-8.
bool QelText__toUnicode(const char *text, icu::UnicodeString &out);
// A new registered text.
QelText QelText__fromUnicode(const icu::UnicodeString &string);
// Registers a malloc'd buffer as a text.
QelText QelText__registerMalloced(char *text);
// The user's locale from LC_ALL, LC_CTYPE or LANG, in ICU form ("en_US_POSIX" for C/POSIX).
std::string QelText__currentLocaleIdentifier();
// A UTF-8 locale object (en_US.UTF-8, else C.UTF-8), made once, shared, never freed.
locale_t QelText__patternLocale();
