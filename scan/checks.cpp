/*
 * Turns an image's decoded headers, its load configuration and a few separately gathered facts
 * into one verdict per check, each with a reason in words. A constant table, indexed by the Check
 * enum, holds the checks' names and descriptions, and the lookups near the top serve it. The judge
 * function fills the whole result array, passing the longer decisions on CFG, the stack cookie and
 * sections to helpers that write to their own entries. Each decision is a chain of tests whose
 * first match sets the verdict, so the order of the tests also picks the reason shown.
 */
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

// clang-format off
constexpr CheckInfo CHECKS[CHECK_COUNT] = {
    {"aslr", "BA2009.EnableAddressSpaceLayoutRandomization", "dynamicBase", true,
     "The image can be loaded at a random address: DYNAMIC_BASE is set and it has relocations that are not stripped."},
    {"high_entropy_va", "BA2015.EnableHighEntropyVirtualAddresses", "highEntropyVA", true,
     "A 64-bit image takes random addresses from its whole address space: HIGH_ENTROPY_VA and DYNAMIC_BASE are set, "
     "and LARGE_ADDRESS_AWARE on the file header."},
    {"nx", "BA2016.MarkImageAsNXCompatible", "nx", true,
     "The image runs with data execution prevention: NX_COMPAT is set."},
    {"cfg", "BA2008.EnableControlFlowGuard", "cfg", true,
     "Indirect calls are checked by Control Flow Guard: GUARD_CF is set, and the load configuration holds the guard "
     "fields, a check-function pointer and a function table, with GuardFlags CF_INSTRUMENTED and "
     "CF_FUNCTION_TABLE_PRESENT."},
    {"safe_seh", "BA2018.EnableSafeSEH", "safeSEH", true,
     "An x86 image's exception handlers are registered: its load configuration holds a SafeSEH handler table, or "
     "NO_SEH is set."},
    {"force_integrity", nullptr, "forceIntegrity", false,
     "The loader checks the image's signature before it runs: FORCE_INTEGRITY is set."},
    {"appcontainer", nullptr, nullptr, false, "The image runs in an app container: APPCONTAINER is set."},
    {"signed", "BA2022.SignSecurely", "authenticode", false,
     "The image holds an embedded signature (a certificate table); it says nothing of whether the signature "
     "verifies (see signature_intact), and a file signed in a catalog shows as unsigned."},
    {"signature_intact", nullptr, nullptr, false,
     "With --verify-signature: the image holds at least one Authenticode signature and every one verifies, its "
     "signers' signatures, their timestamps and the image digest they sign, which is the file's."},
    {"signature_trusted", nullptr, nullptr, false,
     "With --trust: the signatures are intact and every signer's certificate chain builds to a certificate of "
     "that file, at the time of a timestamp that verifies and whose authority chains to one of them, else now."},
    {"managed", nullptr, "dotNET", false, "The image is a .NET assembly: it has a COM_DESCRIPTOR entry."},
    {"image_base_above_4gb", "BA2001.LoadImageAboveFourGigabyteAddress", nullptr, true,
     "A 64-bit image's preferred base lies at or above 4 GiB, out of ASLR's compatibility mode."},
    {"gs", "BA2011.EnableStackProtection", "gs", true,
     "The image protects its stack with a cookie: its load configuration holds a SecurityCookie that is not zero."},
    {"gs_cookie_default", "BA2012.DoNotModifyStackProtectionCookie", nullptr, true,
     "The stack cookie's value in the file is the compiler's default, which the loader replaces with a random one."},
    {"cet_compat", "BA2025.EnableShadowStack", "cetCompat", false,
     "An x86 or x64 image can run with CET shadow stacks: its EX_DLLCHARACTERISTICS debug entry holds CET_COMPAT."},
    {"no_writable_executable_sections", "BA2021.DoNotMarkWritableSectionsAsExecutable", nullptr, true,
     "No section that maps memory is both writable and executable."},
    {"no_shared_writable_sections", "BA2019.DoNotMarkWritableSectionsAsShared", nullptr, true,
     "No section is both shared between processes and writable."},
    {"section_alignment_at_least_page", "BA2021.DoNotMarkWritableSectionsAsExecutable", nullptr, true,
     "SectionAlignment is at least the machine's page size, so that each section gets its own page protection."},
    {"imports_not_executable", "BA2010.DoNotMarkImportsSectionAsExecutable", nullptr, true,
     "The import directory lies in no executable section (the loader makes the imports writable)."},
    {"isolation", nullptr, "isolation", false,
     "The loader looks for the image's manifest: NO_ISOLATION is not set."},
};
// clang-format on

