// SPDX-License-Identifier: MIT
#include "raster/batch/lossless_choice.h"

#include <cctype>
#include <filesystem>

#include "plume/error.h"
#include "plume/file.h"
#include "plume/metadata.h"

namespace plume::batch {

namespace {

// The cast to unsigned char is needed because toupper is undefined for a negative char, which a
// byte above 127 can be.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_jpeg(const std::string& format) { return upper(format) == "JPEG"; }

// A format set in the options wins over the extension. An extension that names no format gives "",
// which is_jpeg turns down, so lossless_plan answers with a reason instead of failing here.
std::string target_format_of(const std::string& out, const Settings& settings) {
    if (settings.options.format) return *settings.options.format;
    return format_for_extension(std::filesystem::path(out).extension().string()).value_or("");
}

// A missing entry, one that holds something other than Bytes, and an empty block all count as no
// profile.
bool has_profile(const Metadata& info) {
    const auto it = info.find(key::icc_profile);
    const auto* bytes = it == info.end() ? nullptr : std::get_if<Bytes>(&it->second);
    return bytes != nullptr && !bytes->empty();
}

}  // namespace

// The first obstacle found gives the reason, so the order of the tests decides what the user
// reads. It reads no file, which lets convert_losslessly call it first with an assumed source and
// again with the real one.
LosslessPlan lossless_plan(const Settings& settings, const Source& source) {
    LosslessPlan plan;
    const auto needs_pixels = [&plan](std::string reason) {
        plan.reason = std::move(reason);
        return plan;
    };
    // "a PNG file", or "not a JPEG file" for a format without a name.
    const auto kind = [](const std::string& format) {
        return format.empty() ? std::string("not a JPEG file") : "a " + upper(format) + " file";
    };
    if (!is_jpeg(source.target_format)) return needs_pixels("the output is " + kind(source.target_format));
    if (!is_jpeg(source.format)) return needs_pixels("the input is " + kind(source.format));
    if (settings.colour_srgb && source.has_profile) return needs_pixels("the conversion to sRGB changes the pixels");
    // The transform leaves metadata whole or out; picking the place out of it is the decoder's
    // and writers' work.
    if (settings.strip_location && !settings.strip) return needs_pixels("removing the location alone needs a re-encode");
    // Built apart from plan and moved in only at the end: with a Transpose followed by a Resize,
    // the return in the loop leaves plan.transform empty, which is how callers know that pixels
    // are needed.
    JpegTransform transform;
    transform.upright = !settings.keep_orientation;
    for (const Step& step : settings.steps) {
        if (const auto* op = std::get_if<Transpose>(&step)) transform.steps.emplace_back(*op);
        else if (const auto* box = std::get_if<Box>(&step)) transform.steps.emplace_back(*box);
        else return needs_pixels("a resize changes the pixels");
    }
    transform.strip_metadata = settings.strip;
    transform.strip_icc = settings.strip_icc;
    transform.dpi = settings.options.dpi;
    plan.transform = std::move(transform);
    return plan;
}

// The reason is passed on only with Refuse; under a policy that is neither Never nor Always, the
// same obstacle leads to Encode without a word.
LosslessChoice choose_path(Lossless policy, const LosslessPlan& plan, const std::optional<JpegTransformCheck>& check) {
    if (policy == Lossless::Never) return {};
    std::string reason;
    // The plan is tested before the check, since without a transform no check was made and the
    // plan's own reason is the useful one.
    if (!plan.transform) reason = plan.reason;
    else if (!check) reason = "the file was not checked";
    else if (check->perfect) return {Path::Lossless, {}};
    else reason = check->reason;
    if (policy == Lossless::Always) return {Path::Refuse, reason};
    return {};
}

std::optional<Converted> convert_losslessly(const std::string& in, const std::string& out, const Settings& settings,
                                            const std::atomic<bool>* cancel) {
    if (settings.lossless == Lossless::Never) return std::nullopt;
    // The target and the work first, as if the input were a JPEG without a profile: most
    // conversions are settled there, before anything is read.
    Source source{"JPEG", target_format_of(out, settings), false};
    LosslessPlan plan = lossless_plan(settings, source);
    std::optional<JpegTransformCheck> check;
    // For an output such as a.png the first plan has no transform, so in is never opened, and
    // choose_path settles between Encode and Refuse.
    if (plan.transform) {
        try {
            {
                // The inner block closes the file before check_jpeg_transform is given the same
                // path.
                ImageFile file = ImageFile::open(in);  // headers only
                source.format = file.format();
                // The profile matters to the plan only for a JPEG headed for sRGB, so it is looked
                // up only then.
                if (is_jpeg(source.format) && settings.colour_srgb) source.has_profile = has_profile(file.info());
            }
            plan = lossless_plan(settings, source);
            if (plan.transform) check = check_jpeg_transform(in, *plan.transform);
        } catch (const Error&) {
            // Unreadable headers: the usual path gives its usual message.
            if (settings.lossless == Lossless::Always) throw;
            return std::nullopt;
        }
    }
    const LosslessChoice choice = choose_path(settings.lossless, plan, check);
    if (choice.path == Path::Refuse) throw Error("cannot convert without loss: " + choice.reason);
    if (choice.path == Path::Encode) return std::nullopt;
    // The transform is present here: choose_path gives Lossless only for a plan that has one and a
    // check that found it perfect.
    plan.transform->cancel = cancel;
    try {
        transform_jpeg(in, out, *plan.transform);
    } catch (const Error&) {
        // A cancelled transform must throw, as nullopt would send the caller on to encode the
        // file. Relaxed order is enough because no other data is read on the strength of the flag.
        const bool cancelled = cancel != nullptr && cancel->load(std::memory_order_relaxed);
        if (settings.lossless == Lossless::Always || cancelled) throw;
        return std::nullopt;  // damaged past its headers: the decoder may still make something of it
    }
    return Converted{{}, true};
}

}  // namespace plume::batch
