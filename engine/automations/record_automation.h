#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "engine/automations/automation.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"

namespace vusk::automations {

// What every kind shares: its stored record and last poll time behind the automation's one lock,
// and the accessors of the fields every record has. Each accessor takes the lock for its own read
// or write; the lock is not re-entrant. Rec is the kind's stored record.
template <class Rec>
class RecordAutomation : public Automation {
 public:
  using RecordType = Rec;

  bool Enabled() override { return Get(&Rec::enabled); }
  std::string ID() override { return Get(&Rec::id); }
  base::Time LastPoll() override {
    std::lock_guard lk(mu_);
    return lastPoll_;
  }
  std::string Name() override { return Get(&Rec::name); }
  void SetName(std::string v) { Set(&Rec::name, std::move(v)); }
  void SetEnabled(bool v) { Set(&Rec::enabled, v); }
  base::Time CreationTime() { return Get(&Rec::creationTime); }

  // The stored fields as one copy.
  Rec Record() {
    std::lock_guard lk(mu_);
    return f_;
  }

 protected:
  RecordAutomation(const Rec& fields, const base::TimeSourcePtr& clock)
      : f_(fields), lastPoll_(clock->WallNow()) {}

  template <class T>
  T Get(T Rec::*field) {
    std::lock_guard lk(mu_);
    return f_.*field;
  }
  template <class T, class V>
  void Set(T Rec::*field, V&& v) {
    std::lock_guard lk(mu_);
    f_.*field = std::forward<V>(v);
  }

  // Guards f_, lastPoll_ and every field of the kind; local reads take it, so no backend call
  // is made under it.
  base::CheckedMutex mu_{"automation lock"};
  Rec f_;
  base::Time lastPoll_;
};

}  // namespace vusk::automations
