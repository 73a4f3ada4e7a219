// SPDX-License-Identifier: MIT
#include "raster/codecs/hevc_grid.h"
#include "raster/codecs/hevc_sps.h"
#include "raster/codecs/ycbcr_turn.h"

#include <libde265/de265.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plume/ops.h"
#include "plume/parallel.h"

namespace plume {

namespace {

using Span = std::span<const std::uint8_t>;

// The file's turn and mirror as the transposes that make them.
std::optional<std::vector<Transpose>> transposes(const std::vector<HeifLayout::Step>& steps) {
    // Steps keep their list order, since a turn followed by a mirror differs from the reverse. An
    // empty list gives an empty vector, which the caller carries on with, unlike nullopt.
    std::vector<Transpose> ops;
    for (const HeifLayout::Step& step : steps) {
        switch (step.kind) {
            // No transpose stands for a crop, so one anywhere in the list refuses the whole grid.
            case HeifLayout::Kind::Crop: return std::nullopt;
            case HeifLayout::Kind::Turn:
                // Steps count anticlockwise, so three quarter turns become a single clockwise one.
                ops.push_back(step.quarter_turns == 1   ? Transpose::Rotate90CounterClockwise
                              : step.quarter_turns == 2 ? Transpose::Rotate180
                                                        : Transpose::Rotate90Clockwise);
                break;
            case HeifLayout::Kind::Mirror:
                ops.push_back(step.axis == HeifLayout::Axis::TopBottom ? Transpose::FlipTopBottom : Transpose::FlipLeftRight);
                break;
        }
    }
    return ops;
}

// libde265's decoder for one tile.
class TileDecoder {
public:
    // Only the pointer to format is kept, so the string must outlive the decoder.
    explicit TileDecoder(const char* format) : format_(format), ctx_(de265_new_decoder()) {
        if (!ctx_) throw Error("not enough memory to read the " + std::string(format) + " data");
        // No worker threads of its own: the tiles are what is decoded side by side, each in
        // the thread that pushes it.
    }
    ~TileDecoder() { de265_free_decoder(ctx_); }
    // A copy would free the same context twice.
    TileDecoder(const TileDecoder&) = delete;
    TileDecoder& operator=(const TileDecoder&) = delete;

    // The parameter sets of the decoder configuration (hvcC), then the picture's NAL units,
    // each after a length of lengthSizeMinusOne + 1 bytes.
    const de265_image* decode(Span config, Span data) {
        // This also refuses a configuration under 23 bytes, which keeps the read of config[21]
        // below within bounds.
        if (!for_each_hvcc_unit(config, [this](Span unit) { push(unit.data(), unit.size()); })) damaged();
        const std::size_t length_size = (config[21] & 3u) + 1;
        for (std::size_t at = 0; at < data.size();) {
            // at never passes data.size(), so the subtraction cannot wrap, whereas adding a large
            // length to at might.
            if (data.size() - at < length_size) damaged();
            std::size_t length = 0;
            // The length is big-endian: the four bytes 00 00 01 2C give 300.
            for (std::size_t i = 0; i < length_size; ++i) length = (length << 8) | data[at + i];
            at += length_size;
            if (data.size() - at < length) damaged();
            push(data.data() + at, length);
            at += length;
        }
        // Tells the decoder that no more data follows, so that it finishes the picture instead of
        // waiting for another unit.
        de265_flush_data(ctx_);
        // Until the picture comes out ("waiting for input" once the data is all pushed).
        const de265_image* picture = nullptr;
        int more = 0;
        do {
            more = 0;
            const de265_error err = de265_decode(ctx_, &more);
            if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
            if (err != DE265_OK) damaged();
            picture = de265_get_next_picture(ctx_);
        } while (more && !picture);
        // The loop may stop on "waiting for input" before asking for a picture, so ask once more.
        // The picture belongs to the decoder's context and must not be used after this object is
        // gone.
        if (!picture) picture = de265_get_next_picture(ctx_);
        if (!picture) damaged();
        return picture;
    }

private:
    [[noreturn]] void damaged() const { throw Error(std::string(format_) + " image data is damaged"); }
    void push(const std::uint8_t* bytes, std::size_t length) {
        // The guard sees each unit before the decoder does, so a parameter set that raises the
        // picture size is refused before libde265 acts on it. Units from the configuration and
        // from the data share one guard.
        if (!guard_.admit(std::span(bytes, length))) damaged();
        if (de265_push_NAL(ctx_, bytes, static_cast<int>(length), 0, nullptr) != DE265_OK) damaged();
    }

