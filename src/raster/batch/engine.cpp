// SPDX-License-Identifier: MIT
#include "plume/batch/engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "plume/error.h"
#include "plume/parallel.h"

namespace fs = std::filesystem;

namespace plume::batch {

namespace {

std::vector<Clash> clashes_of(const std::vector<Job>& jobs) {
    std::vector<std::string> inputs, outputs;
    for (const Job& job : jobs) {
        inputs.push_back(job.input);
        outputs.push_back(job.output);
    }
    return outputs_onto_inputs(inputs, outputs);
}

bool allowed(const Clash& clash, bool in_place) { return clash.job == clash.input && in_place; }

}  // namespace

std::vector<Clash> refused_clashes(const std::vector<Job>& jobs, bool in_place) {
    std::vector<Clash> refused;
    for (const Clash& clash : clashes_of(jobs)) {
        if (!allowed(clash, in_place)) refused.push_back(clash);
    }
    return refused;
}

namespace {

// The output's name as a key that two spellings of one file share.
fs::path output_key(const std::string& output) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(output, ec);
    if (ec) key = fs::absolute(output, ec).lexically_normal();
    return key;
}

}  // namespace

std::vector<Job> numbered_jobs(const std::vector<Job>& jobs) {
    std::vector<Job> numbered = jobs;
    std::set<fs::path> taken;
    for (Job& job : numbered) {
        std::error_code ec;
        const fs::path out(job.output);
        for (unsigned n = 1; fs::exists(job.output, ec) || taken.count(output_key(job.output)) != 0; ++n) {
            fs::path next = out;
            next.replace_filename(out.stem().string() + "-" + std::to_string(n) + out.extension().string());
            job.output = next.string();
        }
        taken.insert(output_key(job.output));
    }
    return numbered;
}

namespace {

// What is known of a job before any work.
struct Planned {
    std::string refusal;    // set when the job fails before any work
    bool in_place = false;  // replaces its own input, as options.in_place allows
};

std::vector<Planned> plan(const std::vector<Job>& jobs, const Options& options) {
    std::vector<Planned> planned(jobs.size());
    for (const Clash& clash : clashes_of(jobs)) {
        if (allowed(clash, options.in_place)) planned[clash.job].in_place = true;
        else throw Error("refusing to convert: " + jobs[clash.job].output + " would replace the input " + jobs[clash.input].input);
    }
    // Every output name is fixed before any work starts, so two inputs that would write the
    // same file are caught up front instead of racing each other.
    std::map<fs::path, std::string> claimed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::error_code ec;
        if (fs::is_directory(jobs[i].input, ec)) planned[i].refusal = "is a folder";
        else if (auto [it, fresh] = claimed.emplace(output_key(jobs[i].output), jobs[i].input); !fresh)
            planned[i].refusal = "would write " + jobs[i].output + " again, already written from " + it->second;
    }
    return planned;
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Makes the folder a job's output goes into; the reason it could not, or empty.
std::string make_folder_of(const std::string& output) {
    const fs::path folder = fs::path(output).parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder)) return {};
    return "cannot make the folder " + folder.string() + (ec ? ": " + ec.message() : std::string());
}

}  // namespace

Totals run(const std::vector<Job>& given, const Options& options, const Progress& progress,
           const std::atomic<bool>* cancel) {
    std::vector<Job> numbered;
    if (options.existing == Existing::Number) numbered = numbered_jobs(given);
    const std::vector<Job>& jobs = options.existing == Existing::Number ? numbered : given;
    const std::vector<Planned> planned = plan(jobs, options);
    const std::size_t workers = std::min<std::size_t>(
        jobs.size(), options.workers ? options.workers : static_cast<unsigned>(std::max(1, usable_cores())));
    const auto cancelled = [cancel] { return cancel && cancel->load(); };

    Totals totals;
    totals.jobs = jobs.size();
    std::size_t next = 0;  // the next job to start, under the lock
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Under the lock: counts the event and passes it on.
    const auto report = [&](Event::Kind kind, std::size_t i, std::string message, std::uintmax_t bytes,
                            bool lossless = false) {
        switch (kind) {
            case Event::Kind::Started: break;
            case Event::Kind::Written: ++totals.written; break;
            case Event::Kind::Skipped: ++totals.skipped; break;
            case Event::Kind::Failed: ++totals.failed; break;
            case Event::Kind::Abandoned: ++totals.abandoned; break;
        }
        const std::size_t finished = totals.written + totals.skipped + totals.failed + totals.abandoned;
        if (progress) progress(Event{kind, i, jobs[i], std::move(message), bytes, finished, jobs.size(), elapsed(), lossless});
    };

    // Each worker holds at most one decoded image at a time, so memory stays bounded by the
    // number of workers whatever the number of files.
    const auto work = [&] {
        // One image per core already: Plume's loops need not split them further.
        if (workers > 1) set_thread_limit(1);
        for (;;) {
            std::size_t i;
            {
                std::lock_guard guard(lock);
                if (next >= jobs.size() || cancelled()) return;
                i = next++;
                report(Event::Kind::Started, i, {}, 0);
            }
            const Job& job = jobs[i];
            Event::Kind kind = Event::Kind::Failed;
            std::string message;
            std::uintmax_t bytes_in = 0, bytes_out = 0;
            bool lossless = false;
            if (!planned[i].refusal.empty()) {
                message = planned[i].refusal;
            } else if (std::error_code ec; options.existing == Existing::Skip && !planned[i].in_place &&
                                           fs::exists(job.output, ec)) {
                kind = Event::Kind::Skipped;
                message = job.output + " exists, not overwritten";
            } else if (std::string why = options.make_folders ? make_folder_of(job.output) : std::string(); !why.empty()) {
                message = std::move(why);
            } else {
                bytes_in = size_of(job.input);  // before an in-place conversion replaces it
                try {
                    Converted done = convert_file(job.input, job.output, options.settings, options.reduce_on_load, cancel);
                    message = std::move(done.note);
                    lossless = done.lossless;
                    kind = Event::Kind::Written;
                    bytes_out = size_of(job.output);
                } catch (const std::exception& e) {
                    kind = cancelled() ? Event::Kind::Abandoned : Event::Kind::Failed;
                    message = e.what();
                }
            }
            std::lock_guard guard(lock);
            if (kind == Event::Kind::Written) {
                totals.bytes_in += bytes_in;
                totals.bytes_out += bytes_out;
            }
            report(kind, i, std::move(message), bytes_out, lossless);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    totals.not_started = jobs.size() - next;
    totals.seconds = elapsed();
    return totals;
}

}  // namespace plume::batch
