// SPDX-License-Identifier: MIT
#include "raster/codecs/tiff_support.h"

#include "raster/codecs/codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

namespace plume::tiff {

namespace {

// Largest single block libtiff may allocate for us. Our own reading keeps libtiff's buffers
// small (the file is mapped, strips and tiles are decoded into our buffers), so only a hostile
// directory asks for more.
constexpr tmsize_t kMaxLibtiffAlloc = tmsize_t(512) << 20;

// The name libtiff puts in front of many of its messages.
constexpr char kHandleName[] = "plume-tiff";

// libtiff's message, without the handle's name in front where libtiff put it there.
void format_message(char (&text)[512], const char* format, va_list args) {
    char whole[sizeof text];
    std::vsnprintf(whole, sizeof whole, format, args);
    const char* start = whole;
    const std::size_t name_length = sizeof kHandleName - 1;
    if (std::strncmp(start, kHandleName, name_length) == 0 && std::strncmp(start + name_length, ": ", 2) == 0) {
        start += name_length + 2;
    }
    std::snprintf(text, sizeof text, "%s", start);
}

void record(char (&slot)[512], const char* format, va_list args) {
    if (slot[0]) return;  // keep the first: later messages tend to be consequences
    format_message(slot, format, args);
    if (!slot[0]) std::snprintf(slot, sizeof slot, "unknown error");
}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    if (auto* stream = static_cast<Stream*>(user)) record(stream->error, format, args);
    return 1;  // handled: libtiff's global handlers are not called
}

// A remark of libtiff's on a file it reads or writes anyway ("unknown field with tag ...").
int on_warning(TIFF*, void*, const char* module, const char* format, va_list args) {
    if (!remarks_wanted()) return 1;  // the default handler would not show it
    char text[512];
    format_message(text, format, args);
    const bool named = module && *module && std::strcmp(module, kHandleName) != 0;
    warn(std::string("libtiff: ") + (named ? std::string(module) + ": " : std::string()) + text, WarningKind::Remark);
    return 1;
}

// libtiff reports the few errors that happen before a handle exists through its global
// handlers, which print to stderr by default. Plume silences them once for the process.
void silence_global_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

Stream& stream_of(thandle_t h) { return *static_cast<Stream*>(h); }

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t size) {
    Stream& s = stream_of(h);
    if (size <= 0 || s.pos >= s.size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.size - s.pos);
    std::memcpy(buffer, s.data + s.pos, static_cast<std::size_t>(n));
    s.pos += n;
    return static_cast<tmsize_t>(n);
}

// Straight to the output: bytes inside what was written are rewritten in place, a gap left
// by a seek past the end (a pad byte before a directory) is written as zeros.
void write_out(Stream& s, const std::uint8_t* bytes, std::uint64_t n) {
    static constexpr std::uint8_t kZeros[256] = {};
    while (s.pos > s.written) {
        const auto gap = static_cast<std::size_t>(std::min<std::uint64_t>(s.pos - s.written, sizeof kZeros));
        s.out->write(kZeros, gap);
        s.written += gap;
    }
    const std::uint64_t inside = std::min<std::uint64_t>(n, s.written - s.pos);
    if (inside > 0) s.out->rewrite(s.pos, bytes, static_cast<std::size_t>(inside));
    if (n > inside) s.out->write(bytes + inside, static_cast<std::size_t>(n - inside));
    s.written += n - inside;
    s.pos += n;
}

tmsize_t write_proc(thandle_t h, void* buffer, tmsize_t size) {
    Stream& s = stream_of(h);
    if (!s.writing() || size < 0) return -1;
    if (s.out) {
        try {
            write_out(s, static_cast<const std::uint8_t*>(buffer), static_cast<std::uint64_t>(size));
            return size;
        } catch (const std::exception& e) {  // the output's own reason beats libtiff's "write error"
            if (!s.has_error()) std::snprintf(s.error, sizeof s.error, "%s", e.what());
            return -1;
        }
    }
    try {
        // Bytes past the end are appended, never zero-filled first and copied over: libtiff
        // writes a file front to back and only seeks back to patch a few offsets.
        std::vector<std::uint8_t>& sink = *s.sink;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        const auto n = static_cast<std::uint64_t>(size);
        if (s.pos > sink.size()) sink.resize(static_cast<std::size_t>(s.pos));  // a seek past the end leaves a gap
        const std::uint64_t inside = std::min<std::uint64_t>(n, sink.size() - s.pos);
        if (inside > 0) std::memcpy(sink.data() + s.pos, bytes, static_cast<std::size_t>(inside));
        sink.insert(sink.end(), bytes + inside, bytes + n);
        s.pos += n;
        return size;
    } catch (...) {  // out of memory: libtiff reports a failed write
        return -1;
    }
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    Stream& s = stream_of(h);
    const std::uint64_t length = s.length();
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s.pos;
    if (whence == SEEK_END) base = length;
    // Offsets are unsigned; a "negative" relative seek wraps around, as with lseek on 64 bits.
    const std::uint64_t target = base + offset;
    if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<toff_t>(-1);
    s.pos = target;
    return target;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t h) {
    return stream_of(h).length();
}

// Reading maps the file onto the bytes already in memory, so libtiff decodes straight from them.
int map_proc(thandle_t h, void** base, toff_t* size) {
    Stream& s = stream_of(h);
    if (s.writing() || !s.data) return 0;
    *base = const_cast<std::uint8_t*>(s.data);  // libtiff only reads a mapping opened for reading
    *size = s.size;
    return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

}  // namespace

Handle open(Stream& stream, const char* mode) {
    silence_global_handlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        std::snprintf(stream.error, sizeof stream.error, "not enough memory");
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &stream);
    stream.pos = 0;
    TIFF* tif = TIFFClientOpenExt(kHandleName, mode, &stream, read_proc, write_proc, seek_proc, close_proc,
                                  size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
    if (!tif && !stream.has_error()) std::snprintf(stream.error, sizeof stream.error, "not a TIFF file");
    return Handle(tif);
}

}  // namespace plume::tiff
