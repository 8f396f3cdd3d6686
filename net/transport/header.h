#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::transport {

// "content-type" -> "Content-Type". A name with a character that is not a token character is
// left as it is.
std::string CanonicalHeaderKey(std::string_view name);

// Request or response headers: canonical name -> values in order.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  void Add(std::string_view name, std::string value) {
    map_[CanonicalHeaderKey(name)].push_back(std::move(value));
  }
  void Set(std::string_view name, std::string value) { map_[CanonicalHeaderKey(name)] = {std::move(value)}; }
  void Del(std::string_view name) { map_.erase(CanonicalHeaderKey(name)); }
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return map_.count(CanonicalHeaderKey(name)) > 0; }
  bool empty() const { return map_.empty(); }

  const Map& map() const { return map_; }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

}  // namespace vusk::transport
