// What the library kernels share of OpenSSL: its objects owned, and its
// calls that cannot fail on the kernels' fixed inputs made to say so if
// they ever do, which is the library's fault, not the processor's.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace measure::kernels::openssl {

template <auto Free>
struct Freeing {
    template <typename Object>
    void operator()(Object* object) const {
        Free(object);
    }
};

template <typename Object, auto Free>
using Owned = std::unique_ptr<Object, Freeing<Free>>;

// OpenSSL's calls answer 1 for success.
inline void Require(int answer, const char* call) {
    if (answer != 1) {
        throw std::runtime_error(std::string("OpenSSL's ") + call + " failed");
    }
}

template <typename Owner>
Owner Required(Owner made, const char* call) {
    Require(made != nullptr ? 1 : 0, call);
    return made;
}

}  // namespace measure::kernels::openssl
