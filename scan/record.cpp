#include "scan/record.h"

#include <algorithm>
#include <iterator>

#include "image/pe_format.h"
#include "image/pe_values.h"
#include "image/status.h"

namespace velmo {

namespace {

void fail(ScanRecord* r, int status, std::string reason) {
    r->status = status;
    r->reason = std::move(reason);
}

// Pieces of the checksum's whole-file read: large enough for the speed of
// the disk, even so that words never straddle two.
constexpr std::uint64_t CHECKSUM_PIECE = 1 << 20;

// The debug directory and the data of its entries that are decoded, a read
// each, through `read` (as finish_record's). The entries keep their memory
// (their strings and vectors) from one file to the next.
template <typename Read>
void read_debug_info(ScanRecord* r, Read& read) {
    DebugInfo& info = r->debug;
    info.readable = true;
    info.reason.clear();
    info.entries.clear();
    info.entries_in_directory = 0;
    FileSpan span{};
    if (!locate_debug_directory(*r, &span, &info.reason)) {
        info.readable = info.reason.empty();
        return;
    }
    std::string problem;
    ByteView bytes{nullptr, 0};
    if (!read(span.offset, span.size, &bytes, &problem)) {
        info.readable = false;
        info.reason = "the debug directory cannot be read: " + problem;
        return;
    }
    decode_debug_directory(bytes, r->data_directories[PE_DIRECTORY_DEBUG].Size, &info);
    for (DebugEntry& e : info.entries) {
        std::string why;
        if (!locate_debug_data(*r, e, &span, &why)) {
            e.data_problem = why;
            continue;
        }
        if (!read(span.offset, span.size, &bytes, &problem)) {
            e.data_problem = "its data cannot be read: " + problem;
            continue;
        }
        decode_debug_data(bytes, &e);
    }
}

// The parts that the decoders of image/ read through a FileReader (the
// imports, ...) are read in whole pages, each once, through `read`: their
// structures lie close together, mostly one after another, and a name or a
// thunk array costs no read of its own. A range no block holds whole gets a
// block of the pages from its start to PART_AHEAD bytes past it (or its end,
// when it is longer), so that it holds the structures that follow; whole
// pages, so that a file read from disk brings in no page it would not.
// At most MAX_PART_BYTES of blocks per file.
constexpr std::uint64_t PART_PAGE = 4096;
constexpr std::uint64_t PART_AHEAD = 2048;
constexpr std::uint64_t MAX_PART_BYTES = 1 << 20;

template <typename Read>
struct PartSource {
    ScanRecord* record;
    Read* read;
    std::uint64_t bytes_read;
};

template <typename Read>
bool read_part(void* context, std::uint64_t offset, std::uint64_t size, ByteView* out, std::string* why) {
    auto* src = static_cast<PartSource<Read>*>(context);
    ScanRecord& r = *src->record;
    if (offset > r.file_size || size > r.file_size - offset) {
        *why = "the file ended early";
        return false;
    }
    for (std::size_t i = r.part_blocks_used; i-- > 0;) {
        const ScanRecord::PartBlock& block = r.part_blocks[i];
        if (offset >= block.offset && offset + size <= block.offset + block.bytes.size()) {
            *out = ByteView{block.bytes.data() + (offset - block.offset), static_cast<std::size_t>(size)};
            return true;
        }
    }
    const std::uint64_t start = offset - offset % PART_PAGE;
    const std::uint64_t reach = offset + (size > PART_AHEAD ? size : PART_AHEAD);
    const std::uint64_t end = reach + (PART_PAGE - reach % PART_PAGE) % PART_PAGE;
    const std::uint64_t n = (end < r.file_size ? end : r.file_size) - start;
    if (n > MAX_PART_BYTES - src->bytes_read) {
        *why = "the image's parts would take more than " + std::to_string(MAX_PART_BYTES / 1024) + " KiB of reads";
        return false;
    }
    if (r.part_blocks.size() == r.part_blocks_used) r.part_blocks.emplace_back();
    ScanRecord::PartBlock& block = r.part_blocks[r.part_blocks_used];
    // Read straight into the block's own memory.
    ByteView bytes{nullptr, 0};
    if (!(*src->read)(start, n, &bytes, why, &block.bytes)) return false;
    ++r.part_blocks_used;
    src->bytes_read += n;
    block.offset = start;
    *out = ByteView{block.bytes.data() + (offset - start), static_cast<std::size_t>(size)};
    return true;
}

// The certificate table and the Authenticode signatures of its entries,
// through `read` (one read of the whole table).
template <typename Read>
void read_signatures(ScanRecord* r, const SignatureChecks& checks, Read& read) {
    CertificateTable& t = r->certificates;
    t = CertificateTable{};
    r->authenticode.clear();
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    if (!locate_certificate_table(*r, &offset, &size, &t.reason)) {
        t.present = !t.reason.empty();  // a SECURITY entry that points where nothing can be read
        return;
    }
    t.present = true;
    t.offset = offset;
    t.size = size;
    std::string problem;
    ByteView bytes{nullptr, 0};
    if (!read(offset, size, &bytes, &problem)) {
        t.reason = "the certificate table cannot be read: " + problem;
        return;
    }
    decode_certificate_table(bytes, offset, &t);
    SignatureCounts counts;
    for (const WinCertificate& e : t.entries) {
        Authenticode a;
        if (!holds_signed_data(e)) {
            a.reason = "not PKCS_SIGNED_DATA: no Authenticode signature";
        } else {
            const std::uint64_t at = e.offset - offset + WIN_CERTIFICATE_SIZE;
            decode_authenticode(ByteView{bytes.data + at, static_cast<std::size_t>(e.fields[WC_dwLength] - WIN_CERTIFICATE_SIZE)},
                                checks, &counts, &a);
        }
        r->authenticode.push_back(std::move(a));
    }
}

// The file's Authenticode digest in each algorithm that a signature names:
// the whole file but its CheckSum field, the SECURITY entry and the
// certificate table, fed to them a piece at a time.
struct SignatureDigests {
    std::vector<Authenticode*> signed_ones;
    std::vector<std::pair<std::string, DigesterPtr>> digests;
    struct Gap {
        std::uint64_t from, to;
    };
    Gap gaps[3];
};

// Whether the record has signatures whose digests are to be worked out;
// when not, it says why.
bool start_signature_digests(ScanRecord* r, SignatureDigests* d) {
    r->signature_verify_asked = true;
    r->signature_verify_problem.clear();
    decoded_signatures(r->authenticode, &d->signed_ones);
    if (d->signed_ones.empty()) {
        r->signature_verify_problem =
            r->certificates.present ? "no Authenticode signature could be decoded" : "the image is not signed";
        return false;
    }
    for (const Authenticode* a : d->signed_ones) {
        bool known = false;
        for (const auto& digest : d->digests) known = known || digest.first == a->digest_algorithm;
        if (known) continue;
        std::string why;
        DigesterPtr digester = make_digester(a->digest_algorithm, &why);
        if (digester == nullptr) {
            r->signature_verify_problem = why;
            continue;
        }
        d->digests.emplace_back(a->digest_algorithm, std::move(digester));
    }
    const std::uint64_t optional = r->dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER;
    const std::uint64_t checksum = optional + OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r->layout];
    const std::uint64_t security = optional + OPTIONAL_HEADER_SIZE[r->layout] + PE_DIRECTORY_SECURITY * DATA_DIRECTORY_SIZE;
    d->gaps[0] = {checksum, checksum + 4};
    d->gaps[1] = {security, security + DATA_DIRECTORY_SIZE};
    d->gaps[2] = {r->certificates.offset, r->certificates.offset + r->certificates.size};
    std::sort(std::begin(d->gaps), std::end(d->gaps),
              [](const SignatureDigests::Gap& a, const SignatureDigests::Gap& b) { return a.from < b.from; });
    return true;
}

// The piece `bytes` of the file at `at`: its bytes between the gaps, in order
// (the gaps are in order and apart in any image a linker makes; overlapping
// ones are taken one after the other all the same).
void add_signature_piece(SignatureDigests* d, std::uint64_t at, ByteView bytes) {
    std::uint64_t from = at;
    const std::uint64_t end = at + bytes.size;
    for (const SignatureDigests::Gap& g : d->gaps) {
        if (g.to <= from || g.from >= end) continue;
        if (g.from > from) {
            for (auto& digest : d->digests) digester_add(digest.second.get(), bytes.data + (from - at), g.from - from);
        }
        from = g.to < end ? g.to : end;
    }
    if (from < end) {
        for (auto& digest : d->digests) digester_add(digest.second.get(), bytes.data + (from - at), end - from);
    }
}

void finish_signature_digests(SignatureDigests* d) {
    for (auto& digest : d->digests) {
        const std::string hex = digester_hex(digest.second.get());
        for (Authenticode* a : d->signed_ones) {
            if (a->digest_algorithm != digest.first) continue;
            a->verified = true;
            a->computed_digest = hex;
            a->digest_matches = hex == a->signed_digest;
        }
    }
}

// The reason of the first signature of `list` (nested ones too) that could
// not be decoded, or null.
const std::string* undecoded_signature(const std::vector<Authenticode>& list) {
    for (const Authenticode& a : list) {
        if (!a.reason.empty()) return &a.reason;
        if (const std::string* inner = undecoded_signature(a.nested); inner != nullptr) return inner;
    }
    return nullptr;
}

// With --verify-signature, once the file's digests are known: each signer's
// verdict takes in whether its signature's image digest is the file's, and
// the checks signature_intact (and with --trust signature_trusted) say what
// the signers' verdicts say; `signed` says whether they verify (when the
// checks were `judged`).
void judge_signatures(ScanRecord* r, bool judged, bool trust) {
    std::vector<Authenticode*> all;
    decoded_signatures(r->authenticode, &all);
    const Signer* failed = nullptr;
    const Signer* unchecked = nullptr;
    const Signer* untrusted = nullptr;
    for (Authenticode* a : all) {
        for (Signer& s : a->signers) {
            // A digest that does not match fails the signer, verified here or not.
            if (a->verified && !a->digest_matches && s.verifies != SIGNATURE_FAILS) {
                s.verifies = SIGNATURE_FAILS;
                s.verify_reason = "the file's digest does not match the signed one";
            } else if (s.verifies == SIGNATURE_HOLDS && !a->verified) {
                s.verifies = SIGNATURE_UNCHECKED;
                s.verify_reason = "the file's digest was not computed: " + r->signature_verify_problem;
            }
            if (s.verifies == SIGNATURE_FAILS && failed == nullptr) failed = &s;
            if (s.verifies == SIGNATURE_UNCHECKED && unchecked == nullptr) unchecked = &s;
            if (s.trusted != SIGNATURE_HOLDS && untrusted == nullptr) untrusted = &s;
        }
    }
    if (!judged) return;
    CheckResult& intact = r->checks[CHECK_SIGNATURE_INTACT];
    CheckResult& trusted = r->checks[CHECK_SIGNATURE_TRUSTED];
    CheckResult& present = r->checks[CHECK_SIGNED];
    bool any_signer = false;
    for (const Authenticode* a : all) any_signer = any_signer || !a->signers.empty();
    const auto who = [](const Signer& s) { return s.subject.empty() ? s.issuer + " " + s.serial : s.subject; };
    // A PKCS_SIGNED_DATA entry that is no signature that can be decoded
    // does not verify (other entry types are no Authenticode signature).
    const std::string* undecoded = nullptr;
    for (std::size_t i = 0; i < r->certificates.entries.size() && undecoded == nullptr; ++i) {
        if (!holds_signed_data(r->certificates.entries[i]) || i >= r->authenticode.size()) continue;
        const Authenticode& a = r->authenticode[i];
        undecoded = !a.reason.empty() ? &a.reason : undecoded_signature(a.nested);
    }
    if (all.empty() || !any_signer) {
        intact = {VERDICT_FALSE, r->signature_verify_problem.empty() ? "no signer" : r->signature_verify_problem};
    } else if (undecoded != nullptr) {
        intact = {VERDICT_FALSE, "a signature cannot be decoded: " + *undecoded};
    } else if (failed != nullptr) {
        intact = {VERDICT_FALSE, "the signature of " + who(*failed) + " does not verify: " + failed->verify_reason};
    } else if (unchecked != nullptr) {
        intact = {VERDICT_NOT_APPLICABLE, "the signature of " + who(*unchecked) +
                                              " could not be verified: " + unchecked->verify_reason};
    } else {
        intact = {VERDICT_TRUE, all.size() == 1 ? "the signature verifies"
                                                : "all " + std::to_string(all.size()) + " signatures verify"};
    }
    if (present.verdict == VERDICT_TRUE) {
        const std::size_t cut = present.reason.find(" (the signature is not verified)");
        if (cut != std::string::npos) present.reason.resize(cut);
        present.reason += intact.verdict == VERDICT_TRUE    ? " (its signatures verify)"
                          : intact.verdict == VERDICT_FALSE ? " (but it does not verify: see signature_intact)"
                                                            : " (it could not be verified: see signature_intact)";
    }
    if (!trust) return;
    if (intact.verdict != VERDICT_TRUE) {
        trusted = {VERDICT_FALSE, "not intact: " + intact.reason};
    } else if (untrusted != nullptr) {
        trusted = {VERDICT_FALSE, "the chain of " + who(*untrusted) + " does not build to a trusted certificate: " +
                                      untrusted->trust_reason};
    } else {
        const Signer& first = all.front()->signers.front();
        trusted = {VERDICT_TRUE, "every signer's chain builds to a trusted certificate; " + who(first) + ": " +
                                     first.trust_reason};
    }
}

// The whole file, read once in pieces through `read`, for the PE checksum
// (with `checksum`) and the signatures' digests (when `digests` is not
// null), whichever are asked for. A scan asked to stop (`stop` set) gives
// the file up between two pieces, so that a huge file (tens of gigabytes)
// holds the stop back no longer than a piece.
template <typename Read>
void read_whole_file(ScanRecord* r, bool checksum, SignatureDigests* digests, Read& read,
                     const volatile std::sig_atomic_t* stop) {
    if (!checksum && digests == nullptr) return;
    ChecksumState state{0, 0, r->dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER +
                                  OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r->layout]};
    for (std::uint64_t at = 0; at < r->file_size; at += CHECKSUM_PIECE) {
        const std::uint64_t n = r->file_size - at < CHECKSUM_PIECE ? r->file_size - at : CHECKSUM_PIECE;
        std::string problem;
        ByteView bytes{nullptr, 0};
        const bool stopping = stop != nullptr && *stop != 0;
        if (stopping) problem = "the scan was stopped first";
        if (stopping || !read(at, n, &bytes, &problem)) {
            if (digests != nullptr) {
                r->signature_verify_problem = "the file cannot be read whole for its digest: " + problem;
            }
            if (checksum) fail(r, ERR_READ_FAILED, "the file cannot be read whole for its checksum: " + problem);
            return;
        }
        if (checksum) checksum_add(&state, bytes.data, bytes.size);
        if (digests != nullptr) add_signature_piece(digests, at, bytes);
    }
    if (digests != nullptr) finish_signature_digests(digests);
    if (checksum) {
        r->has_checksum = true;
        r->checksum_stored = static_cast<std::uint32_t>(r->optional_header[OH_CheckSum]);
        r->checksum_computed = checksum_finish(state, r->file_size);
    }
}

