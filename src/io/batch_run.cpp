// SPDX-License-Identifier: MIT
#include "io/batch_run.h"

#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

BatchRun::BatchRun(QObject* parent) : QObject(parent) {}

BatchRun::~BatchRun() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    // Events still queued for this object are dropped with it.
}

void BatchRun::start(std::vector<plume::batch::Job> jobs, plume::batch::Options options) {
    if (running()) return;
    cancel_ = false;
    thread_ = std::thread([this, jobs = std::move(jobs), options = std::move(options)] {
        // Called one event at a time on the engine's workers: it copies the event and queues
        // it for this object's thread, and returns at once.
        const auto forward = [this](const plume::batch::Event& e) {
            BatchProgress p{e.kind,
                            static_cast<int>(e.index),
                            QString::fromStdString(e.job.output),
                            QString::fromStdString(e.message),
                            e.bytes,
                            static_cast<int>(e.finished),
                            static_cast<int>(e.total),
                            e.seconds,
                            e.lossless};
            QMetaObject::invokeMethod(this, [this, p] { emit progressed(p); }, Qt::QueuedConnection);
        };
        try {
            const plume::batch::Totals totals = plume::batch::run(jobs, options, forward, &cancel_);
            QMetaObject::invokeMethod(this, [this, totals] { _ended(); emit finished(totals); }, Qt::QueuedConnection);
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            QMetaObject::invokeMethod(this, [this, message] { _ended(); emit refused(message); }, Qt::QueuedConnection);
        }
    });
}

// The thread has posted its last event and is returning.
void BatchRun::_ended() {
    if (thread_.joinable()) thread_.join();
#ifdef __GLIBC__
    // The workers' pictures were freed into their own allocator arenas, which outlive the
    // threads; a window stays open after its batch, so that memory goes back to the system
    // now instead of piling up over the next batches.
    malloc_trim(0);
#endif
}
