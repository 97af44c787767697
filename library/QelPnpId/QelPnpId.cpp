// Manufacturer-id lookup: three 5-bit letters, then a binary search in the sorted registry table.
// No state; any thread. Depends on nothing but the C library.
#include "QelPnpId.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

const char *QelPnpId__moduleDetails = "{ \"title\" : \"Plug and Play IDs\", \"dependencies\" : [ \"QelText\" ] }";

namespace {

struct Row
{
    const char *id;
    const char *company;
};

const Row registry[] = {
#include "QelPnpIdTable.inc"
};

}  // namespace

extern "C" char *QelPnpId_getString(uint16_t id)
{
    char letters[4];
    snprintf(letters, sizeof letters, "%c%c%c", 0x40 + ((id >> 10) & 0x1F), 0x40 + ((id >> 5) & 0x1F),
             0x40 + (id & 0x1F));
    const Row *end = std::end(registry);
    const Row *found = std::lower_bound(std::begin(registry), end, letters,
                                        [](const Row &row, const char *key) { return strcmp(row.id, key) < 0; });
    if (found != end && strcmp(found->id, letters) == 0)
        return strdup(found->company);
    return strdup(letters);
}
