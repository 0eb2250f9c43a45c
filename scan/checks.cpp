#include "scan/checks.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "image/fields.h"
#include "image/pe_format.h"
#include "image/pe_values.h"
#include "image/rva.h"

namespace velmo {

namespace {

constexpr const char* CHECK_NAMES[CHECK_COUNT] = {"aslr",           "high_entropy_va", "nx",
                                                  "cfg",            "safe_seh",        "force_integrity",
                                                  "appcontainer",   "signed",          "managed"};

IMAGE_DATA_DIRECTORY directory(const DecodedHeaders& r, unsigned index) {
    return index < r.data_directories.size() ? r.data_directories[index] : IMAGE_DATA_DIRECTORY{};
}

// A verdict and its reason, the reason put together from its parts in the
// result's own string, which keeps its memory from one image to the next.
void say(CheckResult* result, Verdict verdict, std::initializer_list<std::string_view> reason) {
    result->verdict = verdict;
    result->reason.clear();
    for (const std::string_view part : reason) result->reason.append(part);
}

void yes(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_TRUE, reason); }
void no(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_FALSE, reason); }
void not_applicable(CheckResult* result, std::initializer_list<std::string_view> reason) {
    say(result, VERDICT_NOT_APPLICABLE, reason);
}

void flag_check(CheckResult* result, std::uint64_t dll, std::uint64_t bit, const char* name) {
    if ((dll & bit) != 0) {
        yes(result, {name, " is set"});
    } else {
        no(result, {name, " is not set"});
    }
}

// Where a field of the load configuration ends, from its start.
std::uint64_t field_end(const FieldInfo& field, Layout layout) {
    return std::uint64_t{field.offset[layout]} + field.width[layout];
}

bool covers(const LoadConfig& lc, const FieldInfo& field, Layout layout, std::uint64_t length) {
    const std::uint64_t end = field_end(field, layout);
    return lc.size >= end && length >= end;
}

}  // namespace

const char* check_name(unsigned check) { return check < CHECK_COUNT ? CHECK_NAMES[check] : nullptr; }

unsigned check_by_name(const std::string& name) {
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        if (name == CHECK_NAMES[c]) return c;
    }
    return CHECK_COUNT;
}

std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool locate_load_config(const DecodedHeaders& r, std::uint64_t* offset, std::uint64_t* length, std::string* why) {
    const IMAGE_DATA_DIRECTORY d = directory(r, PE_DIRECTORY_LOAD_CONFIG);
    if (d.VirtualAddress == 0 || d.Size == 0) {
        *why = "no LOAD_CONFIG directory entry";
        return false;
    }
    FileSpan span{};
    if (!map_rva(r, d.VirtualAddress, d.Size, "the LOAD_CONFIG entry", &span, why)) return false;
    *offset = span.offset;
    *length = span.size < LOAD_CONFIG_READ_LIMIT ? span.size : LOAD_CONFIG_READ_LIMIT;
    return true;
}

LoadConfig decode_load_config(const DecodedHeaders& r, const std::uint8_t* bytes, std::uint64_t length) {
    LoadConfig lc{};
    lc.present = true;
    const ByteView view{bytes, static_cast<std::size_t>(length)};
    lc.size = read_field(view, LOAD_CONFIG_FIELDS[LC_Size], r.layout);
    lc.bytes_read = length;
    lc.has_se_handlers = covers(lc, LOAD_CONFIG_FIELDS[LC_SEHandlerCount], r.layout, length);
    lc.has_guard_flags = covers(lc, LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout, length);
    if (lc.has_se_handlers) {
        lc.se_handler_table = read_field(view, LOAD_CONFIG_FIELDS[LC_SEHandlerTable], r.layout);
        lc.se_handler_count = read_field(view, LOAD_CONFIG_FIELDS[LC_SEHandlerCount], r.layout);
    }
    if (lc.has_guard_flags) {
        lc.guard_flags = read_field(view, LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout);
    }
    for (unsigned f = 0; f < LOAD_CONFIG_FIELD_COUNT; ++f) {
        lc.covered[f] = covers(lc, LOAD_CONFIG_FIELDS[f], r.layout, length);
        lc.fields[f] = lc.covered[f] ? read_field(view, LOAD_CONFIG_FIELDS[f], r.layout) : 0;
    }
    return lc;
}

