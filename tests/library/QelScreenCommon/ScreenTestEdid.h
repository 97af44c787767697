// A fake EDID block for tests: header, manufacturer, serial, week, year and a monitor name.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline uint16_t pnpId(const char letters[3])
{
    return static_cast<uint16_t>(((letters[0] - 0x40) << 10) | ((letters[1] - 0x40) << 5) | (letters[2] - 0x40));
}

inline std::vector<uint8_t> makeTestEdid(const char *manufacturer, const char *product, uint32_t serial, uint8_t week,
                                         uint8_t yearSince1990)
{
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    memcpy(edid.data(), header, sizeof header);
    uint16_t id = pnpId(manufacturer);
    edid[8] = static_cast<uint8_t>(id >> 8);
    edid[9] = static_cast<uint8_t>(id);
    edid[10] = 0x34;  // product code, unused by the names
    edid[12] = static_cast<uint8_t>(serial);
    edid[13] = static_cast<uint8_t>(serial >> 8);
    edid[14] = static_cast<uint8_t>(serial >> 16);
    edid[15] = static_cast<uint8_t>(serial >> 24);
    edid[16] = week;
    edid[17] = yearSince1990;
    edid[18] = 1;
    edid[19] = 4;
    if (product)
    {
        uint8_t *descriptor = edid.data() + 72;  // the second descriptor slot: not always the first
        descriptor[3] = 0xFC;
        size_t length = strlen(product);
        for (size_t i = 0; i < 13; ++i)
            descriptor[5 + i] = i < length ? product[i] : (i == length ? '\n' : ' ');
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum += edid[i];
    edid[127] = static_cast<uint8_t>(-sum);
    return edid;
}
