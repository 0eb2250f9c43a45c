/*
 * Serves reads from blocks of whole pages held in memory, and goes to the file's source only when
 * no single block covers the range. A new block counts against the file's limit and becomes
 * searchable only once its read succeeds, so a failed read leaves both counts as they were.
 */
#include "scan/record/part_pages.h"

namespace velmo {

namespace {

bool read_part(void* context, std::uint64_t offset, std::uint64_t size, ByteView* out, std::string* why) {
    auto* pages = static_cast<PartPages*>(context);
    PartBlocks& r = *pages->blocks;
    if (offset > pages->file_size || size > pages->file_size - offset) {
        *why = "the file ended early";
        return false;
    }
    for (std::size_t i = r.used; i-- > 0;) {
        const PartBlock& block = r.blocks[i];
        if (offset >= block.offset && offset + size <= block.offset + block.bytes.size()) {
            *out = ByteView{block.bytes.data() + (offset - block.offset), static_cast<std::size_t>(size)};
            return true;
        }
    }
    const std::uint64_t start = offset - offset % PART_PAGE;
    const std::uint64_t reach = offset + (size > PART_AHEAD ? size : PART_AHEAD);
    // For offset 7000 and size 100, start is 4096, reach 9048 and end 12288: two pages, or less
    // where the file ends sooner.
    const std::uint64_t end = reach + (PART_PAGE - reach % PART_PAGE) % PART_PAGE;
    const std::uint64_t n = (end < pages->file_size ? end : pages->file_size) - start;
    // bytes_read never passes the maximum, so this subtraction cannot wrap.
    if (n > MAX_PART_BYTES - pages->bytes_read) {
        *why = "the image's parts would take more than " + std::to_string(MAX_PART_BYTES / 1024) + " KiB of reads";
        return false;
    }
    // Growing the list moves the blocks but not the bytes their vectors own, so views given out
    // earlier stay good.
    if (r.blocks.size() == r.used) r.blocks.emplace_back();
    PartBlock& block = r.blocks[r.used];
    // Read straight into the block's own memory.
    ByteView bytes{nullptr, 0};
    if (!pages->source.read_into(pages->source.context, start, n, &block.bytes, &bytes, why)) return false;
    ++r.used;
    pages->bytes_read += n;
    block.offset = start;
    *out = ByteView{block.bytes.data() + (offset - start), static_cast<std::size_t>(size)};
    return true;
}

}  // namespace

FileReader part_page_reader(PartPages* pages) { return FileReader{pages, read_part}; }

}  // namespace velmo
