/*
 * Declares three GET operations without parameters and the client that makes them. Each has an
 * OperationInfo with an empty parameter list and a 200 answer holding its own record type. A
 * caller passes the matching empty params struct and options if wanted, and gets a CallResult for
 * that record.
 */
#pragma once

// The backend's public documents: configuration, validation rules and version. No credential, and
// no default answer: any status but 200 is a CloudAPIError.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/system_config.h"
#include "client/records/admin/system_version.h"
#include "client/records/admin/validation_config.h"

namespace vusk::client::system {

// Adds no field, yet is a type of its own: it still carries whatever runtime::Params holds, and
// the method keeps the same shape as one with parameters.
struct GetSystemConfigParams : runtime::Params {};
// The {} stands for no parameters and must be written, since the false after it is positional. The
// false goes together with the null auth writer that the calls in system.cpp pass.
inline constexpr runtime::OperationInfo kGetSystemConfig{
    "getSystemConfig", "GET", "/v1/system/config", {}, false};
using GetSystemConfigOK = runtime::Answer<kGetSystemConfig, 200, client::records::SystemConfig>;

struct GetSystemValidationRulesParams : runtime::Params {};
// The operation says validation rules, the path ends in validation and the record is
// ValidationConfig, so search for all three when changing it.
inline constexpr runtime::OperationInfo kGetSystemValidationRules{
    "getSystemValidationRules", "GET", "/v1/system/validation", {}, false};
using GetSystemValidationRulesOK =
    runtime::Answer<kGetSystemValidationRules, 200, client::records::ValidationConfig>;

struct GetSystemVersionParams : runtime::Params {};
// The path is a fixed string without a placeholder, so nothing from the caller's params struct is
// declared to enter it.
inline constexpr runtime::OperationInfo kGetSystemVersion{
    "getSystemVersion", "GET", "/v1/system/version", {}, false};
using GetSystemVersionOK = runtime::Answer<kGetSystemVersion, 200, client::records::SystemVersion>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetSystemConfigOK> GetSystemConfig(
      const GetSystemConfigParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetSystemValidationRulesOK> GetSystemValidationRules(
      const GetSystemValidationRulesParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetSystemVersionOK> GetSystemVersion(
      const GetSystemVersionParams* params, const runtime::Options& options = {}) const = 0;
  // Takes the pointer by value, so an implementation can move it on without touching the caller's
  // own copy.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// The inherited constructors take the transport and formats that New passes; the class adds no
// state of its own.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetSystemConfigOK> GetSystemConfig(const GetSystemConfigParams* params,
                                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetSystemValidationRulesOK> GetSystemValidationRules(
      const GetSystemValidationRulesParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<GetSystemVersionOK> GetSystemVersion(
      const GetSystemVersionParams* params, const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::system
