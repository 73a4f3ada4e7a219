// SPDX-License-Identifier: MIT
#pragma once
// EXIF blocks assembled by hand, byte for byte: TIFF structures with directories hanging from
// pointers (of any type and count, to build malformed ones) and maker notes that hold a
// directory whose offsets count from the start of the block, as cameras write them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace exif_fixture {

struct Tag {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // in the block's byte order; for a pointer, unused
    std::vector<Tag> dir;             // the directory a pointer leads to, or a maker note holds
    enum class Kind { Value, Pointer, Holds } kind = Kind::Value;
    bool raw = false;  // value is the entry's 4-byte field as it stands, whatever the count
};

class Writer {
public:
    explicit Writer(bool little) : little_(little) {}

    std::vector<std::uint8_t> number(std::uint32_t v, int bytes) const {
        std::vector<std::uint8_t> out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * (little_ ? i : bytes - 1 - i))));
        return out;
    }
    Tag ascii(std::uint16_t tag, const std::string& text) const {
        std::vector<std::uint8_t> v(text.begin(), text.end());
        v.push_back(0);
        return {tag, 2, static_cast<std::uint32_t>(v.size()), v, {}};
    }
    Tag shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) const {
        Tag t{tag, 3, static_cast<std::uint32_t>(values.size()), {}, {}};
        for (std::uint16_t v : values) append(t.value, number(v, 2));
        return t;
    }
    Tag rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) const {
        Tag t{tag, 5, static_cast<std::uint32_t>(values.size()), {}, {}};
        for (const auto& [num, den] : values) {
            append(t.value, number(num, 4));
            append(t.value, number(den, 4));
        }
        return t;
    }
    // A directory pointer: the offset is stored as the type's numbers (SHORT: 2 bytes, else 4).
    Tag pointer(std::uint16_t tag, std::vector<Tag> dir, std::uint16_t type = 4, std::uint32_t count = 1) const {
        Tag t{tag, type, count, {}, std::move(dir)};
        t.kind = Tag::Kind::Pointer;
        return t;
    }
    // A maker note (UNDEFINED) made of a directory whose value offsets count from the block's start.
    Tag maker_note(std::vector<Tag> dir) const {
        Tag t{0x927C, 7, 0, {}, std::move(dir)};
        t.kind = Tag::Kind::Holds;
        return t;
    }
    // A value that claims to lie at an offset past the end of any block.
    Tag past_the_end(std::uint16_t tag, std::uint16_t type, std::uint32_t count) const {
        Tag t{tag, type, count, number(0x7FFFFFF0, 4), {}};
        t.raw = true;
        return t;
    }

    std::vector<std::uint8_t> block(const std::vector<Tag>& ifd0) const {
        std::vector<std::uint8_t> out = little_ ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
        append(out, number(42, 2));
        append(out, number(8, 4));
        emit(ifd0, out);
        return out;
    }

private:
    static void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    }
    void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, int bytes) const {
        const auto b = number(v, bytes);
        std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // Lays a directory out at the end of out, then each of its values and directories after it.
    std::uint32_t emit(const std::vector<Tag>& dir, std::vector<std::uint8_t>& out) const {
        if (out.size() % 2) out.push_back(0);
        const std::size_t at = out.size();
        append(out, number(static_cast<std::uint32_t>(dir.size()), 2));
        out.resize(out.size() + 12 * dir.size() + 4, 0);
        for (std::size_t i = 0; i < dir.size(); ++i) {
            const Tag& t = dir[i];
            const std::size_t pos = at + 2 + 12 * i;
            put(out, pos, t.tag, 2);
            put(out, pos + 2, t.type, 2);
            std::uint32_t count = t.count;
            std::vector<std::uint8_t> field;
            if (t.kind == Tag::Kind::Pointer) {
                field = number(emit(t.dir, out), t.type == 3 ? 2 : 4);
            } else if (t.kind == Tag::Kind::Holds) {
                if (out.size() % 2) out.push_back(0);
                const std::size_t start = out.size();
                emit(t.dir, out);
                count = static_cast<std::uint32_t>(out.size() - start);
                field = number(static_cast<std::uint32_t>(start), 4);
            } else if (t.raw || t.value.size() <= 4) {
                field = t.value;
            } else {
                if (out.size() % 2) out.push_back(0);
                field = number(static_cast<std::uint32_t>(out.size()), 4);
                append(out, t.value);
            }
            put(out, pos + 4, count, 4);
            std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        }
        return static_cast<std::uint32_t>(at);
    }

    bool little_;
};

}  // namespace exif_fixture
