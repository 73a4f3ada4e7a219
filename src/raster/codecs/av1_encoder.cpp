// SPDX-License-Identifier: MIT
// The AV1 back end (av1_encoder.h). libheif hands it one picture at a time (the colour, then
// an alpha plane as a monochrome picture of its own) and collects the coded data afterwards.
#include "raster/codecs/av1_encoder.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "raster/codecs/hevc_threads.h"
#include "plume/error.h"

namespace plume {

namespace {

// Wraps libaom as a libheif encoder plug-in: a table of C callbacks working on one heap-allocated
// state object per encoder. new_av1_encoder registers the table once and picks the plug-in by its
// id; from then on libheif drives the callbacks. The parameter setters only store values in the
// state, and encode_image turns them into a libaom configuration, codes the picture and copies the
// coded packets into the state. get_compressed_data then hands those packets out one per call. A
// background thread frees libaom's context after a successful picture, and it has to be joined
// before the next picture starts or the state goes away.
constexpr const char* kId = "plume-av1";

// libaom's state for one picture, freed by aom_codec_destroy.
struct FreeCodec {
    // Two steps because the context has two owners inside it: aom_codec_destroy releases what
    // libaom allocated, and delete releases the struct itself, which encode_image gets from new.
    void operator()(aom_codec_ctx_t* codec) const {
        aom_codec_destroy(codec);
        delete codec;
    }
};
using Codec = std::unique_ptr<aom_codec_ctx_t, FreeCodec>;

// What libheif's opaque encoder handle points at. The settings last from picture to picture, while
// packets, handed and teardown belong to the latest one.
struct Encoder {
    // Destroying a std::thread that is still joinable ends the program, so the destructor has to
    // join first.
    ~Encoder() { settle(); }
    // Waits for the last picture's libaom state to be freed.
    void settle() {
        // joinable() is false before the first picture, after an earlier join and when no thread
        // could be started, so calling this repeatedly does no harm.
        if (teardown.joinable()) teardown.join();
    }