// A verdict and its reason, the reason put together from its parts in the
// result's own string, which keeps its memory from one image to the next.
void say(CheckResult* result, Verdict verdict, std::initializer_list<std::string_view> reason) {
    // The parts are views, often of temporaries made in the caller's argument list. Those live
    // until the call ends, and the text is copied here, so nothing dangles afterwards. No part may
    // view this same result's reason, because the string is cleared before the parts are appended.
    result->verdict = verdict;
    result->reason.clear();
    for (const std::string_view part : reason) result->reason.append(part);
}

void yes(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_TRUE, reason); }
void no(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_FALSE, reason); }
void not_applicable(CheckResult* result, std::initializer_list<std::string_view> reason) {
    say(result, VERDICT_NOT_APPLICABLE, reason);
}

// For checks that rest on one bit of DllCharacteristics, where a set bit is the true verdict. With
// the name "NX_COMPAT" the reason reads "NX_COMPAT is set" or "NX_COMPAT is not set".
void flag_check(CheckResult* result, std::uint64_t dll, std::uint64_t bit, const char* name) {
    if ((dll & bit) != 0) {
        yes(result, {name, " is set"});
    } else {
        no(result, {name, " is not set"});
    }
}

// Where a field of the load configuration ends, from its start.
std::uint64_t field_end(const FieldInfo& field, Layout layout) {
    // The first offset past the field: one at offset 144 that is 4 bytes wide ends at 148, so a
    // structure must be at least 148 bytes long to hold it. The offset is widened first so that
    // the sum is made in 64 bits.
    return std::uint64_t{field.offset[layout]} + field.width[layout];
}

}  // namespace

// The index is not checked, so `check` must be below CHECK_COUNT. Rows are found by position
// alone: the table has to keep the order of the Check enum, or a check would show another one's
// name and help.
const CheckInfo& check_info(unsigned check) { return CHECKS[check]; }

// Unlike check_info, this accepts an index past the end and answers null, so a caller can use it
// to find where the checks stop.
const char* check_name(unsigned check) { return check < CHECK_COUNT ? CHECKS[check].name : nullptr; }

unsigned check_by_name(const std::string& name) {
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        // Each row needs a name. A check added to the enum without a row at the table's end would
        // leave a zeroed row, and comparing a string with its null name is undefined.
        if (name == CHECKS[c].name) return c;
    }
    return CHECK_COUNT;
}


