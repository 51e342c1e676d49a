// The thread environment of the tests: a group whose thread 0 is the
// caller's thread and whose other threads are workers.
#pragma once

#include "core/jpeg2000/common/rv_threads.h"

namespace rv_test {

// The environment of worker `idx` of the group `owner` created (null when
// there is none).
rvu_core::rvu_thread_env* worker_env(rvu_core::rvu_thread_env* owner, int idx);

class thread_group {
 public:
  // `threads` threads in all: the caller's and threads - 1 workers.
  explicit thread_group(int threads) {
    main.create();
    main.add_thread(threads);
  }
  ~thread_group() { main.destroy(); }
  rvu_core::rvu_thread_env* env(int idx) { return idx == 0 ? &main : worker_env(&main, idx); }

  rvu_core::rvu_thread_env main;
};

}  // namespace rv_test
