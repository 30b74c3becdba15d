#include "application/device.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "domain/device.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/store/device_session.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::DeviceId;
using domain::PairedDevice;

PairedDevice device(std::string name, std::uint8_t token) {
  const std::uint8_t bytes[] = {token, 1, 2, 3};
  return PairedDevice{DeviceId::new_random(), *domain::DeviceName::create(name), 10, 20,
                      domain::SessionTokenHash::from_token_bytes(bytes)};
}

struct Devices : ::testing::Test {
  infrastructure::testing::TempDir dir;
  std::shared_ptr<domain::DeviceSessionStore> store =
      std::make_shared<infrastructure::store::device_session::FsDeviceSessionStore>(dir.path());
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> published = events->subscribe();
  PairedDevice phone = device("phone", 1), laptop = device("laptop", 2);

  void SetUp() override { ASSERT_TRUE(store->save_devices({phone, laptop})); }
  std::vector<domain::DomainEvent> events_so_far() {
    events->close();
    std::vector<domain::DomainEvent> out;
    while (auto e = published->next()) out.push_back(*e);
    return out;
  }
};

TEST_F(Devices, ListMarksOnlyTheCurrentDevice) {
  auto listed = ListDevices(ListDevicesPorts{store}).execute(laptop.device_id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<DeviceView>{{phone.device_id, "phone", 10, 20, false},
                                              {laptop.device_id, "laptop", 10, 20, true}}));
  const auto desktop = ListDevices(ListDevicesPorts{store}).execute(std::nullopt);
  ASSERT_TRUE(desktop);
  for (const auto& v : *desktop) EXPECT_FALSE(v.is_current_device);
}

TEST_F(Devices, RenameChecksTheName) {
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string error;  // empty: stored as `stored`
    std::string stored;
  };
  const Case cases[] = {
      {"  desk  ", "", "desk"},
      {std::string(40, 'a'), "", std::string(40, 'a')},
      {accented, "", accented},
      {" " + std::string(41, 'a') + " ",
       "invalid input: invalid device name: device name must be 40 characters or fewer", ""},
      {" \t ", "invalid input: invalid device name: device name is required", ""},
  };
  RenameDevice rename(RenameDevicePorts{store});
  for (const auto& c : cases) {
    auto r = rename.execute(phone.device_id, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      const auto stored = store->load_devices()->at(0);
      EXPECT_EQ(stored.name.text(), c.stored);
      EXPECT_EQ(stored.session_token_hash, phone.session_token_hash);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(rename.execute(DeviceId::new_random(), "x").error().message(),
            "not found: device not found");
}

TEST_F(Devices, RevokeOneOrAll) {
  EXPECT_EQ(
      RevokeDevice(RevokeDevicePorts{store, events}).execute(DeviceId::new_random()).error().code(),
      "NOT_FOUND");
  ASSERT_TRUE(RevokeDevice(RevokeDevicePorts{store, events}).execute(phone.device_id));
  EXPECT_EQ(*store->load_devices(), std::vector<PairedDevice>{laptop});
  ASSERT_TRUE(RevokeAllDevices(RevokeAllDevicesPorts{store, events}).execute());
  ASSERT_TRUE(RevokeAllDevices(RevokeAllDevicesPorts{store, events}).execute());
  EXPECT_TRUE(store->load_devices()->empty());
  EXPECT_EQ(events_so_far(),
            (std::vector<domain::DomainEvent>{domain::DomainEvent::DeviceRevoked{phone.device_id},
                                              domain::DomainEvent::AllDevicesRevoked{},
                                              domain::DomainEvent::AllDevicesRevoked{}}));
}

// Renames racing a revoke never bring the revoked device back.
TEST_F(Devices, RenameNeverResurrectsARevokedDevice) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(store->save_devices({phone, laptop}));
    std::thread renamer([&] {
      for (int i = 0; i < 10; ++i)
        (void)RenameDevice(RenameDevicePorts{store})
            .execute(laptop.device_id, "n" + std::to_string(i));
    });
    ASSERT_TRUE(RevokeDevice(RevokeDevicePorts{store, events}).execute(laptop.device_id));
    renamer.join();
    const auto left = *store->load_devices();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].device_id, phone.device_id);
  }
}

TEST_F(Devices, PairAppendsANewDeviceSeenNow) {
  auto clock = std::make_shared<domain::testing::FakeClock>(5000);
  auto ids = std::make_shared<domain::testing::SequentialIdGenerator>();
  PairDevice pair(PairDevicePorts{store, ids, clock});
  const std::uint8_t token[] = {9, 9};
  const auto hash = domain::SessionTokenHash::from_token_bytes(token);
  auto paired = pair.execute("  tablet ", hash);
  ASSERT_TRUE(paired) << paired.error().message();
  const PairedDevice expected{DeviceId::from_uuid(domain::testing::SequentialIdGenerator::nth(1)),
                              *domain::DeviceName::create("tablet"), 5000, 5000, hash};
  EXPECT_EQ(*paired, expected);
  EXPECT_EQ(*store->load_devices(), (std::vector<PairedDevice>{phone, laptop, expected}));
  EXPECT_EQ(pair.execute(" ", hash).error().message(),
            "invalid input: invalid device name: device name is required");
  EXPECT_EQ(store->load_devices()->size(), 3u);
}

// Activity is written once five minutes have passed, never for a clock
// behind the record, and never for a device no longer stored.
TEST_F(Devices, TouchWritesAtMostEveryFiveMinutes) {
  auto clock = std::make_shared<domain::testing::FakeClock>();
  TouchDevice touch(TouchDevicePorts{store, clock});
  struct Case {
    std::int64_t now;
    bool written;
    std::uint64_t last_seen;
  };
  const Case cases[] = {
      {20 + 299'999, false, 20}, {20 + 300'000, true, 300'020}, {10, false, 300'020},
      {300'020 + 300'001, true, 600'021}};
  for (const auto& c : cases) {
    clock->set(c.now);
    EXPECT_EQ(touch.execute(phone.device_id), c.written) << c.now;
    EXPECT_EQ(store->load_devices()->at(0).last_seen_at_ms, c.last_seen) << c.now;
  }
  ASSERT_TRUE(RevokeDevice(RevokeDevicePorts{store, events}).execute(laptop.device_id));
  clock->set(10'000'000);
  EXPECT_FALSE(touch.execute(laptop.device_id));
  ASSERT_EQ(store->load_devices()->size(), 1u);
  EXPECT_EQ(store->load_devices()->at(0).device_id, phone.device_id);
}

TEST(PairingCode, Normalised) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" ab-cd 12\t", "ABCD12"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8",
       "ABC"},
      {"\xEF\xAC\x81", "FI"},  // the ligature fi
      {"   ", ""},
      {"x_y.z", "X_Y.Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_pairing_code(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kavo::application