namespace {

// Appends `item` to a reason's list of them, ", " between.
void list_item(std::string* list, std::string_view item) {
    // The separator goes before every item but the first, so a list that is still empty means
    // nothing was added. Callers use that as their test for "nothing missing".
    if (!list->empty()) list->append(", ");
    list->append(item);
}

// A section's name for a reason: its bytes up to the first NUL, '?' for
// those outside printable ASCII.
std::string section_label(const IMAGE_SECTION_HEADER& s) {
    std::string name;
    for (unsigned i = 0; i < 8; ++i) {
        // Name is taken as one 64-bit number with the first character in its lowest byte. For
        // ".text" the number is 0x747865742E: shifting by 0 gives 0x2E, the dot, and shifting by 8
        // gives 0x74, the "t". A name that fills all 8 bytes has no NUL, and the loop bound ends
        // it.
        const auto c = static_cast<char>(static_cast<std::uint64_t>(s.Name) >> (8 * i) & 0xFF);
        if (c == 0) break;
        // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they
        // fail the first comparison, as large ones the second.
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    // The label is never empty. judge_sections relies on this, since it takes an empty list from
    // sections_with to mean that no section matched.
    return name.empty() ? "(unnamed)" : name;
}

// The page of the machines whose pages are not 4 KiB.
std::uint64_t page_size(std::uint64_t machine) {
    switch (machine) {
        case PE_MACHINE_IA64:
        case PE_MACHINE_ALPHA:
        case PE_MACHINE_ALPHA64: return 8192;
        default: return 4096;
    }
}

// Whether the machine is one that CET shadow stacks protect.
bool x86_or_x64(std::uint64_t machine) { return machine == PE_MACHINE_I386 || machine == PE_MACHINE_AMD64; }

// The sections whose Characteristics hold all of `bits`, by name, and
// whether any was left out for mapping nothing.
// The first MAX_NAMED of them are named, the rest counted.
std::string sections_with(const DecodedHeaders& r, std::uint32_t bits, bool* empty_left_out) {
    constexpr std::size_t MAX_NAMED = 8;
    std::string names;
    std::size_t count = 0;
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        // All the bits have to be there, hence the comparison with `bits` and not with zero: a
        // section that is only writable must not count as writable and executable.
        if ((s.Characteristics & bits) != bits) continue;
        // A section with no size in memory and none in the file has no pages to protect, so its
        // flags do no harm. The caller is told of it so that its reason can still mention the
        // section.
        if (s.VirtualSize == 0 && s.SizeOfRawData == 0) {
            *empty_left_out = true;
            continue;
        }
        // Counting goes on past the limit so that the remainder can be stated: with 10 matches, 8
        // are named and the text ends in " and 2 more".
        if (++count > MAX_NAMED) continue;
        list_item(&names, section_label(s));
    }
    if (count > MAX_NAMED) names.append(" and " + std::to_string(count - MAX_NAMED) + " more");
    return names;
}

// Fills the four entries that depend on sections and their alignment. The import check has to stay
// last, because an image without imports returns from the function there.
void judge_sections(const DecodedHeaders& r, CheckResult out[CHECK_COUNT]) {
    bool empty = false;
    const std::string wx = sections_with(r, PE_SCN_MEM_WRITE | PE_SCN_MEM_EXECUTE, &empty);
    if (!wx.empty()) {
        no(&out[CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS], {"writable and executable: ", wx});
    } else if (empty) {
        // Tells apart an image with no such section from one whose only such sections are empty,
        // so that a reader who sees those flags in a section listing finds them explained.
        yes(&out[CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS],
            {"no section that maps memory is writable and executable (an empty one that is maps nothing)"});
    } else {
        yes(&out[CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS], {"no section is writable and executable"});
    }
    empty = false;
    const std::string shared = sections_with(r, PE_SCN_MEM_WRITE | PE_SCN_MEM_SHARED, &empty);
    if (!shared.empty()) {
        no(&out[CHECK_NO_SHARED_WRITABLE_SECTIONS], {"shared and writable: ", shared});
    } else {
        yes(&out[CHECK_NO_SHARED_WRITABLE_SECTIONS], {"no section is shared and writable"});
    }
    const std::uint64_t alignment = r.optional_header[OH_SectionAlignment];
    const std::uint64_t page = page_size(r.file_header[FH_Machine]);
    // Protection is set per page, so sections aligned more finely can share one. The page depends
    // on the machine: an alignment of 0x1000 passes for x64 with its 4096-byte pages but fails for
    // IA64, where 8192 is needed.
    if (alignment >= page) {
        yes(&out[CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE],
            {"SectionAlignment ", hex_text(alignment), " is at least the page of ", hex_text(page), " bytes"});
    } else {
        no(&out[CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE], {"SectionAlignment ", hex_text(alignment),
                                                         " is below the page of ", hex_text(page),
                                                         " bytes: sections share pages and their protections"});
    }
    const IMAGE_DATA_DIRECTORY imports = directory_entry(r, PE_DIRECTORY_IMPORT);
    if (imports.VirtualAddress == 0) {
        not_applicable(&out[CHECK_IMPORTS_NOT_EXECUTABLE], {"no IMPORT directory entry"});
        return;
    }
    // The directory's address is an RVA, so it has to be matched against the section table to
    // learn which Characteristics apply to it.
    const IMAGE_SECTION_HEADER* s = section_holding(r, imports.VirtualAddress);
    if (s == nullptr) {
        yes(&out[CHECK_IMPORTS_NOT_EXECUTABLE], {"the import directory lies in no section (in the headers, which are "
                                                 "not executable)"});
    } else if ((s->Characteristics & PE_SCN_MEM_EXECUTE) != 0) {
        no(&out[CHECK_IMPORTS_NOT_EXECUTABLE], {"the import directory lies in ", section_label(*s), ", which is executable"});
    } else {
        yes(&out[CHECK_IMPORTS_NOT_EXECUTABLE], {"the import directory lies in ", section_label(*s),
                                                 ", which is not executable"});
    }
}

// Goes from the broadest obstacle to the narrowest: no native code, no GUARD_CF, no load
// configuration, no GuardFlags, and last the guard fields themselves. Each early return guarantees
// what the next step reads, so the order matters.
void judge_cfg(const DecodedHeaders& r, const LoadConfig& lc, const HardeningFacts& facts, CheckResult* out) {
    const std::uint64_t dll = r.optional_header[OH_DllCharacteristics];
    if (facts.il_only) {
        not_applicable(out, {"an IL-only .NET image has no native indirect calls"});
        return;
    }
    if ((dll & PE_DLL_GUARD_CF) == 0) {
        no(out, {"GUARD_CF is not set"});
        return;
    }
    if (!lc.present) {
        no(out, {"GUARD_CF is set, but there is no load configuration: ", lc.absent_because});
        return;
    }
    if (!lc.has_guard_flags) {
        // Two causes leave GuardFlags unread. If the structure's own Size covers the field, the
        // file lacks the bytes; otherwise the structure is an older or shorter one that never had
        // it. The two reasons keep them apart.
        if (lc.size >= field_end(LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout)) {
            // Its Size reaches GuardFlags, but what lies in the file does not.
            no(out, {"GUARD_CF is set, but the load configuration is cut short: ", std::to_string(lc.bytes_read),
                     " of its ", std::to_string(lc.size),
                     " bytes lie in the file and its section, which end before GuardFlags"});
        } else {
            no(out, {"GUARD_CF is set, but the load configuration (", std::to_string(lc.size),
                     " bytes) ends before GuardFlags"});
        }
        return;
    }
    std::string missing;
    // GuardFlags lies after the pointer, table and count fields in the structure, and the bytes
    // are read from its start. Having GuardFlags therefore means these were read too, and a zero
    // is the file's own value. All shortfalls are collected, so that one run shows everything that
    // is missing.
    if (lc.fields[LC_GuardCFCheckFunctionPointer] == 0) list_item(&missing, "GuardCFCheckFunctionPointer is zero");
    if (lc.fields[LC_GuardCFFunctionTable] == 0) list_item(&missing, "GuardCFFunctionTable is zero");
    if ((lc.guard_flags & PE_GUARD_CF_INSTRUMENTED) == 0) list_item(&missing, "GuardFlags lack CF_INSTRUMENTED");
    if ((lc.guard_flags & PE_GUARD_CF_FUNCTION_TABLE_PRESENT) == 0) {
        list_item(&missing, "GuardFlags lack CF_FUNCTION_TABLE_PRESENT");
    }
    if (!missing.empty()) {
        no(out, {"GUARD_CF is set, but ", missing, " (GuardFlags ", hex_text(lc.guard_flags), ")"});
    } else {
        yes(out, {"GUARD_CF is set, with a check function, a function table of ",
                  std::to_string(lc.fields[LC_GuardCFFunctionCount]), " entries and GuardFlags ",
                  hex_text(lc.guard_flags)});
    }
}

// Sets two entries together, because the second only makes sense when the first passes: without a
// SecurityCookie there is no value to compare, and the cookie check becomes not applicable, not
// false.
void judge_gs(const DecodedHeaders& r, const LoadConfig& lc, const HardeningFacts& facts, CheckResult out[CHECK_COUNT]) {
    CheckResult* gs = &out[CHECK_GS];
    CheckResult* cookie = &out[CHECK_GS_COOKIE_DEFAULT];
    if (facts.il_only) {
        not_applicable(gs, {"an IL-only .NET image has no native stack frames"});
        not_applicable(cookie, {"an IL-only .NET image has no native stack frames"});
        return;
    }
    if (!lc.present) {
        no(gs, {"no load configuration: ", lc.absent_because});
        // The reason of `gs` is quoted here, so it must be set first. It belongs to a different
        // entry than `cookie`, so clearing the cookie's string leaves it whole.
        not_applicable(cookie, {"no stack cookie: ", gs->reason});
        return;
    }
    // Asks whether the field was read before looking at its value. The two cases get different
    // reasons: a structure that ends too early, and one that holds a zero.
    if (!lc.covered[LC_SecurityCookie]) {
        no(gs, {"the load configuration (", std::to_string(lc.size), " bytes, ", std::to_string(lc.bytes_read),
                " in the file) ends before SecurityCookie"});
        not_applicable(cookie, {"no stack cookie: ", gs->reason});
        return;
    }
    if (lc.fields[LC_SecurityCookie] == 0) {
        no(gs, {"the load configuration's SecurityCookie is zero"});
        not_applicable(cookie, {"no stack cookie: ", gs->reason});
        return;
    }
    // SecurityCookie is the address of the cookie, not its value. Having an address is enough for
    // this check; the value found there only decides the next one.
    yes(gs, {"the load configuration's SecurityCookie is ", hex_text(lc.fields[LC_SecurityCookie])});
    if (!facts.cookie_read) {
        no(cookie, {"the stack cookie cannot be read: ", facts.cookie_problem});
        return;
    }
    // The default goes by the image's layout, as does the cookie's width: 4 bytes in PE32 and 8 in
    // PE32+. Comparing with the other layout's constant would report an ordinary cookie as
    // changed.
    const std::uint64_t want = r.layout == LAYOUT_PE32_PLUS ? DEFAULT_COOKIE_PE32_PLUS : DEFAULT_COOKIE_PE32;
    if (facts.cookie == want) {
        yes(cookie, {"the stack cookie holds the default ", hex_text(want), ", which the loader replaces"});
    } else {
        no(cookie, {"the stack cookie holds ", hex_text(facts.cookie), ", not the default ", hex_text(want),
                    ": the loader leaves it as it is"});
    }
}

}  // namespace


