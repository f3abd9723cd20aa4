/*
 * Keeps the process-wide recorder in one atomic pointer, read at every report point.
 */
#include "core/capture/recorder.h"

#include <atomic>

namespace tessaline::capture {
namespace {

std::atomic<Recorder*> g_recorder{nullptr};

}  // namespace

// Release here and acquire in active_recorder make the recorder's construction visible to any
// thread that loads the pointer.
void install_recorder(Recorder* recorder) { g_recorder.store(recorder, std::memory_order_release); }

Recorder* active_recorder() { return g_recorder.load(std::memory_order_acquire); }

}  // namespace tessaline::capture