const char* machine_variant(const DecodedHeaders& r, const LoadConfig& lc) {
    if (!lc.present || !lc.covered[LC_CHPEMetadataPointer] || lc.fields[LC_CHPEMetadataPointer] == 0) return nullptr;
    switch (r.file_header[FH_Machine]) {
        case PE_MACHINE_AMD64: return "ARM64EC";
        case PE_MACHINE_ARM64: return "ARM64X";
        case PE_MACHINE_I386: return "CHPE";
        default: return nullptr;
    }
}

void judge(const DecodedHeaders& r, const LoadConfig& lc, CheckResult out[CHECK_COUNT]) {
    const std::uint64_t dll = r.optional_header[OH_DllCharacteristics];
    const std::uint64_t characteristics = r.file_header[FH_Characteristics];
    const IMAGE_DATA_DIRECTORY relocations = directory(r, PE_DIRECTORY_BASERELOC);

    if ((dll & PE_DLL_DYNAMIC_BASE) == 0) {
        no(&out[CHECK_ASLR], {"DYNAMIC_BASE is not set"});
    } else if ((characteristics & PE_FILE_RELOCS_STRIPPED) != 0) {
        no(&out[CHECK_ASLR], {"DYNAMIC_BASE is set, but so is RELOCS_STRIPPED"});
    } else if (relocations.Size == 0) {
        no(&out[CHECK_ASLR],
           {"DYNAMIC_BASE is set, but the BASERELOC entry is empty: the image cannot be relocated"});
    } else {
        yes(&out[CHECK_ASLR],
            {"DYNAMIC_BASE is set and there are ", std::to_string(relocations.Size), " bytes of relocations"});
    }

    if (r.layout == LAYOUT_PE32) {
        not_applicable(&out[CHECK_HIGH_ENTROPY_VA], {"a PE32 image has a 32-bit address space"});
    } else if ((dll & PE_DLL_HIGH_ENTROPY_VA) == 0) {
        no(&out[CHECK_HIGH_ENTROPY_VA], {"HIGH_ENTROPY_VA is not set"});
    } else if (out[CHECK_ASLR].verdict != VERDICT_TRUE) {
        no(&out[CHECK_HIGH_ENTROPY_VA], {"HIGH_ENTROPY_VA is set, but aslr is not: ", out[CHECK_ASLR].reason});
    } else {
        yes(&out[CHECK_HIGH_ENTROPY_VA], {"HIGH_ENTROPY_VA is set and aslr holds"});
    }

    flag_check(&out[CHECK_NX], dll, PE_DLL_NX_COMPAT, "NX_COMPAT");

    if ((dll & PE_DLL_GUARD_CF) == 0) {
        no(&out[CHECK_CFG], {"GUARD_CF is not set"});
    } else if (!lc.present) {
        no(&out[CHECK_CFG], {"GUARD_CF is set, but there is no load configuration: ", lc.absent_because});
    } else if (!lc.has_guard_flags && lc.size >= field_end(LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout)) {
        // Its Size reaches GuardFlags, but what lies in the file does not.
        no(&out[CHECK_CFG], {"GUARD_CF is set, but the load configuration is cut short: ", std::to_string(lc.bytes_read),
                             " of its ", std::to_string(lc.size),
                             " bytes lie in the file and its section, which end before GuardFlags"});
    } else if (!lc.has_guard_flags) {
        no(&out[CHECK_CFG],
           {"GUARD_CF is set, but the load configuration (", std::to_string(lc.size), " bytes) ends before GuardFlags"});
    } else if ((lc.guard_flags & PE_GUARD_CF_INSTRUMENTED) == 0) {
        no(&out[CHECK_CFG], {"GUARD_CF is set, but GuardFlags ", hex_text(lc.guard_flags), " lack CF_INSTRUMENTED"});
    } else {
        yes(&out[CHECK_CFG], {"GUARD_CF is set and GuardFlags ", hex_text(lc.guard_flags), " have CF_INSTRUMENTED"});
    }

    if (r.layout != LAYOUT_PE32 || r.file_header[FH_Machine] != PE_MACHINE_I386) {
        not_applicable(&out[CHECK_SAFE_SEH], {"only x86 PE32 images have SEH handler tables"});
    } else if ((dll & PE_DLL_NO_SEH) != 0) {
        yes(&out[CHECK_SAFE_SEH], {"NO_SEH is set: the image has no SEH handlers"});
    } else if (!lc.present) {
        no(&out[CHECK_SAFE_SEH], {"NO_SEH is not set and there is no load configuration: ", lc.absent_because});
    } else if (!lc.has_se_handlers || lc.se_handler_table == 0 || lc.se_handler_count == 0) {
        no(&out[CHECK_SAFE_SEH], {"NO_SEH is not set and the load configuration has no SafeSEH handler table"});
    } else {
        yes(&out[CHECK_SAFE_SEH], {"a SafeSEH handler table of ", std::to_string(lc.se_handler_count), " handlers"});
    }

    flag_check(&out[CHECK_FORCE_INTEGRITY], dll, PE_DLL_FORCE_INTEGRITY, "FORCE_INTEGRITY");
    flag_check(&out[CHECK_APPCONTAINER], dll, PE_DLL_APPCONTAINER, "APPCONTAINER");

    // The SECURITY entry holds a file offset, not an RVA.
    const IMAGE_DATA_DIRECTORY security = directory(r, PE_DIRECTORY_SECURITY);
    if (security.Size == 0) {
        no(&out[CHECK_SIGNED], {"no SECURITY directory entry"});
    } else if (std::uint64_t{security.VirtualAddress} + security.Size > r.file_size) {
        no(&out[CHECK_SIGNED], {"the SECURITY entry points outside the file"});
    } else {
        yes(&out[CHECK_SIGNED], {"a certificate table of ", std::to_string(security.Size), " bytes at ",
                                 hex_text(security.VirtualAddress), " (the signature is not verified)"});
    }

    if (directory(r, PE_DIRECTORY_COM_DESCRIPTOR).Size != 0) {
        yes(&out[CHECK_MANAGED], {"a COM_DESCRIPTOR entry: a .NET assembly"});
    } else {
        no(&out[CHECK_MANAGED], {"no COM_DESCRIPTOR entry"});
    }
}

