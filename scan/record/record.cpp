#include "scan/record/record.h"

#include <ctime>
#include <memory>
#include <vector>

#include "image/decode/checksum.h"
#include "image/format/named_values.h"
#include "image/format/status.h"
#include "image/format/windows_names.h"
#include "scan/record/package_parts.h"
#include "scan/record/content_digests.h"
#include "scan/record/part_pages.h"
#include "scan/record/signature_digest.h"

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
// each, through `reader`. The entries keep their memory (their strings and
// vectors) from one file to the next.
void read_debug_info(ScanRecord* r, const FileReader& reader) {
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
    if (!read_bytes(reader, span.offset, span.size, &bytes, &problem)) {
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
        if (!read_bytes(reader, span.offset, span.size, &bytes, &problem)) {
            e.data_problem = "its data cannot be read: " + problem;
            continue;
        }
        decode_debug_data(bytes, &e);
    }
}

// The certificate table and the Authenticode signatures of its entries,
// through `reader` (one read of the whole table).
void read_signatures(ScanRecord* r, const SignatureChecks& checks, const FileReader& reader) {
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
    if (!read_bytes(reader, offset, size, &bytes, &problem)) {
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
void settle_signatures(ScanRecord* r, bool judged, bool trust) {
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
    // A PKCS_SIGNED_DATA entry that is no signature that can be decoded
    // does not verify (other entry types are no Authenticode signature).
    const std::string* undecoded = nullptr;
    for (std::size_t i = 0; i < r->certificates.entries.size() && undecoded == nullptr; ++i) {
        if (!holds_signed_data(r->certificates.entries[i]) || i >= r->authenticode.size()) continue;
        const Authenticode& a = r->authenticode[i];
        undecoded = !a.reason.empty() ? &a.reason : undecoded_signature(a.nested);
    }
    const Signer* first_signer = nullptr;
    for (const Authenticode* a : all) {
        if (first_signer == nullptr && !a->signers.empty()) first_signer = &a->signers.front();
    }
    const SignatureFacts facts{all.size(), first_signer, undecoded, failed, unchecked, untrusted,
                               &r->signature_verify_problem};
    judge_signatures(facts, trust, r->checks);
}

// The whole file, read once in pieces through `reader`, for the PE checksum
// (with `checksum`), the signatures' digests (when `digests` is not null)
// and the content part (when `content` is not null), whichever are asked
// for. A scan asked to stop (`stop` set) gives
// the file up between two pieces, so that a huge file (tens of gigabytes)
// holds the stop back no longer than a piece.
void read_whole_file(ScanRecord* r, bool checksum, SignatureDigests* digests, ContentDigests* content,
                     const FileReader& reader, const volatile std::sig_atomic_t* stop) {
    if (!checksum && digests == nullptr && content == nullptr) return;
    ChecksumState state{0, 0, r->dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER +
                                  OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r->layout]};
    for (std::uint64_t at = 0; at < r->file_size; at += CHECKSUM_PIECE) {
        const std::uint64_t n = r->file_size - at < CHECKSUM_PIECE ? r->file_size - at : CHECKSUM_PIECE;
        std::string problem;
        ByteView bytes{nullptr, 0};
        const bool stopping = stop != nullptr && *stop != 0;
        if (stopping) problem = "the scan was stopped first";
        if (stopping || !read_bytes(reader, at, n, &bytes, &problem)) {
            if (digests != nullptr) {
                r->signature_verify_problem = "the file cannot be read whole for its digest: " + problem;
            }
            if (content != nullptr) r->content.reason = "the file cannot be read whole for its digests: " + problem;
            if (checksum) fail(r, ERR_READ_FAILED, "the file cannot be read whole for its checksum: " + problem);
            return;
        }
        if (checksum) checksum_add(&state, bytes.data, bytes.size);
        if (digests != nullptr) add_signature_piece(digests, at, bytes);
        if (content != nullptr) add_content_piece(content, at, bytes);
    }
    if (digests != nullptr) finish_signature_digests(digests);
    if (content != nullptr) finish_content_digests(content, &r->content);
    if (checksum) {
        r->has_checksum = true;
        r->checksum_stored = static_cast<std::uint32_t>(r->optional_header[OH_CheckSum]);
        r->checksum_computed = checksum_finish(state, r->file_size);
    }
}

// The anomalies, from the headers and what the record holds by now (the
// debug directory, which the part reads, and the checksum).
void find_record_anomalies(ScanRecord* r) {
    AnomalyFacts facts{};
    facts.has_checksum = r->has_checksum;
    facts.checksum_stored = r->checksum_stored;
    facts.checksum_computed = r->checksum_computed;
    facts.debug_read = r->debug.readable;
    for (const DebugEntry& e : r->debug.entries) {
        if (e.fields[DBG_Type] == PE_DEBUG_TYPE_REPRO) facts.reproducible = true;
    }
    facts.now = static_cast<std::int64_t>(std::time(nullptr));
    find_anomalies(*r, facts, &r->anomalies);
}

// The file as the scan reads it beyond its header bytes: through its open
// header window, or held in memory. A read goes into `into` when it is set
// (the part pages' block), else into the window's own memory, whose bytes
// stay good until its next read; the bytes of a file in memory are its own.
struct FileSource {
    HeaderWindow* window;  // null for a file in memory
    ByteView memory;
};

bool read_source_into(void* context, std::uint64_t at, std::uint64_t n, std::vector<std::uint8_t>* into,
                      ByteView* bytes, std::string* why) {
    const auto* source = static_cast<const FileSource*>(context);
    if (source->window == nullptr) {
        const ByteView file = source->memory;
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
    }
    FileProblem p = PROBLEM_NONE;
    std::vector<std::uint8_t>& to = into != nullptr ? *into : source->window->more;  // kept from one file to the next
    to.resize(static_cast<std::size_t>(n));
    if (read_more(source->window, at, n, to.data(), &p) != STATUS_OK) {
        *why = problem_text(p);
        return false;
    }
    *bytes = ByteView{to.data(), to.size()};
    return true;
}

bool read_source(void* context, std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why) {
    return read_source_into(context, at, n, nullptr, bytes, why);
}

// The checks and parts that read more of the file than its headers,
// through `source`: reads of exactly the bytes asked for, and the parts'
// reads in whole pages.
void finish_record(ScanRecord* r, ScanSettings settings, FileSource* source) {
    // Worked out in the record itself, whose reason text keeps its memory
    // from one file to the next.
    r->parts = settings.parts;
    LoadConfig& lc = r->load_config;
    const FileReader direct{source, read_source};
    read_load_config(*r, direct, &lc);
    // Each reader empties its part in place (its memory is kept for the next
    // file); a part not asked for is not written. The checks read the debug
    // directory and the .NET header whether or not they are written.
    const bool hardening = (settings.parts & PART_HARDENING) != 0 || settings.judge;
    const bool anomalies = (settings.parts & PART_ANOMALIES) != 0;
    if (hardening || anomalies || (settings.parts & PART_DEBUG) != 0) read_debug_info(r, direct);
    PartPages pages = start_part_pages(BlockSource{source, read_source_into}, &r->part_blocks, r->file_size);
    const FileReader reader = part_page_reader(&pages);
    if (hardening || (settings.parts & (PART_DOTNET | PART_ASSEMBLY)) != 0) read_dotnet(*r, reader, &r->dotnet);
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
        facts.cookie_read = read_cookie(*r, lc, reader, &facts.cookie, &facts.cookie_problem);
        judge(*r, lc, facts, r->checks);
    }
    if ((settings.parts & PART_IMPORTS) != 0) {
        read_imports(*r, reader, &r->imports);
        read_bound_imports(*r, reader, &r->bound_imports);
    }
    if ((settings.parts & PART_ENTRY_POINT) != 0) locate_entry_point(*r, &r->entry_point);
    if ((settings.parts & PART_SECTION_NAMES) != 0) {
        read_section_long_names(*r, reader, &r->section_long_names);
    } else {
        r->section_long_names.clear();  // none of an image scanned before
    }
    if ((settings.parts & PART_EXPORTS) != 0) read_exports(*r, reader, &r->exports);
    if ((settings.parts & PART_TLS) != 0) read_tls(*r, reader, &r->tls);
    if ((settings.parts & PART_VERSION) != 0) read_version_info(*r, reader, &r->version);
    if ((settings.parts & PART_RESOURCES) != 0) {
        read_resource_tree(*r, reader, &r->resources);
        read_manifest(*r, reader, r->resources, &r->manifest);
    }
    read_package_parts(r, settings.parts, direct, reader);
    r->overlay = find_overlay(*r);
    r->signature_verify_asked = false;
    SignatureChecks checks;
    checks.verify = settings.verify_signature;
    checks.trust = settings.verify_signature ? settings.trust : nullptr;
    if ((settings.parts & PART_SIGNATURES) != 0 || settings.verify_signature) read_signatures(r, checks, direct);
    SignatureDigests digests;
    const bool digesting = settings.verify_signature && start_signature_digests(r, &digests);
    if ((settings.parts & PART_RICH) != 0) {
        r->rich.present = false;
        // The DOS part lies in the first read: no read of its own.
        const std::uint64_t lfanew = r->dos_header[DOS_e_lfanew];
        const std::uint64_t n = lfanew < 4096 ? lfanew : 4096;
        std::string problem;
        ByteView bytes{nullptr, 0};
        if (n > 0x40 && n <= r->file_size && read_bytes(direct, 0, n, &bytes, &problem)) decode_rich_header(bytes, &r->rich);
    }
    std::unique_ptr<ContentDigests> content;  // some kilobytes: not on the stack
    if ((settings.parts & PART_CONTENT) != 0) {
        r->content.computed = false;
        r->content.reason.clear();
        content = std::make_unique<ContentDigests>();
        if (!start_content_digests(*r, settings.fuzzy_hashes, content.get(), &r->content.reason)) content.reset();
    }
    // The checksum and the digests read the whole file: once for them all.
    read_whole_file(r, settings.checksum, digesting ? &digests : nullptr, content.get(), direct, settings.stop);
    if (settings.verify_signature) settle_signatures(r, hardening, settings.trust != nullptr);
    if (anomalies) find_record_anomalies(r);
}

}  // namespace

const Authenticode* entry_authenticode(const ScanRecord& r, std::size_t i) {
    const bool decoded = i < r.certificates.entries.size() && i < r.authenticode.size() &&
                         holds_signed_data(r.certificates.entries[i]);
    return decoded ? &r.authenticode[i] : nullptr;
}

void scan_bytes(const FileBytes& f, ScanRecord* r) {
    r->problem = PROBLEM_NONE;
    r->has_checksum = false;
    decode_headers(f, r);
}

void scan_open_window(HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    r->parts = settings.parts;
    r->has_file_size = true;
    scan_bytes(window_bytes(*window), r);
    if (r->status == STATUS_OK) {
        FileSource source{window, ByteView{nullptr, 0}};
        finish_record(r, settings, &source);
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
            r->file_size = window->size_known ? window->file_size : 0;
            r->has_file_size = window->size_known;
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
    r->has_file_size = true;
    scan_bytes(memory_bytes(file), r);
    if (r->status == STATUS_OK) {
        FileSource source{nullptr, file};
        finish_record(r, settings, &source);
    }
}

}  // namespace velmo
