#include "scan/checks/openssl_library.h"

#include <dlfcn.h>

namespace velmo {

namespace {

Crypto load_crypto() {
    Crypto c;
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        c.problem = "OpenSSL's libcrypto.so.3 cannot be loaded";
        return c;
    }
#define VELMO_CRYPTO_RESOLVE(name)                                                        \
    c.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                \
    if (c.name == nullptr && c.problem.empty()) c.problem = "libcrypto.so.3 lacks " #name;
    VELMO_CRYPTO_FUNCTIONS(VELMO_CRYPTO_RESOLVE)
#undef VELMO_CRYPTO_RESOLVE
    return c;  // the library stays loaded for the rest of the run
}

}  // namespace

// Loaded once, by whichever thread asks first.
const Crypto& crypto() {
    static const Crypto c = load_crypto();
    return c;
}

}  // namespace velmo
