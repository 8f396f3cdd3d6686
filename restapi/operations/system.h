/*
 * Gives each operation here a plain parameter struct and aliases for its answers. The structs hold
 * data only: HTTPRequest is a bare pointer that starts null and is not freed by them. The aliases
 * ending in Default all name one type.
 */
#pragma once

// System operations: version, health, package lookup, disk test, version check and shutdown.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

struct AboutParams {
  const Request* HTTPRequest = nullptr;
};
using AboutOK = OKResponder<std::optional<models::SystemInfo>>;

struct GetMetricsParams {
  const Request* HTTPRequest = nullptr;
};

struct GetEventsParams {
  const Request* HTTPRequest = nullptr;
  // Being an optional, this can tell a missing value from an empty one.
  std::optional<std::string> LastEventID;
};
using GetEventsDefault = DefaultResponder;

struct HealthParams {
  const Request* HTTPRequest = nullptr;
};
using HealthOK = OKResponder<std::optional<models::OK>>;

// Two answers carry data for this operation: the OK one a PackageInfo, the processed one a
// PartialPackageInfo.
struct PackageInfoParams {
  const Request* HTTPRequest = nullptr;
  std::optional<std::string> Password;
  // A plain string, so unlike Password it cannot show whether the value was missing or empty.
  std::string URL;
};
using PackageInfoOK = OKResponder<std::optional<models::PackageInfo>>;
using PackageInfoRequestProcessed = RequestProcessedResponder<std::optional<models::PartialPackageInfo>>;
using PackageInfoDefault = DefaultResponder;

struct ShutdownParams {
  const Request* HTTPRequest = nullptr;
};
using ShutdownOK = OKResponder<std::optional<models::OK>>;

struct TestDiskReadWriteParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::DiskReadWriteTestRequest> TestParams;
};
using TestDiskReadWriteOK = OKResponder<std::optional<models::DiskReadWriteTestResponse>>;
using TestDiskReadWriteDefault = DefaultResponder;

struct VersionCheckParams {
  const Request* HTTPRequest = nullptr;
};
using VersionCheckOK = OKResponder<std::optional<models::VersionCheckInfo>>;
using VersionCheckDefault = DefaultResponder;

struct ValidationParams {
  const Request* HTTPRequest = nullptr;
};
using ValidationOK = OKResponder<std::optional<models::ValidationConfig>>;
using ValidationDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
