#pragma once

#include <memory>
#include <string>

#include "engine/session/session.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/storage.h"

namespace vusk::session {

// Keeps user sessions in the table Sessions of the state database, one row per backend, so the
// agent is signed in again after a restart.
class Storage {
 public:
  Storage(storage::Manager& manager, logging::LoggerPtr logger)
      : storage_manager_(manager), logger_(std::move(logger)) {}

  // Stores a UserSession (replacing the backend's earlier row) in one queued write; any other
  // kind of session, or none, is not stored and succeeds.
  errors::ErrorPtr SaveSession(const SessionPtr& session);
  // The stored session of the backend, read on this thread; errors::ErrDatabaseNotFound itself
  // when there is none.
  errors::Result<UserSessionPtr> LoadSession(const std::string& backend);
  // Deletes the backend's row, if any, in one queued write.
  errors::ErrorPtr DeleteSession(const std::string& backend);

 private:
  storage::Manager& storage_manager_;
  logging::LoggerPtr logger_;
};

// Creates or migrates the session tables (version 2), then gives the store.
errors::Result<std::unique_ptr<Storage>> NewStorage(storage::Manager& manager, logging::LoggerPtr logger);

}  // namespace vusk::session
