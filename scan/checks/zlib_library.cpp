/*
 * Inflates a zlib stream through functions looked up at run time, so nothing here links against
 * zlib. The first call loads the library and keeps the outcome, good or bad, for later calls.
 * Output grows piece by piece under the caller's limit, and `out` is assigned only once the stream
 * has ended properly.
 */
#include "scan/checks/zlib_library.h"

#include <dlfcn.h>
#include <zlib.h>

namespace velmo {

namespace {

struct Zlib {
    decltype(&::inflateInit_) inflate_init = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateEnd) inflate_end = nullptr;
    std::string problem;  // why it cannot be used; empty when it can
};

Zlib load_zlib() {
    Zlib z;
    void* library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        z.problem = "zlib's libz.so.1 cannot be loaded";
        return z;
    }
    // zlib.h makes inflateInit a macro over inflateInit_, so the exported name is looked up and
    // the version and struct size are passed by hand.
    z.inflate_init = reinterpret_cast<decltype(&::inflateInit_)>(::dlsym(library, "inflateInit_"));
    z.inflate = reinterpret_cast<decltype(&::inflate)>(::dlsym(library, "inflate"));
    z.inflate_end = reinterpret_cast<decltype(&::inflateEnd)>(::dlsym(library, "inflateEnd"));
    if (z.inflate_init == nullptr || z.inflate == nullptr || z.inflate_end == nullptr) {
        z.problem = "libz.so.1 lacks inflate";
    }
    return z;  // the library stays loaded for the rest of the run
}

// Loaded once, by whichever thread asks first.
const Zlib& zlib() {
    static const Zlib z = load_zlib();
    return z;
}

}  // namespace

bool inflate_zlib(ByteView in, std::uint64_t limit, std::string* out, std::string* why) {
    const Zlib& lib = zlib();
    if (!lib.problem.empty()) {
        *why = lib.problem;
        return false;
    }
    z_stream z{};
    if (lib.inflate_init(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        *why = "zlib cannot be set up";
        return false;
    }
    std::string text;
    z.next_in = const_cast<Bytef*>(in.data);
    z.avail_in = static_cast<uInt>(in.size);
    char piece[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(piece);
        z.avail_out = sizeof piece;
        rc = lib.inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        text.append(piece, sizeof piece - z.avail_out);
        if (text.size() > limit) {
            lib.inflate_end(&z);
            *why = "it inflates to more than " + std::to_string(limit) + " bytes";
            return false;
        }
        // All input used with room left in `piece` means nothing more can come. A full `piece` may
        // hide pending output, so the loop goes round again even with no input left.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            rc = Z_BUF_ERROR;  // the stream ended early
            break;
        }
    }
    lib.inflate_end(&z);
    if (rc != Z_STREAM_END) {
        *why = "it is not a whole zlib stream";
        return false;
    }
    *out = std::move(text);
    return true;
}

}  // namespace velmo
