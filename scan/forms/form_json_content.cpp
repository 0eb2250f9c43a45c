// JSON lines: the content part, the file's digests, entropies and fuzzy
// hashes.

#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// Writes a file's digests, entropies and fuzzy hashes as the record's content object. json_content
// goes on only when json_part_opening returns true, and then writes its members in a fixed order.
// json_stretch gives sections and the overlay the same shape, and json_entropy writes the number
// for both and for the whole file.
void json_entropy(double entropy, Cursor* c) {
    const std::string text = entropy_text(entropy);
    // Written without quotes, so entropy_text must return text that is a JSON number.
    c->put(text.data(), text.size());
}

void json_stretch(const ContentStretch& s, bool md5, Cursor* c) {
    c->lit("{\"offset\":");
    put_decimal(s.offset, c);
    c->lit(",\"size\":");
    put_decimal(s.size, c);
    // Sections carry an MD5; the overlay is written without the key.
    if (md5) {
        c->lit(",\"md5\":");
        json_string(s.md5, c);
    }
    c->lit(",\"sha256\":");
    json_string(s.sha256, c);
    c->lit(",\"entropy\":");
    json_entropy(s.entropy, c);
    c->put('}');
}

}  // namespace

namespace forms {

void json_content(const ScanRecord& r, bool* first, Cursor* c) {
    const FileContent& f = r.content;
    // Other parts pass a flag for being present; every file has content, so here it is simply
    // true.
    if (!json_part_opening(true, f.computed, f.reason, "content", first, c)) return;
    c->lit("{\"md5\":");
    json_string(f.md5, c);
    c->lit(",\"sha1\":");
    json_string(f.sha1, c);
    c->lit(",\"sha256\":");
    json_string(f.sha256, c);
    c->lit(",\"authentihash\":");
    json_string(f.authentihash, c);
    c->lit(",\"entropy\":");
    json_entropy(f.entropy, c);
    c->lit(",\"ssdeep\":");
    json_string_or_null(f.ssdeep, c);
    c->lit(",\"ssdeep_reason\":");
    json_string_or_null(f.ssdeep_reason, c);
    c->lit(",\"tlsh\":");
    json_string_or_null(f.tlsh, c);
    c->lit(",\"tlsh_reason\":");
    json_string_or_null(f.tlsh_reason, c);
    c->lit(",\"sections\":[");
    for (std::size_t i = 0; i < f.sections.size(); ++i) {
        if (i > 0) c->put(',');
        json_stretch(f.sections[i], true, c);
    }
    c->lit("],\"sections_reason\":");
    json_string_or_null(f.sections_reason, c);
    c->lit(",\"overlay\":");
    if (f.has_overlay) {
        json_stretch(f.overlay, false, c);
    } else {
        c->lit("null");
    }
    c->put('}');
}

std::size_t json_content_size_estimate(const ScanRecord& r) {
    const FileContent& f = r.content;
    // With numbers of 20 digits, a 32-digit MD5 and a 64-digit SHA-256, a section takes 188
    // characters besides its entropy.
    return 1024 + 6 * (f.reason.size() + f.sections_reason.size()) + 256 * f.sections.size();
}

}  // namespace forms

}  // namespace velmo
