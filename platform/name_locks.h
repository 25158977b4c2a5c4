// Locks taken by name, for things that threads of one process reach by a name
// (a file's path): holders of one name exclude each other, or share it when
// they only read; holders of different names never wait for each other. A
// name's lock exists only while someone holds or waits for it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavro {

// A reader/writer lock. On Windows it is the system's slim reader/writer
// lock: the shared mutex of that build's C++ library (a winpthreads lock set
// up on first use) lets two writers in when they meet on a lock that is new,
// and NameLocks makes new locks all the time.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;
#ifdef _WIN32
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // an SRWLOCK, SRWLOCK_INIT
#else
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  void lock_shared() { mutex_.lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
#endif
};

class NameLocks {
  struct Entry {
    ReadWriteLock mutex;
    size_t users = 0;
  };

 public:
  // Held until it goes.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept { *this = std::move(other); }
    Held& operator=(Held&& other) noexcept {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
      entry_ = std::exchange(other.entry_, nullptr);
      name_ = std::move(other.name_);
      shared_ = other.shared_;
      return *this;
    }
    ~Held() { release(); }

   private:
    friend class NameLocks;
    void release() {
      if (!owner_) return;
      if (shared_) {
        entry_->mutex.unlock_shared();
      } else {
        entry_->mutex.unlock();
      }
      owner_->leave(name_);
      owner_ = nullptr;
      entry_ = nullptr;
    }
    NameLocks* owner_ = nullptr;
    Entry* entry_ = nullptr;
    std::string name_;
    bool shared_ = false;
  };

  Held exclusive(std::string name) { return take(std::move(name), false); }
  Held shared(std::string name) { return take(std::move(name), true); }

 private:
  Held take(std::string name, bool shared) {
    Entry* entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[name];
      if (!slot) slot = std::make_unique<Entry>();
      ++slot->users;
      entry = slot.get();
    }
    if (shared) {
      entry->mutex.lock_shared();
    } else {
      entry->mutex.lock();
    }
    Held held;
    held.owner_ = this;
    held.entry_ = entry;
    held.name_ = std::move(name);
    held.shared_ = shared;
    return held;
  }

  void leave(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace tavro
