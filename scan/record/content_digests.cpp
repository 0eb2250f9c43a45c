#include "scan/record/content_digests.h"

#include <bit>
#include <cstring>

#include "image/decode/certificates.h"
#include "image/decode/overlay.h"
#include "image/read/rva.h"

namespace velmo {

namespace {

bool make(const char* algorithm, DigesterPtr* out, std::string* why) {
    *out = make_digester(algorithm, why);
    return *out != nullptr;
}

// The byte values of `bytes` counted into `counts`, four tables in turn
// so that runs of one value do not wait on one counter.
void count_bytes(const std::uint8_t* bytes, std::size_t size, std::uint32_t (&c)[4][256], std::uint64_t counts[256]) {
    std::memset(c, 0, sizeof c);
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++c[0][bytes[i]];
        ++c[1][bytes[i + 1]];
        ++c[2][bytes[i + 2]];
        ++c[3][bytes[i + 3]];
    }
    for (; i < size; ++i) ++c[0][bytes[i]];
    for (unsigned v = 0; v < 256; ++v) counts[v] += std::uint64_t{c[0][v]} + c[1][v] + c[2][v] + c[3][v];
}

// The bytes [from, to) of the piece at `at`, into the stretch;
// the piece's own counts (d->piece_counts) are taken whole when the
// stretch holds the whole piece.
void add_to_stretch(ContentDigests* d, ContentDigests::Stretch* s, std::uint64_t at, ByteView piece,
                    std::uint64_t from, std::uint64_t to) {
    if (from < s->from) from = s->from;
    if (to > s->to) to = s->to;
    if (from >= to) return;
    const std::uint8_t* bytes = piece.data + (from - at);
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (s->md5 != nullptr) digester_add(s->md5.get(), bytes, n);
    digester_add(s->sha256.get(), bytes, n);
    if (n == piece.size) {
        for (unsigned v = 0; v < 256; ++v) s->counts[v] += d->piece_counts[v];
    } else {
        count_bytes(bytes, n, d->lanes, s->counts);
    }
    s->size += n;
}

void add_piece(ContentDigests* d, std::uint64_t at, ByteView piece) {
    std::uint64_t* counts = d->piece_counts;
    for (unsigned v = 0; v < 256; ++v) counts[v] = 0;
    count_bytes(piece.data, piece.size, d->lanes, counts);
    for (unsigned v = 0; v < 256; ++v) d->counts[v] += counts[v];
    digester_add(d->md5.get(), piece.data, piece.size);
    digester_add(d->sha1.get(), piece.data, piece.size);
    digester_add(d->sha256.get(), piece.data, piece.size);
    Digester* authenticode = d->authentihash.get();
    add_between_gaps(d->gaps, at, piece, &authenticode, 1);
    if (d->fuzzy != nullptr) fuzzy_hashes_add(d->fuzzy.get(), piece.data, piece.size);
    const std::uint64_t end = at + piece.size;
    for (ContentDigests::Stretch& s : d->sections) add_to_stretch(d, &s, at, piece, at, end);
    if (d->has_overlay) {
        ContentDigests::Stretch& o = d->overlay;
        // The parts before and after the certificate table.
        add_to_stretch(d, &o, at, piece, at, end < o.skip.from ? end : o.skip.from);
        add_to_stretch(d, &o, at, piece, at > o.skip.to ? at : o.skip.to, end);
    }
}

ContentStretch finish_stretch(ContentDigests::Stretch* s) {
    ContentStretch out;
    out.offset = s->from;
    out.size = s->size;
    if (s->md5 != nullptr) out.md5 = digester_hex(s->md5.get());
    out.sha256 = digester_hex(s->sha256.get());
    out.entropy = entropy_of_counts(s->counts);
    return out;
}

}  // namespace

namespace {

// log2 of a count, from its exponent and atanh's series for its mantissa
// m in [1, 2): ln m = 2 (z + z^3/3 + z^5/5 + ...) with z = (m - 1)/(m + 1) <= 1/3,
// which is within a unit of the last place after 24 terms. Worked out here
// rather than by the C library's log2, which would make the program need
// the shared maths library, and which rounds differently from one C library
// to another: each build writes the same digits.
double log2_of(std::uint64_t v) {
    const int exponent = 63 - std::countl_zero(v);
    const double m = static_cast<double>(v) / static_cast<double>(std::uint64_t{1} << exponent);
    const double z = (m - 1) / (m + 1);
    const double z2 = z * z;
    double term = z;
    double sum = 0;
    for (int k = 1; k < 48; k += 2) {
        sum += term / k;
        term *= z2;
    }
    constexpr double LN2 = 0.693147180559945309417232121458176568;
    return exponent + 2 * sum / LN2;
}

}  // namespace

