// SPDX-License-Identifier: MIT
// The core's side of the modules (codec_module.h): the codec table's entries for HEIF, AVIF,
// JPEG XL, TIFF, WebP and GIF, the JPEG 2000 decoder, the colour conversions and the history's
// band compression are these forwarding functions, which load their module on first use. Start-up then maps and
// relocates none of those libraries (the JPEG XL library also calibrates a timer as it loads,
// the HEVC decoder sets up tables): a PNG or JPEG file needs only its own, and a batch pays
// for a module once.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "raster/band_compression.h"
#include "raster/codecs/codec_module.h"
#include "raster/codecs/tiff_encode.h"

namespace plume {

namespace {

// Where the modules are: $QUILLMERE_MODULE_DIR alone when set (a test points it at a folder
// without them); else beside the program, then QUILLMERE_MODULE_SUBDIR (lib/<triplet>/quillmere)
// beside the program's folder or its parent, which finds the installed tree's (bin/ and lib/
// under one prefix) and the build tree's (programs one or two folders below the build folder).
std::vector<std::string> module_folders() {
    if (const char* dir = std::getenv("QUILLMERE_MODULE_DIR")) return {dir};
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    const std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const std::string folder = exe.substr(0, exe.rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string grandparent = parent.substr(0, parent.rfind('/'));
    return {folder, parent + "/" QUILLMERE_MODULE_SUBDIR, grandparent + "/" QUILLMERE_MODULE_SUBDIR};
}

struct Loaded {
    const void* table = nullptr;
    std::string why;  // when table is null
};

Loaded load(const char* file, const char* entry) {
    Loaded loaded;
    std::string looked;
    for (const std::string& folder : module_folders()) {
        const std::string path = folder + "/" + file;
        looked += (looked.empty() ? "" : ", ") + folder;
        if (access(path.c_str(), F_OK) != 0) continue;
        // Bound now, so a library or symbol that is missing shows here and not as a crash later.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            loaded.why = error ? error : path + " cannot be loaded";
            return loaded;
        }
        using Entry = const void* (*)();
        const auto get = reinterpret_cast<Entry>(dlsym(handle, entry));
        const void* table = get ? get() : nullptr;
        // Every table starts with its version.
        if (!table || *static_cast<const int*>(table) != module::kVersion) {
            loaded.why = path + " belongs to another build of the program";
            return loaded;  // kept loaded: it may have started threads
        }
        loaded.table = table;
        return loaded;
    }
    loaded.why = std::string(file) + " is not in " + (looked.empty() ? "the program's folder" : looked);
    return loaded;
}

// The message names what is missing: "TIFF support is not installed: ...".
template <class Table>
const Table& need(const Loaded& loaded, const char* what) {
    if (!loaded.table) throw Error(std::string(what) + " support is not installed: " + loaded.why);
    return *static_cast<const Table*>(loaded.table);
}

struct Place {
    const char* file;
    const char* entry;
};
constexpr Place kHeif{"plume-heif.so", "plume_heif_module"};
constexpr Place kJxl{"plume-jxl.so", "plume_jxl_module"};
constexpr Place kTiff{"plume-tiff.so", "plume_tiff_module"};
constexpr Place kWebp{"plume-webp.so", "plume_webp_module"};
constexpr Place kGif{"plume-gif.so", "plume_gif_module"};
constexpr Place kJpeg2000{"plume-jpeg2000.so", "plume_jpeg2000_module"};
constexpr Place kColour{"plume-colour.so", "plume_colour_module"};
constexpr Place kZstd{"plume-zstd.so", "plume_zstd_module"};

// Each module is loaded once, whichever thread asks first; the others wait for it.
template <const Place& place>
const Loaded& loaded() {
    static const Loaded module = load(place.file, place.entry);
    return module;
}
template <class Table, const Place& place>
const Table& need(const char* what) {
    return need<Table>(loaded<place>(), what);
}

const module::Heif& heif(const char* format) { return need<module::Heif, kHeif>(format); }
const module::Jxl& jxl() { return need<module::Jxl, kJxl>("JPEG XL"); }
const module::Tiff& tiff_module() { return need<module::Tiff, kTiff>("TIFF"); }
const module::Webp& webp() { return need<module::Webp, kWebp>("WebP"); }
const module::Gif& gif() { return need<module::Gif, kGif>("GIF"); }
const module::Jpeg2000& jpeg2000() { return need<module::Jpeg2000, kJpeg2000>("JPEG 2000"); }
const module::Colour& colour() { return need<module::Colour, kColour>("Colour management"); }
const module::Zstd& zstd() { return need<module::Zstd, kZstd>("zstd"); }

}  // namespace

std::unique_ptr<Decoder> open_heif(FileData data) { return heif("HEIF").open_heif_fn(std::move(data)); }
void encode_heif(const Image& image, const SaveOptions& options, Output& out) {
    heif("HEIF").encode_heif_fn(image, options, out);
}
std::unique_ptr<Decoder> open_avif(FileData data) { return heif("AVIF").open_avif_fn(std::move(data)); }
void encode_avif(const Image& image, const SaveOptions& options, Output& out) {
    heif("AVIF").encode_avif_fn(image, options, out);
}
void encode_avif_rows(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out) {
    heif("AVIF").encode_avif_rows_fn(picture, options, rows, out);
}
// Without the module there is no encoder either: the format is listed as read only, and
// reading it gives the error above.
bool heif_encoder_present() {
    const Loaded& module = loaded<kHeif>();
    return module.table && static_cast<const module::Heif*>(module.table)->heif_encoder_present_fn();
}
bool avif_encoder_present() {
    const Loaded& module = loaded<kHeif>();
    return module.table && static_cast<const module::Heif*>(module.table)->avif_encoder_present_fn();
}

std::unique_ptr<Decoder> open_jxl(FileData data) { return jxl().open_jxl_fn(std::move(data)); }
void encode_jxl(const Image& image, const SaveOptions& options, Output& out) { jxl().encode_jxl_fn(image, options, out); }

std::unique_ptr<Decoder> open_tiff(FileData data) { return tiff_module().open_tiff_fn(std::move(data)); }
void encode_tiff(const Image& image, const SaveOptions& options, Output& out) {
    tiff_module().encode_tiff_fn(image, options, out);
}
void tiff::encode(const Image& image, const SaveOptions& options, Output& out, std::optional<std::uint16_t> compression) {
    tiff_module().encode_fn(image, options, out, compression);
}

std::unique_ptr<Decoder> open_webp(FileData data) { return webp().open_webp_fn(std::move(data)); }
void encode_webp(const Image& image, const SaveOptions& options, Output& out) { webp().encode_webp_fn(image, options, out); }

std::unique_ptr<Decoder> open_gif(FileData data) { return gif().open_gif_fn(std::move(data)); }
void encode_gif(const Image& image, const SaveOptions& options, Output& out) { gif().encode_gif_fn(image, options, out); }

Jpeg2000Info read_jpeg2000_info(std::span<const std::uint8_t> bytes, const char* container) {
    return jpeg2000().read_jpeg2000_info_fn(bytes, container);
}
Image decode_jpeg2000(std::span<const std::uint8_t> bytes, const char* container) {
    return jpeg2000().decode_jpeg2000_fn(bytes, container);
}

ProfileFacts profile_facts(const Bytes& profile) { return colour().profile_facts_fn(profile); }
Image to_srgb(const Image& image, const Bytes& profile) { return colour().to_srgb_fn(image, profile); }
const Bytes& srgb_profile() { return colour().srgb_profile_fn(); }
bool colour_management_present() { return loaded<kColour>().table != nullptr; }

std::vector<std::uint8_t> detail::compress_band(std::span<const std::uint8_t> bytes, int level) {
    return zstd().compress_band_fn(bytes, level);
}
bool detail::decompress_band(std::span<const std::uint8_t> band, std::uint8_t* dst, std::size_t want) {
    return zstd().decompress_band_fn(band, dst, want);
}

}  // namespace plume

