#pragma once

// The load configuration: where it lies, how far its own Size says it
// reaches, the fields it holds (LOAD_CONFIG_FIELDS of field_layouts.h), and the
// stack cookie that its SecurityCookie points to. Read through the caller's
// FileReader, a read or two each.

#include <cstdint>
#include <string>

#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/file_reader.h"

namespace velmo {

// The load configuration's fields, and why there is none when there is none.
struct LoadConfig {
    bool present;
    std::string absent_because;
    std::uint64_t size;  // its own Size field, which says how far it reaches
    std::uint64_t directory_size;  // the LOAD_CONFIG entry's Size (x86 linkers write 64 there, whatever Size says)
    std::uint64_t bytes_read;  // of its Size, as far as the file, its section and the read limit allow
    std::uint64_t se_handler_table;
    std::uint64_t se_handler_count;
    std::uint64_t guard_flags;
    bool has_se_handlers;  // the bytes read reach past SEHandlerCount
    bool has_guard_flags;  // the bytes read reach past GuardFlags
    // Every field that the bytes read cover, by LoadConfigField; Size always.
    std::uint64_t fields[LOAD_CONFIG_FIELD_COUNT];
    bool covered[LOAD_CONFIG_FIELD_COUNT];
};

// A load configuration is a few hundred bytes; of one whose Size claims
// more, no more than this is read.
inline constexpr std::uint64_t LOAD_CONFIG_READ_LIMIT = 4096;

// Where the load configuration lies in the file, found through the data
// directory's RVA and the section table, and how many bytes from there lie
// in its section's raw data and the file (`available`, at most
// LOAD_CONFIG_READ_LIMIT). Its extent is its own Size field's, not the
// directory entry's Size: the linker writes 64 there for every x86 image,
// whose structure is longer. False (and `why`) when it points outside every
// section or outside the file, or not even its Size field lies there.
bool locate_load_config(const DecodedHeaders& headers, std::uint64_t* offset, std::uint64_t* available,
                        std::string* why);

// How many of its bytes to read, from its Size field: Size's, at least the
// 4 bytes of Size itself, at most `available`.
std::uint64_t load_config_extent(std::uint64_t size_field, std::uint64_t available);

// Decodes the load configuration's bytes (`bytes`, its first `length`
// bytes as the file holds them, `length` from load_config_extent).
LoadConfig decode_load_config(const DecodedHeaders& headers, const std::uint8_t* bytes, std::uint64_t length);

// Locates, reads and decodes the load configuration into `lc` (emptied
// first; its reason string keeps its memory): as much as the structure of
// every field first, which nearly always holds it all, then as far as its
// own Size says. Where there is none, `lc->present` is false and
// `lc->absent_because` says why.
void read_load_config(const DecodedHeaders& headers, const FileReader& reader, LoadConfig* lc);

// What an image's Machine and its load configuration's CHPE metadata say it
// is: "ARM64EC" (AMD64 with CHPE metadata), "ARM64X" (ARM64 with it),
// "CHPE" (I386 with it: x86 code compiled for ARM64 hosts), or null for an
// image without CHPE metadata.
const char* machine_variant(const DecodedHeaders& headers, const LoadConfig& load_config);

// The compilers' initial values of the stack cookie, which the loader
// replaces with a random one: 0xBB40E64E in PE32, 0x00002B992DDFA232 in PE32+.
inline constexpr std::uint64_t DEFAULT_COOKIE_PE32 = 0xBB40E64E;
inline constexpr std::uint64_t DEFAULT_COOKIE_PE32_PLUS = 0x00002B992DDFA232;

// Where the stack cookie lies in the file (its SecurityCookie is an address,
// ImageBase added): false and why when it lies in no section's raw data.
bool locate_cookie(const DecodedHeaders& headers, const LoadConfig& load_config, std::uint64_t* offset,
                   std::uint64_t* size, std::string* why);

// The stack cookie's value in the file (4 bytes in PE32, 8 in PE32+), for
// a load configuration whose SecurityCookie is covered and not zero: true
// and `*cookie`, or false and why not (`why` is left alone when there is no
// cookie to read).
bool read_cookie(const DecodedHeaders& headers, const LoadConfig& load_config, const FileReader& reader,
                 std::uint64_t* cookie, std::string* why);

}  // namespace velmo
