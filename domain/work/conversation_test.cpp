#include "domain/work/conversation.hpp"

#include <gtest/gtest.h>

namespace kavo::domain {
namespace {

Uuid uuid_of(std::uint8_t first, std::uint8_t last) {
  Uuid::Bytes b{};
  b[0] = first;
  b[15] = last;
  return Uuid(b);
}

const AgentId A = AgentId::from_uuid(uuid_of(0x01, 0xa0));
const AgentId B = AgentId::from_uuid(uuid_of(0x02, 0x0b));
const AgentId C = AgentId::from_uuid(uuid_of(0x04, 0xc0));
const AgentId D = AgentId::from_uuid(uuid_of(0x08, 0x0d));
const AgentId E = AgentId::from_uuid(uuid_of(0x10, 0xe0));

TEST(WaitForGraph, WouldCycle) {
  struct Case {
    std::vector<WaitEdge> held;
    AgentId waiting, awaited;
    bool cycle;
  };
  const Case cases[] = {
      {{}, A, A, true},
      {{}, A, B, false},
      {{{A, B}}, B, A, true},
      {{{A, B}}, A, B, false},
      {{{A, B}}, C, A, false},
      {{{A, B}, {B, C}}, C, A, true},
      {{{A, B}, {B, C}}, A, C, false},
      {{{A, B}, {B, C}, {C, B}}, D, A, false},
      {{{A, B}, {B, C}, {C, B}}, C, A, true},
      {{{B, C}, {B, D}, {D, A}}, A, B, true},
  };
  for (const Case& c : cases) {
    WaitForGraph g;
    for (const WaitEdge& e : c.held) g.add_edge(e.waiting, e.awaited);
    EXPECT_EQ(g.would_cycle(c.waiting, c.awaited), c.cycle) << &c - cases;
    EXPECT_EQ(g.edges(), c.held);
  }
}

TEST(WaitForGraph, AddIsIdempotentAndRemoveKeepsOrder) {
  WaitForGraph g;
  g.add_edge(A, B);
  g.add_edge(A, B);
  EXPECT_EQ(g.edges(), (std::vector<WaitEdge>{{A, B}}));
  g.remove_edge(B, A);
  EXPECT_EQ(g.edges().size(), 1u);
  g.remove_edge(A, B);
  EXPECT_TRUE(g.edges().empty());
  EXPECT_FALSE(g.would_cycle(B, A));

  g.add_edge(A, B);
  g.add_edge(C, D);
  g.add_edge(E, A);
  g.remove_edge(C, D);
  EXPECT_EQ(g.edges(), (std::vector<WaitEdge>{{A, B}, {E, A}}));
  EXPECT_FALSE(g.would_cycle(D, C));
}

Uuid xor_of(std::initializer_list<Uuid> ids) {
  Uuid::Bytes out{};
  for (const Uuid& u : ids)
    for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= u.bytes()[i];
  return Uuid(out);
}

TEST(ConversationId, Derivations) {
  const ProjectId P = ProjectId::from_uuid(uuid_of(0xf0, 0x55));
  EXPECT_EQ(ConversationId::for_pair(A, B).uuid(), xor_of({A.uuid(), B.uuid()}));
  EXPECT_EQ(ConversationId::for_pair(B, A), ConversationId::for_pair(A, B));
  EXPECT_EQ(ConversationId::for_pair(std::nullopt, A).uuid(), A.uuid());
  EXPECT_EQ(ConversationId::for_pair(A, std::nullopt).uuid(), A.uuid());
  EXPECT_TRUE(ConversationId::for_pair(std::nullopt, std::nullopt).uuid().is_nil());
  EXPECT_TRUE(ConversationId::for_pair(A, A).uuid().is_nil());

  EXPECT_EQ(ConversationId::for_project_pair(P, std::nullopt, A)->uuid(),
            xor_of({P.uuid(), A.uuid()}));
  EXPECT_EQ(ConversationId::for_project_pair(P, A, B)->uuid(),
            xor_of({P.uuid(), A.uuid(), B.uuid()}));
  EXPECT_EQ(ConversationId::for_project_pair(P, B, A), ConversationId::for_project_pair(P, A, B));
  EXPECT_EQ(ConversationId::for_project_pair(P, std::nullopt, std::nullopt).error().message(),
            "TwoUsers");
  EXPECT_EQ(ConversationId::for_project_pair(P, A, A).error().message(), "SameParty");
}

}  // namespace
}  // namespace kavo::domain
