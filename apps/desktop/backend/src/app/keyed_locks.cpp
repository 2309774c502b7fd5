/*
 * The map entry counts who is interested in a key, while the entry's own mutex decides whose turn
 * it is. acquire joins the count and then waits; the Holder it returns calls release on
 * destruction, which undoes both.
 */
#include "app/keyed_locks.hpp"

namespace orvane {

KeyedLocks::Holder::Holder(KeyedLocks& owner, std::string key, std::shared_ptr<Entry> entry)
    : owner_(&owner), key_(std::move(key)), entry_(std::move(entry)) {}

KeyedLocks::Holder::Holder(Holder&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {
  // The moved-from holder then releases nothing, so the key is unlocked once.
  other.owner_ = nullptr;
}

KeyedLocks::Holder::~Holder() {
  if (owner_ && entry_) owner_->release(key_, entry_);
}

KeyedLocks::Holder KeyedLocks::acquire(std::string_view key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(key)];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
    // Counted before waiting, so the current holder's release (2 to 1) keeps the entry this caller
    // waits on.
    ++entry->users;
  }
  // Waited for outside the map's lock, so other keys are not held up.
  entry->mutex.lock();
  return Holder(*this, std::string(key), std::move(entry));
}

void KeyedLocks::release(const std::string& key, const std::shared_ptr<Entry>& entry) {
  entry->mutex.unlock();
  std::lock_guard lock(mutex_);
  if (--entry->users == 0) entries_.erase(key);
}

std::size_t KeyedLocks::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvane
