/*
 * Maps the version and backend build records to JSON through field tables, which the VUSK_MODEL
 * lines turn into record definitions. VersionInfo is used in two ways: SystemInfo merges its keys
 * into its own object, while VersionCheckInfo nests it under current_version.
 */
#include "pkg/models/system.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kVersionInfoFields[] = {
    F<&VersionInfo::BuildStamp>("build_stamp", AlwaysRO()),
    F<&VersionInfo::VuskHost>("vusk_host", AlwaysRO()),
    F<&VersionInfo::Version>("version", AlwaysRO()),
};

constexpr Field kBackendInfoFields[] = {
    F<&BackendInfo::BuildNumber>("build_number", AlwaysRO()),
    F<&BackendInfo::BuildTime>("build_time", AlwaysRO()),
    F<&BackendInfo::Hash>("hash", AlwaysRO()),
};

// Part() puts the three VersionInfo keys beside backend, giving four top-level keys, or three when
// Backend is unset. A new VersionInfo key must therefore not be called backend.
constexpr Field kSystemInfoFields[] = {
    F<&SystemInfo::VersionInfo>("", Part()),
    F<&SystemInfo::Backend>("backend", Settable().ReadOnly()),
};

constexpr Field kVersionCheckInfoFields[] = {
    F<&VersionCheckInfo::CurrentVersion>("current_version", Settable().ReadOnly()),
    F<&VersionCheckInfo::LatestVersion>("latest_version", AlwaysRO()),
};

}  // namespace

VUSK_MODEL(VersionInfo, kVersionInfoFields)
VUSK_MODEL(BackendInfo, kBackendInfoFields)
VUSK_MODEL(SystemInfo, kSystemInfoFields, .escape_html = true)
VUSK_MODEL(VersionCheckInfo, kVersionCheckInfoFields)

}  // namespace vusk::models
