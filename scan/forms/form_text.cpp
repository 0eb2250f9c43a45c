// The text form, for people: a block per image, a line per field, aligned.

#include <algorithm>
#include <cstring>

#include "image/format/named_values.h"
#include "image/format/status.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"

namespace velmo {

using namespace forms;

namespace {

// The start of a field's line, "    Name" padded to 28 characters and a
// space (a section's fields two spaces further in), made once at compile
// time from the field lists, with whether the value is shown in decimal.
struct TextLabel {
    // Holds a label of up to 64 characters, with no terminator counted on: text_line appends it by
    // `size`.
    char text[64];
    // Zero marks a name that did not fit, since a label that was made has at least its indent, its
    // padding and a space.
    std::size_t size;
    bool decimal;
};

// Builds the label character by character so that it can run at compile time. "Machine" at indent
// 4 takes positions 4 to 10, is padded up to 32, and the closing space makes `size` 33. A name
// longer than 28 characters is not cut: it gets the one space and pushes its value to the right.
constexpr TextLabel text_label_of(const char* name, std::size_t indent) {
    TextLabel label{};
    std::size_t n = 0;
    while (n < indent) label.text[n++] = ' ';
    for (const char* c = name; *c != '\0'; ++c) {
        // The 2 is this character and the closing space, which must still fit after the last one.
        // At indent 4 a name may thus have 59 characters (positions 4 to 62, the space at 63); one
        // more gives the empty label that labels_fit refuses.
        if (n + 2 > sizeof label.text) return TextLabel{};
        label.text[n++] = *c;
    }
    while (n < indent + 28) label.text[n++] = ' ';
    label.text[n++] = ' ';
    label.size = n;
    // Settled here from the field's name, so that text_line has no name to look up for each value
    // it writes.
    label.decimal = shown_in_decimal(name);
    return label;
}

// Label i is made from table[i], so one index picks a field's label and its value alike in
// append_text. The order of the labels must stay that of the field list.
template <std::size_t N>
constexpr std::array<TextLabel, N> text_labels_of(const FieldInfo (&table)[N], std::size_t indent) {
    std::array<TextLabel, N> labels{};
    for (std::size_t i = 0; i < N; ++i) labels[i] = text_label_of(table[i].name, indent);
    return labels;
}

// Looks for the empty labels that text_label_of returns for names too long for the buffer.
template <std::size_t N>
constexpr bool labels_fit(const std::array<TextLabel, N>& labels) {
    for (const TextLabel& l : labels) {
        if (l.size == 0) return false;
    }
    return true;
}

constexpr auto DOS_LABELS = text_labels_of(DOS_HEADER_FIELDS, 4);
constexpr auto FILE_HEADER_LABELS = text_labels_of(FILE_HEADER_FIELDS, 4);
constexpr auto OPTIONAL_HEADER_LABELS = text_labels_of(OPTIONAL_HEADER_FIELDS, 4);
// Two spaces deeper than the other labels, as a section's fields stand under the line with its
// name. Label 0 is made too, though append_text starts at field 1, so that the indices stay those
// of the field list.
constexpr auto SECTION_LABELS = text_labels_of(SECTION_HEADER_FIELDS, 6);
// Stops the build when a field with too long a name is added to a list; otherwise its lines would
// show a value without any label.
static_assert(labels_fit(DOS_LABELS) && labels_fit(FILE_HEADER_LABELS) && labels_fit(OPTIONAL_HEADER_LABELS) &&
              labels_fit(SECTION_LABELS));

// The `n` characters of `s` and then spaces up to `width`, as printf's
// "%-*s" pads.
void append_padded(const char* s, std::size_t n, std::size_t width, std::string* out) {
    out->append(s, n);
    // The test keeps `width - n` from wrapping round to a huge count when the text is longer than
    // the column. Such text is written whole, and what follows moves to the right.
    if (n < width) out->append(width - n, ' ');
}

// The width is counted in bytes, so a name with multi-byte UTF-8 characters takes fewer columns on
// screen than it is padded for.
void append_padded(const char* s, std::size_t width, std::string* out) {
    append_padded(s, std::strlen(s), width, out);
}


// Writes one header field: the ready-made label, the number, and then what the number means when
// `d` has a key. A null key says that there is nothing to decode, and the line ends after the
// number.
void text_line(const TextLabel& label, std::uint64_t v, const Decoded& d, std::string* out) {
    out->append(label.text, label.size);
    if (label.decimal) {
        append_decimal(v, out);
    } else {
        append_hex(v, out);
    }
    if (d.key != nullptr) {
        out->append("  ");
        // The length before the call shows whether append_decoded wrote anything. When it did not,
        // the line says so in words, "(none)" for flags and "(unknown)" for other kinds, rather
        // than ending in two bare spaces.
        const std::size_t before = out->size();
        append_decoded(d, out);
        if (out->size() == before) out->append(d.kind == Decoded::FLAGS ? "(none)" : "(unknown)");
    }
    out->push_back('\n');
}

// The debug directory, when the image has one: a line per entry, its type
// and what it holds, then the symbol servers' keys.
void append_debug_text(const ScanRecord& r, std::string* out) {
    // An empty directory that was read leaves no block at all, while one that could not be read
    // still gets its title and the reason, so the two cases stay apart in the output.
    if (r.debug.readable && r.debug.entries.empty()) return;
    out->append("  debug\n");
    if (!r.debug.readable) {
        out->append("    cannot be read: ");
        out->append(r.debug.reason);
        out->push_back('\n');
        return;
    }
    for (const DebugEntry& e : r.debug.entries) {
        // A type without a known name is shown by its number, as "type 99", so that an entry of an
        // unfamiliar type still has its line.
        const char* name = debug_type_name(static_cast<std::uint32_t>(e.fields[DBG_Type]));
        std::string type = "type ";
        if (name != nullptr) {
            type = name;
        } else {
            type.append(std::to_string(e.fields[DBG_Type]));
        }
        out->append("    ");
        append_padded(type.c_str(), 28, out);
        out->push_back(' ');
        // Gathers the entry's contents from the first branch that applies: a CodeView record, a
        // reproducible build's hash, the extended DLL characteristics, the VC feature counts, and
        // for anything else just the size of the data. A new kind of entry needs its branch before
        // the last one.
        std::string what;
        const CodeView& cv = e.codeview;
        if (cv.format == CODEVIEW_RSDS || cv.format == CODEVIEW_NB10) {
            what = cv.format == CODEVIEW_RSDS ? "RSDS " : "NB10 ";
            what.append(pdb_id(cv));
            what.append(" age ");
            what.append(std::to_string(cv.age));
            what.append("  ");
            // The PDB path comes out of the image, so it is quoted where needed before it joins
            // the line.
            append_name_for_people(cv.path, &what);
        } else if (e.has_repro_hash) {
            what = "hash ";
            what.append(hex_bytes(std::string(e.repro_hash.begin(), e.repro_hash.end())));
        } else if (e.has_ex_dll_characteristics) {
            append_hex(e.ex_dll_characteristics, &what);
            // The key is null because the flags go straight to append_decoded here; text_line,
            // which takes a null key as nothing to decode, is not used for this line.
            const Decoded d = flags_form(nullptr, FLAGS_EX_DLL_CHARACTERISTICS, e.ex_dll_characteristics);
            what += "  ";
            append_decoded(d, &what);
        } else if (e.has_vc_feature) {
            for (unsigned i = 0; i < VC_FEATURE_FIELD_COUNT; ++i) {
                if (i > 0) what += ", ";
                what.append(VC_FEATURE_FIELDS[i].name);
                what.push_back(' ');
                what.append(std::to_string(e.vc_feature[i]));
            }
        } else {
            what = "SizeOfData ";
            what.append(std::to_string(e.fields[DBG_SizeOfData]));
        }
        // A problem with the data is added after what could be read and does not replace it, so a
        // partly read entry shows both.
        if (!e.data_problem.empty()) {
            if (!what.empty()) what.append("; ");
            what.append(e.data_problem);
        }
        out->append(what);
        out->push_back('\n');
    }
    if (reproducible(r.debug)) out->append("    (a reproducible build: the time stamps are hashes, not dates)\n");
    out->append("    ");
    append_padded("symbol key", 28, out);
    out->push_back(' ');
    append_name_for_people(pe_key(r), out);
    out->push_back('\n');
    const std::string pdb = pdb_key(r);
    // An empty key means there is none to show, and the line is left out. The image's own key
    // above is written for every directory that gets this far.
    if (!pdb.empty()) {
        out->append("    ");
        append_padded("PDB symbol key", 28, out);
        out->push_back(' ');
        append_name_for_people(pdb, out);
        out->push_back('\n');
    }
}

// Tells three cases apart: a list that cannot be read gives its reason and no DLLs; one that was
// read in part gives its DLLs and then the reason in "(cut short: ...)"; one that is empty without
// a reason gives nothing, not even the title.
void append_import_list_text(const ImportList& list, const char* title, std::string* out) {
    if (list.readable && list.dlls.empty() && list.reason.empty()) return;
    out->append("  ");
    out->append(title);
    out->push_back('\n');
    if (!list.readable) {
        out->append("    cannot be read: ");
        out->append(list.reason);
        out->push_back('\n');
        return;
    }
    for (const ImportedDll& dll : list.dlls) {
        out->append("    ");
        // The name is quoted into a string of its own first, so that the padding counts the quoted
        // form, which can be longer than the name in the image.
        std::string name;
        append_name_for_people(dll.name, &name);
        append_padded(name.c_str(), 28, out);
        out->push_back(' ');
        out->append(std::to_string(dll.functions));
        out->append(dll.functions == 1 ? " function" : " functions");
        if (dll.by_ordinal > 0) {
            out->append(", ");
            out->append(std::to_string(dll.by_ordinal));
            out->append(" by ordinal");
        }
        out->push_back('\n');
    }
    if (!list.reason.empty()) {
        out->append("    (cut short: ");
        out->append(list.reason);
        out->append(")\n");
    }
}

// The imported DLLs, the imphash, and the delay-loaded DLLs.
void append_imports_text(const ScanRecord& r, std::string* out) {
    // The imphash has no title of its own: it stands as a further line under the imports, so it
    // must come before the delay-loaded list opens its block.
    append_import_list_text(r.imports.imports, "imports", out);
    if (!r.imports.imphash.empty()) {
        out->append("    ");
        append_padded("imphash", 28, out);
        out->push_back(' ');
        out->append(r.imports.imphash);
        out->push_back('\n');
    }
    append_import_list_text(r.imports.delay_imports, "delay_imports", out);
}

// The line that most of the blocks below are made of: four spaces, the label padded to 28, a space
// and the text. Both strings are written as given, so names that need quoting go through
// append_name_for_people before the call.
void part_line(const char* label, const std::string& text, std::string* out) {
    out->append("    ");
    append_padded(label, 28, out);
    out->push_back(' ');
    out->append(text);
    out->push_back('\n');
}

// The hexadecimal form as a string, for callers that join it with other text before they hand it
// to part_line.
std::string hex_text_of(std::uint64_t v) {
    std::string text;
    append_hex(v, &text);
    return text;
}

// The resources part for people: the entries per type, the icon sizes,
// what the manifest asks for.
void text_resources(const ScanRecord& r, std::string* out) {
    // The manifest's lines are part of this block, so the two early returns, for no resources and
    // for a tree that cannot be read, leave them out as well.
    const ResourceTree& t = r.resources;
    if (!t.present) return;
    out->append("  resources\n");
    if (!t.readable) {
        part_line("cannot be read", t.reason, out);
        return;
    }
    // Counts runs of neighbouring entries of one type, not totals over the whole tree: types A, A,
    // B give A 2 and B 1, but A, B, A would give three lines. This relies on the entries of a type
    // standing together.
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const ResourceEntry& e : t.entries) {
        // A type named in the image keeps that name; one with a number gets its known name if it
        // has one, else the number in decimal.
        const char* known = e.type.named ? nullptr : resource_type_name(e.type.id);
        std::string type = e.type.named ? e.type.name : known != nullptr ? known : std::to_string(e.type.id);
        if (counts.empty() || counts.back().first != type) {
            // A new run starts at 0 because the increment below counts the entry at hand, whether
            // or not it opened the run. `type` is moved from here and must not be read afterwards.
            counts.emplace_back(std::move(type), 0);
        }
        ++counts.back().second;
    }
    for (const auto& [type, count] : counts) {
        std::string shown;
        append_name_for_people(type, &shown);
        part_line(shown.c_str(), std::to_string(count), out);
    }
    for (const IconGroup& g : t.icon_groups) {
        std::string sizes;
        for (const GroupIcon& i : g.icons) {
            if (!sizes.empty()) sizes.append(", ");
            // Width, height and bit count, as "32x32x8"; the sizes of a group share one line,
            // parted by commas.
            sizes.append(std::to_string(i.width) + "x" + std::to_string(i.height) + "x" + std::to_string(i.bit_count));
        }
        part_line("icon group", g.problem.empty() ? sizes : sizes + " (" + g.problem + ")", out);
    }
    const Manifest& m = r.manifest;
    if (m.present) {
        if (!m.readable) {
            part_line("manifest", m.reason, out);
        } else {
            std::string shown;
            append_name_for_people(m.execution_level.value_or("(none)"), &shown);
            part_line("requestedExecutionLevel", shown, out);
            if (m.dpi_aware || m.dpi_awareness) {
                shown.clear();
                // Either value may be absent, and the newer dpiAwareness setting goes before
                // dpiAware when the manifest has both. The innermost empty string only completes
                // the expression, as the test above makes sure that one of them is set.
                append_name_for_people(m.dpi_awareness.value_or(m.dpi_aware.value_or("")), &shown);
                part_line("DPI awareness", shown, out);
            }
            for (const ManifestAssembly& a : m.dependencies) {
                shown.clear();
                append_name_for_people(a.name.value_or("") + " " + a.version.value_or(""), &shown);
                part_line("depends on", shown, out);
            }
        }
    }
    if (!t.problem.empty()) part_line("(cut short)", t.problem, out);
}

// One signature's lines, and those of the signatures nested in it.
void append_authenticode_text(const Authenticode& a, const std::string& label, std::string* out) {
    // A reason stands in place of all else: neither the digest, nor signers, nor nested signatures
    // follow it.
    if (!a.reason.empty()) {
        part_line(label.c_str(), a.reason, out);
        return;
    }
    std::string digest = a.digest_algorithm + " " + a.signed_digest;
    // The comparison with the file's digest is shown just when it was made; without it the line
    // ends after the signed digest and claims nothing about a match.
    if (a.verified) {
        digest.append(a.digest_matches ? " (the file's digest)"
                                       : " (does not match: the file's digest is " + a.computed_digest + ")");
    }
    part_line(label.c_str(), digest, out);
    for (const Signer& s : a.signers) {
        std::string who;
        // A signer whose subject is empty is named by issuer and serial number, the pair that
        // identifies a certificate in a signature.
        append_name_for_people(s.subject.empty() ? s.issuer + " " + s.serial : s.subject, &who);
        if (!s.signing_time.empty()) who.append(", signed " + s.signing_time);
        if (!s.timestamp.empty()) who.append(" (" + s.timestamp + ")");
        // Each verdict has three states. For `verifies`, unchecked adds its reason if there is one
        // and otherwise nothing; for `trusted`, unchecked adds nothing. A signer without any such
        // words was therefore not judged, which is different from having failed.
        if (s.verifies == SIGNATURE_HOLDS) who.append("; verifies");
        if (s.verifies == SIGNATURE_FAILS) who.append("; does not verify: " + s.verify_reason);
        if (s.verifies == SIGNATURE_UNCHECKED && !s.verify_reason.empty()) who.append("; not verified: " + s.verify_reason);
        if (s.trusted == SIGNATURE_HOLDS) who.append("; trusted: " + s.trust_reason);
        if (s.trusted == SIGNATURE_FAILS) who.append("; not trusted: " + s.trust_reason);
        part_line("  signer", who, out);
    }
    // Nested signatures come after the signers of the one that holds them, depth first. The label
    // starts with the same two spaces at every depth, and the numbers start again from 0 within
    // each signature.
    for (std::size_t i = 0; i < a.nested.size(); ++i) {
        append_authenticode_text(a.nested[i], "  nested " + std::to_string(i), out);
    }
}

// The content part: the file's digests and fuzzy hashes, and each
// section's and the overlay's entropy and SHA-256.
void append_content_text(const ScanRecord& r, std::string* out) {
    const FileContent& f = r.content;
    out->append("  content\n");
    // Without the computed contents only the reason is shown, as the digests below would have no
    // values.
    if (!f.computed) {
        part_line("(not computed)", f.reason, out);
        return;
    }
    part_line("MD5", f.md5, out);
    part_line("SHA-1", f.sha1, out);
    part_line("SHA-256", f.sha256, out);
    part_line("authentihash (SHA-256)", f.authentihash, out);
    part_line("entropy", entropy_text(f.entropy), out);
    // A fuzzy hash can be missing although the digests are there; the reason then takes its place,
    // so the line is present either way.
    part_line("ssdeep", f.ssdeep.empty() ? "(none: " + f.ssdeep_reason + ")" : f.ssdeep, out);
    part_line("TLSH", f.tlsh.empty() ? "(none: " + f.tlsh_reason + ")" : f.tlsh, out);
    // Sections are named by their index here, counted from 0 in the order of `f.sections`. If the
    // list was cut, the line after the loop tells why.
    for (std::size_t i = 0; i < f.sections.size(); ++i) {
        const ContentStretch& s = f.sections[i];
        part_line(("section " + std::to_string(i)).c_str(), entropy_text(s.entropy) + "  " + s.sha256, out);
    }
    if (!f.sections_reason.empty()) part_line("(sections cut)", f.sections_reason, out);
    if (f.has_overlay) part_line("overlay", entropy_text(f.overlay.entropy) + "  " + f.overlay.sha256, out);
}

void append_signatures_text(const ScanRecord& r, std::string* out) {
    const CertificateTable& t = r.certificates;
    if (!t.present) return;
    out->append("  signatures\n");
    // A table that is present but has size 0 here is one that could not be read. A reason beside a
    // size other than 0 means instead that reading stopped after some entries, which the "(cut
    // short)" line says at the end.
    if (t.size == 0) {
        part_line("cannot be read", t.reason, out);
        return;
    }
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const WinCertificate& e = t.entries[i];
        const std::string label = "certificate " + std::to_string(i);
        const char* type = win_certificate_type_name(e.fields[WC_wCertificateType]);
        std::string what = std::to_string(e.fields[WC_dwLength]) + " bytes at " + hex_text_of(e.offset) + ", " +
                           (type != nullptr ? type : "type " + hex_text_of(e.fields[WC_wCertificateType]));
        part_line(label.c_str(), what, out);
        // Null when the entry has no Authenticode signature to show; its length, offset and type
        // are then all that is written of it.
        if (const Authenticode* a = entry_authenticode(r, i); a != nullptr) {
            append_authenticode_text(*a, "  authenticode", out);
        }
    }
    if (!t.reason.empty()) part_line("(cut short)", t.reason, out);
    // Tells why no verification took place at all; reasons that concern one signer stand on that
    // signer's line.
    if (r.signature_verify_asked && !r.signature_verify_problem.empty()) {
        part_line("not verified", r.signature_verify_problem, out);
    }
}

