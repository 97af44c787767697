// Checks of what the application sends a runner, written apart from the runner link's own (so
// a slip in one is caught by the other): shared by the hostile-runner test and the control
// request fuzz target.
#pragma once

#include <json-c/json.h>

#include <string_view>

namespace qeltest {

// Well-formed UTF-8 only: no overlong forms, surrogates or code points above U+10FFFF.
bool isUtf8(std::string_view text);

// The whole text parsed as strict JSON (the caller puts it), NULL when it is not.
json_object *parseStrictly(std::string_view text);

}  // namespace qeltest