// The checks that read more of the file than its headers, through `read`:
// bool read(offset, length, bytes, problem text), which sets the view
// `bytes` to exactly `length` bytes of the file (read into memory made that
// long where it is read, or the file's own bytes when it is held in memory).
template <typename Read>
void finish_record(ScanRecord* r, ScanSettings settings, Read read) {
    // Worked out in the record itself, whose reason text keeps its memory
    // from one file to the next.
    r->parts = settings.parts;
    LoadConfig& lc = r->load_config;
    lc = LoadConfig{};
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    if (locate_load_config(*r, &offset, &available, &lc.absent_because)) {
        // Its own Size says how much to read: as much as the structure of
        // every field first, which nearly always holds it all.
        const std::uint64_t first = available < LOAD_CONFIG_SIZE[r->layout] ? available : LOAD_CONFIG_SIZE[r->layout];
        std::string problem;
        ByteView bytes{nullptr, 0};
        std::uint64_t size = 0;
        bool ok = read(offset, first, &bytes, &problem);
        if (ok) size = read_field(bytes, LOAD_CONFIG_FIELDS[LC_Size], r->layout);
        const std::uint64_t length = load_config_extent(size, available);
        if (ok && length > first) ok = read(offset, length, &bytes, &problem);
        if (ok) {
            lc = decode_load_config(*r, bytes.data, length);
        } else {
            lc.absent_because = "the load configuration cannot be read: " + problem;
        }
    }
    // Each reader empties its part in place (its memory is kept for the next
    // file); a part not asked for is not written. The checks read the debug
    // directory and the .NET header whether or not they are written.
    const bool hardening = (settings.parts & PART_HARDENING) != 0 || settings.judge;
    if (hardening || (settings.parts & PART_DEBUG) != 0) read_debug_info(r, read);
    r->part_blocks_used = 0;
    PartSource<Read> source{r, &read, 0};
    const FileReader reader{&source, read_part<Read>};
    if (hardening || (settings.parts & PART_DOTNET) != 0) read_dotnet(*r, reader, &r->dotnet);
    if (hardening) {
        HardeningFacts facts{};
        facts.il_only = r->dotnet.present && r->dotnet.readable && (r->dotnet.fields[COR_Flags] & PE_COR_ILONLY) != 0;
        for (const DebugEntry& e : r->debug.entries) {
            if (e.has_ex_dll_characteristics) {
                facts.has_ex_dll_characteristics = true;
                facts.ex_dll_characteristics = e.ex_dll_characteristics;
                break;
            }
        }
        std::uint64_t at = 0;
        std::uint64_t width = 0;
        if (lc.present && lc.covered[LC_SecurityCookie] && lc.fields[LC_SecurityCookie] != 0 &&
            locate_cookie(*r, lc, &at, &width, &facts.cookie_problem)) {
            ByteView bytes{nullptr, 0};
            std::string problem;
            if (read_bytes(reader, at, width, &bytes, &problem)) {
                read_le(bytes, 0, static_cast<unsigned>(width), &facts.cookie);
                facts.cookie_read = true;
            } else {
                facts.cookie_problem = "it cannot be read: " + problem;
            }
        }
        judge(*r, lc, facts, r->checks);
    }
    if ((settings.parts & PART_IMPORTS) != 0) read_imports(*r, reader, &r->imports);
    if ((settings.parts & PART_EXPORTS) != 0) read_exports(*r, reader, &r->exports);
    if ((settings.parts & PART_TLS) != 0) read_tls(*r, reader, &r->tls);
    if ((settings.parts & PART_VERSION) != 0) read_version_info(*r, reader, &r->version);
    r->overlay = find_overlay(*r);
    r->signature_verify_asked = false;
    SignatureChecks checks;
    checks.verify = settings.verify_signature;
    checks.trust = settings.verify_signature ? settings.trust : nullptr;
    if ((settings.parts & PART_SIGNATURES) != 0 || settings.verify_signature) read_signatures(r, checks, read);
    SignatureDigests digests;
    const bool digesting = settings.verify_signature && start_signature_digests(r, &digests);
    if ((settings.parts & PART_RICH) != 0) {
        r->rich.present = false;
        // The DOS part lies in the first read: no read of its own.
        const std::uint64_t lfanew = r->dos_header[DOS_e_lfanew];
        const std::uint64_t n = lfanew < 4096 ? lfanew : 4096;
        std::string problem;
        ByteView bytes{nullptr, 0};
        if (n > 0x40 && n <= r->file_size && read(0, n, &bytes, &problem)) decode_rich_header(bytes, &r->rich);
    }
    // The checksum and the digests read the whole file: once for both.
    read_whole_file(r, settings.checksum, digesting ? &digests : nullptr, read, settings.stop);
    if (settings.verify_signature) judge_signatures(r, hardening, settings.trust != nullptr);
}

}  // namespace

