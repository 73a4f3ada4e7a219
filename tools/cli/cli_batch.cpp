// SPDX-License-Identifier: MIT
#include "cli_batch.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "plume/batch/naming.h"
#include "plume/error.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// One line that rewrites itself on a terminal; silent otherwise.
class Progress {
public:
    // Asked once, of standard error, so output sent to a file gets no cursor codes while message
    // still prints its lines there.
    Progress(std::size_t total) : total_(total), live_(isatty(STDERR_FILENO) != 0) {}

    void done(std::size_t count, const std::string& file, double seconds) {
        if (!live_) return;
        const double rate = seconds > 0 ? count / seconds : 0.0;
        // Returns to the first column and erases the line before writing; with no newline, the
        // next call overwrites it.
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %.2f files/s  %s", count, total_, rate,
                     fs::path(file).filename().string().c_str());
        std::fflush(stderr);
    }
    // Prints a whole line, keeping the progress line below it.
    void message(const std::string& line) {
        // Without the erase, the message would run into the progress text. It does not redraw that
        // text; the next done call does.
        if (live_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Removes the last progress line, so the summary starts on an empty one.
    void finish() {
        if (live_) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool live_;
};

}  // namespace

void refuse_outputs_onto_inputs(const std::vector<plume::batch::Job>& jobs, bool in_place, bool single) {
    const std::vector<plume::batch::Clash> refused = plume::batch::refused_clashes(jobs, in_place);
    if (refused.empty()) return;

    // Both indices of a clash point into jobs: job is the one that writes, input the one whose
    // source would be hit. Only the first is described; the rest are counted.
    const plume::batch::Clash& first = refused.front();
    const std::string& input = jobs[first.job].input;
    const std::string& output = jobs[first.job].output;
    std::string why;
    if (first.job != first.input) {
        // For example, a.png converted to b.jpg while b.jpg is also an input.
        why = output + ", the output of " + input + ", is the input " + jobs[first.input].input;
    } else {
        why = input + " would be written over itself";
        // The two names can differ and still lead to the same file, so the name it goes through is
        // shown too.
        if (output != input) why += " (through " + output + ")";
    }
    if (refused.size() > 1) why += " (and " + std::to_string(refused.size() - 1) + " more)";
    std::string hint;
    if (single) hint = "name another OUT, or give --in-place to replace the input";
    else if (first.job == first.input) hint = "give --to, --out-dir or --out to write new files, or --in-place to replace the inputs";
    else hint = "give --out-dir or --out to write the outputs apart";
    throw Refusal{"refusing to convert: " + why + "; " + hint};
}

int run_batch(const ConvertArgs& args) {
    if (args.inputs.empty()) throw UsageError{"convert needs at least one input"};
    std::vector<plume::batch::Job> jobs;
    for (const std::string& input : args.inputs) jobs.push_back({input, plume::batch::output_name(input, args.naming())});
    // Runs before the output folder is made, so a refused batch leaves no new folder.
    refuse_outputs_onto_inputs(jobs, args.in_place, /*single=*/false);
    if (args.out_dir) {
        std::error_code ec;
        fs::create_directories(*args.out_dir, ec);
        // The folder's presence decides, not the error code, which only adds its reason to the
        // message.
        if (!fs::is_directory(*args.out_dir))
            throw plume::Error("cannot make the output folder " + *args.out_dir +
                               (ec ? ": " + ec.message() : std::string()));
    }

    plume::batch::Options options;
    options.settings = args.settings;
    // parse_convert_args refuses counts below 1, so 0 here means --jobs was not given.
    options.workers = args.jobs ? static_cast<unsigned>(*args.jobs) : 0;
    options.existing = args.overwrite ? plume::batch::Existing::Replace : plume::batch::Existing::Skip;
    options.in_place = args.in_place;
    Progress progress(jobs.size());
    using Kind = plume::batch::Event::Kind;
    // The engine calls this one event at a time, so the lines never mix.
    const auto report = [&progress](const plume::batch::Event& event) {
        // A start changes no count and has nothing to print.
        if (event.kind == Kind::Started) return;
        const std::string prefix = "quillmere-cli: " + event.job.input + ": ";
        if (event.kind == Kind::Skipped) progress.message(prefix + event.message + " (give --overwrite)");
        else if (!event.message.empty()) progress.message(prefix + event.message);
        // Comes after any message, which erased the progress line, so this puts it back.
        progress.done(event.finished, event.job.input, event.seconds);
    };
    const plume::batch::Totals totals = plume::batch::run(jobs, options, report);
    progress.finish();

    std::printf("%zu of %zu files converted in %.1f s (%.2f files/s)", totals.written, totals.jobs, totals.seconds,
                totals.seconds > 0 ? totals.written / totals.seconds : 0.0);
    if (totals.failed > 0) std::printf(", %zu failed", totals.failed);
    if (totals.skipped > 0) std::printf(", %zu not overwritten", totals.skipped);
    std::printf("\n");
    // Skipped files count against success as well: 9 written and 1 skipped out of 10 returns 1.
    return totals.written == totals.jobs ? 0 : 1;
}

}  // namespace cli
