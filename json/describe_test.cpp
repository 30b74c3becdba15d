#include "json/describe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

// Named apart: the unity build joins this file with the other tests.
namespace described {
namespace {

namespace json = kavo::json;
using json::Way;
using testing::HasSubstr;
using testing::Not;

enum class Mode { Auto, Manual };
constexpr auto json_schema(json::Tag<Mode>) {
  return json::names<Mode>({{Mode::Auto, "auto"}, {Mode::Manual, "manual"}});
}

// One member of each kind a sender and a reader see differently.
struct Sample {
  std::string req;
  std::optional<std::uint32_t> req_null;
  std::optional<std::string> opt;
  std::optional<std::string> opt_omit;
  bool def = false;
  std::vector<std::string> def_omit;
  std::optional<double> def_absent;
  std::map<std::string, json::Value> extra;
  kavo::Uuid id;
  Mode mode = Mode::Auto;
};
constexpr auto json_schema(json::Tag<Sample>) {
  using R = Sample;
  return json::record<R>(
      "Sample", json::required("req", &R::req), json::required("reqNull", &R::req_null),
      json::optional("opt", &R::opt), json::optional("optOmit", &R::opt_omit, json::omit_absent),
      json::defaulted("def", &R::def), json::defaulted("defOmit", &R::def_omit, json::omit_default),
      json::defaulted("defAbsent", &R::def_absent, json::omit_absent),
      json::required("extra", &R::extra), json::required("id", &R::id),
      json::required("mode", &R::mode));
}

TEST(Describe, EachFieldKindAsSentAndAsRead) {
  json::Describer d;
  EXPECT_EQ(json::describe<Sample>(d), "Sample");
  EXPECT_EQ(d.in_way(Way::Read, [&] { return json::describe<Sample>(d); }), "SampleIn");
  EXPECT_EQ(d.declarations(),
            "export type Sample = {\n"
            "  req: string;\n"
            "  reqNull: number | null;\n"
            "  opt: string | null;\n"
            "  optOmit?: string;\n"
            "  def: boolean;\n"
            "  defOmit?: Array<string>;\n"
            "  defAbsent?: number;\n"
            "  extra: Record<string, Json>;\n"
            "  id: string;\n"
            "  mode: \"auto\" | \"manual\";\n"
            "};\n"
            "export type SampleIn = {\n"
            "  req: string;\n"
            "  reqNull: number | null;\n"
            "  opt?: string | null;\n"
            "  optOmit?: string | null;\n"
            "  def?: boolean;\n"
            "  defOmit?: Array<string>;\n"
            "  defAbsent?: number | null;\n"
            "  extra: Record<string, Json>;\n"
            "  id: string;\n"
            "  mode: \"auto\" | \"manual\";\n"
            "};\n");
}

struct Plain {
  std::string name;
};
constexpr auto json_schema(json::Tag<Plain>) {
  return json::record<Plain>("Plain", json::required("name", &Plain::name));
}

struct Holder {
  std::vector<Plain> plains;
  std::optional<Sample> sample;
};
constexpr auto json_schema(json::Tag<Holder>) {
  return json::record<Holder>("Holder", json::required("plains", &Holder::plains),
                              json::required("sample", &Holder::sample));
}

// A record read as it is written keeps one name; one holding a record that
// reads otherwise reads otherwise too.
TEST(Describe, ReadFormNamedApartOnlyWhereItDiffers) {
  json::Describer d(Way::Read);
  EXPECT_EQ(json::describe<Holder>(d), "HolderIn");
  const std::string text = d.declarations();
  EXPECT_THAT(text, HasSubstr("export type Holder = {\n  plains: Array<Plain>;\n  sample: Sample "
                              "| null;\n};\n"));
  EXPECT_THAT(text, HasSubstr("export type HolderIn = {\n  plains: Array<Plain>;\n  sample: "
                              "SampleIn | null;\n};\n"));
  EXPECT_THAT(text, HasSubstr("export type Plain = {\n  name: string;\n};\n"));
  EXPECT_THAT(text, Not(HasSubstr("PlainIn")));
}

struct Tree {
  std::optional<std::string> label;
  std::vector<Tree> children;
};
constexpr auto json_schema(json::Tag<Tree>) {
  return json::record<Tree>("Tree", json::optional("label", &Tree::label),
                            json::required("children", &Tree::children));
}

TEST(Describe, RecursiveRecordNamesItselfInEachWay) {
  json::Describer d(Way::Read);
  EXPECT_EQ(json::describe<Tree>(d), "TreeIn");
  EXPECT_EQ(d.declarations(),
            "export type Tree = {\n  label: string | null;\n  children: Array<Tree>;\n};\n"
            "export type TreeIn = {\n  label?: string | null;\n  children: Array<TreeIn>;\n};\n");
}

// Two unions, each with an alternative record named "Flag".
namespace one {
struct Flag {
  bool on = false;
};
constexpr auto json_schema(json::Tag<Flag>) {
  return json::record<Flag>("Flag", json::required("on", &Flag::on));
}
struct Off {};
constexpr auto json_schema(json::Tag<Off>) { return json::record<Off>("Off"); }
using Injection = std::variant<Flag, Off>;
constexpr auto json_schema(json::Tag<Injection>) {
  return json::internally_tagged<Injection>("Injection", "kind", json::alternative<Flag>("flag"),
                                            json::alternative<Off>("off"));
}
}  // namespace one
namespace two {
struct Flag {
  std::string name;
};
constexpr auto json_schema(json::Tag<Flag>) {
  return json::record<Flag>("Flag", json::required("name", &Flag::name));
}
using Strategy = std::variant<Flag>;
constexpr auto json_schema(json::Tag<Strategy>) {
  return json::internally_tagged<Strategy>("Strategy", "type", json::alternative<Flag>("flag"));
}
// A wrapper around its union, under the union's name.
struct StrategyBox {
  Strategy value;
};
constexpr auto json_schema(json::Tag<StrategyBox>) { return json::wrapper(&StrategyBox::value); }
}  // namespace two

TEST(Describe, UnionsSpellTheirAlternativesWithTheTag) {
  json::Describer d;
  EXPECT_EQ(json::describe<one::Injection>(d), "Injection");
  EXPECT_EQ(json::describe<two::StrategyBox>(d), "Strategy");
  EXPECT_EQ(d.declarations(),
            "export type Injection =\n"
            "  | { kind: \"flag\"; on: boolean }\n"
            "  | { kind: \"off\" };\n"
            "export type Strategy =\n"
            "  | { type: \"flag\"; name: string };\n");
}

TEST(Describe, TwoShapesUnderOneNameAreRefused) {
  json::Describer d;
  json::describe<one::Flag>(d);
  try {
    json::describe<two::Flag>(d);
    FAIL() << "two records named Flag were both described";
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("one::Flag"));
    EXPECT_THAT(e.what(), HasSubstr("two::Flag"));
  }
}

// Named for refusals, as a union's alternative may be.
struct Local {
  std::string path;
};
constexpr auto json_schema(json::Tag<Local>) {
  return json::record<Local>("variant Source::Local", json::required("path", &Local::path));
}
using Source = std::variant<Local>;
constexpr auto json_schema(json::Tag<Source>) {
  return json::internally_tagged<Source>("Source", "type", json::alternative<Local>("local"));
}

TEST(Describe, ARecordNamedForRefusalsIsSpelledOnlyInItsUnion) {
  json::Describer d;
  EXPECT_EQ(json::describe<Source>(d), "Source");
  EXPECT_THAT(d.declarations(), HasSubstr("| { type: \"local\"; path: string }"));
  EXPECT_THROW(json::describe<Local>(d), std::logic_error);
}

struct Opaque {};
struct OpaqueCodec {
  static bool read(auto&, Opaque&) { return true; }
  static void write(json::Writer& w, const Opaque&) { w.null(); }
};
struct WithOpaque {
  Opaque opaque;
  std::vector<Opaque> many;
};
constexpr auto json_schema(json::Tag<WithOpaque>) {
  using R = WithOpaque;
  return json::record<R>("WithOpaque", json::required<OpaqueCodec>("opaque", &R::opaque),
                         json::required("many", &R::many));
}

TEST(Describe, UndescribedTypesAreListed) {
  json::Describer d;
  json::describe<WithOpaque>(d);
  EXPECT_THAT(d.declarations(), HasSubstr("opaque: unknown;\n  many: Array<unknown>;"));
  EXPECT_EQ(d.gaps().size(), 2u);
}

}  // namespace
}  // namespace described
