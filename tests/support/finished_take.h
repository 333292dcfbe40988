// What a finished float take looks like on disk: sizes that match the file,
// the fact value counted, the rate it was started at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

constexpr std::uint32_t kFloatHeaderBytes = 58;
constexpr std::size_t kRateOffset = 24;
constexpr std::size_t kFactOffset = 46;

inline void expectFinishedTake(const std::string& path, std::uint32_t rate)
{
    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), kFloatHeaderBytes) << path;
    const std::uint32_t data = static_cast<std::uint32_t>(bytes.size()) - kFloatHeaderBytes;
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, kRateOffset), rate);
    EXPECT_EQ(u32At(bytes, kFactOffset), data / 8) << "fact value";
    EXPECT_EQ(u32At(bytes, kFloatHeaderBytes - 4), data) << "data size";
}