    // These initial values repeat the defaults that parameters() announces to libheif; change both
    // together.
    int quality = 50;
    bool lossless = false;
    int speed = 6;
    int threads = 1;
    heif_chroma chroma = heif_chroma_444;
    std::vector<std::vector<std::uint8_t>> packets;  // coded data, handed out in order
    // Index of the next packet to hand out; encode_image sets it back to 0.
    std::size_t handed = 0;
    std::string failure;  // what an error's message points at, while the encoder lives
    // Frees a coded picture's libaom state (some hundred megabytes, 30 ms for a 12 MP photo)
    // while libheif writes the file.
    std::thread teardown;
};

Encoder* of(void* encoder) { return static_cast<Encoder*>(encoder); }

// The messages here and in the two helpers below are string literals, so the returned pointer
// needs no owner.
heif_error ok() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }
heif_error bad_parameter() {
    return {heif_error_Usage_error, heif_suberror_Unsupported_parameter, "Unsupported encoder parameter"};
}
heif_error bad_value() {
    return {heif_error_Usage_error, heif_suberror_Invalid_parameter_value, "Invalid parameter value"};
}

// heif_error carries a bare char pointer, so the text is parked in the encoder. The message holds
// until the next failure on the same encoder replaces it, or the encoder is freed.
heif_error fail(Encoder* enc, std::string text, heif_error_code code = heif_error_Encoding_error) {
    enc->failure = std::move(text);
    return {code, heif_suberror_Unspecified, enc->failure.c_str()};
}

// ---------------------------------------------------------------- parameters

const char* const kChromas[] = {"420", "422", "444", nullptr};

// Describes an integer setting with an inclusive range. The range is only announced here; the
// setters do their own checking.
heif_encoder_parameter integer_parameter(const char* name, int value, int lo, int hi) {
    heif_encoder_parameter p{};
    p.version = 2;
    p.name = name;
    p.type = heif_encoder_parameter_type_integer;
    p.integer.default_value = value;
    p.integer.have_minimum_maximum = 1;
    p.integer.minimum = lo;
    p.integer.maximum = hi;
    p.has_default = 1;
    return p;
}

// The descriptions are function-local statics because libheif receives pointers to them, which
// must outlive the call. The list ends with a null pointer, and the ranges given here match the
// checks in set_quality and set_integer.
const heif_encoder_parameter** parameters(void*) {
    static heif_encoder_parameter quality = integer_parameter(heif_encoder_parameter_name_quality, 50, 0, 100);
    static heif_encoder_parameter speed = integer_parameter("speed", 6, 0, 9);
    static heif_encoder_parameter threads = integer_parameter("threads", 1, 1, 64);
    static heif_encoder_parameter lossless = [] {
        heif_encoder_parameter p{};
        p.version = 2;
        p.name = heif_encoder_parameter_name_lossless;
        p.type = heif_encoder_parameter_type_boolean;
        p.boolean.default_value = 0;
        p.has_default = 1;
        return p;
    }();
    static heif_encoder_parameter chroma = [] {
        heif_encoder_parameter p{};
        p.version = 2;
        p.name = "chroma";
        p.type = heif_encoder_parameter_type_string;
        p.string.default_value = "444";
        p.string.valid_values = kChromas;
        p.has_default = 1;
        return p;
    }();
    static const heif_encoder_parameter* list[] = {&quality, &lossless, &speed, &threads, &chroma, nullptr};
    return list;
}

// An out-of-range value is refused rather than clamped, and the earlier setting stays.
heif_error set_quality(void* e, int quality) {
    if (quality < 0 || quality > 100) return bad_value();
    of(e)->quality = quality;
    return ok();
}
heif_error get_quality(void* e, int* quality) {
    *quality = of(e)->quality;
    return ok();
}
heif_error set_lossless(void* e, int lossless) {
    of(e)->lossless = lossless != 0;
    return ok();
}
heif_error get_lossless(void* e, int* lossless) {
    *lossless = of(e)->lossless;
    return ok();
}
// The level is accepted and dropped, so get_logging reports 0 whatever was set.
heif_error set_logging(void*, int) { return ok(); }
heif_error get_logging(void*, int* level) {
    *level = 0;
    return ok();
}

// Generic entry by name. Quality and lossless go through their dedicated setters, so both routes
// apply the same checks; an unknown name gives an unsupported-parameter error.
heif_error set_integer(void* e, const char* name, int value) {
    Encoder* enc = of(e);
    if (std::strcmp(name, heif_encoder_parameter_name_quality) == 0) return set_quality(e, value);
    if (std::strcmp(name, heif_encoder_parameter_name_lossless) == 0) return set_lossless(e, value);
    if (std::strcmp(name, "speed") == 0) {
        if (value < 0 || value > 9) return bad_value();
        enc->speed = value;
        return ok();
    }
    if (std::strcmp(name, "threads") == 0) {
        if (value < 1 || value > 64) return bad_value();
        enc->threads = value;
        return ok();
    }
    return bad_parameter();
}
// For an unknown name the output is left untouched and only the error tells the caller.
heif_error get_integer(void* e, const char* name, int* value) {
    const Encoder* enc = of(e);
    if (std::strcmp(name, heif_encoder_parameter_name_quality) == 0) *value = enc->quality;
    else if (std::strcmp(name, heif_encoder_parameter_name_lossless) == 0) *value = enc->lossless;
    else if (std::strcmp(name, "speed") == 0) *value = enc->speed;
    else if (std::strcmp(name, "threads") == 0) *value = enc->threads;
    else return bad_parameter();
    return ok();
}
heif_error set_boolean(void* e, const char* name, int value) {
    if (std::strcmp(name, heif_encoder_parameter_name_lossless) == 0) return set_lossless(e, value);
    return bad_parameter();
}
heif_error get_boolean(void* e, const char* name, int* value) {
    if (std::strcmp(name, heif_encoder_parameter_name_lossless) == 0) return get_lossless(e, value);
    return bad_parameter();
}

// kinds runs in the same order as kChromas, since the matching index picks the enum value. The
// loop covers the three names and stops short of the list's closing null pointer.
heif_error set_string(void* e, const char* name, const char* value) {
    if (std::strcmp(name, "chroma") != 0) return bad_parameter();
    constexpr std::array<heif_chroma, 3> kinds{heif_chroma_420, heif_chroma_422, heif_chroma_444};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (std::strcmp(value, kChromas[i]) == 0) {
            of(e)->chroma = kinds[i];
            return ok();
        }
    }
    return bad_value();
}
heif_error get_string(void* e, const char* name, char* value, int size) {
    if (std::strcmp(name, "chroma") != 0) return bad_parameter();
    // Needed before the copy: size - 1 would wrap to a huge count for 0, and there would be no
    // room for the terminator.
    if (size <= 0) return bad_value();
    const heif_chroma c = of(e)->chroma;
    const char* text = c == heif_chroma_420 ? "420" : c == heif_chroma_422 ? "422" : "444";
    // strncpy does not terminate a text that fills the buffer, so the last byte is set by hand.
    // With size 3, "420" comes back as "42"; with size 4 it fits whole.
    std::strncpy(value, text, static_cast<std::size_t>(size) - 1);
    value[size - 1] = '\0';
    return ok();
}