// The export directory, the TLS callbacks and the overlay, when there are any.
void append_small_parts_text(const ScanRecord& r, std::string* out) {
    // append_text calls this when any one of six parts was asked for, so each block tests its own
    // bit as well as whether the image has the thing. With PART_TLS alone, the other five blocks
    // write nothing.
    const Exports& e = r.exports;
    if ((r.parts & PART_EXPORTS) != 0 && e.present) {
        out->append("  exports\n");
        if (!e.readable) {
            part_line("cannot be read", e.reason, out);
        } else {
            std::string name;
            append_name_for_people(e.name, &name);
            // A name that could not be read is replaced by its problem, and the counts from the
            // directory itself still follow.
            part_line("Name", e.name_problem.empty() ? name : e.name_problem, out);
            part_line("NumberOfFunctions", std::to_string(e.fields[EXP_NumberOfFunctions]), out);
            part_line("NumberOfNames", std::to_string(e.fields[EXP_NumberOfNames]), out);
            part_line("TimeDateStamp", hex_text_of(e.fields[EXP_TimeDateStamp]), out);
        }
    }
    const Tls& t = r.tls;
    if ((r.parts & PART_TLS) != 0 && t.present) {
        out->append("  tls\n");
        if (!t.readable) {
            part_line("cannot be read", t.reason, out);
        } else {
            // The number of callbacks is kept even when there was a problem, which is added in
            // parentheses after it.
            std::string count = std::to_string(t.callbacks);
            if (!t.callbacks_problem.empty()) {
                count.append(" (");
                count.append(t.callbacks_problem);
                count.push_back(')');
            }
            part_line("callbacks", count, out);
        }
    }
    const RichHeader& rich = r.rich;
    if ((r.parts & PART_RICH) != 0 && rich.present) {
        out->append("  rich_header\n");
        if (!rich.problem.empty()) {
            part_line("broken", rich.problem, out);
        } else {
            for (const RichEntry& e : rich.entries) {
                std::string text = "build ";
                text.append(std::to_string(e.build));
                text.append(", ");
                text.append(std::to_string(e.count));
                text.append(e.count == 1 ? " object" : " objects");
                std::string product = "product ";
                product.append(std::to_string(e.product_id));
                part_line(product.c_str(), text, out);
            }
            // The key in a Rich header doubles as its checksum, so the header is intact when the
            // value computed from the image equals the key.
            part_line("checksum", rich.checksum_computed == rich.key ? "valid" : "does not match the key", out);
            part_line("hash", rich.hash, out);
        }
    }
    const DotNet& d = r.dotnet;
    if ((r.parts & PART_DOTNET) != 0 && d.present) {
        out->append("  dotnet\n");
        if (!d.readable) {
            part_line("cannot be read", d.reason, out);
        } else {
            std::string runtime = std::to_string(d.fields[COR_MajorRuntimeVersion]);
            runtime.push_back('.');
            runtime.append(std::to_string(d.fields[COR_MinorRuntimeVersion]));
            part_line("RuntimeVersion", runtime, out);
            const Decoded flags = flags_form(nullptr, FLAGS_COR20, d.fields[COR_Flags]);
            std::string text = hex_text_of(d.fields[COR_Flags]);
            text.append("  ");
            append_decoded(flags, &text);
            part_line("Flags", text, out);
            part_line("metadata version", d.metadata_problem.empty() ? d.metadata_version : d.metadata_problem, out);
        }
    }
    const VersionInfo& v = r.version;
    if ((r.parts & PART_VERSION) != 0 && v.present) {
        out->append("  version\n");
        if (!v.readable) {
            part_line("cannot be read", v.reason, out);
        } else {
            if (v.has_fixed) {
                // The "(fixed)" sets these numbers apart from the strings below, which often
                // include a FileVersion and a ProductVersion of their own that need not agree with
                // them.
                part_line("FileVersion (fixed)", version_text(v.fixed.file_version_ms, v.fixed.file_version_ls), out);
                part_line("ProductVersion (fixed)",
                          version_text(v.fixed.product_version_ms, v.fixed.product_version_ls), out);
            }
            for (const auto& [key, value] : v.strings) {
                std::string shown;
                append_name_for_people(value, &shown);
                part_line(key.c_str(), shown, out);
            }
            if (!v.strings_problem.empty()) part_line("(cut short)", v.strings_problem, out);
        }
    }
    const Overlay& o = r.overlay;
    // The certificate table alone is enough for the block: a signed file with nothing else
    // appended shows an overlay of size 0 and the line for the table.
    if ((r.parts & PART_OVERLAY) != 0 && (o.size != 0 || o.certificate_table_size != 0)) {
        out->append("  overlay\n");
        part_line("offset", hex_text_of(o.offset), out);
        part_line("size", hex_text_of(o.size), out);
        if (o.certificate_table_size != 0) {
            std::string table = hex_text_of(o.certificate_table_size);
            table.append(" bytes at ");
            table.append(hex_text_of(o.certificate_table_offset));
            part_line("certificate table", table, out);
        }
    }
}

