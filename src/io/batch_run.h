// SPDX-License-Identifier: MIT
#pragma once
// One batch conversion in the background: the engine runs on a thread of its own (its workers
// one per core) and each of its events reaches this object's thread as a queued signal, so
// the window never waits for a file.
#include <atomic>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "plume/batch/engine.h"

// One event of the engine, copied for the window's thread.
struct BatchProgress {
    plume::batch::Event::Kind kind;
    int index = 0;     // the job's place
    QString output;    // the file written or that would have been
    QString message;
    quint64 bytes = 0;  // the written size
    int finished = 0;
    int total = 0;
    double seconds = 0;
    bool lossless = false;  // written by moving a JPEG's blocks, not encoded again
};

class BatchRun : public QObject {
    Q_OBJECT

public:
    explicit BatchRun(QObject* parent = nullptr);
    // Cancels a batch still running and waits for it to stop (a file in progress stops at
    // its next step, so this is quick).
    ~BatchRun() override;

    // Starts the jobs; only while none is running.
    void start(std::vector<plume::batch::Job> jobs, plume::batch::Options options);
    // No new file starts; those in progress are abandoned, their outputs as they were.
    void cancel() { cancel_ = true; }
    bool running() const { return thread_.joinable(); }
    bool cancelled() const { return cancel_; }

signals:
    void progressed(const BatchProgress& progress);
    void finished(const plume::batch::Totals& totals);
    // The batch did not start: the engine refused it (message says why).
    void refused(const QString& message);

private:
    void _ended();

    std::thread thread_;
    std::atomic<bool> cancel_{false};
};
