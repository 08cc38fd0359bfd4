/*
 * Writes and reads the position block, a fixed block of kPositionBlockSize bytes.
 * MakePositionBlock lays a BlockHeader into a zeroed block, leaving the last four bytes, the
 * position, at 0. ParsePositionBlock checks the size and magic through ParseBlockHandle and then
 * reads the remaining fields. ReadPositionBlock turns a block into the PositionBlockInfo that
 * callers see.
 */
#include "recordmgr/posblock.h"

#include "platform/text.h"
#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {
namespace {

constexpr std::string_view kMagic = "CTBR";
constexpr size_t kArcOffset = 16;
constexpr size_t kArcWidth = 32;
// The position occupies the last four bytes of the block.
constexpr size_t kPositionOffset = kPositionBlockSize - 4;

// Least significant byte first: 0x01020304 written in 4 bytes gives 04 03 02 01.
void PutLe(std::string& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}

uint32_t GetLe(std::string_view b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

std::string MakePositionBlock(const BlockHeader& h) {
    std::string b(kPositionBlockSize, '\0');
    b.replace(0, kMagic.size(), kMagic);
    PutLe(b, 4, h.handle, 4);
    PutLe(b, 8, h.generation, 4);
    // The cast keeps the low 16 bits, so -1 is written as FF FF and read back as -1 by the int16_t
    // cast in ParsePositionBlock.
    PutLe(b, 12, static_cast<uint16_t>(h.file_number), 2);
    PutLe(b, 14, static_cast<uint16_t>(h.user_number), 2);
    b.replace(kArcOffset, kArcWidth, platform::PadRight(h.num_arc, kArcWidth));
    return b;
}

bool ParsePositionBlock(std::string_view block, BlockHeader* h) {
    if (!ParseBlockHandle(block, &h->handle, &h->generation)) return false;
    h->file_number = static_cast<int16_t>(GetLe(block, 12, 2));
    h->user_number = static_cast<int16_t>(GetLe(block, 14, 2));
    h->num_arc = platform::TrimRight(block.substr(kArcOffset, kArcWidth));
    return true;
}

uint32_t BlockPosition(std::string_view block) {
    return block.size() == kPositionBlockSize ? GetLe(block, kPositionOffset, 4) : 0;
}

PositionBlockInfo ReadPositionBlock(std::string_view pos_block) {
    PositionBlockInfo info;
    BlockHeader h;
    // A block that does not parse gives the default info, with open false.
    if (!ParsePositionBlock(pos_block, &h)) return info;
    info.open = true;
    info.file_number = h.file_number;
    info.sys_num_arc = h.num_arc;
    info.sys_user_number = h.user_number;
    info.position = BlockPosition(pos_block);
    return info;
}

}  // namespace ctb::recordmgr
