/*
 * Converts the account's devices and this installation's registration to JSON and back. Readers
 * fill a default record and return it only if its whole shape fits, so a caller gets a complete
 * record or nothing.
 */
#include "core/device_records.hpp"

#include "core/json_fields.hpp"

namespace zarnik {
using namespace stored_json;

json::value to_json(const DeviceRegistration& v) {
  switch (v.kind) {
    case DeviceRegistration::Kind::Unregistered: return json::string("Unregistered");
    case DeviceRegistration::Kind::Registered:
      return json::object{{"Registered", v.device_id.to_string()}};
    case DeviceRegistration::Kind::Unknown: break;
  }
  // Placed after the switch so that a kind outside the enumerators also gives a value.
  return json::string("Unknown");
}

json::value to_json(const Device& v) {
  json::object o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["platform"] = v.platform;
  o["bound"] = v.bound;
  return o;
}

json::value to_json(const Devices& v) {
  json::object o;
  o["used"] = v.used;
  o["limit"] = opt(v.limit);
  o["items"] = list(v.items);
  o["current"] = to_json(v.current);
  return o;
}

std::optional<DeviceRegistration> device_registration_from_json(const json::value& v) {
  DeviceRegistration out;
  if (v.is_string()) {
    // `out` starts as Unknown, so it is returned as it stands. Any other unlisted string is a
    // failure, not Unknown.
    if (v.get_string() == "Unknown") return out;
    if (v.get_string() == "Unregistered") {
      out.kind = DeviceRegistration::Kind::Unregistered;
      return out;
    }
    return std::nullopt;
  }
  // Exactly one member is accepted: an object with "Registered" and a second key is refused, as is
  // an id that does not parse as a UUID.
  if (v.is_object() && v.get_object().size() == 1) {
    auto* id = v.get_object().if_contains("Registered");
    if (id && id->is_string()) {
      if (auto u = Uuid::parse_any(id->get_string())) {
        out.kind = DeviceRegistration::Kind::Registered;
        out.device_id = *u;
        return out;
      }
    }
  }
  return std::nullopt;
}

std::optional<Device> device_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Device out;
  r.get("id", out.id);
  r.get("name", out.name);
  r.get("platform", out.platform);
  r.get("bound", out.bound);
  // `id` starts empty, so a device without one is refused here whether the field was absent or
  // stored empty.
  if (!r.ok || out.id.empty()) return std::nullopt;
  return out;
}

std::optional<Devices> devices_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Devices out;
  r.get("used", out.used);
  r.get("limit", out.limit);
  r.get_list("items", out.items, device_from_json);
  r.get_record("current", out.current, device_registration_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

}  // namespace zarnik