// ---------------------------------------------------------------- the plug-in

const char* name() { return "Plume AV1 encoder (libaom, still pictures)"; }

// The nothrow form turns a failed allocation into a libheif error instead of an exception passing
// through a C interface.
heif_error new_encoder(void** encoder) {
    auto* enc = new (std::nothrow) Encoder;
    if (!enc) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    *encoder = enc;
    return ok();
}

// May block for a moment, as the destructor waits for the teardown thread.
void free_encoder(void* encoder) { delete of(encoder); }

// Monochrome and YCbCr pictures are coded as they come; anything else is asked for as YCbCr at
// the chosen colour resolution.
void query_colorspace2(void* e, heif_colorspace* colorspace, heif_chroma* chroma) {
    if (*colorspace == heif_colorspace_monochrome) {
        *chroma = heif_chroma_monochrome;
        return;
    }
    // The picture's own layout wins over the "chroma" setting: a 4:2:0 YCbCr picture stays 4:2:0
    // even when the setting is 444. The setting counts for RGB input, for example.
    if (*colorspace == heif_colorspace_YCbCr &&
        (*chroma == heif_chroma_420 || *chroma == heif_chroma_422 || *chroma == heif_chroma_444)) {
        return;
    }
    *colorspace = heif_colorspace_YCbCr;
    *chroma = of(e)->chroma;
}

// The older form of the query gets no encoder handle, so it cannot look up the chosen chroma and
// asks for 4:4:4, the default.
void query_colorspace(heif_colorspace* colorspace, heif_chroma* chroma) {
    if (*colorspace == heif_colorspace_monochrome) {
        *chroma = heif_chroma_monochrome;
        return;
    }
    *colorspace = heif_colorspace_YCbCr;
    *chroma = heif_chroma_444;
}

// The picture's nclx description, where it has one, goes into the AV1 sequence header; a
// picture without one (a grey one, an alpha plane) is described there as unspecified.
struct Colour {
    bool full_range = true;
    int primaries = 2, transfer = 2, matrix = 2;  // unspecified
};

// Falls back to the defaults of Colour when the picture has no nclx profile. The profile is
// allocated by libheif for the caller, so it is freed here once its fields are copied.
Colour colour_of(const heif_image* image) {
    Colour c;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code == heif_error_Ok && nclx) {
        c.full_range = nclx->full_range_flag != 0;
        c.primaries = nclx->color_primaries;
        c.transfer = nclx->transfer_characteristics;
        c.matrix = nclx->matrix_coefficients;
        heif_nclx_color_profile_free(nclx);
    }
    return c;
}

// Builds the message from the step plus whatever text libaom has. That text is read out of the
// context, so this must run before the context is destroyed.
heif_error aom_failure(Encoder* enc, aom_codec_ctx_t* codec, const char* step) {
    std::string text = std::string("libaom could not ") + step;
    if (const char* why = aom_codec_error(codec); why && *why) text += std::string(": ") + why;
    if (const char* detail = aom_codec_error_detail(codec); detail && *detail) text += std::string(" (") + detail + ")";
    return fail(enc, text);
}

// Drains the packets libaom has ready. Their buffers belong to libaom and do not outlast the
// context, hence the copies. Finding no packet is not an error here; encode_image checks for that
// after both passes.
heif_error collect(Encoder* enc, aom_codec_ctx_t* codec) {
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(codec, &iter)) {
        // libaom can also return packets that hold statistics rather than coded picture data.
        if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
        try {
            enc->packets.emplace_back(bytes, bytes + packet->data.frame.sz);
        } catch (const std::bad_alloc&) {
            return fail(enc, "not enough memory for the coded AV1 data", heif_error_Memory_allocation_error);
        }
    }
    return ok();
}

