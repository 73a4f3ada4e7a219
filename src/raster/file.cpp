// SPDX-License-Identifier: MIT
#include "plume/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "raster/codecs/codec.h"
#include "raster/file_map.h"
#include "raster/file_write.h"
#include "raster/ops/resize_rows.h"
#include "raster/row_pipe.h"

namespace plume {

namespace fs = std::filesystem;

namespace {

std::string quote_name(const std::string& path) { return "\"" + fs::path(path).filename().string() + "\""; }

}  // namespace

// ---------------------------------------------------------------- ImageFile

ImageFile::ImageFile(ImageFile&&) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&&) noexcept = default;
ImageFile::~ImageFile() = default;

ImageFile ImageFile::open(const std::string& path) {
    detail::OpenedFile opened = detail::open_file_data(path, quote_name(path));
    FileData data = std::move(opened.data);
    const Codec* codec = sniff_codec(std::span(data->data(), std::min<std::size_t>(data->size(), 64)));
    if (!codec) {
        if (data->empty()) throw Error(quote_name(path) + " is empty");
        throw Error(quote_name(path) + " is not an image file Plume recognises");
    }
    ImageFile file;
    file.path_ = path;
    file.cut_ = std::move(opened.cut);
    try {
        file.decoder_ = codec->open(std::move(data));
    } catch (const Error&) {
        file.check_whole();
        throw;
    }
    file.format_ = codec->name;
    file.check_whole();
    return file;
}

void ImageFile::check_whole() const {
    if (cut_ && cut_->load()) throw Error(quote_name(path_) + " became shorter while it was being read");
}

const std::string& ImageFile::format() const { return format_; }
int ImageFile::frame_index() const { return decoder_->frame_index(); }
int ImageFile::width() const { return decoder_->frame_info().width; }
int ImageFile::height() const { return decoder_->frame_info().height; }
Mode ImageFile::mode() const { return decoder_->frame_info().mode; }

bool ImageFile::seek(int n) {
    if (n < 0) return false;
    if (n == decoder_->frame_index()) return true;
    cached_.reset();
    const bool found = decoder_->seek(n);
    check_whole();
    return found;
}

bool ImageFile::reduce(int min_width, int min_height) {
    if (cached_) return false;
    return decoder_->reduce(std::max(min_width, 1), std::max(min_height, 1));
}

const Image& ImageFile::image() {
    if (!cached_) {
        Image img;
        try {
            img = decoder_->decode();
        } catch (const Error&) {
            check_whole();  // zeros where the file was cut make the decoder fail: say why
            throw;
        }
        check_whole();
        img.set_format(format_);
        cached_ = std::move(img);
    }
    return *cached_;
}

Metadata ImageFile::info() {
    if (cached_) return cached_->info();
    if (std::optional<Metadata> header = decoder_->header_metadata()) {
        check_whole();
        return std::move(*header);
    }
    return image().info();
}

Image ImageFile::copy_frame() { return image().copy(); }

Image load(const std::string& path) {
    ImageFile file = ImageFile::open(path);
    return file.image();
}

// ---------------------------------------------------------------- outputs

void FileOutput::write(const void* data, std::size_t size) {
    if (size && std::fwrite(data, 1, size, file_) != size) {
        throw Error("cannot write " + quote_name(path_) + ": " + std::strerror(errno));
    }
}

void Output::rewrite(std::uint64_t, const void*, std::size_t) {
    throw Error("internal error: this output cannot be written again");
}

