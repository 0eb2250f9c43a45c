#pragma once

// The reads of a file's parts beyond its headers (the imports, the exports,
// the resources, ...), which the decoders of image/ make through a
// FileReader: made in whole pages, each read once, through the file's own
// reader. Their structures lie close together, mostly one after another, so
// that a name or a thunk array costs no read of its own. A range no block
// holds whole gets a block of the pages from its start to PART_AHEAD bytes
// past it (or its end, when it is longer), so that it holds the structures
// that follow; whole pages, so that a file read from disk brings in no page
// it would not. At most MAX_PART_BYTES of blocks per file.

#include <cstdint>
#include <string>
#include <vector>

#include "image/read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t PART_PAGE = 4096;
inline constexpr std::uint64_t PART_AHEAD = 2048;
inline constexpr std::uint64_t MAX_PART_BYTES = 1 << 20;

// The blocks read, kept from one file to the next for their memory.
struct PartBlock {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};
struct PartBlocks {
    std::vector<PartBlock> blocks;
    std::size_t used;
};

// The file as its reader reads it: `read_into(context, offset, size, into,
// bytes, why)` reads exactly `size` bytes at `offset` into `into` (sized to
// them), or gives the file's own bytes where it holds them; `bytes` is the
// view of them.
struct BlockSource {
    void* context;
    bool (*read_into)(void* context, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>* into,
                      ByteView* bytes, std::string* why);
};

// One file's part reads: `blocks` emptied (their memory kept) when made.
struct PartPages {
    BlockSource source;
    PartBlocks* blocks;
    std::uint64_t file_size;
    std::uint64_t bytes_read;
};

inline PartPages start_part_pages(BlockSource source, PartBlocks* blocks, std::uint64_t file_size) {
    blocks->used = 0;
    return PartPages{source, blocks, file_size, 0};
}

// The FileReader that reads through `pages` (which must outlive it).
FileReader part_page_reader(PartPages* pages);

}  // namespace velmo
