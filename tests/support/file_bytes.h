// A file's bytes as the tests read WAV files back, and the little-endian
// 32-bit values in them.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 0 past the end, so a short file fails the comparison instead of the test.
inline std::uint32_t u32At(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    if (bytes.size() >= offset + 4)
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}
