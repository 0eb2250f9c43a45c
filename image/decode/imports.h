#pragma once

// What an image imports: the DLLs of its import directory and of its
// delay-load import directory, how many functions it takes from each, and
// the imphash (the MD5 of "dll.function,..." over the import directory, as
// the tools that compare images by it make it). Read through a FileReader,
// each structure bounded.

#include <cstdint>
#include <string>
#include <vector>

#include "../read/byte_reader.h"
#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_IMPORT_DLLS = 4096;
inline constexpr std::uint64_t MAX_IMPORT_FUNCTIONS = 100000;  // in all, over the DLLs
inline constexpr std::uint64_t MAX_IMPORT_NAME = 512;          // bytes of a DLL's or a function's name

struct ImportedDll {
    std::string name;
    std::uint64_t functions;   // by name and by ordinal
    std::uint64_t by_ordinal;
};

struct ImportList {
    // False when the directory could not be read at all; `reason` says why.
    // A list that a bound or a broken entry cut short is readable, with
    // what was read and `reason` saying where it stopped.
    bool readable;
    std::string reason;
    std::vector<ImportedDll> dlls;
};

// The imphash texts of several images, one after another, held until their
// MD5s are taken side by side (md5_hex_many). Its memory is kept from one
// group of images to the next.
struct ImphashTexts {
    std::vector<char> bytes;  // its size is its high-water mark; the first `used` bytes are texts
    std::size_t used = 0;
};

struct Imports {
    ImportList imports;
    ImportList delay_imports;
    // Of the import directory, when it was read whole; else empty.
    std::string imphash;
    // Still to be made, from the text_size bytes at text_offset of the
    // ImphashTexts that read_imports was given (`imphash` is empty).
    bool hash_pending;
    std::size_t text_offset;
    std::size_t text_size;
};

// An imphash's text is held up to this size; a longer
// one is hashed as it is read, so that a table of a hundred thousand long
// names takes no more memory than this.
inline constexpr std::size_t MAX_HELD_IMPHASH_TEXT = 64 * 1024;

// With `held`, an imphash whose text is held is left to be made
// (`hash_pending`), its text appended to `held`; else it is made here.
void read_imports(const DecodedHeaders& headers, const FileReader& reader, Imports* out,
                  ImphashTexts* held = nullptr);

// The text of an imphash left pending (Imports::text_offset and text_size),
// in the ImphashTexts that read_imports was given: good until more is held
// there.
inline ByteView held_imphash_text(const ImphashTexts& held, std::size_t text_offset, std::size_t text_size) {
    return ByteView{reinterpret_cast<const std::uint8_t*>(held.bytes.data()) + text_offset, text_size};
}

// The function part of the imphash for an import by ordinal, in lowercase:
// the name that the DLL exports at that ordinal for the few DLLs whose
// ordinal imports are common (ws2_32.dll, wsock32.dll, oleaut32.dll: their
// whole names, in lowercase, in `dll_lower`), else "ordN".
std::string ordinal_import_name(const std::string& dll_lower, std::uint64_t ordinal);

}  // namespace velmo
