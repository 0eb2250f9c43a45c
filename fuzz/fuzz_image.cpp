// Fuzz target: the bytes are a whole file. They go into an image buffer of
// exactly their size, and the headers are located and reported as for any
// file named with -f; the report goes to /dev/null.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report/report.h"
#include "testkit/capture.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap block of exactly the input's size, so that any read past its
    // end is caught by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    if (size > 0) {
        std::memcpy(block.get(), data, size);
    }
    const ImageBuffer image{block.get(), size, IMAGE_BLOCK};
    NtHeadersView nt32{nullptr, 0};
    NtHeadersView nt64{nullptr, 0};
    const int located = locate_nt_headers(image_bytes(image), &nt32, &nt64);
    const int dumped = dump_headers(image_bytes(image), DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER);
    if (located != dumped || (located == STATUS_OK && (nt32.data == nullptr) == (nt64.data == nullptr))) {
        std::abort();  // the two entry points disagree: a real finding
    }
    return 0;
}
