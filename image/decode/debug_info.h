#pragma once

// The debug directory: every entry with its type, and what the entries
// that tell something about the build hold (the PDB a CODEVIEW entry names,
// a REPRO entry's hash, the EX_DLLCHARACTERISTICS bits, the VC_FEATURE
// counts), with the symbol servers' keys made from them. Layouts in
// field_layouts.h, names in named_values.h; the bytes are read by the caller, a few
// bounded reads each, where these functions say.

#include <cstdint>
#include <string>
#include <vector>

#include "../read/byte_reader.h"
#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/rva.h"
#include "../format/text.h"

namespace velmo {

// The bounds on what is read, each with the reason it gives when it cuts.
inline constexpr std::uint64_t MAX_DEBUG_ENTRIES = 64;      // a directory holds a handful
inline constexpr std::uint64_t CODEVIEW_READ_LIMIT = 4096;  // a PDB path of some 4,000 bytes
inline constexpr std::uint64_t REPRO_READ_LIMIT = 4 + 256;  // its length and a hash of up to 256 bytes

enum CodeViewFormat : unsigned char {
    CODEVIEW_NONE,   // not a CODEVIEW entry, or its data was not read
    CODEVIEW_RSDS,   // PDB 7.0: a GUID
    CODEVIEW_NB10,   // PDB 2.0: a 32-bit signature
    CODEVIEW_OTHER,  // another signature (CvSignature)
};

struct CodeView {
    CodeViewFormat format;
    std::uint32_t cv_signature;
    std::uint8_t guid[16];    // RSDS: Data1, Data2, Data3 as numbers, Data4 as bytes, in the GUID's text order
    std::uint32_t signature;  // NB10
    std::uint32_t age;
    std::string path;         // the PDB's path: its bytes up to the first NUL
    bool path_cut;            // no NUL before the end of the data (or of the read limit)
};

struct DebugEntry {
    std::uint64_t fields[DEBUG_DIRECTORY_FIELD_COUNT];
    // Why the data of a type that is read (CODEVIEW, REPRO,
    // EX_DLLCHARACTERISTICS, VC_FEATURE) could not be; empty when it was.
    std::string data_problem;
    CodeView codeview;
    bool has_repro_hash;
    std::vector<std::uint8_t> repro_hash;
    bool has_ex_dll_characteristics;
    std::uint32_t ex_dll_characteristics;
    bool has_vc_feature;
    std::uint32_t vc_feature[VC_FEATURE_FIELD_COUNT];
};

struct DebugInfo {
    // False when the directory could not be read; `reason` says why. A
    // file without a DEBUG entry is readable and has no entries.
    bool readable;
    std::string reason;
    std::vector<DebugEntry> entries;
    // The entries the directory's Size holds; past MAX_DEBUG_ENTRIES they
    // are counted, not read.
    std::uint64_t entries_in_directory;
};

// Where the debug directory lies, as much of it as is read. False when
// there is nothing to read: `*why` empty for a file without a DEBUG entry,
// else what was wrong with it.
bool locate_debug_directory(const DecodedHeaders& headers, FileSpan* span, std::string* why);

// The entries in the directory's bytes (as many whole ones as `bytes`
// holds, at most MAX_DEBUG_ENTRIES), into `info`, which is made readable.
void decode_debug_directory(ByteView bytes, std::uint64_t directory_size, DebugInfo* info);

// Where the part of an entry's data that is decoded lies: at
// PointerToRawData, or at AddressOfRawData when that is 0. False when its
// type's data is not read (`*why` empty), or cannot be (`*why` says why).
bool locate_debug_data(const DecodedHeaders& headers, const DebugEntry& entry, FileSpan* span, std::string* why);

// Decodes the data that locate_debug_data pointed to into `entry`.
void decode_debug_data(ByteView data, DebugEntry* entry);

// The debug type's name (CODEVIEW, REPRO, ...); null for one without.
const char* debug_type_name(std::uint32_t type);

// Whether an entry of type REPRO is there: the time stamps of the headers
// and of the entries are then a hash of the build, not its time.
bool reproducible(const DebugInfo& info);

// The GUID as text: 8-4-4-4-12 lowercase hexadecimal digits.
std::string guid_text(const std::uint8_t guid[16]);

// The symbol servers' keys (SSQP's key conventions, lowercase):
// "name/TIMESTAMPsizeofimage/name" for the image itself, from its file's
// name, and "name.pdb/GUIDage/name.pdb" for its PDB (NB10: the signature in
// place of the GUID), from the last part of the CODEVIEW path. The PDB key
// is empty when there is no PDB path.
std::string pe_symbol_key(const std::string& file_name, std::uint32_t time_date_stamp, std::uint32_t size_of_image);
std::string pdb_symbol_key(const CodeView& codeview);

}  // namespace velmo
