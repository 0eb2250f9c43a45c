// ssdeep's hash through libfuzzy, TLSH's through libtlsh, each loaded
// (dlopen) when the first content part is read, as libcrypto is: linked,
// libtlsh would bring the shared C++ run time and the maths library into
// every run of the program, asked for the content part or not.

#include "scan/record/fuzzy_hashes.h"

#include <dlfcn.h>
#include <fuzzy.h>

#include <string>

namespace velmo {

namespace {

// libtlsh's interface is a C++ class, class Tlsh { TlshImpl* impl; }, whose
// members are reached here as the C++ ABI of the system lays them out:
// functions of the object's address, under their mangled names.
struct TlshObject {
    void* impl;
};
using TlshMake = void (*)(TlshObject*);
using TlshUpdate = void (*)(TlshObject*, const unsigned char*, unsigned int);
using TlshFinal = void (*)(TlshObject*, const unsigned char*, unsigned int);
using TlshHash = const char* (*)(const TlshObject*);

// The two libraries' functions; a null one with its library's problem.
struct FuzzyLibraries {
    decltype(&::fuzzy_new) fuzzy_new = nullptr;
    decltype(&::fuzzy_set_total_input_length) fuzzy_set_total_input_length = nullptr;
    decltype(&::fuzzy_update) fuzzy_update = nullptr;
    decltype(&::fuzzy_digest) fuzzy_digest = nullptr;
    decltype(&::fuzzy_free) fuzzy_free = nullptr;
    std::string fuzzy_problem;
    TlshMake tlsh_construct = nullptr;
    TlshMake tlsh_destroy = nullptr;
    TlshUpdate tlsh_update = nullptr;
    TlshFinal tlsh_final = nullptr;
    TlshHash tlsh_hash = nullptr;
    std::string tlsh_problem;
};

template <typename F>
bool resolve(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(library, name));
    return *out != nullptr;
}

FuzzyLibraries load_libraries() {
    FuzzyLibraries l;
    if (void* fuzzy = ::dlopen("libfuzzy.so.2", RTLD_NOW | RTLD_LOCAL); fuzzy == nullptr) {
        l.fuzzy_problem = "ssdeep's library libfuzzy.so.2 cannot be loaded";
    } else if (!resolve(fuzzy, "fuzzy_new", &l.fuzzy_new) ||
               !resolve(fuzzy, "fuzzy_set_total_input_length", &l.fuzzy_set_total_input_length) ||
               !resolve(fuzzy, "fuzzy_update", &l.fuzzy_update) || !resolve(fuzzy, "fuzzy_digest", &l.fuzzy_digest) ||
               !resolve(fuzzy, "fuzzy_free", &l.fuzzy_free)) {
        l.fuzzy_new = nullptr;
        l.fuzzy_problem = "libfuzzy.so.2 lacks a function of ssdeep's hash";
    }
    if (void* tlsh = ::dlopen("libtlsh.so.0", RTLD_NOW | RTLD_LOCAL); tlsh == nullptr) {
        l.tlsh_problem = "TLSH's library libtlsh.so.0 cannot be loaded";
    } else if (!resolve(tlsh, "_ZN4TlshC1Ev", &l.tlsh_construct) || !resolve(tlsh, "_ZN4TlshD1Ev", &l.tlsh_destroy) ||
               !resolve(tlsh, "_ZN4Tlsh6updateEPKhj", &l.tlsh_update) ||
               !resolve(tlsh, "_ZN4Tlsh5finalEPKhj", &l.tlsh_final) ||
               !resolve(tlsh, "_ZNK4Tlsh7getHashEv", &l.tlsh_hash)) {
        l.tlsh_construct = nullptr;
        l.tlsh_problem = "libtlsh.so.0 lacks a member of its class Tlsh";
    }
    return l;  // the libraries stay loaded for the rest of the run
}

// Loaded once, by whichever thread asks first.
const FuzzyLibraries& libraries() {
    static const FuzzyLibraries l = load_libraries();
    return l;
}

// TLSH makes no hash of fewer bytes than this (its MIN_DATA_LENGTH since
// version 3.3).
constexpr std::uint64_t TLSH_MIN_BYTES = 256;

}  // namespace

