// EDID reading and screen naming; see QelScreenEdid.h. No state, no locks.
#include "QelScreenEdid.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t blockLength = 128;
constexpr uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Start of each 18-byte descriptor in the block. The last one ends at byte 125, so no descriptor
// read passes the 128 bytes that the length check guarantees.
constexpr size_t descriptorOffsets[4] = {54, 72, 90, 108};
constexpr uint8_t monitorNameTag = 0xFC;

}  // namespace

bool QelScreenEdid_parse(const uint8_t *bytes, size_t length, QelScreenEdid *out)
{
    if (!bytes || !out || length < blockLength || memcmp(bytes, header, sizeof header) != 0)
        return false;
    QelScreenEdid edid;
    edid.manufacturerId = static_cast<uint16_t>((bytes[8] << 8) | bytes[9]);
    edid.serial = static_cast<uint32_t>(bytes[12]) | (static_cast<uint32_t>(bytes[13]) << 8) |
                  (static_cast<uint32_t>(bytes[14]) << 16) | (static_cast<uint32_t>(bytes[15]) << 24);
    edid.week = bytes[16];
    // The byte counts years from 1990, so a stored 34 gives 2024.
    edid.year = bytes[17] + 1990;
    for (size_t offset : descriptorOffsets)
    {
        const uint8_t *d = bytes + offset;
        // Three leading zero bytes mark a display descriptor; a detailed timing starts with a
        // non-zero pixel clock instead. Only in the first case is byte 3 a tag.
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == monitorNameTag)
        {
            // The text field is 13 bytes and need not be terminated, hence the explicit length.
            std::string name(reinterpret_cast<const char *>(d + 5), 13);
            // The name ends at its line feed; a NUL ends it too, as it would once the name is C text.
            size_t end = name.find_first_of(std::string("\n\0", 2));
            if (end != std::string::npos)
                name.resize(end);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
                name.pop_back();
            edid.productName = name;
            break;
        }
    }
    *out = edid;
    return true;
}

std::string QelScreenEdid_composeName(const std::string &manufacturer, const std::string &product, bool hasEdid,
                                      uint32_t serial, int year, int week)
{
    std::string base;
    if (!product.empty())
        base = manufacturer.empty() ? product : manufacturer + ": " + product;
    else
        base = manufacturer;
    if (!hasEdid)
        return base;
    char suffix[64];
    // The serial is printed as signed, so 0xFFFFFFFF shows as -1. Serial 1234, year 2024 and week
    // 5 add " (1234, 2024-W05)" to the name.
    if (serial != 0)
        snprintf(suffix, sizeof suffix, " (%d, %d-W%02d)", static_cast<int32_t>(serial), year, week);
    else
        snprintf(suffix, sizeof suffix, " (%d-W%02d)", year, week);
    return base + suffix;
}
