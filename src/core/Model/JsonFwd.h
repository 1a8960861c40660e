#pragma once

// The JSON value type by name only, for headers that declare `toJson` and
// `fromJson` or a coder: sources that build or read values include Json.h.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace obrel {

// Defined in JsonObjectMap.h.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct JsonObjectMap;

// Objects keep member order (for writing) with lookups that are not linear.
using Json = nlohmann::basic_json<JsonObjectMap>;

class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Coder of one value type: `static Json encode(const T&)` and
// `static T decode(const Json&)` (throws JsonDecodeError, Json.h).
template <class T, class Enable = void>
struct JsonCoder;

} // namespace obrel
