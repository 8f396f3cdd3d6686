#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/automations/contract/sources.h"
#include "engine/automations/contract/watch_folder.h"
#include "engine/automations/errors.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::automations {

class Storage;

// One unit of work found by a poll.
class Trigger {
 public:
  virtual ~Trigger() = default;
  // The package id (download kinds), or the MD5 of the path and a time stamp (upload and stream
  // kinds), computed once.
  virtual std::string ID() const = 0;
  // The class name that messages about a trigger of the wrong kind print.
  virtual std::string TypeName() const = 0;
};

using TriggerPtr = std::shared_ptr<const Trigger>;

// The outcome of one successful run.
class Result {
 public:
  virtual ~Result() = default;
  virtual std::optional<base::Time> End() const = 0;
  // What the run produced: the id of the download a download kind started.
  virtual std::string Output() const = 0;
  virtual base::Time Start() const = 0;
  virtual TriggerPtr Trigger() const = 0;
};

using ResultPtr = std::shared_ptr<const Result>;

// What every automation kind implements; the manager drives automations only through it.
class Automation {
 public:
  virtual ~Automation() = default;
  virtual bool Enabled() = 0;
  virtual std::string ID() = 0;
  virtual base::Time LastPoll() = 0;
  virtual std::string Name() = 0;
  // ErrThrottle: nothing to do now, ask again at a later tick.
  virtual errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) = 0;
  // Performs one unit of work; a trigger of another kind is refused with errors::kCodeIncorrectTrigger.
  virtual errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger,
                                        Storage& store) = 0;
  // The automation's lasting background work; returns when ctx ends or Stop is called.
  virtual void Start(const base::Context& ctx) = 0;
  virtual void Stop() = 0;
  // The class name that messages about an automation of the wrong kind print.
  virtual std::string TypeName() const = 0;
};

using AutomationPtr = std::shared_ptr<Automation>;

// What the service reads of the two stream kinds when it starts their upload: the time without
// growth after which the streamed file counts as complete. Takes the automation's lock.
class StreamFolderAutomation {
 public:
  virtual ~StreamFolderAutomation() = default;
  virtual base::Duration Timeout() = 0;
};

}  // namespace vusk::automations
