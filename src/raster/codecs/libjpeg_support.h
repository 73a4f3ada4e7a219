// SPDX-License-Identifier: MIT
#pragma once
// What the decoder, the encoder and the lossless transform share of libjpeg's hooks: its
// failures turned into a jump back to our code (each decides for itself which of libjpeg's
// warnings, repairs it made, mean lost data, through the handler it installs), and the
// destination that hands libjpeg's output to one of our outputs.
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "raster/codecs/codec.h"

namespace plume::detail {

struct JpegErrors {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    int code = 0;            // message code of the failure (a J_MESSAGE_CODE or a code of ours)
    bool cut_short = false;  // a scan stopped at a marker before its end
    char message[JMSG_LENGTH_MAX] = {};
    void (*on_warning)(j_common_ptr cinfo) = nullptr;
};

inline JpegErrors& jpeg_errors_of(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err); }

// Ends libjpeg's work with the message it holds now: back to guarded(), which returns false.
[[noreturn]] inline void jpeg_fail_now(j_common_ptr cinfo) {
    JpegErrors& err = jpeg_errors_of(cinfo);
    err.code = err.pub.msg_code;
    (*err.pub.format_message)(cinfo, err.message);
    std::longjmp(err.jump, 1);
}

// Errors end the work; on_warning sees every message of level -1 (a warning) and may end it
// with jpeg_fail_now; trace messages are ignored and nothing is ever printed.
inline void install_jpeg_errors(JpegErrors& err, void (*on_warning)(j_common_ptr cinfo)) {
    jpeg_std_error(&err.pub);
    err.on_warning = on_warning;
    err.pub.error_exit = [](j_common_ptr cinfo) { jpeg_fail_now(cinfo); };
    err.pub.output_message = [](j_common_ptr) {};
    err.pub.emit_message = [](j_common_ptr cinfo, int level) {
        JpegErrors& e = jpeg_errors_of(cinfo);
        if (level < 0 && e.on_warning != nullptr) e.on_warning(cinfo);
    };
}

// Runs body; returns false when libjpeg failed inside it (the reason is in err). The body must
// not create automatic objects with destructors: a longjmp skips them.
template <class Body>
[[gnu::noinline]] bool guarded(JpegErrors& err, const Body& body) {
    if (setjmp(err.jump)) return false;
    body();
    return true;
}

// The reason libjpeg gave, without its own "corrupt data" prefixes, starting in lower case.
inline std::string libjpeg_reason(const JpegErrors& err) {
    std::string text = err.message;
    for (const char* prefix : {"Corrupt JPEG data: ", "Invalid JPEG file structure: "}) {
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
    }
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// A compressor with our error handling, destroyed with its owner. Never moved: libjpeg keeps
// pointers into it.
struct JpegCompressor {
    jpeg_compress_struct cinfo{};
    JpegErrors err;
    explicit JpegCompressor(void (*on_warning)(j_common_ptr cinfo)) {
        install_jpeg_errors(err, on_warning);
        cinfo.err = &err.pub;
    }
    ~JpegCompressor() { jpeg_destroy_compress(&cinfo); }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
};

// libjpeg's output, written to out in pieces of a quarter megabyte. A failure of out is kept in
// failure (libjpeg cannot be given an exception) for the caller to throw once libjpeg is done.
struct JpegDestination {
    jpeg_destination_mgr pub{};  // first, so libjpeg's pointer to it is a pointer to us
    Output* out = nullptr;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t{1} << 18);
    std::exception_ptr failure;

    JpegDestination() {
        pub.init_destination = init;
        pub.empty_output_buffer = empty;
        pub.term_destination = term;
    }
    JpegDestination(const JpegDestination&) = delete;
    JpegDestination& operator=(const JpegDestination&) = delete;

    void flush(std::size_t size) {
        if (failure || size == 0) return;
        try {
            out->write(buffer.data(), size);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    static JpegDestination& of(j_compress_ptr cinfo) { return *reinterpret_cast<JpegDestination*>(cinfo->dest); }
    static void init(j_compress_ptr cinfo) {
        JpegDestination& d = of(cinfo);
        d.pub.next_output_byte = d.buffer.data();
        d.pub.free_in_buffer = d.buffer.size();
    }
    static boolean empty(j_compress_ptr cinfo) {
        JpegDestination& d = of(cinfo);
        d.flush(d.buffer.size());  // libjpeg wants the whole buffer written, whatever free_in_buffer says
        init(cinfo);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo) {
        JpegDestination& d = of(cinfo);
        d.flush(d.buffer.size() - d.pub.free_in_buffer);
    }
};

}  // namespace plume::detail