const Authenticode* entry_authenticode(const ScanRecord& r, std::size_t i) {
    const bool decoded = i < r.certificates.entries.size() && i < r.authenticode.size() &&
                         holds_signed_data(r.certificates.entries[i]);
    return decoded ? &r.authenticode[i] : nullptr;
}

unsigned part_by_name(const std::string& name) {
    if (name == "headers") return PART_HEADERS;
    if (name == "dos_header") return PART_DOS_HEADER;
    if (name == "file_header") return PART_FILE_HEADER;
    if (name == "optional_header") return PART_OPTIONAL_HEADER;
    if (name == "data_directories") return PART_DATA_DIRECTORIES;
    if (name == "sections") return PART_SECTIONS;
    if (name == "hardening") return PART_HARDENING;
    if (name == "debug") return PART_DEBUG;
    if (name == "symbol_keys") return PART_SYMBOL_KEYS;
    if (name == "imports") return PART_IMPORTS;
    if (name == "exports") return PART_EXPORTS;
    if (name == "tls") return PART_TLS;
    if (name == "overlay") return PART_OVERLAY;
    if (name == "rich_header") return PART_RICH;
    if (name == "dotnet") return PART_DOTNET;
    if (name == "load_config") return PART_LOAD_CONFIG;
    if (name == "version") return PART_VERSION;
    if (name == "signatures") return PART_SIGNATURES;
    if (name == "all") return PARTS_ALL;
    if (name == "default") return PARTS_DEFAULT;
    return 0;
}

