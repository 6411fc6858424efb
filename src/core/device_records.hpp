#pragma once
// The account's devices and this installation's registration among them.
#include "core/uuid.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

struct DeviceRegistration {
  enum class Kind { Unknown, Unregistered, Registered };
  Kind kind = Kind::Unknown;
  Uuid device_id{};  // meaningful only for Registered
  friend bool operator==(const DeviceRegistration&, const DeviceRegistration&) = default;
};

struct Device {
  std::string id;
  std::string name;
  std::string platform;
  bool bound = false;
  friend bool operator==(const Device&, const Device&) = default;
};

struct Devices {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  std::vector<Device> items;
  DeviceRegistration current;
  friend bool operator==(const Devices&, const Devices&) = default;
};

// Each reader returns nothing when the value does not have the record's shape. A registration
// is written as "Unknown", "Unregistered" or {"Registered": "<uuid>"}.
boost::json::value to_json(const DeviceRegistration& v);
boost::json::value to_json(const Device& v);
boost::json::value to_json(const Devices& v);
std::optional<DeviceRegistration> device_registration_from_json(const boost::json::value& v);
std::optional<Device> device_from_json(const boost::json::value& v);
std::optional<Devices> devices_from_json(const boost::json::value& v);

}  // namespace zarnik
