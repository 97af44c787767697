// A tiny PNG writer and reader for the golden-image tests: 8-bit RGBA, no filtering, deflate
// "stored" blocks only. It reads only what it writes, which is all the golden files are.
// No state, no locks, no dependencies beyond the standard library.
#pragma once

#include <stdint.h>

#include <fstream>
#include <string>
#include <vector>

namespace QelTestPng {

// Bitwise CRC-32 in the reflected form PNG chunks use. The value is inverted on entry and again on
// return, so an earlier result passed as crc continues the sum over more data, and empty input
// gives 0.
inline uint32_t crc32(const unsigned char *data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // goes in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Appends the most significant byte first, as PNG wants: 0x01020304 becomes 01 02 03 04.
inline void put32(std::vector<unsigned char> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((unsigned char)(value >> shift));
}

// The first byte is widened before its shift because a value of 0x80 or more, moved up by 24,
// would not fit a signed int.
inline uint32_t get32(const unsigned char *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The length field counts the data alone while the CRC covers type and data, hence the joined
// buffer.
inline void putChunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data)
{
    put32(out, (uint32_t)data.size());
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, crc32(typed.data(), typed.size()));
}

// rgba: width × height × 4 bytes, top row first.
inline bool write(const std::string &path, const std::vector<unsigned char> &rgba, uint32_t width, uint32_t height)
{
    std::vector<unsigned char> raw;
    for (uint32_t y = 0; y < height; ++y)
    {
        // Filter type 0 in front of each row; read() counts on rows of width * 4 + 1 bytes.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + (size_t)y * width * 4, rgba.begin() + (size_t)(y + 1) * width * 4);
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw)
        a = (a + c) % 65521, b = (b + a) % 65521;
    // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The at
    // == 0 test lets empty input still emit one final block.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535)
    {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back((unsigned char)n), z.push_back((unsigned char)(n >> 8));
        // The length is repeated as its one's complement, low byte first like the length itself.
        z.push_back((unsigned char)~n), z.push_back((unsigned char)(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        if (raw.empty())
            break;
    }
    put32(z, b << 16 | a);
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    put32(header, width), put32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", z);
    putChunk(out, "IEND", {});
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(out.data()), (std::streamsize)out.size());
    return (bool)file;
}

inline bool read(const std::string &path, std::vector<unsigned char> &rgba, uint32_t &width, uint32_t &height)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The signature takes 8 bytes and the IHDR chunk 25 (4 + 4 + 13 + 4). A file that cannot be
    // opened reads as empty and fails here.
    if (in.size() < 8 + 25)
        return false;
    std::vector<unsigned char> z;
    for (size_t at = 8; at + 12 <= in.size();)
    {
        uint32_t size = get32(&in[at]);
        std::string type(in.begin() + at + 4, in.begin() + at + 8);
        if (at + 12 + size > in.size())
            return false;
        const unsigned char *data = &in[at + 8];
        if (type == "IHDR")
        {
            width = get32(data), height = get32(data + 4);
            if (data[8] != 8 || data[9] != 6)
                return false;
        }
        else if (type == "IDAT")
            z.insert(z.end(), data, data + size);
        at += 12 + size;
    }
    std::vector<unsigned char> raw;
    // Starts behind the two-byte zlib header; each stored block has five bytes before its data.
    for (size_t at = 2; at + 5 <= z.size();)
    {
        bool last = z[at] & 1;
        if ((z[at] >> 1) & 3)
            return false;  // compressed blocks are not ours
        size_t n = z[at + 1] | z[at + 2] << 8;
        raw.insert(raw.end(), z.begin() + at + 5, z.begin() + at + 5 + n);
        at += 5 + n;
        if (last)
            break;
    }
    // The row copies below need exactly height rows, filter bytes included.
    if (raw.size() != (size_t)height * (width * 4 + 1))
        return false;
    rgba.clear();
    for (uint32_t y = 0; y < height; ++y)
        rgba.insert(rgba.end(), raw.begin() + (size_t)y * (width * 4 + 1) + 1,
                    raw.begin() + (size_t)(y + 1) * (width * 4 + 1));
    return true;
}

}  // namespace QelTestPng
