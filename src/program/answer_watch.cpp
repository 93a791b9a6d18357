#include "program/answer_watch.h"

#include <utility>

namespace quillmot {

AnswerWatch::AnswerWatch(int seconds, std::function<void()> expire)
    : limit_(seconds), expire_(std::move(expire)) {}

AnswerWatch::~AnswerWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AnswerWatch::start_wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
  }
  changed_.notify_one();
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
      changed_.wait(lock);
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
