/*
 * Judges a PE image's hardening and signing state from its decoded headers, its load configuration
 * and facts gathered elsewhere, giving each check a verdict and a reason in words. The checks are
 * rows of one constant table in enum order; judge walks it once, letting a row first rule itself
 * out as not applicable and otherwise decide. Results go into the caller's array, which the rows
 * can also read, so a row may depend on an earlier one, as the cookie check does on gs.
 * judge_signatures is a second pass over that same array: it overwrites the two signature verdicts
 * and rewords the reason of signed, so it has to run after judge.
 */
#include "scan/checks/checks.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "image/format/field_layouts.h"
#include "image/format/windows_names.h"
#include "image/format/named_values.h"
#include "image/read/rva.h"

namespace velmo {

namespace {

// What a check reads: the headers, the load configuration, the facts of the
// other parts, and the verdicts of the checks before it in the table.
struct CheckInput {
    // The headers, load configuration and facts are held by reference, so this struct must not
    // outlive the arguments of judge, which builds it on its stack.
    const DecodedHeaders& r;
    const LoadConfig& lc;
    const HardeningFacts& facts;
    // Points at the same array that judge is filling. While check c runs, the entries below c hold
    // this image's results; entry c and those after it may still hold whatever the caller left
    // there.
    const CheckResult* earlier;
};

// A check: what it is, which images it applies to (null: every one; else
// false, with the n/a verdict and its reason written, for one it does not
// apply to), and how it decides on those it applies to.
struct CheckRule {
    // Must equal the row's index in CHECKS; table_complete compares the two at compile time, since
    // results and lookups go by index alone.
    Check check;  // its place in the table
    CheckInfo info;
    // When this returns false, decide is skipped and nothing else writes the result, so the
    // function must have filled in the verdict and reason itself, normally through not_applicable.
    bool (*applies)(const CheckInput& in, CheckResult* out);
    // May be null only where applies returns false for every image, as in the two signature rows;
    // judge calls it without testing it.
    void (*decide)(const CheckInput& in, CheckResult* out);
};

// A verdict and its reason, the reason put together from its parts in the
// result's own string, which keeps its memory from one image to the next.
void say(CheckResult* result, Verdict verdict, std::initializer_list<std::string_view> reason) {
    result->verdict = verdict;
    result->reason.clear();
    for (const std::string_view part : reason) result->reason.append(part);
}

void yes(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_TRUE, reason); }
void no(CheckResult* result, std::initializer_list<std::string_view> reason) { say(result, VERDICT_FALSE, reason); }
// Returns false so that an applies function can be a single expression, `condition ||
// not_applicable(out, ...)`: where the condition holds, nothing is written and the result is true;
// otherwise the verdict is written and false comes back.
bool not_applicable(CheckResult* result, std::initializer_list<std::string_view> reason) {
    say(result, VERDICT_NOT_APPLICABLE, reason);
    return false;
}

std::uint64_t dll_characteristics(const CheckInput& in) { return in.r.optional_header[OH_DllCharacteristics]; }

// For checks that pass when one bit is set. The name goes into the reason as given, so it has to
// match the bit passed beside it.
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

// Appends `item` to a reason's list of them, ", " between.
void list_item(std::string* list, std::string_view item) {
    if (!list->empty()) list->append(", ");
    list->append(item);
}

// A section's name for a reason: its bytes up to the first NUL, '?' for
// those outside printable ASCII.
std::string section_label(const IMAGE_SECTION_HEADER& s) {
    std::string name;
    for (unsigned i = 0; i < 8; ++i) {
        // The eight name bytes are held as one integer with the first character lowest, so for
        // \".text\" i = 0 yields '.' and i = 1 yields 't'. A name that uses all eight bytes has no
        // NUL and ends with the loop. Bytes from 0x80 up turn negative where char is signed and
        // exceed 0x7E where it is not; the range test below gives '?' either way.
        const auto c = static_cast<char>(static_cast<std::uint64_t>(s.Name) >> (8 * i) & 0xFF);
        if (c == 0) break;
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return name.empty() ? "(unnamed)" : name;
}

// The page of the machines whose pages are not 4 KiB.
std::uint64_t page_size(std::uint64_t machine) {
    // Must agree with the page size the loader uses for the machine, since
    // decide_section_alignment measures SectionAlignment against it. Machines not listed, unknown
    // values included, get 4096.
    switch (machine) {
        case PE_MACHINE_IA64:
        case PE_MACHINE_ALPHA:
        case PE_MACHINE_ALPHA64: return 8192;
        default: return 4096;
    }
}

// The sections whose Characteristics hold all of `bits`, by name, and
// whether any was left out for mapping nothing.
// The first MAX_NAMED of them are named, the rest counted.
std::string sections_with(const DecodedHeaders& r, std::uint32_t bits, bool* empty_left_out) {
    // Bounds the length of the reason however long the section table is: with 11 matches, eight
    // names are listed and \" and 3 more\" follows.
    constexpr std::size_t MAX_NAMED = 8;
    std::string names;
    std::size_t count = 0;
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        // Compares with `bits` rather than with zero, so that one bit of several is not enough.
        // For write and execute together (0xA0000000), a code section with 0x60000020 leaves
        // 0x20000000 after the mask and is passed over.
        if ((s.Characteristics & bits) != bits) continue;
        // Both sizes must be zero for a section to map nothing; with a zero VirtualSize the loader
        // falls back on SizeOfRawData, so a section with raw data still counts.
        if (s.VirtualSize == 0 && s.SizeOfRawData == 0) {
            *empty_left_out = true;
            continue;
        }
        // Counting goes on past the limit, because the tail added after the loop needs the full
        // number.
        if (++count > MAX_NAMED) continue;
        list_item(&names, section_label(s));
    }
    if (count > MAX_NAMED) names.append(" and " + std::to_string(count - MAX_NAMED) + " more");
    return names;
}

// Which images the checks apply to, where not every one.
bool pe32_plus_only(const CheckInput& in, CheckResult* out) {
    return in.r.layout != LAYOUT_PE32 || not_applicable(out, {"a PE32 image has a 32-bit address space"});
}

// --- The checks, each with its reasons, in the order they are shown. ---

// clang-format off
void decide_aslr(const CheckInput& in, CheckResult* out) {
    // The conditions are tried in turn and the first that fails gives the reason, so a later
    // branch can rely on the earlier ones: by the time the relocation size is looked at,
    // DYNAMIC_BASE is known to be set and RELOCS_STRIPPED clear.
    const std::uint64_t dll = dll_characteristics(in);
    const IMAGE_DATA_DIRECTORY relocations = directory_entry(in.r, PE_DIRECTORY_BASERELOC);
    if ((dll & PE_DLL_DYNAMIC_BASE) == 0) {
        no(out, {"DYNAMIC_BASE is not set"});
    } else if ((in.r.file_header[FH_Characteristics] & PE_FILE_RELOCS_STRIPPED) != 0) {
        no(out, {"DYNAMIC_BASE is set, but so is RELOCS_STRIPPED"});
    } else if (relocations.Size == 0) {
        no(out, {"DYNAMIC_BASE is set, but the BASERELOC entry is empty: the image cannot be relocated"});
    } else {
        yes(out, {"DYNAMIC_BASE is set and there are ", std::to_string(relocations.Size), " bytes of relocations"});
    }
}
constexpr CheckRule ASLR = {
    CHECK_ASLR,
    {"aslr", "BA2009.EnableAddressSpaceLayoutRandomization", "dynamicBase", true,
     "The image can be loaded at a random address: DYNAMIC_BASE is set and it has relocations that are not stripped.",
     "7.5"},
    nullptr, decide_aslr};

void decide_high_entropy_va(const CheckInput& in, CheckResult* out) {
    const std::uint64_t dll = dll_characteristics(in);
    const std::uint64_t characteristics = in.r.file_header[FH_Characteristics];
    // Unlike decide_aslr, this gathers every missing bit, so one run shows all there is to change.
    // An image with only LARGE_ADDRESS_AWARE gives \"not set: HIGH_ENTROPY_VA, DYNAMIC_BASE\".
    // LARGE_ADDRESS_AWARE comes from the file header, the other two from DllCharacteristics.
    std::string missing;
    const std::pair<const char*, bool> bits[] = {
        {"HIGH_ENTROPY_VA", (dll & PE_DLL_HIGH_ENTROPY_VA) != 0},
        {"DYNAMIC_BASE", (dll & PE_DLL_DYNAMIC_BASE) != 0},
        {"LARGE_ADDRESS_AWARE", (characteristics & PE_FILE_LARGE_ADDRESS_AWARE) != 0},
    };
    for (const auto& [bit, present] : bits) {
        if (!present) list_item(&missing, bit);
    }
    if (missing.empty()) {
        yes(out, {"HIGH_ENTROPY_VA, DYNAMIC_BASE and LARGE_ADDRESS_AWARE are set"});
    } else {
        no(out, {"not set: ", missing});
    }
}
constexpr CheckRule HIGH_ENTROPY_VA = {
    CHECK_HIGH_ENTROPY_VA,
    {"high_entropy_va", "BA2015.EnableHighEntropyVirtualAddresses", "highEntropyVA", true,
     "A 64-bit image takes random addresses from its whole address space: HIGH_ENTROPY_VA and DYNAMIC_BASE are set, "
     "and LARGE_ADDRESS_AWARE on the file header.", "5.0"},
    pe32_plus_only, decide_high_entropy_va};

void decide_nx(const CheckInput& in, CheckResult* out) {
    flag_check(out, dll_characteristics(in), PE_DLL_NX_COMPAT, "NX_COMPAT");
}
constexpr CheckRule NX = {
    CHECK_NX,
    {"nx", "BA2016.MarkImageAsNXCompatible", "nx", true,
     "The image runs with data execution prevention: NX_COMPAT is set.", "8.0"},
    nullptr, decide_nx};

bool cfg_applies(const CheckInput& in, CheckResult* out) {
    return !in.facts.il_only || not_applicable(out, {"an IL-only .NET image has no native indirect calls"});
}
// Works from the outside in: the header bit, then the presence of the load configuration, then
// whether GuardFlags could be read, and only then the field values. Keep that order, as each step
// makes the next one's data meaningful.
void decide_cfg(const CheckInput& in, CheckResult* out) {
    const LoadConfig& lc = in.lc;
    if ((dll_characteristics(in) & PE_DLL_GUARD_CF) == 0) {
        no(out, {"GUARD_CF is not set"});
        return;
    }
    if (!lc.present) {
        no(out, {"GUARD_CF is set, but there is no load configuration: ", lc.absent_because});
        return;
    }
    if (!lc.has_guard_flags) {
        // Size tells the two causes apart. With GuardFlags ending at byte 148, as in PE32+, a Size
        // of 148 or more claims the field, so its bytes must be absent from the file; a Size of
        // 112 stops before it.
        if (lc.size >= field_end(LOAD_CONFIG_FIELDS[LC_GuardFlags], in.r.layout)) {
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
    // From here on the fields are available, and the faults are collected rather than returned one
    // at a time. The raw GuardFlags value is added to the reason either way, so the bits can be
    // read from it.
    std::string missing;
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
constexpr CheckRule CFG = {
    CHECK_CFG,
    {"cfg", "BA2008.EnableControlFlowGuard", "cfg", true,
     "Indirect calls are checked by Control Flow Guard: GUARD_CF is set, and the load configuration holds the guard "
     "fields, a check-function pointer and a function table, with GuardFlags CF_INSTRUMENTED and "
     "CF_FUNCTION_TABLE_PRESENT.", "6.5"},
    cfg_applies, decide_cfg};

bool safe_seh_applies(const CheckInput& in, CheckResult* out) {
    // Both tests are needed: PE32 is also the layout of other 32-bit machines, such as ARM, which
    // do not use registered handler tables.
    if (in.r.layout != LAYOUT_PE32 || in.r.file_header[FH_Machine] != PE_MACHINE_I386) {
        return not_applicable(out, {"only x86 PE32 images have SEH handler tables"});
    }
    return !in.facts.il_only || not_applicable(out, {"an IL-only .NET image has no native exception handlers"});
}
void decide_safe_seh(const CheckInput& in, CheckResult* out) {
    const LoadConfig& lc = in.lc;
    // NO_SEH settles the check before the load configuration is looked at, so an image with that
    // bit passes even without one. Failing that, a table needs both an address and a count that
    // are not zero.
    if ((dll_characteristics(in) & PE_DLL_NO_SEH) != 0) {
        yes(out, {"NO_SEH is set: the image has no SEH handlers"});
    } else if (!lc.present) {
        no(out, {"NO_SEH is not set and there is no load configuration: ", lc.absent_because});
    } else if (!lc.has_se_handlers || lc.se_handler_table == 0 || lc.se_handler_count == 0) {
        no(out, {"NO_SEH is not set and the load configuration has no SafeSEH handler table"});
    } else {
        yes(out, {"a SafeSEH handler table of ", std::to_string(lc.se_handler_count), " handlers"});
    }
}
constexpr CheckRule SAFE_SEH = {
    CHECK_SAFE_SEH,
    {"safe_seh", "BA2018.EnableSafeSEH", "safeSEH", true,
     "An x86 image's exception handlers are registered: its load configuration holds a SafeSEH handler table, or "
     "NO_SEH is set.", "6.0"},
    safe_seh_applies, decide_safe_seh};

void decide_force_integrity(const CheckInput& in, CheckResult* out) {
    flag_check(out, dll_characteristics(in), PE_DLL_FORCE_INTEGRITY, "FORCE_INTEGRITY");
}
constexpr CheckRule FORCE_INTEGRITY = {
    CHECK_FORCE_INTEGRITY,
    {"force_integrity", nullptr, "forceIntegrity", false,
     "The loader checks the image's signature before it runs: FORCE_INTEGRITY is set.", "3.0"},
    nullptr, decide_force_integrity};

void decide_appcontainer(const CheckInput& in, CheckResult* out) {
    flag_check(out, dll_characteristics(in), PE_DLL_APPCONTAINER, "APPCONTAINER");
}
constexpr CheckRule APPCONTAINER = {
    CHECK_APPCONTAINER,
    {"appcontainer", nullptr, nullptr, false, "The image runs in an app container: APPCONTAINER is set.", "3.0"},
    nullptr, decide_appcontainer};

void decide_signed(const CheckInput& in, CheckResult* out) {
    // The SECURITY entry holds a file offset, not an RVA.
    const IMAGE_DATA_DIRECTORY security = directory_entry(in.r, PE_DIRECTORY_SECURITY);
    // A Size of zero counts as no entry, whatever offset stands beside it.
    if (security.Size == 0) {
        // Added in 64 bits so that the sum cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
        // 0x100000010, past the end of the file, where 32 bits would give 0x10. A table that ends
        // exactly at file_size is accepted.
        no(out, {"no SECURITY directory entry (a file signed in a catalog shows as unsigned here)"});
    } else if (std::uint64_t{security.VirtualAddress} + security.Size > in.r.file_size) {
        no(out, {"the SECURITY entry points outside the file"});
    } else {
        // judge_signatures searches for the closing words \" (the signature is not verified)\" and
        // cuts them off before it adds its own finding. Change the wording in both places
        // together, or the reason will end up holding both statements.
        yes(out, {"a certificate table of ", std::to_string(security.Size), " bytes at ",
                  hex_text(security.VirtualAddress), " (the signature is not verified)"});
    }
}
constexpr CheckRule SIGNED = {
    CHECK_SIGNED,
    {"signed", "BA2022.SignSecurely", "authenticode", false,
     "The image holds an embedded signature (a certificate table); it says nothing of whether the signature "
     "verifies (see signature_intact), and a file signed in a catalog shows as unsigned.", "5.0"},
    nullptr, decide_signed};

// What --verify-signature and --trust find replaces these (judge_signatures, at the end
// of this file, from what the record found).
bool intact_unless_verified(const CheckInput&, CheckResult* out) { return not_applicable(out, {"not verified"}); }
constexpr CheckRule SIGNATURE_INTACT = {
    CHECK_SIGNATURE_INTACT,
    {"signature_intact", nullptr, nullptr, false,
     "With --verify-signature: the image holds at least one Authenticode signature and every one verifies, its "
     "signers' signatures, their timestamps and the image digest they sign, which is the file's.", "8.5"},
    intact_unless_verified, nullptr};

// Stays in force even after judge_signatures when its `trust` argument is false, since that
// function then returns before it touches this result.
bool trusted_unless_judged(const CheckInput&, CheckResult* out) {
    return not_applicable(out, {"not judged: no --trust"});
}
constexpr CheckRule SIGNATURE_TRUSTED = {
    CHECK_SIGNATURE_TRUSTED,
    {"signature_trusted", nullptr, nullptr, false,
     "With --trust: the signatures are intact and every signer's certificate chain builds to a certificate of "
     "that file, at the time of a timestamp that verifies and whose authority chains to one of them, else now.", "7.0"},
    trusted_unless_judged, nullptr};

void decide_managed(const CheckInput& in, CheckResult* out) {
    if (directory_entry(in.r, PE_DIRECTORY_COM_DESCRIPTOR).Size != 0) {
        yes(out, {"a COM_DESCRIPTOR entry: a .NET assembly"});
    } else {
        no(out, {"no COM_DESCRIPTOR entry"});
    }
}
constexpr CheckRule MANAGED = {
    CHECK_MANAGED,
    {"managed", nullptr, "dotNET", false, "The image is a .NET assembly: it has a COM_DESCRIPTOR entry.", "1.0"},
    nullptr, decide_managed};

void decide_image_base_above_4gb(const CheckInput& in, CheckResult* out) {
    const std::uint64_t base = in.r.optional_header[OH_ImageBase];
    // The 1 is widened before the shift, since shifting a 32-bit value by 32 is undefined. The
    // bound itself passes: 0x100000000 and 0x140000000 are yes, 0xFFFFFFFF is no.
    if (base >= (std::uint64_t{1} << 32)) {
        yes(out, {"ImageBase ", hex_text(base), " is at or above 4 GiB"});
    } else {
        no(out, {"ImageBase ", hex_text(base), " is below 4 GiB"});
    }
}
constexpr CheckRule IMAGE_BASE_ABOVE_4GB = {
    CHECK_IMAGE_BASE_ABOVE_4GB,
    {"image_base_above_4gb", "BA2001.LoadImageAboveFourGigabyteAddress", nullptr, true,
     "A 64-bit image's preferred base lies at or above 4 GiB, out of ASLR's compatibility mode.", "3.5"},
    pe32_plus_only, decide_image_base_above_4gb};

bool gs_applies(const CheckInput& in, CheckResult* out) {
    return !in.facts.il_only || not_applicable(out, {"an IL-only .NET image has no native stack frames"});
}
// Tells a field that the structure does not reach from one that is there but zero, which would
// otherwise look alike. SecurityCookie holds the address of the cookie, not its value; the value
// is judged separately in decide_gs_cookie_default, from the facts.
void decide_gs(const CheckInput& in, CheckResult* out) {
    const LoadConfig& lc = in.lc;
    if (!lc.present) {
        no(out, {"no load configuration: ", lc.absent_because});
    } else if (!lc.covered[LC_SecurityCookie]) {
        no(out, {"the load configuration (", std::to_string(lc.size), " bytes, ", std::to_string(lc.bytes_read),
                 " in the file) ends before SecurityCookie"});
    } else if (lc.fields[LC_SecurityCookie] == 0) {
        no(out, {"the load configuration's SecurityCookie is zero"});
    } else {
        yes(out, {"the load configuration's SecurityCookie is ", hex_text(lc.fields[LC_SecurityCookie])});
    }
}
constexpr CheckRule GS = {
    CHECK_GS,
    {"gs", "BA2011.EnableStackProtection", "gs", true,
     "The image protects its stack with a cookie: its load configuration holds a SecurityCookie that is not zero.",
     "7.0"},
    gs_applies, decide_gs};

// Only a cookie that gs found has a value to judge.
bool cookie_applies(const CheckInput& in, CheckResult* out) {
    // Asked first so that an IL-only image gets the reason about native stack frames; otherwise it
    // would be told that it has no cookie, with the not-applicable reason of gs quoted behind.
    if (!gs_applies(in, out)) return false;
    // Relies on CHECK_GS standing before this check in the table; in the other order this would
    // read a result not yet written for this image.
    const CheckResult& gs = in.earlier[CHECK_GS];
    return gs.verdict == VERDICT_TRUE || not_applicable(out, {"no stack cookie: ", gs.reason});
}
void decide_gs_cookie_default(const CheckInput& in, CheckResult* out) {
    // An unreadable cookie fails the check rather than making it not applicable: gs has already
    // found an address, so there should be a value. The cookie must not be compared before this
    // test.
    if (!in.facts.cookie_read) {
        no(out, {"the stack cookie cannot be read: ", in.facts.cookie_problem});
        return;
    }
    // The default differs between the two layouts, being pointer-sized, so it is picked by the
    // image's layout.
    const std::uint64_t want = in.r.layout == LAYOUT_PE32_PLUS ? DEFAULT_COOKIE_PE32_PLUS : DEFAULT_COOKIE_PE32;
    if (in.facts.cookie == want) {
        yes(out, {"the stack cookie holds the default ", hex_text(want), ", which the loader replaces"});
    } else {
        no(out, {"the stack cookie holds ", hex_text(in.facts.cookie), ", not the default ", hex_text(want),
                 ": the loader leaves it as it is"});
    }
}
constexpr CheckRule GS_COOKIE_DEFAULT = {
    CHECK_GS_COOKIE_DEFAULT,
    {"gs_cookie_default", "BA2012.DoNotModifyStackProtectionCookie", nullptr, true,
     "The stack cookie's value in the file is the compiler's default, which the loader replaces with a random one.",
     "5.0"},
    cookie_applies, decide_gs_cookie_default};

bool cet_applies(const CheckInput& in, CheckResult* out) {
    // The machine is tested before IL-only, so an image that fails both gets the reason about the
    // processor.
    const std::uint64_t machine = in.r.file_header[FH_Machine];
    if (machine != PE_MACHINE_I386 && machine != PE_MACHINE_AMD64) {
        return not_applicable(out, {"CET shadow stacks protect x86 and x64 code only"});
    }
    return !in.facts.il_only || not_applicable(out, {"an IL-only .NET image has no native code"});
}
void decide_cet_compat(const CheckInput& in, CheckResult* out) {
    const HardeningFacts& facts = in.facts;
    // A missing debug entry and an entry without the bit both fail, but with different reasons;
    // the value is only looked at once the entry is known to exist.
    if (!facts.has_ex_dll_characteristics) {
        no(out, {"no EX_DLLCHARACTERISTICS debug entry"});
    } else if ((facts.ex_dll_characteristics & PE_DLL_EX_CET_COMPAT) == 0) {
        no(out, {"the EX_DLLCHARACTERISTICS debug entry ", hex_text(facts.ex_dll_characteristics),
                 " lacks CET_COMPAT"});
    } else {
        yes(out, {"the EX_DLLCHARACTERISTICS debug entry ", hex_text(facts.ex_dll_characteristics),
                  " holds CET_COMPAT"});
    }
}
constexpr CheckRule CET_COMPAT = {
    CHECK_CET_COMPAT,
    {"cet_compat", "BA2025.EnableShadowStack", "cetCompat", false,
     "An x86 or x64 image can run with CET shadow stacks: its EX_DLLCHARACTERISTICS debug entry holds CET_COMPAT.",
     "4.0"},
    cet_applies, decide_cet_compat};

void decide_no_writable_executable_sections(const CheckInput& in, CheckResult* out) {
    bool empty = false;
    const std::string wx = sections_with(in.r, PE_SCN_MEM_WRITE | PE_SCN_MEM_EXECUTE, &empty);
    // Sections that map memory take precedence: the remark about an empty one appears only when no
    // mapped section has both bits.
    if (!wx.empty()) {
        no(out, {"writable and executable: ", wx});
    } else if (empty) {
        yes(out, {"no section that maps memory is writable and executable (an empty one that is maps nothing)"});
    } else {
        yes(out, {"no section is writable and executable"});
    }
}
constexpr CheckRule NO_WRITABLE_EXECUTABLE_SECTIONS = {
    CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS,
    {"no_writable_executable_sections", "BA2021.DoNotMarkWritableSectionsAsExecutable", nullptr, true,
     "No section that maps memory is both writable and executable.", "8.0"},
    nullptr, decide_no_writable_executable_sections};

void decide_no_shared_writable_sections(const CheckInput& in, CheckResult* out) {
    bool empty = false;
    // Both bits must sit on the same section; one section that is shared and another that is
    // writable do not fail the check together.
    const std::string shared = sections_with(in.r, PE_SCN_MEM_WRITE | PE_SCN_MEM_SHARED, &empty);
    if (!shared.empty()) {
        no(out, {"shared and writable: ", shared});
    } else {
        yes(out, {"no section is shared and writable"});
    }
}
constexpr CheckRule NO_SHARED_WRITABLE_SECTIONS = {
    CHECK_NO_SHARED_WRITABLE_SECTIONS,
    {"no_shared_writable_sections", "BA2019.DoNotMarkWritableSectionsAsShared", nullptr, true,
     "No section is both shared between processes and writable.", "7.0"},
    nullptr, decide_no_shared_writable_sections};

void decide_section_alignment(const CheckInput& in, CheckResult* out) {
    const std::uint64_t alignment = in.r.optional_header[OH_SectionAlignment];
    // The bound follows the machine: a SectionAlignment of 0x1000 passes on x64, where the page is
    // 0x1000, but not on IA64, where it is 0x2000. An alignment of 0x200 fails on both.
    const std::uint64_t page = page_size(in.r.file_header[FH_Machine]);
    if (alignment >= page) {
        yes(out, {"SectionAlignment ", hex_text(alignment), " is at least the page of ", hex_text(page), " bytes"});
    } else {
        no(out, {"SectionAlignment ", hex_text(alignment), " is below the page of ", hex_text(page),
                 " bytes: sections share pages and their protections"});
    }
}
constexpr CheckRule SECTION_ALIGNMENT_AT_LEAST_PAGE = {
    CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE,
    {"section_alignment_at_least_page", "BA2021.DoNotMarkWritableSectionsAsExecutable", nullptr, true,
     "SectionAlignment is at least the machine's page size, so that each section gets its own page protection.", "4.0"},
    nullptr, decide_section_alignment};

bool imports_applies(const CheckInput& in, CheckResult* out) {
    // Tests the address, not the size, because decide_imports_not_executable looks the section up
    // by that address.
    return directory_entry(in.r, PE_DIRECTORY_IMPORT).VirtualAddress != 0 ||
           not_applicable(out, {"no IMPORT directory entry"});
}
void decide_imports_not_executable(const CheckInput& in, CheckResult* out) {
    // The section is found from the directory's first byte alone. A null result counts as a pass,
    // and it has to be handled first because the other two branches read the section.
    const IMAGE_SECTION_HEADER* s = section_holding(in.r, directory_entry(in.r, PE_DIRECTORY_IMPORT).VirtualAddress);
    if (s == nullptr) {
        yes(out, {"the import directory lies in no section (in the headers, which are not executable)"});
    } else if ((s->Characteristics & PE_SCN_MEM_EXECUTE) != 0) {
        no(out, {"the import directory lies in ", section_label(*s), ", which is executable"});
    } else {
        yes(out, {"the import directory lies in ", section_label(*s), ", which is not executable"});
    }
}
constexpr CheckRule IMPORTS_NOT_EXECUTABLE = {
    CHECK_IMPORTS_NOT_EXECUTABLE,
    {"imports_not_executable", "BA2010.DoNotMarkImportsSectionAsExecutable", nullptr, true,
     "The import directory lies in no executable section (the loader makes the imports writable).", "5.5"},
    imports_applies, decide_imports_not_executable};

void decide_isolation(const CheckInput& in, CheckResult* out) {
    // The sense is reversed here, a clear bit being the pass, so flag_check cannot be used.
    if ((dll_characteristics(in) & PE_DLL_NO_ISOLATION) != 0) {
        no(out, {"NO_ISOLATION is set"});
    } else {
        yes(out, {"NO_ISOLATION is not set"});
    }
}
constexpr CheckRule ISOLATION = {
    CHECK_ISOLATION,
    {"isolation", nullptr, "isolation", false, "The loader looks for the image's manifest: NO_ISOLATION is not set.",
    "2.0"},
    nullptr, decide_isolation};
// clang-format on

// By Check; each check may read the verdicts of those before it.
constexpr CheckRule CHECKS[CHECK_COUNT] = {
    ASLR,
    HIGH_ENTROPY_VA,
    NX,
    CFG,
    SAFE_SEH,
    FORCE_INTEGRITY,
    APPCONTAINER,
    SIGNED,
    SIGNATURE_INTACT,
    SIGNATURE_TRUSTED,
    MANAGED,
    IMAGE_BASE_ABOVE_4GB,
    GS,
    GS_COOKIE_DEFAULT,
    CET_COMPAT,
    NO_WRITABLE_EXECUTABLE_SECTIONS,
    NO_SHARED_WRITABLE_SECTIONS,
    SECTION_ALIGNMENT_AT_LEAST_PAGE,
    IMPORTS_NOT_EXECUTABLE,
    ISOLATION,
};

// Each check in its place, and each one with a way to its verdict.
constexpr bool table_complete() {
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        if (CHECKS[c].check != c || (CHECKS[c].applies == nullptr && CHECKS[c].decide == nullptr)) return false;
    }
    return true;
}
static_assert(table_complete(), "the table of checks follows enum Check");

}  // namespace

// The index must be below CHECK_COUNT; it goes straight to the table. check_name is the one to
// call with a number that may be out of range, as it answers with null.
const CheckInfo& check_info(unsigned check) { return CHECKS[check].info; }

const char* check_name(unsigned check) { return check < CHECK_COUNT ? CHECKS[check].info.name : nullptr; }

// Compares exactly, case included. An unknown name gives CHECK_COUNT, which is no valid index, so
// callers must test for it before using the result.
unsigned check_by_name(const std::string& name) {
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        if (name == CHECKS[c].info.name) return c;
    }
    return CHECK_COUNT;
}

void judge(const DecodedHeaders& r, const LoadConfig& lc, const HardeningFacts& facts, CheckResult out[CHECK_COUNT]) {
    // `out` is passed twice in effect, as the place to write and as the earlier verdicts to read,
    // which is why the loop must go upwards through the table.
    const CheckInput in{r, lc, facts, out};
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        const CheckRule& rule = CHECKS[c];
        // On false, the rule has already written its not-applicable verdict and reason, so there
        // is nothing left to do for this check.
        if (rule.applies != nullptr && !rule.applies(in, &out[c])) continue;
        rule.decide(in, &out[c]);
    }
}

