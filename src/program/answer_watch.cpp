#include "program/answer_watch.h"

#include <utility>

namespace quillmot {

namespace {

// The watch only waits and, at the end, writes two lines: a small stack leaves the address space
// to the run.
constexpr size_t kWatchStack = 64 * 1024;

}  // namespace

AnswerWatch::AnswerWatch(int seconds, std::function<void()> expire)
    : limit_(seconds), expire_(std::move(expire)) {}

AnswerWatch::~AnswerWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (started_) pthread_join(thread_, nullptr);
}

void* AnswerWatch::run_watch(void* watch) {
  static_cast<AnswerWatch*>(watch)->watch();
  return nullptr;
}

// The watch is woken only from its idle sleep: asleep until an earlier deadline, it looks again
// then, so that a listing of many quick batches costs it no wake-up at all.
void AnswerWatch::start_wait() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = true;
    wake = idle_;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    if (!start_tried_) {
      start_tried_ = true;
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setstacksize(&attributes, kWatchStack);
      started_ = pthread_create(&thread_, &attributes, run_watch, this) == 0;
      pthread_attr_destroy(&attributes);
    }
  }
  if (wake) changed_.notify_one();
}

// A later deadline needs no wake-up: the watch, woken at the earlier one, looks again.
void AnswerWatch::answered() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_) deadline_ = std::chrono::steady_clock::now() + limit_;
}

void AnswerWatch::end_wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
}

void AnswerWatch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!waiting_) {
      idle_ = true;
      changed_.wait(lock);
      idle_ = false;
    } else if (std::chrono::steady_clock::now() < deadline_) {
      changed_.wait_until(lock, deadline_);
    } else {
      // The lock stays held: the caller's thread, should its call return now, waits here for
      // the process to end rather than write anything more.
      expire_();
      return;
    }
  }
}

}  // namespace quillmot