bool parts_of_list(const std::string& list, unsigned* parts, std::string* why) {
    unsigned chosen = 0;
    for (const std::string& name : split_list(list)) {
        const unsigned part = part_by_name(name);
        if (part == 0) {
            *why = "no such part: '" + name + "'; the parts are " + part_names();
            return false;
        }
        chosen |= part;
    }
    if (chosen == 0) {
        *why = "no part named";
        return false;
    }
    *parts = chosen;
    return true;
}

const char* part_names() {
    return "headers (dos_header, file_header, optional_header, data_directories, sections), hardening, debug, symbol_keys, imports, exports, tls, overlay, rich_header, dotnet, load_config, "
           "version, signatures, all, default";
}

void scan_bytes(const FileBytes& f, ScanRecord* r) {
    r->problem = PROBLEM_NONE;
    r->has_checksum = false;
    decode_headers(f, r);
}

void scan_open_window(HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    r->parts = settings.parts;
    scan_bytes(window_bytes(*window), r);
    if (r->status == STATUS_OK) {
        std::vector<std::uint8_t>& more = window->more;  // kept from one file to the next
        finish_record(r, settings, [&](std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why,
                                       std::vector<std::uint8_t>* into = nullptr) {
            FileProblem p = PROBLEM_NONE;
            std::vector<std::uint8_t>& to = into != nullptr ? *into : more;
            to.resize(static_cast<std::size_t>(n));
            if (read_more(window, at, n, to.data(), &p) != STATUS_OK) {
                *why = problem_text(p);
                return false;
            }
            *bytes = ByteView{to.data(), to.size()};
            return true;
        });
    }
    // Whatever the record says, it may rest on bytes of two versions.
    FileProblem problem = PROBLEM_NONE;
    const int status = confirm_header_window(window, &problem);
    if (status != STATUS_OK) {
        r->problem = problem;
        r->has_checksum = false;
        fail(r, status, problem_text(problem));
    }
    close_header_window(window);
}

