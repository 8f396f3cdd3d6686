#pragma once

// What the settings reach of the engines' work: every work manager and file-handle pool of both
// directions, and the two connection factories.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vusk::work {
class Manager;
}
namespace vusk::transfer {
class FileHandleManager;
}
namespace vusk::httpfactory {
class Factory;
}

namespace vusk::service {

// The work managers and file-handle pools as one: a worker count, FIFO mode and an interface
// switched off reach each of them in one fixed order, the one of the calls below.
class WorkerPools {
 public:
  // References into the agent, bound before its builder fills them.
  struct Parts {
    const std::shared_ptr<work::Manager>& uploadAPI;
    const std::shared_ptr<work::Manager>& uploadChunks;
    const std::shared_ptr<transfer::FileHandleManager>& uploadFiles;
    const std::shared_ptr<work::Manager>& downloadMD5;
    const std::shared_ptr<transfer::FileHandleManager>& downloadMD5Files;
    const std::shared_ptr<work::Manager>& downloadAPI;
    const std::shared_ptr<work::Manager>& downloadChunks;
    const std::shared_ptr<transfer::FileHandleManager>& downloadFiles;
  };
  explicit WorkerPools(const Parts& parts) : p_(parts) {}

  // Upload API, upload chunks, upload files; download API, download chunks, download files;
  // MD5 work, MD5 files.
  void SetWorkerCount(uint32_t x) const;
  // Upload API, upload chunks, MD5 work, download API, download chunks.
  void SetFIFOModeEnabled(bool enabled) const;
  // The chunk jobs on the interface: uploads', then downloads'.
  void CancelInterfaceJobs(const std::string& ifaceID) const;
  // Running download chunk jobs per disk.
  std::map<std::string, int64_t> DiskJobCounts() const;

 private:
  Parts p_;
};

// The connection factory of each direction: the target of its rate limits, and the flows and
// rates the interface status reads.
struct ConnectionFactories {
  const std::shared_ptr<httpfactory::Factory>& upload;
  const std::shared_ptr<httpfactory::Factory>& download;
};

}  // namespace vusk::service