void checksum_add(ChecksumState* st, const std::uint8_t* bytes, std::size_t length) {
    // Words in lanes of a 64-bit sum, four at a time; each lane has room
    // for 2^16 words before it spills into the next, so the lanes are
    // emptied into the total long before.
    std::uint64_t lanes_even = 0;
    std::uint64_t lanes_odd = 0;
    std::size_t i = 0;
    std::uint64_t pending = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&x, bytes + i, 8);
        } else {
            for (int k = 0; k < 8; ++k) x |= std::uint64_t{bytes[i + k]} << (8 * k);
        }
        lanes_even += x & 0x0000FFFF0000FFFFull;
        lanes_odd += (x >> 16) & 0x0000FFFF0000FFFFull;
        if (++pending == 32768) {
            st->sum += (lanes_even & 0xFFFFFFFF) + (lanes_even >> 32) + (lanes_odd & 0xFFFFFFFF) + (lanes_odd >> 32);
            lanes_even = lanes_odd = 0;
            pending = 0;
        }
    }
    st->sum += (lanes_even & 0xFFFFFFFF) + (lanes_even >> 32) + (lanes_odd & 0xFFFFFFFF) + (lanes_odd >> 32);
    for (; i < length; ++i) {
        st->sum += ((st->at + i) % 2 == 0) ? bytes[i] : std::uint64_t{bytes[i]} << 8;
    }
    // The CheckSum field counts as zero: take back what its bytes added.
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint64_t pos = st->checksum_offset + k;
        if (pos >= st->at && pos < st->at + length) {
            const std::uint64_t b = bytes[pos - st->at];
            st->sum -= pos % 2 == 0 ? b : b << 8;
        }
    }
    st->at += length;
}

std::uint32_t checksum_finish(const ChecksumState& st, std::uint64_t file_size) {
    std::uint64_t sum = st.sum;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added as a 32-bit number, as the loader does.
    return static_cast<std::uint32_t>(sum + file_size);
}

}  // namespace velmo
