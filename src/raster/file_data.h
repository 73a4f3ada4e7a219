// SPDX-License-Identifier: MIT
#pragma once
// The bytes of a file being decoded, shared by a decoder and the frames it hands out: a
// read-only mapping of the file (raster/file_map.cpp) or bytes in memory. It reads like a
// shared pointer to a byte vector: data->data(), data->size(), (*data)[i].
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plume {

class FileBytes {
public:
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

private:
    friend class FileData;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class FileData {
public:
    FileData() = default;
    // Bytes already in memory (tests, decode_from_memory).
    FileData(std::shared_ptr<const std::vector<std::uint8_t>> bytes)  // NOLINT(google-explicit-constructor)
        : owner_(bytes) {
        if (bytes) {
            bytes_.data_ = bytes->data();
            bytes_.size_ = bytes->size();
        }
    }
    // size bytes at data, kept alive (or unmapped at the end) by owner.
    FileData(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) : owner_(std::move(owner)) {
        bytes_.data_ = data;
        bytes_.size_ = size;
    }

    const FileBytes* operator->() const { return &bytes_; }
    const FileBytes& operator*() const { return bytes_; }
    explicit operator bool() const { return owner_ != nullptr; }

private:
    std::shared_ptr<const void> owner_;
    FileBytes bytes_;
};

}  // namespace plume