// The anomalies the image shows, a line each: its code, its text and
// where (nothing when it shows none, as for an empty debug directory).
void append_anomalies_text(const ScanRecord& r, std::string* out) {
    // The codes' column as wide as the longest shown, and no narrower than
    // the other blocks' own.
    std::size_t width = 28;
    bool any = false;
    // A first pass over the results, because the column's width must be known before the first
    // line is written. It also finds out whether there is any line, and so whether the title is
    // due.
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        if (!r.anomalies.results[a].found) continue;
        any = true;
        width = std::max(width, std::strlen(anomaly_info(a).code));
    }
    if (!any) return;
    out->append("  anomalies\n");
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyFound& found = r.anomalies.results[a];
        if (!found.found) continue;
        const AnomalyInfo& info = anomaly_info(a);
        out->append("    ");
        append_padded(info.code, width, out);
        out->push_back(' ');
        out->append(info.text);
        if (!found.detail.empty()) {
            out->append(" (");
            // The detail can hold names from the image and is quoted where needed, while the code
            // and the text come from the program's own table.
            append_name_for_people(found.detail, out);
            out->push_back(')');
        }
        out->push_back('\n');
    }
}

}  // namespace

// Writes the path, then the blocks in a fixed order, each under the test of its own part, and an
// empty line that parts one image from the next. It appends to `out` and keeps what is there, so
// the records of a scan can be gathered in one string.
void append_text(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK) return;
    append_name_for_people(r.path, out);
    out->push_back('\n');
    if ((r.parts & PART_DOS_HEADER) != 0) {
        out->append("  dos_header\n");
        for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) text_line(DOS_LABELS[i], r.dos_header[i], no_form(), out);
    }
    if ((r.parts & PART_FILE_HEADER) != 0) {
        out->append("  file_header\n");
        for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
            text_line(FILE_HEADER_LABELS[i], r.file_header[i], file_header_form(i, r.file_header[i]), out);
        }
    }
    if ((r.parts & PART_OPTIONAL_HEADER) != 0) {
        out->append("  optional_header (");
        out->append(LAYOUT_NAMES[r.layout]);
        out->append(r.magic_matches_layout ? ")\n" : "; Magic names another layout)\n");
        for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
            // The labels cover the fields of every layout, so the ones this image's layout lacks
            // are passed over here, without disturbing the index that label and value share.
            if (in_layout(r, i)) text_line(OPTIONAL_HEADER_LABELS[i], r.optional_header[i], optional_header_form(r, i), out);
        }
    }
    if ((r.parts & PART_DATA_DIRECTORIES) != 0) {
        out->append("  data_directories\n");
        for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
            out->append("    ");
            append_padded(data_directory_name(static_cast<std::uint32_t>(d)), 16, out);
            out->append(" VirtualAddress ");
            // Room for sixteen hexadecimal digits, the most that 64 bits need, and two characters
            // more. hex_chars returns how many it wrote and append_padded takes that count, so no
            // terminator is needed.
            char address[2 + 16];
            append_padded(address, hex_chars(r.data_directories[d].VirtualAddress, address), 12, out);
            out->append(" Size ");
            append_hex(r.data_directories[d].Size, out);
            out->push_back('\n');
        }
    }
    if ((r.parts & PART_SECTIONS) != 0) {
        // Room for the whole table at once (some 400 bytes a section): a
        // table of 65,535 grown line by line is copied and faulted in anew
        // at each doubling.
        const std::size_t room = out->size() + 512 * r.sections.size();
        // Reserving just `room` would have every further image in the same string reallocate and
        // copy all the text again, so the capacity at least doubles. With 90,000 bytes used of
        // 100,000 and 40 sections, `room` is 110,480 and 200,000 are reserved. It is an estimate
        // only: the string still grows if the lines need more.
        if (out->capacity() < room) out->reserve(std::max(room, 2 * out->capacity()));
        out->append("  sections\n");
        for (const IMAGE_SECTION_HEADER& s : r.sections) {
            out->append("    ");
            char name[SECTION_NAME_UTF8_SIZE];
            out->append(name, section_name_chars(s.Name, name));
            out->push_back('\n');
            // Field 0 is the name, already written as the heading of the section's lines, so the
            // loop starts at 1.
            for (unsigned i = 1; i < SECTION_HEADER_FIELD_COUNT; ++i) {
                const std::uint64_t v = section_field(s, i);
                text_line(SECTION_LABELS[i], v, section_form(i, v), out);
            }
        }
    }
    if ((r.parts & PART_HEADERS) != 0 && !r.zero_filled.empty()) {
        out->append("  zero_filled (past the end of the file)\n    ");
        out->append(joined(r.zero_filled));
        out->push_back('\n');
    }
    if ((r.parts & PART_HARDENING) != 0) {
        out->append("  hardening\n");
        // The names' column as wide as the longest, and no narrower than
        // the other blocks' own.
        std::size_t width = 28;
        // The width is taken over all the checks, each of which gets a line whatever its verdict,
        // so the column is the same for every image.
        for (unsigned k = 0; k < CHECK_COUNT; ++k) width = std::max(width, std::strlen(check_name(k)));
        for (unsigned k = 0; k < CHECK_COUNT; ++k) {
            out->append("    ");
            append_padded(check_name(k), width, out);
            out->push_back(' ');
            append_padded(verdict_text(r.checks[k].verdict), 5, out);
            out->push_back(' ');
            out->append(r.checks[k].reason);
            out->push_back('\n');
        }
    }
    // Depends on whether the checksum was computed, not on a bit of `parts`.
    if (r.has_checksum) {
        // Apart from the verdict the text takes at most 87 characters, with both numbers at eight
        // digits and the label at 28, which leaves 40 for the verdict. Longer text would be cut by
        // snprintf, and its newline lost, so the buffer must grow with the format.
        char line[128];
        std::snprintf(line, sizeof line, "  checksum\n    %-28s %s  (stored 0x%x, computed 0x%x)\n", "CheckSum",
                      checksum_verdict(r), r.checksum_stored, r.checksum_computed);
        out->append(line);
    }
    if ((r.parts & PART_ANOMALIES) != 0) append_anomalies_text(r, out);
    if ((r.parts & PART_DEBUG) != 0) append_debug_text(r, out);
    if ((r.parts & PART_IMPORTS) != 0) append_imports_text(r, out);
    if ((r.parts & (PART_EXPORTS | PART_TLS | PART_OVERLAY | PART_RICH | PART_DOTNET | PART_VERSION)) != 0) {
        append_small_parts_text(r, out);
    }
    // Asking for verification brings up the signatures block even when the part itself was not
    // asked for, as the verdicts have no other place in this form.
    if ((r.parts & PART_SIGNATURES) != 0 || r.signature_verify_asked) append_signatures_text(r, out);
    if ((r.parts & PART_RESOURCES) != 0) text_resources(r, out);
    if ((r.parts & PART_CONTENT) != 0) append_content_text(r, out);
    out->push_back('\n');
}

}  // namespace velmo