double entropy_of_counts(const std::uint64_t counts[256]) {
    // H = log2 N - (1/N) sum c log2 c, for N bytes of which c have one value.
    std::uint64_t total = 0;
    for (unsigned v = 0; v < 256; ++v) total += counts[v];
    if (total == 0) return 0;
    double sum = 0;
    for (unsigned v = 0; v < 256; ++v) {
        if (counts[v] > 1) sum += static_cast<double>(counts[v]) * log2_of(counts[v]);
    }
    const double h = log2_of(total) - sum / static_cast<double>(total);
    return h > 0 ? h : 0;
}

bool start_content_digests(const ScanRecord& r, bool fuzzy, ContentDigests* d, std::string* why) {
    if (!make("MD5", &d->md5, why) || !make("SHA1", &d->sha1, why) || !make("SHA256", &d->sha256, why) ||
        !make("SHA256", &d->authentihash, why)) {
        return false;
    }
    std::uint64_t table_offset = 0;
    std::uint64_t table_size = 0;
    std::string no_table;
    if (!locate_certificate_table(r, &table_offset, &table_size, &no_table)) table_offset = table_size = 0;
    d->gaps = authenticode_gaps(r, table_offset, table_size);
    const std::size_t sections = r.sections.size() < MAX_CONTENT_SECTIONS ? r.sections.size() : MAX_CONTENT_SECTIONS;
    d->sections.resize(sections);
    d->sections_in_table = r.sections.size();
    for (std::size_t i = 0; i < sections; ++i) {
        // Its raw data where the loader takes it from, up to the file's end.
        const IMAGE_SECTION_HEADER& h = r.sections[i];
        ContentDigests::Stretch& s = d->sections[i];
        s.from = raw_data_start(r, h);
        s.to = s.from + h.SizeOfRawData;
        if (s.from > r.file_size) s.from = r.file_size;
        if (!make("MD5", &s.md5, why) || !make("SHA256", &s.sha256, why)) return false;
    }
    const Overlay o = find_overlay(r);
    if (o.size > 0) {
        d->has_overlay = true;
        d->overlay.from = o.offset;
        d->overlay.to = r.file_size;
        d->overlay.skip = {o.certificate_table_offset, o.certificate_table_offset + o.certificate_table_size};
        if (!make("SHA256", &d->overlay.sha256, why)) return false;
    }
    if (fuzzy) d->fuzzy = start_fuzzy_hashes(r.file_size);
    return true;
}

// Every digest over the one piece in turn, while it is in the processor's
// cache (smaller turns gained nothing: see the performance notes).
void add_content_piece(ContentDigests* d, std::uint64_t at, ByteView piece) { add_piece(d, at, piece); }

void finish_content_digests(ContentDigests* d, FileContent* out) {
    out->computed = true;
    out->reason.clear();
    out->md5 = digester_hex(d->md5.get());
    out->sha1 = digester_hex(d->sha1.get());
    out->sha256 = digester_hex(d->sha256.get());
    out->authentihash = digester_hex(d->authentihash.get());
    out->entropy = entropy_of_counts(d->counts);
    if (d->fuzzy != nullptr) {
        finish_fuzzy_hashes(d->fuzzy.get(), &out->ssdeep, &out->ssdeep_reason, &out->tlsh, &out->tlsh_reason);
    } else {
        out->ssdeep.clear();
        out->tlsh.clear();
        out->ssdeep_reason = out->tlsh_reason = "not asked for (--no-fuzzy-hashes)";
    }
    out->sections.clear();
    for (ContentDigests::Stretch& s : d->sections) out->sections.push_back(finish_stretch(&s));
    out->sections_reason.clear();
    if (d->sections_in_table > d->sections.size()) {
        out->sections_reason = "the first " + std::to_string(d->sections.size()) + " of " +
                               std::to_string(d->sections_in_table) + " sections";
    }
    out->has_overlay = d->has_overlay;
    out->overlay = d->has_overlay ? finish_stretch(&d->overlay) : ContentStretch{};
}

}  // namespace velmo
