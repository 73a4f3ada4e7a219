// SPDX-License-Identifier: MIT
#pragma once
// HEVC pictures of a HEIF file decoded by libde265 on several threads. libheif's own back end
// starts libde265 with one worker thread, so a photo coded as one stream (one picture, its
// rows in wavefronts or tiles) decodes on one core. This back end is the same decoder with
// more workers, handing libheif the same planes; it is registered on one context at a time.
struct heif_context;
struct heif_decoder_plugin;

namespace plume {

// The back end with this many worker threads (clamped to 1..kMaxHevcThreads).
const heif_decoder_plugin* threaded_hevc_decoder(int threads);
inline constexpr int kMaxHevcThreads = 8;

// Registers it on the context, so every HEVC picture the context decodes uses it. With one
// thread this does nothing: that is libheif's own back end.
void use_threaded_hevc(heif_context* ctx, int threads);

// Hands memory the allocator holds free back to the system. A decoder's pictures and tables
// (several bytes a pixel, some allocated on its worker threads) stay with the process once
// freed, and whatever the next stage allocates would come on top of them.
void return_free_memory();

}  // namespace plume
