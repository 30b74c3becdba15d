// The behaviour the ports give every implementation: default operations
// and the small rules shared by all adapters.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "domain/device.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/device_session_store.hpp"
#include "domain/ports/model_artifact_downloader.hpp"
#include "domain/ports/plugin_package_store.hpp"
#include "domain/ports/scheduler.hpp"

namespace kavo::domain {
namespace {

Uuid uuid_of(std::uint8_t first, std::uint8_t last = 0) {
  Uuid::Bytes b{};
  b[0] = first;
  b[15] = last;
  return Uuid(b);
}

// Devices in memory; counts writes and can fail its loads.
class DeviceStoreFixture : public DeviceSessionStore {
 public:
  StoreResult<std::vector<PairedDevice>> load_devices() override {
    if (load_error) return std::unexpected(*load_error);
    return devices;
  }
  StoreResult<void> save_devices(const std::vector<PairedDevice>& d) override {
    ++saves;
    devices = d;
    return {};
  }

  std::vector<PairedDevice> devices;
  std::optional<StoreError> load_error;
  int saves = 0;
};

PairedDevice device(std::uint8_t id, std::span<const std::uint8_t> token, std::string name) {
  return PairedDevice{DeviceId::from_uuid(uuid_of(id)), *DeviceName::create(name), 1, 2,
                      SessionTokenHash::from_token_bytes(token)};
}

const std::array<std::uint8_t, 4> kTokenA{1, 2, 3, 4};
const std::array<std::uint8_t, 4> kTokenB{9, 9, 9, 9};

TEST(DeviceSessionStore, RemoveDeviceDropsEveryDeviceWithTheIdAndWritesOnlyOnChange) {
  DeviceStoreFixture store;
  store.devices = {device(1, kTokenA, "a"), device(2, kTokenB, "b"), device(1, kTokenB, "c")};

  EXPECT_EQ(store.remove_device(DeviceId::from_uuid(uuid_of(7))), StoreResult<bool>(false));
  EXPECT_EQ(store.saves, 0);

  EXPECT_EQ(store.remove_device(DeviceId::from_uuid(uuid_of(1))), StoreResult<bool>(true));
  EXPECT_EQ(store.saves, 1);
  ASSERT_EQ(store.devices.size(), 1u);
  EXPECT_EQ(store.devices[0].name.text(), "b");
}

TEST(DeviceSessionStore, AuthenticateTokenAnswersTheFirstMatchAndWritesNothing) {
  DeviceStoreFixture store;
  EXPECT_EQ(store.authenticate_token(kTokenA)->has_value(), false);

  store.devices = {device(1, kTokenB, "first-b"), device(2, kTokenA, "first-a"),
                   device(3, kTokenA, "second-a")};
  auto found = store.authenticate_token(kTokenA);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name.text(), "first-a");
  EXPECT_FALSE(store.authenticate_token(std::array<std::uint8_t, 1>{0})->has_value());
  EXPECT_EQ(store.saves, 0);
}

TEST(DeviceSessionStore, DefaultsPassALoadFailureOnUnchanged) {
  DeviceStoreFixture store;
  store.devices = {device(1, kTokenA, "a")};
  store.load_error = StoreError::Serialization{"expected value at line 1 column 1"};
  EXPECT_EQ(store.remove_device(DeviceId::from_uuid(uuid_of(1))).error(), *store.load_error);
  EXPECT_EQ(store.authenticate_token(kTokenA).error(), *store.load_error);
  EXPECT_EQ(store.saves, 0);
}

// A session that answers each turn with the given events.
class ScriptedSession : public AgentSession {
 public:
  explicit ScriptedSession(std::vector<ReplyEvent> events) : events_(std::move(events)) {}
  SessionId id() const override { return {}; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<ReplyStream>, AgentSessionError> send(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (fail) return std::unexpected(AgentSessionError::Start{"no program"});
    return std::make_unique<Replay>(events_);
  }
  Result<void, AgentSessionError> shutdown() override { return {}; }

  std::vector<std::string> prompts;
  bool fail = false;

 private:
  struct Replay : ReplyStream {
    explicit Replay(std::vector<ReplyEvent> e) : events(std::move(e)) {}
    std::optional<ReplyEvent> next() override {
      if (at == events.size()) return std::nullopt;
      return events[at++];
    }
    std::vector<ReplyEvent> events;
    std::size_t at = 0;
  };
  std::vector<ReplyEvent> events_;
};

struct TapRecord {
  std::vector<ReplyEvent> sent;
  int closes = 0;
};

class RecordingTap : public Sender<ReplyEvent> {
 public:
  explicit RecordingTap(TapRecord& r) : record_(r) {}
  bool send(ReplyEvent e) override {
    record_.sent.push_back(std::move(e));
    return true;
  }
  void close() override { ++record_.closes; }