// Codes one picture from start to finish with a fresh libaom context. After the context is
// started, an early return frees it through the Codec pointer; after success it goes to the
// teardown thread.
heif_error encode_image(void* e, const heif_image* image, heif_image_input_class input_class) {
    Encoder* enc = of(e);
    // Must come before the new thread is stored below: assigning to a std::thread that is still
    // joinable ends the program. It also keeps the old libaom state from overlapping the new one
    // in memory.
    enc->settle();
    enc->packets.clear();
    enc->handed = 0;

    const heif_colorspace colorspace = heif_image_get_colorspace(image);
    const heif_chroma chroma = heif_image_get_chroma_format(image);
    const bool mono = colorspace == heif_colorspace_monochrome || chroma == heif_chroma_monochrome;
    if (!mono && (colorspace != heif_colorspace_YCbCr ||
                  (chroma != heif_chroma_420 && chroma != heif_chroma_422 && chroma != heif_chroma_444))) {
        return fail(enc, "the AV1 encoder takes YCbCr or monochrome pictures only", heif_error_Unsupported_feature);
    }
    const int width = heif_image_get_width(image, heif_channel_Y);
    const int height = heif_image_get_height(image, heif_channel_Y);
    const int depth = heif_image_get_bits_per_pixel_range(image, heif_channel_Y);
    if (width <= 0 || height <= 0) return fail(enc, "the picture has no luma plane", heif_error_Usage_error);
    // Depth is that of the luma plane, and the format, profile and neutral chroma value below are
    // all derived from it.
    if (depth != 8 && depth != 10 && depth != 12) {
        return fail(enc, "AV1 stores 8, 10 or 12 bits, not " + std::to_string(depth), heif_error_Unsupported_feature);
    }
    const bool deep = depth > 8;

    // A monochrome picture is passed in the 4:2:0 layout, with the monochrome flags in cfg and img
    // telling libaom to code luma alone.
    aom_img_fmt_t format = mono || chroma == heif_chroma_420 ? AOM_IMG_FMT_I420
                           : chroma == heif_chroma_422       ? AOM_IMG_FMT_I422
                                                             : AOM_IMG_FMT_I444;
    // This flag tells libaom that samples take 16 bits each, as 10 and 12 bit ones do.
    if (deep) format = static_cast<aom_img_fmt_t>(format | AOM_IMG_FMT_HIGHBITDEPTH);

    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t cfg;
    if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK) {
        return fail(enc, "libaom has no still-picture set-up");
    }
    cfg.g_w = static_cast<unsigned>(width);
    cfg.g_h = static_cast<unsigned>(height);
    cfg.g_bit_depth = static_cast<aom_bit_depth_t>(depth);
    cfg.g_input_bit_depth = static_cast<unsigned>(depth);
    // AV1's profiles: main holds 4:2:0 and monochrome, high adds 4:4:4, professional 4:2:2 and 12 bits.
    cfg.g_profile = depth == 12 || (!mono && chroma == heif_chroma_422) ? 2 : (!mono && chroma == heif_chroma_444) ? 1 : 0;
    cfg.g_threads = static_cast<unsigned>(enc->threads);
    cfg.g_limit = 1;  // one picture: a still-picture sequence header
    cfg.g_lag_in_frames = 0;
    cfg.monochrome = mono ? 1 : 0;
    // Constant-quality mode: the level computed below steers the result, not a target bit rate,
    // and the quantizer limits leave the full 0 to 63 range open to it.
    cfg.rc_end_usage = AOM_Q;
    cfg.rc_min_quantizer = 0;
    cfg.rc_max_quantizer = 63;
    // Maps quality 0..100 onto libaom's reversed 63..0 scale; the + 50 rounds to nearest. Quality
    // 100 gives 50 / 100 = 0, quality 90 gives 680 / 100 = 6, quality 50 gives 3200 / 100 = 32 and
    // quality 0 gives 6350 / 100 = 63.
    const int cq_level = enc->lossless ? 0 : ((100 - enc->quality) * 63 + 50) / 100;
    // With the minimum already 0, this pins the quantizer to 0, as lossless coding requires.
    if (enc->lossless) cfg.rc_max_quantizer = 0;

    // What the allocator holds free (the decoder's leftovers, freed pictures) goes back before
    // libaom takes its own state on top of the picture.
    return_free_memory();

    auto* started = new (std::nothrow) aom_codec_ctx_t;
    if (!started) return fail(enc, "not enough memory for the AV1 encoder", heif_error_Memory_allocation_error);
    if (aom_codec_enc_init(started, iface, &cfg, deep ? AOM_CODEC_USE_HIGHBITDEPTH : 0) != AOM_CODEC_OK) {
        // The error text is taken first, since destroying the context would take it away.
        const heif_error err = aom_failure(enc, started, "start");
        aom_codec_destroy(started);
        delete started;
        return err;
    }
    Codec codec(started);
    aom_codec_ctx_t& raw_codec = *started;
    // An alpha plane skips the lookup and is written as full range with unspecified colour, even
    // if the image carries a profile.
    const Colour colour = input_class == heif_image_input_class_alpha ? Colour{} : colour_of(image);
    // Tuned for SSIM, as libheif's own back end tunes libaom: the same files as before (to the
    // byte, at the same thread count), at the same speed.
    const bool set = aom_codec_control(&raw_codec, AOME_SET_CPUUSED, enc->speed) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AOME_SET_TUNING, AOM_TUNE_SSIM) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AOME_SET_CQ_LEVEL, cq_level) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_LOSSLESS, enc->lossless ? 1u : 0u) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_ROW_MT, enc->threads > 1 ? 1u : 0u) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_COLOR_RANGE, colour.full_range ? 1 : 0) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_COLOR_PRIMARIES, colour.primaries) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_TRANSFER_CHARACTERISTICS, colour.transfer) == AOM_CODEC_OK &&
                     aom_codec_control(&raw_codec, AV1E_SET_MATRIX_COEFFICIENTS, colour.matrix) == AOM_CODEC_OK;
    // The && chain stops at the first refused control, so the error text read here belongs to that
    // one.
    if (!set) return aom_failure(enc, &raw_codec, "take the settings");
    // libaom reads the planes where libheif keeps them.
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const std::uint8_t* planes[3] = {};
    int strides[3] = {};
    // For a monochrome picture only the luma entry is filled. The chroma strides stay 0, which
    // makes each chroma row start at the same address, so one neutral row is enough.
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        planes[c] = heif_image_get_plane_readonly(image, channels[c], &strides[c]);
        if (!planes[c]) return fail(enc, "the picture lacks a colour plane", heif_error_Usage_error);
    }
    // A monochrome picture still shows libaom chroma planes, which it does not read: one
    // neutral row, repeated.
    std::vector<std::uint16_t> neutral;
    if (mono) {
        // The entries are 16 bits wide. At 8 bits 0x8080 is two samples of 128; at 10 bits the
        // value is 1 << 9 = 512, the middle of the range. Width 5 gives 5 / 2 + 1 = 3 entries,
        // enough for the 3 chroma samples of a row.
        neutral.assign(static_cast<std::size_t>(width / 2 + 1), static_cast<std::uint16_t>(deep ? 1 << (depth - 1) : 0x8080));
        planes[1] = planes[2] = reinterpret_cast<const std::uint8_t*>(neutral.data());
    }
    aom_image_t img;
    if (!aom_img_wrap(&img, format, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                      const_cast<std::uint8_t*>(planes[0]))) {
        return fail(enc, "libaom could not take the picture");
    }
    // aom_img_wrap works out plane addresses as if all planes lay in one block after the first.
    // libheif keeps its planes separately, so the addresses and strides are replaced with the real
    // ones.
    for (int c = 0; c < 3; ++c) {
        img.planes[c] = const_cast<std::uint8_t*>(planes[c]);
        img.stride[c] = strides[c];
    }
    img.range = colour.full_range ? AOM_CR_FULL_RANGE : AOM_CR_STUDIO_RANGE;
    img.monochrome = mono ? 1 : 0;
    img.cp = static_cast<aom_color_primaries_t>(colour.primaries);
    img.tc = static_cast<aom_transfer_characteristics_t>(colour.transfer);
    img.mc = static_cast<aom_matrix_coefficients_t>(colour.matrix);

    if (aom_codec_encode(&raw_codec, &img, 0, 1, 0) != AOM_CODEC_OK) return aom_failure(enc, &raw_codec, "code the picture");
    if (heif_error err = collect(enc, &raw_codec); err.code != heif_error_Ok) return err;
    // A null image tells libaom that no more input comes and makes it flush. Packets may appear
    // before or after this call, so collect runs both times and only an empty result overall
    // counts as failure.
    if (aom_codec_encode(&raw_codec, nullptr, 0, 1, 0) != AOM_CODEC_OK) return aom_failure(enc, &raw_codec, "finish the picture");
    if (heif_error err = collect(enc, &raw_codec); err.code != heif_error_Ok) return err;
    if (enc->packets.empty()) return fail(enc, "libaom gave no coded data");
    try {
        // The thread gets the raw pointer while codec still owns it, and ownership is given up
        // only once the thread exists. If starting it throws, release() is not reached and codec
        // frees the context on return.
        enc->teardown = std::thread([held = codec.get()] { FreeCodec{}(held); });
        codec.release();
    } catch (const std::system_error&) {
        // No thread: the state goes here.
    }
    return ok();
}