// Writes every entry of `out` on every path, so the array may still hold the previous image's
// results. The facts and the load configuration must be complete before the call, including the
// explanations for whatever could not be read, as these are quoted in the reasons.
void judge(const DecodedHeaders& r, const LoadConfig& lc, const HardeningFacts& facts, CheckResult out[CHECK_COUNT]) {
    const std::uint64_t dll = r.optional_header[OH_DllCharacteristics];
    const std::uint64_t characteristics = r.file_header[FH_Characteristics];
    const std::uint64_t machine = r.file_header[FH_Machine];
    const IMAGE_DATA_DIRECTORY relocations = directory_entry(r, PE_DIRECTORY_BASERELOC);

    // A random address needs both permission and the means to move: DYNAMIC_BASE gives the first,
    // relocations the second. RELOCS_STRIPPED is tested before the entry's size, so that a
    // stripped image is reported as stripped and not merely as having an empty entry.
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
        not_applicable(&out[CHECK_IMAGE_BASE_ABOVE_4GB], {"a PE32 image has a 32-bit address space"});
    } else {
        std::string missing;
        // The three flags lie in two different header fields, so each is tested on its own and the
        // absent ones are listed together, as in "not set: HIGH_ENTROPY_VA, LARGE_ADDRESS_AWARE".
        // The first pair spells out its type so that the braces after it can be deduced.
        for (const auto& [bit, present] : {std::pair<const char*, bool>{"HIGH_ENTROPY_VA", (dll & PE_DLL_HIGH_ENTROPY_VA) != 0},
                                           {"DYNAMIC_BASE", (dll & PE_DLL_DYNAMIC_BASE) != 0},
                                           {"LARGE_ADDRESS_AWARE", (characteristics & PE_FILE_LARGE_ADDRESS_AWARE) != 0}}) {
            if (!present) list_item(&missing, bit);
        }
        if (missing.empty()) {
            yes(&out[CHECK_HIGH_ENTROPY_VA], {"HIGH_ENTROPY_VA, DYNAMIC_BASE and LARGE_ADDRESS_AWARE are set"});
        } else {
            no(&out[CHECK_HIGH_ENTROPY_VA], {"not set: ", missing});
        }
        const std::uint64_t base = r.optional_header[OH_ImageBase];
        // The limit is 0x100000000, so a base of 0x140000000 passes and 0x400000 does not. The 1
        // has to be 64 bits wide, since shifting a 32-bit int by 32 is undefined.
        if (base >= (std::uint64_t{1} << 32)) {
            yes(&out[CHECK_IMAGE_BASE_ABOVE_4GB], {"ImageBase ", hex_text(base), " is at or above 4 GiB"});
        } else {
            no(&out[CHECK_IMAGE_BASE_ABOVE_4GB], {"ImageBase ", hex_text(base), " is below 4 GiB"});
        }
    }

    flag_check(&out[CHECK_NX], dll, PE_DLL_NX_COMPAT, "NX_COMPAT");
    judge_cfg(r, lc, facts, &out[CHECK_CFG]);

    // Both tests are needed: PE32 is also used for other 32-bit machines, such as ARM, which have
    // no SafeSEH tables.
    if (r.layout != LAYOUT_PE32 || machine != PE_MACHINE_I386) {
        not_applicable(&out[CHECK_SAFE_SEH], {"only x86 PE32 images have SEH handler tables"});
    } else if (facts.il_only) {
        not_applicable(&out[CHECK_SAFE_SEH], {"an IL-only .NET image has no native exception handlers"});
    } else if ((dll & PE_DLL_NO_SEH) != 0) {
        // NO_SEH settles the matter before the load configuration is looked at: an image that
        // declares no handlers needs no table of them and passes even without a load
        // configuration.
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
    const IMAGE_DATA_DIRECTORY security = directory_entry(r, PE_DIRECTORY_SECURITY);
    if (security.Size == 0) {
        no(&out[CHECK_SIGNED], {"no SECURITY directory entry (a file signed in a catalog shows as unsigned here)"});
    } else if (std::uint64_t{security.VirtualAddress} + security.Size > r.file_size) {
        no(&out[CHECK_SIGNED], {"the SECURITY entry points outside the file"});
    } else {
        yes(&out[CHECK_SIGNED], {"a certificate table of ", std::to_string(security.Size), " bytes at ",
                                 hex_text(security.VirtualAddress), " (the signature is not verified)"});
    }
    // What --verify-signature and --trust find replaces these.
    not_applicable(&out[CHECK_SIGNATURE_INTACT], {"not verified"});
    // Calling judge again after signatures were verified would reset both entries. Left as not
    // applicable, these two fail a --require that names them, by fails_requirement, where other
    // checks would pass.
    not_applicable(&out[CHECK_SIGNATURE_TRUSTED], {"not judged: no --trust"});

    // Any COM_DESCRIPTOR counts, not just IL-only images. An assembly that mixes in native code is
    // managed here, yet is still judged by the native checks, which are waived on `il_only` alone.
    if (directory_entry(r, PE_DIRECTORY_COM_DESCRIPTOR).Size != 0) {
        yes(&out[CHECK_MANAGED], {"a COM_DESCRIPTOR entry: a .NET assembly"});
    } else {
        no(&out[CHECK_MANAGED], {"no COM_DESCRIPTOR entry"});
    }

    judge_gs(r, lc, facts, out);

    if (!x86_or_x64(machine)) {
        not_applicable(&out[CHECK_CET_COMPAT], {"CET shadow stacks protect x86 and x64 code only"});
    } else if (facts.il_only) {
        not_applicable(&out[CHECK_CET_COMPAT], {"an IL-only .NET image has no native code"});
    } else if (!facts.has_ex_dll_characteristics) {
        // The bits mean something only when the debug entry exists, so its presence is tested
        // first; this also gives "no entry" a different reason from "entry without the bit".
        no(&out[CHECK_CET_COMPAT], {"no EX_DLLCHARACTERISTICS debug entry"});
    } else if ((facts.ex_dll_characteristics & PE_DLL_EX_CET_COMPAT) == 0) {
        no(&out[CHECK_CET_COMPAT], {"the EX_DLLCHARACTERISTICS debug entry ", hex_text(facts.ex_dll_characteristics),
                                    " lacks CET_COMPAT"});
    } else {
        yes(&out[CHECK_CET_COMPAT], {"the EX_DLLCHARACTERISTICS debug entry ", hex_text(facts.ex_dll_characteristics),
                                     " holds CET_COMPAT"});
    }

    judge_sections(r, out);

    // Not done through flag_check, because the sense is reversed: here the set bit gives the false
    // verdict.
    if ((dll & PE_DLL_NO_ISOLATION) != 0) {
        no(&out[CHECK_ISOLATION], {"NO_ISOLATION is set"});
    } else {
        yes(&out[CHECK_ISOLATION], {"NO_ISOLATION is not set"});
    }
}


}  // namespace velmo
