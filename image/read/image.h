#pragma once

#include <cstddef>
#include <cstdint>

#include "../decode/header_records.h"
#include "../format/status.h"

namespace velmo {

// How an image buffer's memory was obtained, so that it is given back the
// same way.
enum ImageStorage : unsigned char {
    IMAGE_BLOCK,    // a block of memory holding a copy of the file
    IMAGE_MAPPING,  // a private copy-on-write mapping of the file
    IMAGE_PREFIX,   // a block holding only the file's first bytes (below)
    IMAGE_MAPPING_IN_RESERVE,  // a mapping as above, in the caller's MappingReserve
};

// The whole content of one file, byte for byte, in one read-write block of
// exactly the file's size. The size travels with the address so that every
// header read can be bounded by it. `bytes` is null for "no image".
//
// A mapping reads only the pages that are touched, so the cost of a file
// does not grow with its size. Every byte that the header reads can touch
// (the DOS header and the NT headers at its e_lfanew) is read into memory of
// its own when it is loaded, in one read per region and with e_lfanew taken
// once, so a file that is rewritten or cut short later cannot change or take
// away what is reported; on POSIX systems other pages of such a file may then
// be gone, and reading them raises SIGBUS. (Windows does not let a mapped
// file shrink.)
//
// A large file that cannot be mapped (no address space for it) is not read
// whole: IMAGE_PREFIX holds its first `size` bytes, as far as the header
// reads reach (at most 16 MiB), so that it reports exactly as if it had been
// read whole.
struct ImageBuffer {
    std::uint8_t* bytes;
    std::size_t size;
    ImageStorage storage;
};

// Address space that a program loading one large file after another keeps
// for their mappings, so that each costs one mapping call rather than a new
// region of its own (POSIX systems; elsewhere it is never used). One image
// at a time lies in it; a load while it is held maps afresh. It belongs to
// its caller, who gives it back with free_mapping_reserve. Not for sharing
// between threads.
struct MappingReserve {
    std::uint8_t* base = nullptr;  // null until it is first needed
    bool held = false;             // an image lies in it now
    bool unavailable = false;      // it could not be made: images are mapped afresh
};

// Reads the file at `path` (passed to the system unchanged) into a new image
// buffer. On success stores it through `image`, which the caller then owns
// and gives back with release_image, with the same `reserve`. `reserve` may
// be null. On failure stores nothing, and no file stays open and no memory
// stays allocated.
int load_image(const char* path, ImageBuffer* image, MappingReserve* reserve = nullptr);

// Gives back a buffer from load_image (given the reserve it was loaded
// with) and leaves `image` as "no image". Harmless on "no image".
void release_image(ImageBuffer* image, MappingReserve* reserve = nullptr);

// Gives back the address space of a reserve that holds no image.
void free_mapping_reserve(MappingReserve* reserve);

// The bytes of a loaded image, as the view that the readers below take.
inline ByteView image_bytes(const ImageBuffer& image) { return ByteView{image.bytes, image.size}; }

// Finds the NT headers in `image`, any bytes that hold a file from its
// start, and chooses the layout from the file header's Machine alone: x86
// gives `nt32`, x64 gives `nt64`, the other view is set to null. No bytes
// (null data): ERR_INVALID_ARGUMENT. On failure neither output is written.
//
// The headers are found when the bytes hold the whole 64-byte DOS header
// with "MZ", and e_lfanew leads to "PE\0\0" followed by a whole file header.
int locate_nt_headers(ByteView image, NtHeadersView* nt32, NtHeadersView* nt64);

// Finds the NT headers as locate_nt_headers does, whatever the machine:
// ERR_NOT_AN_IMAGE when there are none, else `nt` is set.
int find_nt_headers(ByteView image, NtHeadersView* nt);

}  // namespace velmo