 private:
  TapRecord& record_;
};

TEST(AgentSession, DefaultSendWithTapClosesTheTapEmptyAndReturnsTheTurn) {
  const std::vector<ReplyEvent> turn = {ReplyEvent::Progress{}, ReplyEvent::TextDelta{"he"},
                                        ReplyEvent::Final{"hello"}};
  ScriptedSession session(turn);
  TapRecord tap;
  auto stream = session.send_with_tap("hi", std::make_unique<RecordingTap>(tap));
  ASSERT_TRUE(stream);
  EXPECT_EQ(session.prompts, std::vector<std::string>{"hi"});
  EXPECT_TRUE(tap.sent.empty());
  EXPECT_EQ(tap.closes, 1);
  std::vector<ReplyEvent> read;
  while (auto e = (*stream)->next()) read.push_back(*e);
  EXPECT_EQ(read, turn);

  // A failed send still closes the tap and returns the error as it is.
  session.fail = true;
  TapRecord failed;
  auto error = session.send_with_tap("again", std::make_unique<RecordingTap>(failed));
  EXPECT_EQ(error.error(), AgentSessionError(AgentSessionError::Start{"no program"}));
  EXPECT_EQ(failed.closes, 1);
}

TEST(Scheduler, TimerDelayIsNeverNegativeAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t fire_at, now, delay;
  };
  const Case cases[] = {
      {1'000, 400, 600}, {400, 400, 0}, {100, 400, 0},
      {kMax, -1, kMax},  {kMin, 1, 0},  {kMax, kMin, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(timer_delay_ms(c.fire_at, c.now), c.delay) << c.fire_at << " " << c.now;
}

TEST(ConversationArchive, PageLimitDefaultsAndCaps) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 50},    {1, 1},     {199, 199},
                                                       {200, 200}, {201, 200}, {1000, 200}};
  for (auto [asked, used] : cases) EXPECT_EQ(effective_page_limit(asked), used) << asked;
}

TEST(ConversationRegistry, PartiesAreOrderedTheSameWhicheverWayTheyCome) {
  const AgentId low = AgentId::from_uuid(uuid_of(0x01, 0xff));
  const AgentId high = AgentId::from_uuid(uuid_of(0x80, 0x00));
  using Parties = std::pair<std::optional<AgentId>, std::optional<AgentId>>;
  struct Case {
    std::optional<AgentId> a, b;
    Parties expected;
  };
  const Case cases[] = {
      {high, low, {low, high}},
      {low, high, {low, high}},
      {high, std::nullopt, {std::nullopt, high}},
      {std::nullopt, low, {std::nullopt, low}},
      {std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
      {low, low, {low, low}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered_parties(c.a, c.b), c.expected);
}

TEST(ModelArtifactCancel, OneCancelIsSeenByEveryCopyAndStays) {
  const ModelArtifactCancel handle = ModelArtifactCancel::create();
  const ModelArtifactCancel copy = handle;
  const ModelArtifactCancel other = ModelArtifactCancel::create();
  EXPECT_FALSE(handle.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(handle.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(handle.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
}

TEST(PluginPackageStore, BundleUrlPutsTheThirdTextBeforeTheSecond) {
  EXPECT_EQ(plugin_bundle_url("demo", "a", "b"), "kavo-plugin://demo/current/b/a");
}

TEST(WakeReason, DebugFormNamesTheKindAndItsField) {
  const Uuid u = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(debug_string(WakeReason::BackgroundCompletion{TaskId::from_uuid(u)}),
            "BackgroundCompletion { task_id: 67e55044-10b1-426f-9247-bb680e5fe0c8 }");
  EXPECT_EQ(debug_string(WakeReason::InboxItem{TicketId::from_uuid(u)}),
            "InboxItem { item_id: 67e55044-10b1-426f-9247-bb680e5fe0c8 }");
}

}  // namespace
}  // namespace kavo::domain
