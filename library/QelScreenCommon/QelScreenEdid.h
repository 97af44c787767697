// Reading a display's EDID block and turning its facts into the screen's name.
// Pure functions: no state, no locks, any thread. Depends on the C++ library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct QelScreenEdid
{
    uint16_t manufacturerId = 0;  // big-endian bytes 8 and 9
    uint32_t serial = 0;  // bytes 12 to 15, little-endian
    int week = 0;  // byte 16
    int year = 0;  // byte 17 + 1990
    std::string productName;  // the monitor-name descriptor up to its line feed (or a NUL), trailing
        // blanks removed
};

// False (out unchanged) for data shorter than one 128-byte block or without the EDID header.
bool QelScreenEdid_parse(const uint8_t *bytes, size_t length, QelScreenEdid *out);

// The screen's name: "manufacturer: product", the product alone, or the manufacturer alone as
// available; with EDID followed by " (serial, year-Wweek)", or " (year-Wweek)" when the serial is 0.
std::string QelScreenEdid_composeName(const std::string &manufacturer, const std::string &product, bool hasEdid,
                                      uint32_t serial, int year, int week);
