// A bound on every wait for a directory's answer, whatever the directory and whatever it waits in
// (a socket read deep in a library that has no timeout of its own, a TLS handshake, a lookup of a
// host name): armed when a call starts, moved on by the directory at each answer it receives,
// disarmed when the call returns. A wait that outlasts the limit ends the process from the
// watch's own thread, which writes why first; the caller's thread is then still inside the call
// and never comes back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <pthread.h>

#include "platform/group_directory.h"

namespace quillmot {

class AnswerWatch : public AnswerClock {
 public:
  // `expire` runs on the watch's thread, with the call still waiting, and must end the process.
  AnswerWatch(int seconds, std::function<void()> expire);
  ~AnswerWatch() override;

  // A call starts waiting; the thread starts with the first call, so that a run that calls
  // nothing (-v, a refused command line) starts none. Where no thread can be made (an address
  // space limited to a few MiB), calls go on unwatched: the bound guards the run, it is no part
  // of what the run writes.
  void start_wait();
  void answered() override;
  void end_wait();

 private:
  void watch();
  static void* run_watch(void* watch);

  const std::chrono::seconds limit_;
  const std::function<void()> expire_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false, stopping_ = false;
  bool idle_ = false;  // the watch sleeps with no deadline
  std::chrono::steady_clock::time_point deadline_;
  pthread_t thread_{};
  bool started_ = false, start_tried_ = false;
};

// Arms the watch for the scope of one call.
class WaitingForAnswer {
 public:
  explicit WaitingForAnswer(AnswerWatch& watch) : watch_(watch) { watch_.start_wait(); }
  ~WaitingForAnswer() { watch_.end_wait(); }
  WaitingForAnswer(const WaitingForAnswer&) = delete;
  WaitingForAnswer& operator=(const WaitingForAnswer&) = delete;

 private:
  AnswerWatch& watch_;
};

}  // namespace quillmot
