// SPDX-License-Identifier: MIT
#include "cli_batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "raster/batch/same_file.h"
#include "raster/error.h"
#include "raster/parallel.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One line that rewrites itself on a terminal; silent otherwise.
class Progress {
public:
    Progress(std::size_t total) : total_(total), live_(isatty(STDERR_FILENO) != 0) {}

    void done(std::size_t count, const std::string& file, double seconds) {
        if (!live_) return;
        const double rate = seconds > 0 ? count / seconds : 0.0;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %.2f files/s  %s", count, total_, rate,
                     fs::path(file).filename().string().c_str());
        std::fflush(stderr);
    }
    // Prints a whole line, keeping the progress line below it.
    void message(const std::string& line) {
        if (live_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void finish() {
        if (live_) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool live_;
};

enum class Outcome { Written, Failed, Exists };

struct Job {
    std::string input;
    std::string output;
    std::string refusal;  // set when the job is refused before any work
    bool in_place;        // replaces its own input, as --in-place allows
};

}  // namespace

std::string batch_output(const std::string& input, const ConvertArgs& args) {
    const fs::path in(input);
    std::string ext = args.to ? *args.to : in.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    const std::string name = in.stem().string();
    if (args.out) {
        std::string out = *args.out;
        const std::string dir = in.parent_path().empty() ? "." : in.parent_path().string();
        replace_all(out, "{dir}", dir);
        replace_all(out, "{name}", name);
        replace_all(out, "{ext}", ext);
        return out;
    }
    const std::string file = ext.empty() ? name : name + "." + ext;
    if (args.out_dir) return (fs::path(*args.out_dir) / file).string();
    return (in.parent_path() / file).string();
}

std::vector<bool> check_outputs_onto_inputs(const std::vector<std::string>& inputs,
                                            const std::vector<std::string>& outputs, bool allow_in_place, bool single) {
    std::vector<bool> in_place(outputs.size(), false);
    std::vector<plume::batch::Clash> refused;
    for (const plume::batch::Clash& clash : plume::batch::outputs_onto_inputs(inputs, outputs)) {
        if (clash.job == clash.input && allow_in_place) in_place[clash.job] = true;
        else refused.push_back(clash);
    }
    if (refused.empty()) return in_place;

    const plume::batch::Clash& first = refused.front();
    const std::string& input = inputs[first.job];
    const std::string& output = outputs[first.job];
    std::string why;
    if (first.job != first.input) {
        why = output + ", the output of " + input + ", is the input " + inputs[first.input];
    } else {
        why = input + " would be written over itself";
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
    std::vector<std::string> outputs;
    for (const std::string& input : args.inputs) outputs.push_back(batch_output(input, args));
    const std::vector<bool> in_place = check_outputs_onto_inputs(args.inputs, outputs, args.in_place, /*single=*/false);
    if (args.out_dir) {
        std::error_code ec;
        fs::create_directories(*args.out_dir, ec);
        if (!fs::is_directory(*args.out_dir))
            throw plume::Error("cannot make the output folder " + *args.out_dir +
                               (ec ? ": " + ec.message() : std::string()));
    }

    // Every output name is fixed before any work starts, so two inputs that would write the
    // same file are caught up front instead of racing each other.
    std::vector<Job> jobs;
    std::map<fs::path, std::string> claimed;
    for (std::size_t i = 0; i < args.inputs.size(); ++i) {
        const std::string& input = args.inputs[i];
        Job job{input, outputs[i], {}, in_place[i]};
        std::error_code ec;
        fs::path key = fs::weakly_canonical(job.output, ec);
        if (ec) key = fs::absolute(job.output, ec).lexically_normal();
        if (fs::is_directory(input, ec)) job.refusal = "is a folder";
        else if (auto [it, fresh] = claimed.emplace(key, input); !fresh)
            job.refusal = "would write " + job.output + " again, already written from " + it->second;
        jobs.push_back(std::move(job));
    }

    const std::size_t workers = std::min<std::size_t>(
        jobs.size(), args.jobs ? *args.jobs : std::max(1u, std::thread::hardware_concurrency()));
    std::vector<Outcome> outcomes(jobs.size(), Outcome::Failed);
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex report;
    Progress progress(jobs.size());
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Each worker holds at most one decoded image at a time, so memory stays bounded by the
    // number of workers whatever the number of files.
    auto work = [&] {
        // One image per core already: Plume's loops need not split them further.
        if (workers > 1) plume::set_thread_limit(1);
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[i];
            std::string error, note;
            Outcome outcome = Outcome::Failed;
            if (!job.refusal.empty()) {
                error = job.refusal;
            } else if (std::error_code ec; !args.overwrite && !job.in_place && fs::exists(job.output, ec)) {
                outcome = Outcome::Exists;
                error = job.output + " exists, not overwritten (give --overwrite)";
            } else {
                try {
                    note = convert_file(job.input, job.output, args, /*reduce_on_load=*/true);
                    outcome = Outcome::Written;
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            std::lock_guard lock(report);
            outcomes[i] = outcome;
            if (!error.empty()) progress.message("quillmere-cli: " + job.input + ": " + error);
            if (!note.empty()) progress.message("quillmere-cli: " + job.input + ": " + note);
            progress.done(++finished, job.input, elapsed());
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    progress.finish();

    const auto count = [&](Outcome o) { return std::count(outcomes.begin(), outcomes.end(), o); };
    const auto written = count(Outcome::Written), failed = count(Outcome::Failed), exists = count(Outcome::Exists);
    const double seconds = elapsed();
    std::printf("%td of %zu files converted in %.1f s (%.2f files/s)", written, jobs.size(), seconds,
                seconds > 0 ? written / seconds : 0.0);
    if (failed > 0) std::printf(", %td failed", failed);
    if (exists > 0) std::printf(", %td not overwritten", exists);
    std::printf("\n");
    return written == static_cast<std::ptrdiff_t>(jobs.size()) ? 0 : 1;
}

}  // namespace cli
