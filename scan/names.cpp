/*
 * Turns numeric PE header values into names by searching constant tables from front to back.
 * Single values go through find_name, which gives null when nothing matches. Flag words go through
 * flag_names, which fills the caller's array with pointers to names and hands back the bits that
 * no name covers; flag_strings wraps it for callers that want strings. Nothing here changes after
 * compilation, so there is no order of calls to keep, and the returned name pointers stay valid
 * for the whole run.
 */
#include "scan/names.h"

#include <cstdio>
#include <iterator>

#include "image/fields.h"

namespace velmo {

namespace {

// IMAGE_FILE_MACHINE_*
constexpr NamedValue MACHINES[] = {
    {0x0000, "UNKNOWN"},     {0x0184, "ALPHA"},       {0x0284, "ALPHA64"},     {0x01D3, "AM33"},
    {0x8664, "AMD64"},       {0x01C0, "ARM"},         {0xAA64, "ARM64"},       {0xA641, "ARM64EC"},
    {0xA64E, "ARM64X"},      {0x01C4, "ARMNT"},       {0x0EBC, "EBC"},         {0x014C, "I386"},
    {0x0200, "IA64"},        {0x6232, "LOONGARCH32"}, {0x6264, "LOONGARCH64"}, {0x9041, "M32R"},
    {0x0266, "MIPS16"},      {0x0366, "MIPSFPU"},     {0x0466, "MIPSFPU16"},   {0x01F0, "POWERPC"},
    {0x01F1, "POWERPCFP"},   {0x0160, "R3000BE"},     {0x0162, "R3000"},       {0x0166, "R4000"},
    {0x0168, "R10000"},      {0x5032, "RISCV32"},     {0x5064, "RISCV64"},     {0x5128, "RISCV128"},
    {0x01A2, "SH3"},         {0x01A3, "SH3DSP"},      {0x01A6, "SH4"},         {0x01A8, "SH5"},
    {0x01C2, "THUMB"},       {0x0169, "WCEMIPSV2"},
};

// IMAGE_SUBSYSTEM_*
constexpr NamedValue SUBSYSTEMS[] = {
    {0, "UNKNOWN"},
    {1, "NATIVE"},
    {2, "WINDOWS_GUI"},
    {3, "WINDOWS_CUI"},
    {5, "OS2_CUI"},
    {7, "POSIX_CUI"},
    {8, "NATIVE_WINDOWS"},
    {9, "WINDOWS_CE_GUI"},
    {10, "EFI_APPLICATION"},
    {11, "EFI_BOOT_SERVICE_DRIVER"},
    {12, "EFI_RUNTIME_DRIVER"},
    {13, "EFI_ROM"},
    {14, "XBOX"},
    {16, "WINDOWS_BOOT_APPLICATION"},
};

constexpr NamedValue MAGICS[] = {{0x10B, "PE32"}, {0x20B, "PE32+"}, {0x107, "ROM"}};

// IMAGE_FILE_*
constexpr NamedValue FILE_CHARACTERISTICS[] = {
    {0x0001, "RELOCS_STRIPPED"},
    {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESSIVE_WS_TRIM"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"},
    {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"},
    {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
};

// IMAGE_DLLCHARACTERISTICS_*
constexpr NamedValue DLL_CHARACTERISTICS[] = {
    {0x0020, "HIGH_ENTROPY_VA"},
    {0x0040, "DYNAMIC_BASE"},
    {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},
    {0x0200, "NO_ISOLATION"},
    {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},
    {0x8000, "TERMINAL_SERVER_AWARE"},
};

// IMAGE_SCN_*, but for the alignment field below.
constexpr NamedValue SECTION_CHARACTERISTICS[] = {
    {0x00000008, "TYPE_NO_PAD"},
    {0x00000020, "CNT_CODE"},
    {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"},
    {0x00000100, "LNK_OTHER"},
    {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"},
    {0x00008000, "GPREL"},
    {0x00020000, "MEM_PURGEABLE"},
    {0x00040000, "MEM_LOCKED"},
    {0x00080000, "MEM_PRELOAD"},
    {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"},
    {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},
    {0x20000000, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},
    {0x80000000, "MEM_WRITE"},
};

// IMAGE_SCN_ALIGN_*: the values 1 to 14 of bits 20 to 23.
constexpr std::uint32_t SECTION_ALIGN_MASK = 0x00F00000;
// Brings the field down to a number from 0 to 15: 0x00500000 becomes 5.
constexpr unsigned SECTION_ALIGN_SHIFT = 20;

// The position is the directory's index, so the order matters. Too many names would not compile,
// but a missing one would leave a null at the end that reads as an index without a name.
constexpr const char* DATA_DIRECTORIES[MAX_DATA_DIRECTORIES] = {
    "EXPORT", "IMPORT",    "RESOURCE",    "EXCEPTION",    "SECURITY", "BASERELOC",
    "DEBUG",  "ARCHITECTURE", "GLOBALPTR", "TLS",          "LOAD_CONFIG", "BOUND_IMPORT",
    "IAT",    "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED",
};

// The array's length is deduced from the table, so adding an entry needs no other change. The
// first match wins.
template <std::size_t N>
const char* find_name(const NamedValue (&table)[N], std::uint32_t value) {
    for (const NamedValue& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

// Appends to `names` from position `count` on and returns the new count. It does not check for
// room, so the array must hold what is there already plus a name for every entry of the table. For
// file characteristics 0x2062 it gives EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE and DLL, with 0x40 as
// the leftover.
template <std::size_t N>
std::size_t named_bits(std::uint32_t value, const NamedValue (&table)[N], const char** names, std::size_t count,
                       std::uint32_t* leftover) {
    std::uint32_t left = value;
    for (const NamedValue& entry : table) {
        // Asks for all of the entry's bits, and of the full value rather than what is left. An
        // entry of value 0 would match everything, so flag tables must not have one.
        if ((value & entry.value) == entry.value) {
            names[count++] = entry.name;
            left &= ~entry.value;
        }
    }
    *leftover = left;
    return count;
}

// Indexed by the alignment field less one: entry i stands for 2 to the power i bytes, up to 8192
// at index 13.
constexpr const char* SECTION_ALIGNMENTS[] = {
    "ALIGN_1BYTES",   "ALIGN_2BYTES",   "ALIGN_4BYTES",    "ALIGN_8BYTES",    "ALIGN_16BYTES",
    "ALIGN_32BYTES",  "ALIGN_64BYTES",  "ALIGN_128BYTES",  "ALIGN_256BYTES",  "ALIGN_512BYTES",
    "ALIGN_1024BYTES", "ALIGN_2048BYTES", "ALIGN_4096BYTES", "ALIGN_8192BYTES",
};

// Copies the names into strings and puts the leftover bits last, as one number: 0x2062 as file
// characteristics ends in "0x40".
std::vector<std::string> flag_strings(FlagKind kind, std::uint32_t value) {
    const char* names[MAX_FLAG_NAMES];
    std::uint32_t leftover = 0;
    const std::size_t n = flag_names(kind, value, names, &leftover);
    std::vector<std::string> out(names, names + n);
    if (leftover != 0) out.push_back(leftover_bits_text(leftover));
    return out;
}

// Gives a view, not a copy; the tables have static storage, so it stays valid.
template <std::size_t N>
NameTable table_of(const NamedValue (&table)[N]) {
    return NameTable{table, N};
}

}  // namespace

const char* machine_name(std::uint16_t machine) { return find_name(MACHINES, machine); }
const char* subsystem_name(std::uint16_t subsystem) { return find_name(SUBSYSTEMS, subsystem); }
const char* magic_name(std::uint16_t magic) { return find_name(MAGICS, magic); }

const char* data_directory_name(std::uint32_t index) {
    // The bound is tested before the array is touched, so an index straight from a file is
    // acceptable.
    return index < std::size(DATA_DIRECTORIES) ? DATA_DIRECTORIES[index] : nullptr;
}

std::string leftover_bits_text(std::uint32_t leftover) {
    // The longest text, "0xFFFFFFFF", takes 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(leftover));
    return text;
}

// Sets `leftover` on every path, and writes only as many elements of `names` as it returns; the
// rest stay as they were.
std::size_t flag_names(FlagKind kind, std::uint32_t value, const char* names[MAX_FLAG_NAMES], std::uint32_t* leftover) {
    switch (kind) {
        case FLAGS_FILE_CHARACTERISTICS: return named_bits(value, FILE_CHARACTERISTICS, names, 0, leftover);
        case FLAGS_DLL_CHARACTERISTICS: return named_bits(value, DLL_CHARACTERISTICS, names, 0, leftover);
        case FLAGS_SECTION_CHARACTERISTICS: {
            // The alignment is a number inside the flag word, not separate bits, so it is taken
            // out first. 0x60500020 has 5 here and gives ALIGN_16BYTES, then CNT_CODE, MEM_EXECUTE
            // and MEM_READ.
            const std::uint32_t align = (value & SECTION_ALIGN_MASK) >> SECTION_ALIGN_SHIFT;
            std::size_t count = 0;
            // 0 means no alignment is given. 15 has no name, so its bits stay in the value and
            // come out as the leftover 0xF00000.
            if (align >= 1 && align <= 14) {
                names[count++] = SECTION_ALIGNMENTS[align - 1];
                // Without this the bits just named would be reported again as leftover.
                value &= ~SECTION_ALIGN_MASK;
            }
            return named_bits(value, SECTION_CHARACTERISTICS, names, count, leftover);
        }
    }
    *leftover = value;
    // A kind outside the cases above names nothing, and its whole value is leftover.
    return 0;
}

std::vector<std::string> file_characteristics_flags(std::uint16_t value) {
    return flag_strings(FLAGS_FILE_CHARACTERISTICS, value);
}
std::vector<std::string> dll_characteristics_flags(std::uint16_t value) {
    return flag_strings(FLAGS_DLL_CHARACTERISTICS, value);
}
std::vector<std::string> section_characteristics_flags(std::uint32_t value) {
    return flag_strings(FLAGS_SECTION_CHARACTERISTICS, value);
}

NameTable machine_names() { return table_of(MACHINES); }
NameTable subsystem_names() { return table_of(SUBSYSTEMS); }
NameTable file_characteristics_names() { return table_of(FILE_CHARACTERISTICS); }
NameTable dll_characteristics_names() { return table_of(DLL_CHARACTERISTICS); }
// Leaves out the alignment names, which are kept apart in SECTION_ALIGNMENTS.
NameTable section_characteristics_names() { return table_of(SECTION_CHARACTERISTICS); }

}  // namespace velmo
