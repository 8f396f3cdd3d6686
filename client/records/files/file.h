/*
 * Holds one package file as JSON data, with optionals for the fields where unset must stay
 * distinct from an empty or false value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A file of a package.
struct File {
  std::optional<bool> Completed{};
  std::string ID{};
  std::string Kind{};
  base::Time LastModified{};
  std::string Manifest{};
  std::optional<std::string> Name{};
  std::string Path{};
  int64_t Size = 0;
  std::optional<bool> VirusDetected{};
  VUSK_JSON_RECORD(File)
};

}  // namespace vusk::client::records
