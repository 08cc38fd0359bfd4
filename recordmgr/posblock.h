// Layout of the 128-byte position block the record manager hands out at open. Internal to
// recordmgr/ (callers use ReadPositionBlock of dbbridge.h):
//   0..3    "CTBR"
//   4..7    handle of the open file in its bridge (little-endian)
//   8..11   generation of the bridge that opened it (a block from before Dispose is stale)
//   12..13  file number           14..15  Sys_UserNumber (both little-endian)
//   16..47  Sys_NumArc, blank-padded
//   124..127 position of the last record reached (little-endian), 0 when none
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {

struct BlockHeader {
    uint32_t handle = 0;
    uint32_t generation = 0;
    int16_t file_number = 0;
    int16_t user_number = 0;
    std::string num_arc;
};

std::string MakePositionBlock(const BlockHeader& h);
// False when the text is not a block made by MakePositionBlock.
bool ParsePositionBlock(std::string_view block, BlockHeader* h);
uint32_t BlockPosition(std::string_view block);

// Inline, with SetBlockPosition: every record call goes through both.
inline uint32_t BlockWord(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Only the handle and generation (every record call needs these, and nothing more).
inline bool ParseBlockHandle(std::string_view block, uint32_t* handle, uint32_t* generation) {
    if (block.size() != kPositionBlockSize || block.substr(0, 4) != "CTBR") return false;
    *handle = BlockWord(block.data() + 4);
    *generation = BlockWord(block.data() + 8);
    return true;
}

inline void SetBlockPosition(std::string& block, uint32_t pos) {
    if (block.size() != kPositionBlockSize) return;
    char* p = block.data() + kPositionBlockSize - 4;
    for (int i = 0; i < 4; ++i, pos >>= 8) p[i] = static_cast<char>(pos & 0xFF);
}

}  // namespace ctb::recordmgr