struct FuzzyHashes {
    fuzzy_state* ssdeep = nullptr;  // null when libfuzzy could not start one
    bool has_tlsh = false;
    TlshObject tlsh{nullptr};
    std::uint64_t size = 0;
    std::string ssdeep_problem;
    std::string tlsh_problem;
};

void FuzzyHashesFree::operator()(FuzzyHashes* f) const {
    if (f == nullptr) return;
    if (f->ssdeep != nullptr) libraries().fuzzy_free(f->ssdeep);
    if (f->has_tlsh) libraries().tlsh_destroy(&f->tlsh);
    delete f;
}

FuzzyHashesPtr start_fuzzy_hashes(std::uint64_t size) {
    const FuzzyLibraries& l = libraries();
    FuzzyHashesPtr f(new FuzzyHashes{});
    if (l.fuzzy_new == nullptr) {
        f->ssdeep_problem = l.fuzzy_problem;
    } else {
        f->ssdeep = l.fuzzy_new();
        // Told the length beforehand, libfuzzy works out only the block
        // sizes that a hash of that length can end with (as the ssdeep
        // program does).
        if (f->ssdeep != nullptr && l.fuzzy_set_total_input_length(f->ssdeep, size) != 0) {
            l.fuzzy_free(f->ssdeep);
            f->ssdeep = nullptr;
        }
        if (f->ssdeep == nullptr) f->ssdeep_problem = "libfuzzy could not start a hash";
    }
    if (l.tlsh_construct == nullptr) {
        f->tlsh_problem = l.tlsh_problem;
    } else {
        l.tlsh_construct(&f->tlsh);
        f->has_tlsh = true;
    }
    return f;
}

void fuzzy_hashes_add(FuzzyHashes* f, const std::uint8_t* bytes, std::size_t size) {
    const FuzzyLibraries& l = libraries();
    // Both take their lengths in narrower types than a piece may have.
    constexpr std::size_t PIECE = 1u << 30;
    while (size > 0) {
        const std::size_t n = size < PIECE ? size : PIECE;
        if (f->ssdeep != nullptr) l.fuzzy_update(f->ssdeep, bytes, n);
        if (f->has_tlsh) l.tlsh_update(&f->tlsh, bytes, static_cast<unsigned int>(n));
        bytes += n;
        size -= n;
        f->size += n;
    }
}

void finish_fuzzy_hashes(FuzzyHashes* f, std::string* ssdeep, std::string* ssdeep_reason, std::string* tlsh,
                         std::string* tlsh_reason) {
    const FuzzyLibraries& l = libraries();
    ssdeep->clear();
    tlsh->clear();
    *ssdeep_reason = f->ssdeep_problem;
    *tlsh_reason = f->tlsh_problem;
    char result[FUZZY_MAX_RESULT];
    if (f->ssdeep != nullptr) {
        if (l.fuzzy_digest(f->ssdeep, result, 0) == 0) {
            *ssdeep = result;
        } else {
            *ssdeep_reason = "libfuzzy could not make the hash";
        }
    }
    if (f->has_tlsh) {
        l.tlsh_final(&f->tlsh, nullptr, 0);
        const char* hash = l.tlsh_hash(&f->tlsh);
        if (hash != nullptr && hash[0] != '\0') {
            *tlsh = hash;
        } else if (f->size < TLSH_MIN_BYTES) {
            *tlsh_reason = "TLSH needs at least " + std::to_string(TLSH_MIN_BYTES) + " bytes";
        } else {
            // Fewer than half its buckets filled: no quartiles to tell.
            *tlsh_reason = "the bytes are too uniform for TLSH";
        }
    }
}

}  // namespace velmo
