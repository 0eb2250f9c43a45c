// Fuzz target: the decoders of what a program was built from. The first
// byte picks where the rest goes: the data section where the Go build
// information is looked for, cargo-auditable's .dep-v0 section (as it is,
// or compressed so that its JSON is what is fuzzed), the .NET metadata that
// a COR20 header points to, or straight into the Go module information's
// and the cargo list's text decoders. The image is scanned with the go,
// cargo and dotnet parts, and its JSON line and its CycloneDX SBOM must be
// what nlohmann's JSON parser reads (parsed_output.h): a writer's own idea
// of what it wrote is no evidence.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/parsed_output.h"
#include "image/decode/cargo_audit.h"
#include "image/decode/go_buildinfo.h"
#include "image/format/named_values.h"
#include "scan/forms/form_cyclonedx.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void check_parsed(const std::string& problem, const char* form) {
    if (!problem.empty()) {
        std::fprintf(stderr, "velmo-scan's %s does not parse: %s\n", form, problem.c_str());
        std::abort();
    }
}

void put(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    const std::string text(rest.begin(), rest.end());
    TestImage t = (data[0] & 0x10) != 0 ? x86_test_image() : x64_test_image();
    switch (data[0] & 7) {
        case 0:
            add_named_section(&t, ".data", 0x8000, 0x2400,
                              PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE, rest);
            break;
        case 1: add_cargo_audit_section(&t, text, false); break;
        case 2: add_cargo_audit_section(&t, text, true); break;
        case 3: {
            // A COR20 header at 0x8000 whose metadata follows it.
            std::vector<std::uint8_t> bytes(COR20_SIZE, 0);
            put(&bytes, COR20_FIELDS[COR_cb].offset[0], COR20_SIZE, 4);
            put(&bytes, COR20_FIELDS[COR_MetaData_VirtualAddress].offset[0], 0x8000 + COR20_SIZE, 4);
            put(&bytes, COR20_FIELDS[COR_MetaData_Size].offset[0], rest.size(), 4);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            add_data_section(&t, section_name_of(".text2"), 0x8000, 0x2400, PE_DIRECTORY_COM_DESCRIPTOR, COR20_SIZE,
                             bytes);
            t.data_directories.resize(16);
            break;
        }
        case 4: {
            GoBuildInfo g;
            decode_go_modinfo(text, &g);
            return 0;
        }
        case 5: {
            CargoAudit c;
            decode_cargo_audit_json(text, &c);
            for (const CargoPackage& p : c.packages) {
                for (std::uint32_t d : p.dependencies) {
                    if (d >= c.packages.size()) std::abort();  // a dependency outside the list
                }
            }
            return 0;
        }
        default: add_go_buildinfo(&t, (data[0] & 8) != 0, (data[0] & 0x20) != 0 ? 4 : 8, text, text); break;
    }
    const std::vector<std::uint8_t> file = build_image(t);
    ScanRecord r;
    r.path = "built.exe";
    scan_memory(ByteView{file.data(), file.size()}, &r,
                ScanSettings{false, PART_HEADERS | PART_GO | PART_CARGO | PART_DOTNET | PART_ASSEMBLY | PART_IMPORTS |
                                        PART_VERSION});
    r.path = "built.exe";
    std::string line;
    append_jsonl(r, &line);
    check_parsed(velmo_fuzz::json_lines_problem(line), "JSON line");
    SbomEntry e;
    make_sbom_entry(r, "/", &e);
    const std::string doc = cyclonedx_document({e, e}, SbomMetadata{"2027-01-01T00:00:00Z", "", "1", "built.exe"});
    check_parsed(velmo_fuzz::json_lines_problem(doc), "CycloneDX SBOM");
    if (!velmo_fuzz::valid_utf8(doc)) check_parsed("not UTF-8", "CycloneDX SBOM");
    return 0;
}
