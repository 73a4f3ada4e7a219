// SPDX-License-Identifier: MIT
#pragma once
// Ownership of the codec and colour libraries' C objects; private to Plume.
#include <memory>

namespace plume::detail {

// Calls Free on a pointer that is not null. Free is the library's own release function, or a
// captureless lambda where it takes more than the pointer (DGifCloseFile's error out-value).
template <auto Free>
struct CFree {
    void operator()(auto* p) const noexcept {
        if (p) Free(p);
    }
};

// A library object freed by Free when the handle goes. Also for a library struct that lives on
// the stack and only holds what the library allocated (WebPPicture): the handle then points
// at the struct, and Free releases its contents.
template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

}  // namespace plume::detail
