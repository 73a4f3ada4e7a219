// SPDX-License-Identifier: MIT
#pragma once
// Where the public test corpus is, and what a test says when part of it is missing. Shared
// by the raster tests (GoogleTest, test_util.h) and the window's tests (QtTest, support.h),
// which each turn it into a skip or, when the build requires the corpus, a failure.
#include <filesystem>
#include <string>

#ifndef QUILLMERE_CORPUS_REQUIRED
#define QUILLMERE_CORPUS_REQUIRED 0
#endif

namespace testutil {

// Set by -DQUILLMERE_REQUIRE_CORPUS=ON: a missing corpus fails the tests that need it, so a
// run without the corpus cannot pass by skipping them.
inline constexpr bool kCorpusRequired = QUILLMERE_CORPUS_REQUIRED != 0;

// A path inside the corpus (an absolute path stays as it is).
inline std::filesystem::path corpus_path(const std::filesystem::path& relative) {
    return std::filesystem::path(QUILLMERE_CORPUS_DIR) / relative;
}

// Empty when the corpus path exists; else the message a skip or failure gives, naming it.
inline std::string corpus_missing(const std::filesystem::path& relative) {
    const std::filesystem::path path = corpus_path(relative);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return {};
    return "corpus path missing: " + path.string() +
           (kCorpusRequired ? " (this build requires the corpus: QUILLMERE_REQUIRE_CORPUS is on)" : "");
}

}  // namespace testutil
