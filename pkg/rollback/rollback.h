#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vusk::rollback {

// An undo list: a unit of work that changes memory or files adds one undo function per change
// and hands RollbackFunc() to the job queue, which runs them, last added first, when the unit or
// its commit fails.
class Builder {
 public:
  void Add(std::function<void()> unit) {
    if (unit) units_->push_back(std::move(unit));
  }

  // Calls the units from the last added to the first.
  void Rollback() const {
    for (auto it = units_->rbegin(); it != units_->rend(); ++it) (*it)();
  }

  // Rollback as a function that stays valid after the builder is gone, for a unit's result.
  // Units added afterwards are part of it too.
  std::function<void()> RollbackFunc() const {
    return [units = units_] {
      for (auto it = units->rbegin(); it != units->rend(); ++it) (*it)();
    };
  }

 private:
  std::shared_ptr<std::vector<std::function<void()>>> units_ =
      std::make_shared<std::vector<std::function<void()>>>();
};

inline Builder NewBuilder() { return Builder(); }

}  // namespace vusk::rollback
