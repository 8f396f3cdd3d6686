// Transfer settings: the worker count, the multi-interface switches and status, the disk write
// modes, disk recalibration, the jobs per disk and FIFO mode. None of them is closed in
// configuration mode.

#include "service/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "pkg/disk/manager.h"
#include "pkg/errors/codes.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/settings/storage.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"

namespace vusk::restapi::handlers {

using operations::Make;

ResponderPtr SettingsHandlers::GetWorkerCountHandler(operations::GetWorkerCountParams, PrincipalRef) {
  auto r = Make<operations::GetWorkerCountOK>();
  r->Payload = models::WorkerCountResp{.Count = settings_->GetWorkerCount()};
  return r;
}

// The reply echoes the requested count instead of reading it back. That holds because a failed
// store returns before the payload is built.
ResponderPtr SettingsHandlers::SetWorkerCountHandler(operations::SetWorkerCountParams params, PrincipalRef) {
  const uint32_t count = params.Count.Count;
  // Both bounds are accepted. The count is unsigned, so 0 is the one value that falls below 1.
  // With a maximum of 1000, a request for 1000 passes and 1001 is refused before anything is
  // logged or stored.
  if (count < 1 || count > kMaxWorkerCount) {
    return Fail(
        400, errors::kCodeInvalidWorkerCount,
        fmt::format("invalid worker count specified. Specify a number between 1 and {}", kMaxWorkerCount));
  }
  // In a fmt format string a doubled brace prints one literal brace, so a count of 7 is logged as
  // "({7})". The worker count test looks for exactly that text.
  logger_->Debugf("SetWorkerCountHandler ({{{}}}) request received", count);
  // A count that could not be stored is not in force: say so rather than echo it.
  if (auto err = settings_->SetWorkerCount(count)) return Fail(500, err);
  auto r = Make<operations::SetWorkerCountOK>();
  r->Payload = models::WorkerCountResp{.Count = count};
  return r;
}

ResponderPtr SettingsHandlers::GetMulticonnectEnabledHandler(operations::GetMulticonnectEnabledParams,
                                                             PrincipalRef) {
  auto r = Make<operations::GetMulticonnectEnabledOK>();
  r->Payload = models::EnabledStatus{.Enabled = settings_->MulticonnectEnabled()};
  return r;
}

// The body is optional and has to be checked before it is dereferenced. As with the worker count,
// the answer repeats the request once the service has accepted it.
ResponderPtr SettingsHandlers::SetMulticonnectEnabledHandler(operations::SetMulticonnectEnabledParams params,
                                                             PrincipalRef) {
  if (!params.EnabledStatus) return Fail(400, errors::kCodeMissingBody, "EnabledStatus is nil");
  const bool enabled = params.EnabledStatus->Enabled;
  logger_->Debugf("SetMulticonnectEnabledHandler ({}) request received", enabled);
  if (auto err = settings_->SetMulticonnectEnabled(enabled)) return Fail(500, err);
  auto r = Make<operations::SetMulticonnectEnabledOK>();
  r->Payload = models::EnabledStatus{.Enabled = enabled};
  return r;
}

// The missing body is reported before the blank id, and the tests depend on that order. The answer
// is a plain acknowledgement, so a client that wants the resulting switches has to ask for the
// multiconnect status.
ResponderPtr SettingsHandlers::SetMulticonnectIfaceEnabledHandler(
    operations::SetMulticonnectIfaceEnabledParams params, PrincipalRef) {
  if (!params.EnabledStatus) return Fail(400, errors::kCodeMissingBody, "EnabledStatus is nil");
  if (params.ID.empty()) return Fail(400, errors::kCodeBlankID, "id is blank");
  const bool enabled = params.EnabledStatus->Enabled;
  logger_->Debugf("SetMulticonnectEnabledIfacesHandler ({}, {}) request received", params.ID, enabled);
  // The service takes a collection of id and switch pairs. This route hands it one pair, so other
  // interfaces are not named in the call.
  if (auto err = settings_->SetMulticonnectEnabledIfaces({{params.ID, enabled}})) return Fail(500, err);
  return Acknowledge();
}

ResponderPtr SettingsHandlers::GetMulticonnectStatusHandler(operations::GetMulticonnectStatusParams,
                                                            PrincipalRef) {
  std::vector<models::InterfaceStatus> ifaces;
  // Each status carries its own ID, so the key is dropped here. Sorting by that ID afterwards
  // gives clients a fixed order, whatever order the service returns.
  for (auto& [id, status] : settings_->MulticonnectStatus()) ifaces.push_back(std::move(status));
  std::sort(ifaces.begin(), ifaces.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  // The list starts as a present but empty vector, not as an absent value. With no interfaces the
  // answer therefore holds an empty JSON array rather than null, which the tests compare against.
  models::MulipathStatus out{.Enabled = settings_->MulticonnectEnabled(),
                             .Interfaces = std::vector<std::optional<models::InterfaceStatus>>{}};
  for (auto& i : ifaces) out.Interfaces->emplace_back(std::move(i));
  auto r = Make<operations::GetMulticonnectStatusOK>();
  r->Payload = std::move(out);
  return r;
}

// Merges two sources into one map keyed by disk id: the disks the service reports, then the stored
// manual modes laid over them. Both the read and the write handler answer with this result. A
// reported disk without a manual mode keeps 0 in that field, and a manual mode whose disk is not
// reported still gets an entry.
models::DiskWriteModesStatus SettingsHandlers::diskWriteModes() {
  models::DiskWriteModesStatus out{.CalibrationMode = settings_->DiskWriteCalibrationMode(),
                                   .DiskWriteModes = {}};
  for (const auto& [id, disk] : settings_->DiskStatuses()) {
    out.DiskWriteModes[id] = models::DiskWriteModeStatus{
        .DiskLabel = disk.Label,
        .RequiresAutomaticWriteModeCalibration = disk.RequiresWriteModeCalibration,
        .WriteModeAutomatic = disk.CalibratedWriteMode,
        .WriteModeManual = 0};
  }
  // Has to run after the loop above, which assigns whole entries and would wipe a manual mode set
  // earlier. Indexing the map with an unknown id inserts an empty optional, and that is how the
  // check below tells such a disk from a reported one. The entry must be taken by reference so
  // that the changes land in the map.
  for (const auto& [id, mode] : settings_->ManualDiskWriteModes()) {
    auto& entry = out.DiskWriteModes[id];
    // A manual mode of a disk not (yet) known: listed as one that still needs calibration.
    if (!entry)
      entry = models::DiskWriteModeStatus{.DiskLabel = "",
                                          .RequiresAutomaticWriteModeCalibration = true,
                                          .WriteModeAutomatic = 0,
                                          .WriteModeManual = 0};
    // Reached for both kinds of disk, replacing the 0 placed above. A stored mode 1 for an
    // unreported "disk-x" ends up with an empty label, calibration required, automatic 0 and
    // manual 1.
    entry->WriteModeManual = mode;
  }
  return out;
}

ResponderPtr SettingsHandlers::GetDiskWriteModesHandler(operations::GetDiskWriteModesParams, PrincipalRef) {
  auto r = Make<operations::GetDiskWriteModesOK>();
  r->Payload = diskWriteModes();
  return r;
}

// Applies what it recognises and skips the rest without an error, then answers with the resulting
// modes. A client has to compare that answer with its request to learn which changes took hold.
ResponderPtr SettingsHandlers::SetDiskWriteModesHandler(operations::SetDiskWriteModesParams params,
                                                        PrincipalRef) {
  if (!params.DiskWriteModesStatus) return Fail(400, errors::kCodeMissingBody, "DiskWriteStatus body is nil");
  const auto& body = *params.DiskWriteModesStatus;
  // Refuses a body that names neither a calibration mode nor a disk. An unrecognised mode still
  // counts as input here: {"calibration_mode":7} passes, changes nothing and gets a 200 with the
  // current state.
  if (!body.CalibrationMode && body.DiskWriteModes.empty()) {
    return Fail(400, errors::kCodeMissingBody, "DiskWriteStatus body contains no valid input");
  }
  logger_->Debug("SetDiskWriteModesHandler request received");
  // An empty optional compares unequal to both constants, so a body without a calibration mode
  // skips this block and the dereference inside it has a value.
  if (body.CalibrationMode == settings::kDiskWriteCalibrationManual ||
      body.CalibrationMode == settings::kDiskWriteCalibrationAutomatic) {
    settings_->SetDiskWriteCalibrationMode(*body.CalibrationMode);
  }
  for (const auto& [diskID, mode] : body.DiskWriteModes) {
    // A disk id can be sent with a null entry, which asks for no change.
    if (!mode) continue;
    // A mode that is neither parallel nor serial never reaches the service. It creates no stored
    // entry, so an unknown disk sent with such a mode is missing from the answer too.
    if (mode->WriteModeManual != settings::kDiskWriteModeParallel &&
        mode->WriteModeManual != settings::kDiskWriteModeSerial) {
      continue;
    }
    // The answer below shows the modes in force, so a change that failed shows as unchanged.
    if (auto err = settings_->SetManualDiskWriteMode(diskID, mode->WriteModeManual)) {
      logger_->Warningf("failed to set write mode of disk {}: {}", diskID, err->Message());
    }
  }
  // Uses the response type of the read route, so both routes return the same shape. The modes are
  // collected again here, after the changes above.
  auto r = Make<operations::GetDiskWriteModesOK>();
  r->Payload = diskWriteModes();
  return r;
}

ResponderPtr SettingsHandlers::RecalibrateAutomaticDiskWriteModesHandler(
    operations::RecalibrateAutomaticDiskWriteModesParams params, PrincipalRef) {
  // The ids are joined with spaces inside the brackets, so "a" and "b" are logged as "([a b])".
  logger_->Debugf("RecalibrateAutomaticDiskWriteModesHandler ([{}]) request received",
                  fmt::join(params.DiskIDs, " "));
  settings_->FlagDisksForAutomaticRecalibration(params.DiskIDs);
  return Acknowledge();
}

ResponderPtr SettingsHandlers::GetDiskJobCountStatusHandler(operations::GetDiskJobCountStatusParams,
                                                            PrincipalRef) {
  auto r = Make<operations::GetDiskJobCountStatusOK>();
  const std::map<std::string, int64_t> counts = settings_->DiskJobCounts();
  // The payload is a free-form JSON value, not a model, so the map is encoded to text and parsed
  // back into that type.
  auto [json, err] = jsonmodel::Encode(counts);
  if (!err) {
    auto [any, parseErr] = jsonmodel::Any::Parse(json);
    if (!parseErr) r->Payload = std::move(any);
  }
  return r;
}

ResponderPtr SettingsHandlers::GetFifoModeStatusHandler(operations::GetFifoModeStatusParams, PrincipalRef) {
  const settings::FIFOStatus fifo = settings_->FIFOModeStatus();
  auto r = Make<operations::GetFifoModeStatusOK>();
  r->Payload = models::FifoModeStatus{.ActiveDownloadCount = static_cast<int64_t>(fifo.ActiveDownloadCount),
                                      .ActiveUploadCount = static_cast<int64_t>(fifo.ActiveUploadCount),
                                      .Enabled = fifo.Enabled};
  return r;
}

// Upload is checked before download, so a body with 0 for both is answered with the upload
// message.
ResponderPtr SettingsHandlers::SetFifoModeStatusHandler(operations::SetFifoModeStatusParams params,
                                                        PrincipalRef) {
  if (!params.FifoModeStatus) return Fail(400, errors::kCodeMissingBody, "EnabledStatus is nil");
  const models::FifoModeStatus body = *params.FifoModeStatus;
  // The model's counts are signed while the service takes unsigned ones. Refusing everything below
  // 1 keeps a value such as -1 from turning into a huge number in the casts further down.
  if (body.ActiveUploadCount <= 0)
    return Fail(400, errors::kCodeInvalidInput, "active_upload_count cannot be 0");
  if (body.ActiveDownloadCount <= 0)
    return Fail(400, errors::kCodeInvalidInput, "active_download_count cannot be 0");
  logger_->Debugf("SetFIFOModeStatusHandler ({}, up: {}, down: {}) request received", body.Enabled,
                  body.ActiveUploadCount, body.ActiveDownloadCount);
  // The service takes the download count before the upload count, the reverse of the log line
  // above. Both have the same type, so the compiler would accept them swapped.
  if (auto err = settings_->SetFIFOModeStatus(body.Enabled, static_cast<uint64_t>(body.ActiveDownloadCount),
                                              static_cast<uint64_t>(body.ActiveUploadCount))) {
    return Fail(500, err);
  }
  auto r = Make<operations::SetFifoModeStatusOK>();
  r->Payload = body;
  return r;
}

}  // namespace vusk::restapi::handlers
