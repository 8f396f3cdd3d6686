/*
 * Passes each setting on to the work managers and file-handle pools of both directions, in a fixed
 * order that the tests pin down.
 */
#include "service/settings_pools.h"

#include "engine/transfer/file_handle_manager.h"
#include "net/work/manager.h"

namespace vusk::service {

void WorkerPools::SetWorkerCount(uint32_t x) const {
  // Each pool gets x whole, not a share: 7 means 7 for every manager and 7 handles for every file
  // pool.
  p_.uploadAPI->SetWorkerCount(x);
  p_.uploadChunks->SetWorkerCount(x);
  p_.uploadFiles->SetMaxFileHandles(x);
  p_.downloadAPI->SetWorkerCount(x);
  p_.downloadChunks->SetWorkerCount(x);
  p_.downloadFiles->SetMaxFileHandles(x);
  p_.downloadMD5->SetWorkerCount(x);
  p_.downloadMD5Files->SetMaxFileHandles(x);
}

void WorkerPools::SetFIFOModeEnabled(bool enabled) const {
  // The list holds pointers because a list of the shared pointers themselves would copy each one.
  // File-handle pools have no FIFO mode and are left out.
  for (const auto* m :
       {&p_.uploadAPI, &p_.uploadChunks, &p_.downloadMD5, &p_.downloadAPI, &p_.downloadChunks}) {
    (*m)->SetFIFOModeEnabled(enabled);
  }
}

void WorkerPools::CancelInterfaceJobs(const std::string& ifaceID) const {
  p_.uploadChunks->CancelActiveJobsByInterfaceID(ifaceID);
  p_.downloadChunks->CancelActiveJobsByInterfaceID(ifaceID);
}

std::map<std::string, int64_t> WorkerPools::DiskJobCounts() const {
  return p_.downloadChunks->DiskJobCounts();
}

}  // namespace vusk::service
