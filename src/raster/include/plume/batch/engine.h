// SPDX-License-Identifier: MIT
#pragma once
// Converting many files at once: a worker per core, each holding one picture at a time, with
// an event for every file as it starts and ends, and a flag that stops the batch.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plume/batch/convert_file.h"
#include "plume/batch/same_file.h"

namespace plume::batch {

struct Job {
    std::string input;
    std::string output;
};

// What becomes of a job whose output exists already (other than its own input under in_place).
// Number writes to the first free NAME-1.EXT, NAME-2.EXT, ... instead (numbered_jobs).
enum class Existing { Skip, Replace, Number };

struct Options {
    Settings settings;
    unsigned workers = 0;  // 0: one per core; never more than there are jobs
    Existing existing = Existing::Skip;
    bool in_place = false;       // a job whose output is its own input may replace it
    bool reduce_on_load = true;  // as convert_file's
    bool make_folders = false;   // makes each output's folder where it is missing
};

struct Event {
    enum class Kind {
        Started,    // a worker took the job
        Written,    // the output is written: bytes is its size; message a note for the user, or empty
        Skipped,    // nothing done: message says why (the output exists)
        Failed,     // message says why; the output is as it was
        Abandoned,  // cancelled while converting: the output is as it was, no temporary file left
    };
    Kind kind;
    std::size_t index;  // the job's place in the list
    const Job& job;     // as run: under Existing::Number its output is the numbered name
    std::string message;
    std::uintmax_t bytes = 0;
    std::size_t finished = 0;  // jobs ended so far, this one included once it has ended
    std::size_t total = 0;
    double seconds = 0;  // since run() started
    bool lossless = false;  // Written: the JPEG's blocks were moved, not encoded again (Converted::lossless)
};

struct Totals {
    std::size_t jobs = 0, written = 0, skipped = 0, failed = 0;
    std::size_t abandoned = 0;    // cancelled while converting
    std::size_t not_started = 0;  // left when the batch was cancelled
    std::uintmax_t bytes_in = 0;  // of the written files' inputs
    std::uintmax_t bytes_out = 0;
    double seconds = 0;
};

// Called on the worker threads, one call at a time (the engine holds a lock around each call,
// so the callback needs no lock of its own for what only it touches), in the order the events
// happen. The workers wait while it runs: it should be quick and must not throw; a window
// forwards each event to its own thread, a queued signal for instance.
using Progress = std::function<void(const Event&)>;

// The outputs that would replace an input and that in_place does not allow: an output onto
// another job's input always, onto its own input unless in_place. (outputs_onto_inputs over
// the jobs' names.)
std::vector<Clash> refused_clashes(const std::vector<Job>& jobs, bool in_place);

// The jobs with every output that exists already, or that an earlier job writes, renamed to
// the first NAME-N.EXT (N = 1, 2, ...) that neither exists nor is taken; the others as they are.
std::vector<Job> numbered_jobs(const std::vector<Job>& jobs);

// Converts every job with convert_file and returns the totals once every worker has stopped.
// Before any file is touched it throws Error when refused_clashes finds an output that would
// replace an input. A job fails on its own, the others going on, when its input is a folder
// or cannot be converted (damaged, hostile, unreadable), or when an earlier job has the same
// output. An existing output is skipped, replaced or numbered as options.existing says (under
// Number the jobs run as numbered_jobs renames them, and the refusal looks at those names).
// With options.make_folders a missing output folder is made first; a folder that cannot be
// made fails the job.
// Once cancel is set (from any thread), no new job starts; the jobs in progress stop at their
// next step or write and are abandoned, leaving their outputs as they were; the outputs
// already written stay. The calling thread only waits: it converts nothing, so its own
// settings (the thread limit of Plume's loops) are left alone. Not to be called from a GUI
// thread, which it would block.
Totals run(const std::vector<Job>& jobs, const Options& options, const Progress& progress,
           const std::atomic<bool>* cancel = nullptr);

}  // namespace plume::batch
