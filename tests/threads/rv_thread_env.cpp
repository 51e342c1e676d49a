// Worker threads of a thread group: each runs its entity's job loop, sleeping
// on its semaphore while the group has nothing for it.
#include <map>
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
    rvu_thread_env* w = new rvu_thread_env;
    if (!w->join_as_worker(this)) {
      delete w;
      break;
    }
    std::lock_guard<std::mutex> l(workers_mutex);
    workers()[this].push_back({w, std::thread([w] { w->run_worker(); })});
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
