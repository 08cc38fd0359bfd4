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
// Only the handle and generation (every record call needs these, and nothing more).
bool ParseBlockHandle(std::string_view block, uint32_t* handle, uint32_t* generation);
void SetBlockPosition(std::string& block, uint32_t pos);
uint32_t BlockPosition(std::string_view block);

}  // namespace ctb::recordmgr
