/*
 * Walks a PE file's bound import directory from its first descriptor: a DLL's forwarder references
 * follow its descriptor directly, and an all-zero descriptor ends the list. Record positions and
 * name offsets both count from the directory's start, so the two helpers add them to its RVA, map
 * the sum to a file span and read that. DLLs decoded before a failure stay in the result, next to
 * the reason.
 */
#include "bound_imports.h"

#include <cstring>

#include "header_records.h"
#include "../format/field_layouts.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

namespace {

// The directory's `size` bytes at `at` from its start, or false and why.
bool read_at(const DecodedHeaders& h, const FileReader& reader, std::uint64_t at, std::uint64_t size,
             const char* what, ByteView* bytes, std::string* why) {
    const IMAGE_DATA_DIRECTORY d = directory_entry(h, PE_DIRECTORY_BOUND_IMPORT);
    FileSpan span{};
    // The sum is taken in 64 bits, so a directory address near 4 GiB cannot wrap round to a low
    // RVA.
    if (!map_rva(h, d.VirtualAddress + at, size, what, &span, why)) return false;
    // A mapped span can be shorter than what was asked for, and a fixed-size record is no use in
    // part.
    if (span.size < size) {
        *why = std::string(what) + " is cut short";
        return false;
    }
    return read_bytes(reader, span.offset, size, bytes, why);
}

// A name at `offset` from the directory's start, NUL-ended within
// MAX_BOUND_NAME bytes.
bool read_bound_name(const DecodedHeaders& h, const FileReader& reader, std::uint64_t offset, std::string* name,
                     std::string* why) {
    const IMAGE_DATA_DIRECTORY d = directory_entry(h, PE_DIRECTORY_BOUND_IMPORT);
    FileSpan span{};
    // Unlike in read_at, a span shorter than MAX_BOUND_NAME is accepted: a short name may end just
    // before the mapped bytes do, and the search for its NUL decides.
    if (!map_rva(h, d.VirtualAddress + offset, MAX_BOUND_NAME, "a bound import's module name", &span, why)) return false;
    ByteView bytes{nullptr, 0};
    if (!read_bytes(reader, span.offset, span.size, &bytes, why)) return false;
    const void* nul = std::memchr(bytes.data, 0, bytes.size);
    if (nul == nullptr) {
        *why = "a bound import's module name has no end within " + std::to_string(bytes.size) + " bytes";
        return false;
    }
    name->assign(reinterpret_cast<const char*>(bytes.data),
                 static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data));
    return true;
}

}  // namespace

void read_bound_imports(const DecodedHeaders& h, const FileReader& reader, BoundImports* out) {
    out->present = has_directory(h, PE_DIRECTORY_BOUND_IMPORT);
    out->readable = true;
    out->reason.clear();
    out->dlls.clear();
    if (!out->present) return;
    std::uint64_t entries = 0;
    for (std::uint64_t at = 0;;) {
        ByteView bytes{nullptr, 0};
        std::string why;
        if (!read_at(h, reader, at, BOUND_IMPORT_DESCRIPTOR_SIZE, "the BOUND_IMPORT entry", &bytes, &why)) {
            // A failure at the first descriptor means that nothing could be read; a later one
            // leaves a readable list that is cut short.
            out->readable = at > 0;
            out->reason = why;
            return;
        }
        std::uint64_t v[BOUND_IMPORT_DESCRIPTOR_FIELD_COUNT];
        for (unsigned f = 0; f < BOUND_IMPORT_DESCRIPTOR_FIELD_COUNT; ++f) {
            v[f] = read_field(bytes, BOUND_IMPORT_DESCRIPTOR_FIELDS[f], LAYOUT_PE32);
        }
        if (v[BND_TimeDateStamp] == 0 && v[BND_OffsetModuleName] == 0 && v[BND_NumberOfModuleForwarderRefs] == 0) return;
        // Counts the descriptor and its references before reading them, so that the bound never
        // splits a DLL: after 4090 entries, one with 5 references makes 4096 and passes, one with
        // 6 makes 4097 and stops the walk.
        if (entries + 1 + v[BND_NumberOfModuleForwarderRefs] > MAX_BOUND_IMPORTS) {
            out->reason = "more than " + std::to_string(MAX_BOUND_IMPORTS) + " bound imports: the rest are not read";
            return;
        }
        BoundImport dll{};
        dll.time_date_stamp = static_cast<std::uint32_t>(v[BND_TimeDateStamp]);
        // A DLL without a readable name is dropped, while a failure among its forwarders below
        // keeps it with those read so far.
        if (!read_bound_name(h, reader, v[BND_OffsetModuleName], &dll.name, &out->reason)) return;
        at += BOUND_IMPORT_DESCRIPTOR_SIZE;
        ++entries;
        for (std::uint64_t r = 0; r < v[BND_NumberOfModuleForwarderRefs]; ++r) {
            if (!read_at(h, reader, at, BOUND_IMPORT_DESCRIPTOR_SIZE, "a bound import's forwarder reference", &bytes,
                         &out->reason)) {
                out->dlls.push_back(std::move(dll));
                return;
            }
            BoundForwarder forwarder{};
            forwarder.time_date_stamp =
                static_cast<std::uint32_t>(read_field(bytes, BOUND_IMPORT_DESCRIPTOR_FIELDS[BND_TimeDateStamp], LAYOUT_PE32));
            const std::uint64_t name = read_field(bytes, BOUND_IMPORT_DESCRIPTOR_FIELDS[BND_OffsetModuleName], LAYOUT_PE32);
            if (!read_bound_name(h, reader, name, &forwarder.name, &out->reason)) {
                out->dlls.push_back(std::move(dll));
                return;
            }
            dll.forwarders.push_back(std::move(forwarder));
            at += BOUND_IMPORT_DESCRIPTOR_SIZE;
            ++entries;
        }
        out->dlls.push_back(std::move(dll));
    }
}

}  // namespace velmo
