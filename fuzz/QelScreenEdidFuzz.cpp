// Fuzz target: arbitrary bytes as a display's EDID block, as the X server hands over the output
// property. A block that parses gives a product name without line feeds, NUL bytes or trailing
// blanks, a vendor name for its manufacturer id and a screen name built from them; every id
// has a vendor name, the registry's or its three letters. Single-threaded; depends on the EDID
// reader and the vendor registry.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "library/QelPnpId/QelPnpId.h"
#include "library/QelScreenCommon/QelScreenEdid.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text)
{
    fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
    abort();
}

std::string vendorName(uint16_t id)
{
    char *name = QelPnpId_getString(id);
    if (!name || !*name)
        fail("no vendor name for an id", std::to_string(id));
    std::string taken = name;
    free(name);
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 2)
        vendorName(uint16_t((data[0] << 8) | data[1]));

    QelScreenEdid edid;
    if (!QelScreenEdid_parse(data, size, &edid))
        return 0;
    const std::string &product = edid.productName;
    if (product.size() > 13)
        fail("a product name longer than its descriptor", product);
    if (product.find('\n') != std::string::npos || product.find('\0') != std::string::npos)
        fail("a product name with a line feed or NUL byte", product);
    if (!product.empty() && product.back() == ' ')
        fail("a product name with trailing blanks", product);
    std::string vendor = vendorName(edid.manufacturerId);
    std::string name = QelScreenEdid_composeName(vendor, product, true, edid.serial, edid.year, edid.week);
    if (name.find(vendor) != 0)
        fail("a screen name that does not start with its vendor", name);
    return 0;
}