// Called repeatedly until it yields a null pointer. The bytes stay owned by the encoder and remain
// valid until the call that reports the end, or until the next picture is coded.
heif_error get_compressed_data(void* e, std::uint8_t** data, int* size, heif_encoded_data_type*) {
    Encoder* enc = of(e);
    if (enc->handed >= enc->packets.size()) {
        *data = nullptr;
        *size = 0;
        // Gives the packet memory back as soon as it has been handed out. Further calls still land
        // in this branch, because handed is never below a size of 0.
        enc->packets.clear();
        return ok();
    }
    std::vector<std::uint8_t>& packet = enc->packets[enc->handed++];
    *data = packet.data();
    *size = static_cast<int>(packet.size());
    return ok();
}

// Fills the callback table. Value-initialising it first leaves any field not named here null or
// zero.
heif_encoder_plugin make_plugin() {
    heif_encoder_plugin p{};
    p.plugin_api_version = 3;
    p.compression_format = heif_compression_AV1;
    p.id_name = kId;
    // Below libheif's own AV1 back ends: a context asking for any AV1 encoder keeps getting
    // theirs; ours is chosen by name.
    p.priority = 1;
    p.supports_lossy_compression = 1;
    p.supports_lossless_compression = 1;
    p.get_plugin_name = name;
    p.new_encoder = new_encoder;
    p.free_encoder = free_encoder;
    p.set_parameter_quality = set_quality;
    p.get_parameter_quality = get_quality;
    p.set_parameter_lossless = set_lossless;
    p.get_parameter_lossless = get_lossless;
    p.set_parameter_logging_level = set_logging;
    p.get_parameter_logging_level = get_logging;
    p.list_parameters = parameters;
    p.set_parameter_integer = set_integer;
    p.get_parameter_integer = get_integer;
    p.set_parameter_boolean = set_boolean;
    p.get_parameter_boolean = get_boolean;
    p.set_parameter_string = set_string;
    p.get_parameter_string = get_string;
    p.query_input_colorspace = query_colorspace;
    p.encode_image = encode_image;
    p.get_compressed_data = get_compressed_data;
    p.query_input_colorspace2 = query_colorspace2;
    // Pictures are coded at their own width and height, so there is no differing size to report.
    p.query_encoded_size = nullptr;
    return p;
}

// Static storage matters: libheif is given the address of this table and calls through it later.
const heif_encoder_plugin kPlugin = make_plugin();

}  // namespace

// Returns an encoder that the caller must release with heif_encoder_release. Unlike the callbacks,
// this reports failure by throwing Error.
heif_encoder* new_av1_encoder(heif_context* ctx) {
    // A local static, so registration runs once even when several threads arrive together. Its
    // result is kept, so after a failed registration each later call throws too.
    static const heif_error registered = heif_register_encoder_plugin(&kPlugin);
    if (registered.code != heif_error_Ok) throw Error("the AV1 encoder could not be set up");
    const heif_encoder_descriptor* descriptor = nullptr;
    // Filtering by both format and id finds this plug-in regardless of its low priority or of
    // other AV1 encoders present.
    if (heif_context_get_encoder_descriptors(ctx, heif_compression_AV1, kId, &descriptor, 1) != 1 || !descriptor) {
        throw Error("the AV1 encoder could not be set up");
    }
    heif_encoder* encoder = nullptr;
    const heif_error err = heif_context_get_encoder(ctx, descriptor, &encoder);
    if (err.code != heif_error_Ok || !encoder) throw Error("not enough memory for the AV1 encoder");
    return encoder;
}

}  // namespace plume