// Call once per image, after judge: it reads the verdict of signed and replaces the two
// placeholders. A second call would no longer find the words it cuts and would add another ending
// to the reason.
void judge_signatures(const SignatureFacts& f, bool trust, CheckResult out[CHECK_COUNT]) {
    CheckResult& intact = out[CHECK_SIGNATURE_INTACT];
    CheckResult& trusted = out[CHECK_SIGNATURE_TRUSTED];
    CheckResult& present = out[CHECK_SIGNED];
    // Falls back on issuer and serial number, which together identify a certificate, when the
    // subject is empty.
    const auto who = [](const Signer& s) { return s.subject.empty() ? s.issuer + " " + s.serial : s.subject; };
    // The cases run from the gravest down, and the first that holds wins: no signature or signer,
    // one that cannot be decoded, one that fails, one that could not be checked. So one failed
    // signature outweighs any number of unchecked ones. verify_problem must point to a string in
    // this first case, though that string may be empty.
    if (f.signatures == 0 || f.first_signer == nullptr) {
        intact = {VERDICT_FALSE, f.verify_problem->empty() ? "no signer" : *f.verify_problem};
    } else if (f.undecoded != nullptr) {
        intact = {VERDICT_FALSE, "a signature cannot be decoded: " + *f.undecoded};
    } else if (f.failed != nullptr) {
        intact = {VERDICT_FALSE,
                  "the signature of " + who(*f.failed) + " does not verify: " + f.failed->verify_reason};
    } else if (f.unchecked != nullptr) {
        intact = {VERDICT_NOT_APPLICABLE, "the signature of " + who(*f.unchecked) +
                                              " could not be verified: " + f.unchecked->verify_reason};
    } else {
        intact = {VERDICT_TRUE, f.signatures == 1 ? "the signature verifies"
                                                 : "all " + std::to_string(f.signatures) + " signatures verify"};
    }
    // Only a reason that reports a certificate table gets an ending about verification; the
    // verdict of signed itself is left alone, since it speaks of presence only.
    if (present.verdict == VERDICT_TRUE) {
        const std::size_t cut = present.reason.find(" (the signature is not verified)");
        if (cut != std::string::npos) present.reason.resize(cut);
        present.reason += intact.verdict == VERDICT_TRUE    ? " (its signatures verify)"
                          : intact.verdict == VERDICT_FALSE ? " (but it does not verify: see signature_intact)"
                                                            : " (it could not be verified: see signature_intact)";
    }
    if (!trust) return;
    // Trust requires a verdict of true, so signatures that could not be checked, although only not
    // applicable above, make this one false, with the reason carried over.
    if (intact.verdict != VERDICT_TRUE) {
        trusted = {VERDICT_FALSE, "not intact: " + intact.reason};
    } else if (f.untrusted != nullptr) {
        trusted = {VERDICT_FALSE, "the chain of " + who(*f.untrusted) + " does not build to a trusted certificate: " +
                                      f.untrusted->trust_reason};
    } else {
        // first_signer cannot be null here: the first case above gives false for a null one, and
        // that returns no further than the branch on intact. It stands as the example in the
        // reason, while the verdict covers all signers.
        const Signer& first = *f.first_signer;
        trusted = {VERDICT_TRUE, "every signer's chain builds to a trusted certificate; " + who(first) + ": " +
                                     first.trust_reason};
    }
}

}  // namespace velmo
