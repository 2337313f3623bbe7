// The room a copy takes on the target's file system, as both adapters count
// it before a byte is written: its data in whole blocks of 4 KiB, and some
// to spare for the file system's own records of them (a sixty-fourth more,
// and 64 blocks).
#pragma once

#include <cstdint>

namespace karsvren {

inline constexpr std::int64_t kRoomBlock = 4096;

// `bytes` rounded up to whole blocks.
inline std::int64_t InWholeBlocks(std::int64_t bytes) { return (bytes + kRoomBlock - 1) / kRoomBlock * kRoomBlock; }

// The room for a copy whose data takes `blocks` bytes of whole blocks.
inline std::int64_t RoomWithRecords(std::int64_t blocks) { return blocks + blocks / 64 + 64 * kRoomBlock; }

}  // namespace karsvren
