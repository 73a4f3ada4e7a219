// SPDX-License-Identifier: MIT
#pragma once
// A hint for large buffers about to be filled; private to Plume.
#include <cstddef>

namespace plume::detail {

// Asks the kernel for huge pages behind the 2 MiB-aligned part of [data, data + size): filling
// tens of megabytes otherwise spends a good part of its time in faults on 4 KiB pages (and
// page faults are dear on virtual machines). A hint only: nothing fails without it.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace plume::detail