void scan_file(const std::string& path, HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    for (int read = 1;; ++read) {
        r->path = path;
        r->parts = settings.parts;
        r->has_checksum = false;
        r->problem = PROBLEM_NONE;
        FileProblem problem = PROBLEM_NONE;
        const int status = open_header_window(path.c_str(), window, &problem);
        if (status != STATUS_OK) {
            r->file_size = window->file_size;
            r->problem = problem;
            fail(r, status, problem_text(problem));
            return;
        }
        scan_open_window(window, r, settings);
        if (r->problem != PROBLEM_CHANGED || read == CHANGED_FILE_READS) {
            return;
        }
    }
}

void scan_memory(ByteView file, ScanRecord* r, ScanSettings settings) {
    r->parts = settings.parts;
    scan_bytes(memory_bytes(file), r);
    if (r->status == STATUS_OK) {
        finish_record(r, settings, [&](std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why,
                                       std::vector<std::uint8_t>* into = nullptr) {
            if (at > file.size || n > file.size - at) {
                *why = "the file ended early";
                return false;
            }
            *bytes = ByteView{file.data + at, static_cast<std::size_t>(n)};
            if (into != nullptr) {
                into->assign(bytes->data, bytes->data + bytes->size);
                *bytes = ByteView{into->data(), into->size()};
            }
            return true;
        });
    }
}

namespace {

// Writes `value` as `digits` decimal digits, zero-padded.
char* put_digits(char* p, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

}  // namespace

void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]) {
    // Days to a civil date (proleptic Gregorian), so that no C run time's
    // limits on time_t come into it. A 32-bit stamp ends in 2106: the year
    // has four digits.
    const std::int64_t days = stamp / 86400;
    const std::uint32_t second_of_day = stamp % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char* p = put_digits(text, static_cast<std::uint32_t>(year), 4);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(month), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(day), 2);
    *p++ = 'T';
    p = put_digits(p, second_of_day / 3600, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day % 60, 2);
    *p++ = 'Z';
    *p = '\0';
}

std::string iso8601_utc(std::uint32_t stamp) {
    char text[ISO8601_UTC_SIZE];
    iso8601_utc(stamp, text);
    return text;
}

}  // namespace velmo
