// The one logger installed into liblog. liblog's hook takes a plain function without a context,
// so the receiver it forwards to is kept here.
#include "log_hook.h"

#include <android/log.h>

#include <atomic>

namespace iop_db_logcapture {

namespace {

// Atomic because a receiver may be replaced while another thread is logging.
std::atomic<Receiver> current_receiver{nullptr};

void forward(const struct __android_logger_data* data, const char* text) {
  const Receiver receiver = current_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr) return;
  receiver({data->priority, data->tag != nullptr ? data->tag : "", text});
}

}  // namespace

void capture_log(Receiver receiver, int minimum_priority) {
  current_receiver.store(receiver, std::memory_order_release);
  __android_log_set_minimum_priority(minimum_priority);
  __android_log_set_logger(forward);
}

void release_log() {
  __android_log_set_logger(__android_log_stderr_logger);
  current_receiver.store(nullptr, std::memory_order_release);
}

}  // namespace iop_db_logcapture