void FileOutput::rewrite(std::uint64_t offset, const void* data, std::size_t size) {
    // Through the descriptor, which leaves the stream's own position at the end.
    const auto fail = [this] { throw Error("cannot write " + quote_name(path_) + ": " + std::strerror(errno)); };
    if (std::fflush(file_) != 0) fail();
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(::fileno(file_), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail();
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

void MemoryOutput::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void MemoryOutput::rewrite(std::uint64_t offset, const void* data, std::size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) throw Error("internal error: rewriting past the end");
    if (size > 0) std::memcpy(bytes.data() + offset, data, size);
}

std::vector<std::uint8_t> encode_to_memory(const Image& image, const std::string& format, const SaveOptions& options) {
    const Codec* codec = find_codec(format);
    if (!codec || !codec->encode) throw Error("Plume cannot write " + format + " data");
    MemoryOutput out;
    codec->encode(image, options, out);
    return std::move(out.bytes);
}

Image decode_from_memory(std::span<const std::uint8_t> bytes, const std::string& format) {
    const Codec* codec = find_codec(format);
    if (!codec || !codec->open) throw Error("Plume cannot read " + format + " data");
    auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    std::unique_ptr<Decoder> decoder = codec->open(data);
    return decoder->decode();
}

// ---------------------------------------------------------------- save

namespace {

const Codec& codec_for_save(const std::string& path, const SaveOptions& options) {
    if (options.format) {
        const Codec* codec = find_codec(*options.format);
        if (!codec) throw Error("unknown image format \"" + *options.format + "\"");
        return *codec;
    }
    const std::string ext = fs::path(path).extension().string();
    if (ext.empty() || ext == ".") {
        throw Error("cannot choose a format for " + quote_name(path) + ": the name has no extension");
    }
    const auto name = format_for_extension(ext);
    if (!name) throw Error("the extension \"" + ext + "\" is not a known image format");
    return *find_codec(*name);
}

// Removes the temporary file unless released.
struct TempFile {
    std::string path;
    std::FILE* file = nullptr;
    ~TempFile() {
        if (file) std::fclose(file);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// The rename below replaces a file whatever its own permission bits say, so a read-only
// file is refused here as a direct write would refuse it. access() says yes to root whatever
// the bits, so a file with no write bit at all is read-only for everyone, root included.
void refuse_read_only(const fs::path& target, const std::string& path) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const bool no_write_bit = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (no_write_bit || (::access(target.c_str(), W_OK) != 0 && errno == EACCES)) {
        throw Error("cannot write " + quote_name(path) + ": " + std::strerror(EACCES));
    }
}

// The process's file creation mask, read once. The only portable way to read it is to set it
// and set it back, and with several threads saving at once one could read the 0 another had
// just set and leave it there for good; Linux also shows it in /proc without changing it.
mode_t process_umask() {
    static const mode_t mask = [] {
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value);
        }
        const mode_t old = ::umask(0);
        ::umask(old);
        return old;
    }();
    return mask;
}

// The codec save() writes path with, its options checked.
const Codec& checked_codec_for_save(const std::string& path, const SaveOptions& options) {
    const Codec& codec = codec_for_save(path, options);
    if (!codec.encode) throw Error(std::string("Plume cannot write ") + codec.name + " files");
    if (options.quality && (*options.quality < 1 || *options.quality > 100)) {
        throw Error("quality must be between 1 and 100, not " + std::to_string(*options.quality));
    }
    return codec;
}

// Passes writes on until cancel is set, then throws instead.
class CancellableOutput : public Output {
public:
    CancellableOutput(Output& out, const std::atomic<bool>* cancel, const std::string& path)
        : out_(out), cancel_(cancel), path_(path) {}
    void write(const void* data, std::size_t size) override {
        check();
        out_.write(data, size);
    }
    void rewrite(std::uint64_t offset, const void* data, std::size_t size) override {
        check();
        out_.rewrite(offset, data, size);
    }
    void check() const {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
            throw Error("the writing of " + quote_name(path_) + " was cancelled");
        }
    }

private:
    Output& out_;
    const std::atomic<bool>* cancel_;
    const std::string& path_;
};

std::atomic<detail::FolderSync> folder_sync{detail::sync_folder};

}  // namespace

int detail::sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? 0 : errno;  // a folder we may write into but not read
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error == EINVAL || error == ENOTSUP || error == EROFS) error = 0;  // no sync to be had here
    return error;
}

detail::FolderSync detail::set_folder_sync(FolderSync sync) { return folder_sync.exchange(sync); }

// The folder is synced after the rename.
void detail::write_atomically(const std::string& path, const std::atomic<bool>* cancel,
                              const std::function<void(Output&)>& write) {
    // Write through a symbolic link to the file it names, so the link survives.
    fs::path target(path);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    if (fs::is_directory(target, ec)) throw Error("cannot write " + quote_name(path) + ": it is a folder");
    refuse_read_only(target, path);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    TempFile temp;
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += ".XXXXXX";
    std::string pattern = (folder / leaf).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Error("cannot write in the folder of " + quote_name(path) + ": " + std::strerror(errno));
    temp.path = pattern;
    // Keep the permissions of the file being replaced; a new file gets the usual ones.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, 0666 & ~process_umask());
    }
    temp.file = ::fdopen(fd, "wb");
    if (!temp.file) {
        ::close(fd);
        throw Error("cannot write " + quote_name(path) + ": " + std::strerror(errno));
    }
    std::setvbuf(temp.file, nullptr, _IOFBF, 1 << 20);

    FileOutput file_out(temp.file, path);
    CancellableOutput out(file_out, cancel, path);
    write(out);
    out.check();  // an encoder that wrote everything at once before the cancel came

    if (std::fflush(temp.file) != 0 || ::fsync(::fileno(temp.file)) != 0) {
        throw Error("cannot write " + quote_name(path) + ": " + std::strerror(errno));
    }
    std::FILE* f = temp.file;
    temp.file = nullptr;
    if (std::fclose(f) != 0) throw Error("cannot write " + quote_name(path) + ": " + std::strerror(errno));
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        throw Error("cannot replace " + quote_name(path) + ": " + std::strerror(errno));
    }
    temp.path.clear();
    // The rename lives in the folder's entries, which reach the disk on their own schedule:
    // until the folder is synced a power cut may bring the old file back, or none. When that
    // sync fails the new file is already complete and in place, and the old one gone, so it
    // stays: the save is reported as failed, saying so.
    if (const int error = folder_sync.load()(folder.string()); error != 0) {
        throw Error("saved " + quote_name(path) + ", but could not make the save safe from a power cut: " +
                    std::strerror(error));
    }
}

