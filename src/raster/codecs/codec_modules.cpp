// SPDX-License-Identifier: MIT
// The core's side of the codec modules (codec_module.h): the codec table's HEIF, AVIF and
// JPEG XL entries are these forwarding functions, which load the format's module on first
// use. Start-up then pays for none of those libraries (the JPEG XL library calibrates a timer
// as it loads; the HEVC decoder sets up tables), and a batch pays once.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "raster/codecs/codec_module.h"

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

template <class Table>
const Table& need(const Loaded& loaded, const char* format) {
    if (!loaded.table) throw Error(std::string(format) + " support is not installed: " + loaded.why);
    return *static_cast<const Table*>(loaded.table);
}

// Each module is loaded once, whichever thread asks first; the others wait for it.
const Loaded& heif_loaded() {
    static const Loaded loaded = load("plume-heif.so", "plume_heif_module");
    return loaded;
}
const module::Heif& heif(const char* format) { return need<module::Heif>(heif_loaded(), format); }

const Loaded& jxl_loaded() {
    static const Loaded loaded = load("plume-jxl.so", "plume_jxl_module");
    return loaded;
}
const module::Jxl& jxl() { return need<module::Jxl>(jxl_loaded(), "JPEG XL"); }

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
    const Loaded& loaded = heif_loaded();
    return loaded.table && static_cast<const module::Heif*>(loaded.table)->heif_encoder_present_fn();
}
bool avif_encoder_present() {
    const Loaded& loaded = heif_loaded();
    return loaded.table && static_cast<const module::Heif*>(loaded.table)->avif_encoder_present_fn();
}

std::unique_ptr<Decoder> open_jxl(FileData data) { return jxl().open_jxl_fn(std::move(data)); }
void encode_jxl(const Image& image, const SaveOptions& options, Output& out) { jxl().encode_jxl_fn(image, options, out); }

}  // namespace plume
