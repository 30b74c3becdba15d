#include "application/device.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/utf8.hpp"
#include "domain/device.hpp"
#include "domain/events.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/device_session_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

AppError device_not_found() { return AppError::NotFound{"device not found"}; }

}  // namespace

AppResult<std::vector<DeviceView>> ListDevices::execute(std::optional<domain::DeviceId> current) {
  const std::vector<domain::PairedDevice> devices = KAVO_TRY(ports_.store->load_devices());
  std::vector<DeviceView> out;
  out.reserve(devices.size());
  for (const auto& d : devices)
    out.push_back(DeviceView{d.device_id, d.name.text(), d.paired_at_ms, d.last_seen_at_ms,
                             current == d.device_id});
  return out;
}

AppResult<void> RenameDevice::execute(domain::DeviceId device, std::string name) {
  auto valid = domain::DeviceName::create(name);
  if (!valid) return std::unexpected(AppError::Invalid{valid.error().message()});
  bool found = false;
  KAVO_TRY(ports_.store->update_devices([&](std::vector<domain::PairedDevice>& devices) {
    for (auto& d : devices) {
      if (d.device_id != device) continue;
      d.name = *valid;
      found = true;
      return true;
    }
    return false;
  }));
  if (!found) return std::unexpected(device_not_found());
  return {};
}

AppResult<void> RevokeDevice::execute(domain::DeviceId device) {
  const bool removed = KAVO_TRY(ports_.store->remove_device(device));
  if (!removed) return std::unexpected(device_not_found());
  ports_.events->publish(domain::DomainEvent::DeviceRevoked{device});
  return {};
}

AppResult<void> RevokeAllDevices::execute() {
  KAVO_TRY(ports_.store->update_devices([](std::vector<domain::PairedDevice>& devices) {
    devices.clear();
    return true;
  }));
  ports_.events->publish(domain::DomainEvent::AllDevicesRevoked{});
  return {};
}

AppResult<domain::PairedDevice> PairDevice::execute(std::string_view name,
                                                    const domain::SessionTokenHash& token_hash) {
  const std::int64_t now = ports_.clock->now_millis();
  const std::uint64_t at = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const domain::DeviceId id = domain::DeviceId::from_uuid(ports_.ids->new_uuid());
  auto valid = domain::DeviceName::create(name);
  if (!valid) return std::unexpected(AppError::Invalid{valid.error().message()});
  domain::PairedDevice device{id, *valid, at, at, token_hash};
  KAVO_TRY(ports_.store->update_devices([&](std::vector<domain::PairedDevice>& devices) {
    devices.push_back(device);
    return true;
  }));
  return device;
}

bool TouchDevice::execute(domain::DeviceId device) {
  const std::int64_t now_ms = ports_.clock->now_millis();
  const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  auto saved = ports_.store->update_devices([&](std::vector<domain::PairedDevice>& devices) {
    for (auto& d : devices) {
      if (d.device_id != device) continue;
      const std::uint64_t elapsed = now >= d.last_seen_at_ms ? now - d.last_seen_at_ms : 0;
      if (elapsed <= kQuietMs) return false;
      d.last_seen_at_ms = now;
      return true;
    }
    return false;
  });
  return saved.value_or(false);
}

std::string normalize_pairing_code(std::string_view code) {
  std::u16string kept;
  for (std::size_t i = 0; i < code.size();) {
    const auto c = decode_utf8(code, i);
    i += c.length;
    if (c.value == U'-' || domain::validation::is_white_space(c.value)) continue;
    UChar units[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c.value));
    kept.append(reinterpret_cast<const char16_t*>(units), n);
  }
  if (kept.empty()) return {};

  // The full mapping may lengthen the text (one "ß" becomes "SS").
  std::u16string upper(kept.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len =
      u_strToUpper(reinterpret_cast<UChar*>(upper.data()), static_cast<std::int32_t>(upper.size()),
                   reinterpret_cast<const UChar*>(kept.data()),
                   static_cast<std::int32_t>(kept.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    upper.assign(static_cast<std::size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    len = u_strToUpper(reinterpret_cast<UChar*>(upper.data()), len,
                       reinterpret_cast<const UChar*>(kept.data()),
                       static_cast<std::int32_t>(kept.size()), "", &status);
  }
  if (U_FAILURE(status)) upper = kept, len = static_cast<std::int32_t>(kept.size());
  upper.resize(static_cast<std::size_t>(len));

  std::string out;
  out.resize(upper.size() * 3);
  std::int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written,
              reinterpret_cast<const UChar*>(upper.data()), static_cast<std::int32_t>(upper.size()),
              &status);
  out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(written));
  return out;
}

}  // namespace kavo::application