    const char* format_;
    de265_decoder_context* ctx_;
    HevcSizeGuard guard_;
};

}  // namespace

std::optional<YCbCr420> decode_hevc_grid(const HeifLayout& layout, int threads, bool full_range, const char* format) {
    const int width = layout.stored_width, height = layout.stored_height;
    const int tile_width = layout.tile_width, tile_height = layout.tile_height;
    // A count of zero has to leave early: std::clamp below needs an upper bound of at least 1.
    const int tiles = static_cast<int>(layout.hevc_tiles.size());
    // Odd tile sides would put a tile's colour samples between the picture's.
    if (tiles == 0 || tiles != layout.columns * layout.rows || tile_width % 2 || tile_height % 2) return std::nullopt;
    // Settled before any decoding, so that a crop costs no wasted work.
    const std::optional<std::vector<Transpose>> ops = transposes(layout.steps);
    if (!ops) return std::nullopt;
    // Colour planes round up: a picture 4031 wide has 2016 colour samples a row.
    const std::array<int, 3> plane_width{width, (width + 1) / 2, (width + 1) / 2};
    const std::array<int, 3> plane_height{height, (height + 1) / 2, (height + 1) / 2};
    auto planes = std::make_shared<std::array<Image, 3>>();
    // Taken once, before the threads start. The workers then write through these pointers to
    // separate rectangles, so the samples need no lock.
    std::array<std::uint8_t*, 3> samples{};
    for (std::size_t c = 0; c < 3; ++c) {
        // Every sample is written: the tiles cover the picture (the layout reader checks).
        (*planes)[c] = Image::uninitialized(Mode::L, plane_width[c], plane_height[c]);
        samples[c] = (*planes)[c].mutable_data();
    }

    // The next tile to decode. The atomic increment hands each index to one worker only.
    std::atomic<int> next{0};
    std::atomic<bool> unfit{false};  // a tile of another form: the caller goes the usual way
    const int workers = std::clamp(threads, 1, tiles);
    // The range handed to the lambda is ignored: each call takes tiles from the counter until none
    // are left or one proves unfit, so a slow tile does not hold up the others.
    detail::parallel_for(workers, 1, 1, [&](int, int) {
        for (int t = next++; t < tiles && !unfit; t = next++) {
            // A fresh decoder for each tile, as each brings its own parameter sets. It owns the
            // picture, so the copying has to end within this iteration.
            TileDecoder decoder(format);
            const de265_image* picture = decoder.decode(layout.hevc_tiles[static_cast<std::size_t>(t)].config,
                                                        layout.hevc_tiles[static_cast<std::size_t>(t)].data);
            // The copy below relies on these sizes; a smaller picture would be read past its end.
            if (de265_get_chroma_format(picture) != de265_chroma_420 || de265_get_image_width(picture, 0) != tile_width ||
                de265_get_image_height(picture, 0) != tile_height) {
                unfit = true;
                return;
            }
            // Tiles run row by row: with 8 columns of 512 x 512 tiles, tile 10 is in column 2, row
            // 1, so it starts at 1024, 512.
            const int x0 = (t % layout.columns) * tile_width, y0 = (t / layout.columns) * tile_height;
            for (int c = 0; c < 3; ++c) {
                if (de265_get_bits_per_pixel(picture, c) != 8) {
                    unfit = true;
                    return;
                }
                const auto index = static_cast<std::size_t>(c);
                const int shift = c == 0 ? 0 : 1;
                const int left = x0 >> shift, top = y0 >> shift;
                // Tiles may reach past the right and bottom edges, so the copy is clipped. In a
                // picture 4032 wide, a 512 tile starting at 3584 gives 448 luma columns, and 224
                // in each colour plane.
                const int columns = std::min(tile_width >> shift, plane_width[index] - left);
                const int rows = std::min(tile_height >> shift, plane_height[index] - top);
                // A tile wholly outside the plane has nothing to copy.
                if (columns <= 0 || rows <= 0) continue;
                int stride = 0;
                const std::uint8_t* src = de265_get_image_plane(picture, c, &stride);
                std::uint8_t* dst = samples[index] + static_cast<std::size_t>(top) * static_cast<std::size_t>(plane_width[index]) + left;
                // Row by row, because the decoder's stride may be wider than the tile, while the
                // destination's rows are exactly the plane's width apart.
                for (int y = 0; y < rows; ++y) {
                    std::memcpy(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane_width[index]),
                                src + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(columns));
                }
            }
        }
    });
    if (unfit) return std::nullopt;
    // The planes are changed in place, and a quarter turn swaps their sides, so the size below is
    // read from them and not from the layout.
    turn_ycbcr420(*planes, *ops);

    YCbCr420 picture;
    picture.width = (*planes)[0].width();
    picture.height = (*planes)[0].height();
    for (std::size_t c = 0; c < 3; ++c) {
        picture.planes[c] = (*planes)[c].data();
        picture.strides[c] = (*planes)[c].width();
    }
    picture.full_range = full_range;
    // The plane pointers above point into these images, so the picture shares their ownership.
    // Moving the shared pointer leaves the images where they are, but planes is empty afterwards,
    // so this comes last.
    picture.owner = std::move(planes);
    return picture;
}

}  // namespace plume
