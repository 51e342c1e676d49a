// Worker threads of a thread group: each runs its entity's job loop, sleeping
// on its semaphore while the group has nothing for it.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/threads/zr_test_threads.h"

namespace rvu_core {

namespace {
struct worker {
  rvu_thread_env* env;
  std::thread thread;
};

std::mutex workers_mutex;
// Worker threads by the environment (thread 0) of their group.
std::map<rvu_thread_env*, std::vector<worker>>& workers() {
  static std::map<rvu_thread_env*, std::vector<worker>> map;
  return map;
}
}  // namespace

bool rvu_thread_env::create() {
  if (get_group() != nullptr) return false;
  rvu_thread_env_teardown = [](rvu_thread_env* env) { env->destroy(); };
  create_group(32);
  return true;
}

int rvu_thread_env::add_thread(int num_threads) {
  if (get_group() == nullptr || get_thread_idx() != 0) return 0;
  while (get_num_threads() < num_threads) {
    // Everything that may fail (memory, or a thread the system will not
    // start) fails before the worker joins the group (a join that fails
    // leaves it as it was): a failure throws with the group as it was, and
    // the worker and its thread gone.
    std::vector<worker>* mine = nullptr;
    {
      std::lock_guard<std::mutex> l(workers_mutex);
      mine = &workers()[this];
      mine->reserve(mine->size() + 1);
    }
    std::unique_ptr<rvu_thread_env> w(new rvu_thread_env);
    // The worker's thread waits until its environment has joined the group
    // (or failed to), then runs its jobs, or ends.
    std::promise<bool> go;
    rvu_thread_env* env = w.get();
    std::thread thread([env, joined = go.get_future()]() mutable {
      if (joined.get()) env->run_worker();
    });
    bool joined = false;
    try {
      joined = w->join_as_worker(this);
    } catch (...) {
      go.set_value(false);
      thread.join();
      throw;
    }
    go.set_value(joined);
    if (!joined) {
      thread.join();
      break;
    }
    std::lock_guard<std::mutex> l(workers_mutex);
    mine->push_back({w.release(), std::move(thread)});  // room reserved above
  }
  return get_num_threads();
}

bool rvu_thread_env::destroy(int* error_code) {
  if (get_group() == nullptr || get_thread_idx() != 0) return true;
  const bool ok = join(nullptr, false, error_code);
  shut_down_group();
  std::vector<worker> mine;
  {
    std::lock_guard<std::mutex> l(workers_mutex);
    auto it = workers().find(this);
    if (it != workers().end()) {
      mine = std::move(it->second);
      workers().erase(it);
    }
  }
  for (worker& w : mine) {
    w.thread.join();
    delete w.env;
  }
  destroy_group();
  return ok;
}

}  // namespace rvu_core

namespace rv_test {

rvu_core::rvu_thread_env* worker_env(rvu_core::rvu_thread_env* owner, int idx) {
  std::lock_guard<std::mutex> l(rvu_core::workers_mutex);
  auto it = rvu_core::workers().find(owner);
  if (it == rvu_core::workers().end() || idx < 1 || size_t(idx) > it->second.size())
    return nullptr;
  return it->second[size_t(idx - 1)].env;
}

}  // namespace rv_test