void save(const Image& image, const std::string& path, const SaveOptions& options) {
    const Codec& codec = checked_codec_for_save(path, options);
    if (image.empty()) throw Error("cannot save an empty image");
    detail::write_atomically(path, options.cancel, [&](Output& out) { codec.encode(image, options, out); });
}

bool ImageFile::reads_rows() const { return !cached_ && decoder_->reads_rows(); }

bool ImageFile::can_save_in_bands(const std::string& path, const SaveOptions& options) const {
    if (!reads_rows()) return false;
    try {
        return codec_for_save(path, options).encode_rows != nullptr;
    } catch (const Error&) {
        return false;  // save() says what is wrong with the name
    }
}

void ImageFile::pipe_rows(const std::function<void(RowFeed&, const FrameInfo&)>& use) {
    const FrameInfo frame = decoder_->frame_info();
    try {
        decoder_->start_rows();
        detail::pipe_rows(*decoder_, [&](RowFeed& rows) { use(rows, frame); });
    } catch (const Error&) {
        check_whole();  // zeros where the file was cut make the decoder fail: say why
        throw;
    }
    check_whole();  // the rows may have decoded from zeros: never keep what they made
}

void ImageFile::save_in_bands(const std::string& path, const Metadata& info, const SaveOptions& options,
                              std::optional<std::pair<int, int>> size) {
    const Codec& codec = checked_codec_for_save(path, options);
    if (!reads_rows() || !codec.encode_rows) {
        throw Error(std::string("Plume cannot write ") + format_ + " to " + codec.name + " row by row");
    }
    detail::write_atomically(path, options.cancel, [&](Output& out) {
        pipe_rows([&](RowFeed& rows, const FrameInfo& frame) {
            if (!size) return codec.encode_rows({frame.mode, frame.width, frame.height, &info}, options, rows, out);
            detail::ResizedRows resized(rows, frame.mode, frame.width, frame.height, size->first, size->second);
            codec.encode_rows({frame.mode, size->first, size->second, &info}, options, resized, out);
        });
    });
}

bool ImageFile::stores_ycbcr420() const { return !cached_ && decoder_->stores_ycbcr420(); }

bool ImageFile::save_ycbcr_as_jpeg(const std::string& path, const Metadata& info, const SaveOptions& options) {
    if (!stores_ycbcr420()) return false;
    std::optional<YCbCr420> planes;
    try {
        planes = decoder_->decode_ycbcr420();
    } catch (const Error&) {
        check_whole();  // zeros where the file was cut make the decoder fail: say why
        throw;
    }
    check_whole();
    if (!planes) return false;
    detail::write_atomically(path, options.cancel, [&](Output& out) { encode_jpeg_ycbcr420(*planes, info, options, out); });
    return true;
}

Image ImageFile::resized_in_bands(int width, int height) {
    if (!reads_rows()) throw Error("Plume cannot read " + format_ + " row by row");
    Image result;
    pipe_rows([&](RowFeed& rows, const FrameInfo& frame) {
        detail::ResizedRows resized(rows, frame.mode, frame.width, frame.height, width, height);
        result = Image::uninitialized(frame.mode, width, height);
        std::uint8_t* out = result.mutable_data();
        for (int y = 0; y < height;) {
            constexpr int kBatch = 16;
            const std::uint8_t* made[kBatch];
            const int count = resized.next(made, kBatch);
            if (count <= 0) throw Error("the picture's data ends before its last row");  // the decoder's error wins
            for (int i = 0; i < count; ++i, ++y) std::memcpy(out + y * result.row_bytes(), made[i], result.row_bytes());
        }
    });
    if (std::optional<Metadata> header = decoder_->header_metadata()) result.info() = std::move(*header);
    return result;
}

}  // namespace plume
