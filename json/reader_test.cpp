#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = kavo::json;
using kavo::Uuid;
using testing::Eq;
using testing::Matcher;
using testing::MatchesRegex;
using testing::StartsWith;
using namespace std::string_literals;

// ------------------------------------------------------------ test records

struct Device {
  Uuid id;
  std::string name;
  std::optional<std::string> note;
  bool trusted = false;
};
constexpr auto json_schema(json::Tag<Device>) {
  return json::record<Device>("Device", json::required("id", &Device::id),
                              json::required("name", &Device::name),
                              json::optional("note", &Device::note, json::omit_absent),
                              json::defaulted("trusted", &Device::trusted));
}

struct DevicesDoc {
  std::uint32_t version = 1;
  std::vector<Device> devices;
};
constexpr auto json_schema(json::Tag<DevicesDoc>) {
  return json::record<DevicesDoc>("DevicesDoc", json::defaulted("version", &DevicesDoc::version),
                                  json::required("devices", &DevicesDoc::devices));
}

struct Profile {
  std::string name;
  std::optional<std::string> model;
  std::uint8_t retries = 3;
  std::map<std::string, std::uint32_t> limits;
};
constexpr auto json_schema(json::Tag<Profile>) {
  return json::record<Profile>(
      "Profile", json::required("name", &Profile::name), json::optional("model", &Profile::model),
      json::defaulted("retries", &Profile::retries), json::defaulted("limits", &Profile::limits));
}

struct Holder {
  json::Value state;
};
constexpr auto json_schema(json::Tag<Holder>) {
  return json::record<Holder>("Holder", json::required("state", &Holder::state));
}

enum class Status { Idle, Running, Done };
constexpr auto json_schema(json::Tag<Status>) {
  return json::names<Status>(
      {{Status::Idle, "idle"}, {Status::Running, "running"}, {Status::Done, "done"}});
}
enum class Policy { WakeOwner, RecordOnly };
constexpr auto json_schema(json::Tag<Policy>) {
  return json::names<Policy>(
      {{Policy::WakeOwner, "wakeOwner"}, {Policy::RecordOnly, "recordOnly"}});
}
enum class Single { Only };
constexpr auto json_schema(json::Tag<Single>) {
  return json::names<Single>({{Single::Only, "only"}});
}

struct LocalRef {
  std::string path;
};
constexpr auto json_schema(json::Tag<LocalRef>) {
  return json::record<LocalRef>("LocalRef", json::required("path", &LocalRef::path));
}
struct SshRef {
  std::string host;
  std::optional<std::uint16_t> port;
};
constexpr auto json_schema(json::Tag<SshRef>) {
  return json::record<SshRef>("SshRef", json::required("host", &SshRef::host),
                              json::optional("port", &SshRef::port));
}
struct WslRef {
  std::string distro;
  Status status = Status::Idle;
};
constexpr auto json_schema(json::Tag<WslRef>) {
  return json::record<WslRef>("WslRef", json::required("distro", &WslRef::distro),
                              json::defaulted("status", &WslRef::status));
}
using RemoteRef = std::variant<LocalRef, SshRef, WslRef>;
constexpr auto json_schema(json::Tag<RemoteRef>) {
  return json::internally_tagged<RemoteRef>(
      "RemoteRef", "kind", json::alternative<LocalRef>("local"), json::alternative<SshRef>("ssh"),
      json::alternative<WslRef>("wsl"));
}

// Keys and a tag that text spells with an escape or bytes beyond ASCII.
struct Odd {
  std::string quote;
  std::string accent;
};
constexpr auto json_schema(json::Tag<Odd>) {
  return json::record<Odd>("Odd", json::required("a\"b", &Odd::quote),
                           json::defaulted("na\u00efve", &Odd::accent));
}
using OddRef = std::variant<Odd, LocalRef>;
constexpr auto json_schema(json::Tag<OddRef>) {
  return json::internally_tagged<OddRef>("OddRef", "k\u00efnd", json::alternative<Odd>("odd"),
                                         json::alternative<LocalRef>("local"));
}

// Keys at and past the length the reader compares 16 bytes of text for.
struct Wide {
  std::string thirteen;
  std::uint32_t fourteen = 0;
};
constexpr auto json_schema(json::Tag<Wide>) {
  return json::record<Wide>("Wide", json::required("thirteenChars", &Wide::thirteen),
                            json::defaulted("fourteen-chars", &Wide::fourteen));
}

// A tagged union whose variants hold another tagged union and a name
// enumeration: both are then read from collected content.
struct Command {
  std::string line;
  RemoteRef target;
};
constexpr auto json_schema(json::Tag<Command>) {
  return json::record<Command>("Command", json::required("line", &Command::line),
                               json::required("target", &Command::target));
}
struct Maintenance {
  Status status = Status::Idle;
  Policy policy = Policy::WakeOwner;
};
constexpr auto json_schema(json::Tag<Maintenance>) {
  return json::record<Maintenance>("Maintenance", json::defaulted("status", &Maintenance::status),
                                   json::defaulted("policy", &Maintenance::policy));
}
using Task = std::variant<Command, Maintenance>;
constexpr auto json_schema(json::Tag<Task>) {
  return json::internally_tagged<Task>("Task", "type", json::alternative<Command>("command"),
                                       json::alternative<Maintenance>("maintenance"));
}

// ------------------------------------------------------------ the table

using Outcome = std::expected<std::string, json::Error>;
using ReadText = Outcome (*)(std::string_view);

// The reading `as` takes: the reader's usual one, or the rules' step by
// step alone, which the usual one must agree with.
json::TextReader::Reading reading = json::TextReader::Reading::Quick;

// Reads as T; a value read is shown in its compact written form.
template <class T>
Outcome as(std::string_view doc) {
  if (reading == json::TextReader::Reading::Quick) {
    auto r = json::read<T>(doc);
    if (!r) return std::unexpected(r.error());
    return json::write_compact(*r);
  }
  json::TextReader in(doc, reading);
  T out{};
  if (!json::Codec<T>::read(in, out) || !in.finish()) return std::unexpected(in.take_error());
  return json::write_compact(out);
}
// Reads a text field and shows its raw bytes, so that escapes are judged
// by the reader alone.
Outcome text(std::string_view doc) { return json::read<std::string>(doc); }

struct Expect {
  bool ok;
  std::string value;
  Matcher<const std::string&> error = testing::_;
};
Expect gives(std::string v) { return {true, std::move(v)}; }
Expect fails(const std::string& message) { return {false, {}, Eq(message)}; }
// For errors whose column (or float spelling) the rules leave open.
Expect fails_prefix(const std::string& prefix) { return {false, {}, StartsWith(prefix)}; }
Expect fails_like(const std::string& regex) { return {false, {}, MatchesRegex(regex)}; }

struct Case {
  std::string doc;
  ReadText read;
  Expect expect;
};

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string device(std::string_view rest) {
  return R"({"devices":[{"id":")" + std::string(kId) + R"(",)" + std::string(rest) + "}]}";
}
std::string nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

std::vector<Case> text_cases() {
  const std::string id(kId);
  const std::string deep_arrays = nested(1000, "[", "", "]");
  const std::string deep_objects = nested(1000, R"({"a":)", "1", "}");
  return {
      // Object form, keys in any order, unknown keys skipped.
      {R"({"devices":[]})", as<DevicesDoc>, gives(R"({"version":1,"devices":[]})")},
      {R"({"devices":[],"version":2})", as<DevicesDoc>, gives(R"({"version":2,"devices":[]})")},
      {" \t\r\n{ \"devices\" : [ ] }\n", as<DevicesDoc>, gives(R"({"version":1,"devices":[]})")},
      {R"({"x":1,"x":[2],"devices":[],"Version":"no"})", as<DevicesDoc>,
       gives(R"({"version":1,"devices":[]})")},
      {device(R"("name":"a","note":null)"), as<DevicesDoc>,
       gives(R"({"version":1,"devices":[{"id":")" + id + R"(","name":"a","trusted":false}]})")},
      {device(R"("trusted":true,"note":"n","name":"a")"), as<DevicesDoc>,
       gives(R"({"version":1,"devices":[{"id":")" + id +
             R"(","name":"a","note":"n","trusted":true}]})")},
      // Keys as writers give them, and spelled, spaced or ordered otherwise.
      {"{\n  \"version\": 2,\n  \"devices\": []\n}", as<DevicesDoc>,
       gives(R"({"version":2,"devices":[]})")},
      {R"({"v\u0065rsion":2,"devices":[]})", as<DevicesDoc>,
       gives(R"({"version":2,"devices":[]})")},
      {R"({"version" :2 ,"devices":[]})", as<DevicesDoc>, gives(R"({"version":2,"devices":[]})")},
      {R"({"versions":2,"version":3,"devicesX":[1],"devices":[]})", as<DevicesDoc>,
       gives(R"({"version":3,"devices":[]})")},
      {R"({"version":1,"devices":[],"version":2})", as<DevicesDoc>,
       fails("duplicate field `version` at line 1 column 35")},
      {R"({"kind":"ssh","port":22,"host":"h"})", as<RemoteRef>,
       gives(R"({"kind":"ssh","host":"h","port":22})")},
      {R"({"na\u00efve":"y","a\"b":"x"})", as<Odd>, gives(R"({"a\"b":"x","naïve":"y"})")},
      {R"({"a\"b":"x","naïve":"y"})", as<Odd>, gives(R"({"a\"b":"x","naïve":"y"})")},
      {R"({"a"b":"x"})", as<Odd>, fails("expected `:` at line 1 column 5")},
      {R"({"kïnd":"odd","a\"b":"x"})", as<OddRef>,
       gives(R"({"kïnd":"odd","a\"b":"x","naïve":""})")},
      {R"({"k\u00efnd":"local","path":"/"})", as<OddRef>, gives(R"({"kïnd":"local","path":"/"})")},
      {R"({"thirteenChars":"a","fourteen-chars":2,"other":"padding past the end"})", as<Wide>,
       gives(R"({"thirteenChars":"a","fourteen-chars":2})")},
      {R"({"thirteenCharsX":1,"thirteenChar":2,"thirteenChars":"a","fourteen-chars":2})", as<Wide>,
       gives(R"({"thirteenChars":"a","fourteen-chars":2})")},
      {R"({"fourteen-chars":2,"thirteenChars":"a"})", as<Wide>,
       gives(R"({"thirteenChars":"a","fourteen-chars":2})")},
      {R"({"fourteen-chars":2,"fourteen-chars":3,"thirteenChars":"a"})", as<Wide>,
       fails("duplicate field `fourteen-chars` at line 1 column 36")},

      // Syntax errors.
      {"", as<DevicesDoc>, fails("EOF while parsing a value at line 1 column 0")},
      {"  \n ", as<DevicesDoc>, fails("EOF while parsing a value at line 2 column 1")},
      {R"({"devices":[])", as<DevicesDoc>,
       fails("EOF while parsing an object at line 1 column 13")},
      {R"({"devices":[)", as<DevicesDoc>, fails("EOF while parsing a list at line 1 column 12")},
      // The same ends inside values that are skipped.
      {R"({"x":[)", as<DevicesDoc>, fails("EOF while parsing a list at line 1 column 6")},
      {R"({"x":{"a":[ )", as<DevicesDoc>, fails("EOF while parsing a list at line 1 column 12")},
      {R"({"x":{)", as<DevicesDoc>, fails("EOF while parsing an object at line 1 column 6")},
      {R"("abc)", text, fails("EOF while parsing a string at line 1 column 4")},
      {"tru", as<bool>, fails("EOF while parsing a value at line 1 column 3")},
      {R"({"version" 1})", as<DevicesDoc>, fails("expected `:` at line 1 column 12")},
      {"[1 2]", as<std::vector<std::uint32_t>>, fails("expected `,` or `]` at line 1 column 4")},
      {R"({"version":1 "devices":[]})", as<DevicesDoc>,
       fails("expected `,` or `}` at line 1 column 14")},
      {R"({"devices":[],"version":tru})", as<DevicesDoc>,
       fails("expected ident at line 1 column 28")},
      {R"({"x":nul,"devices":[]})", as<DevicesDoc>, fails("expected ident at line 1 column 9")},
      {"nulL", as<std::optional<std::uint32_t>>, fails("expected ident at line 1 column 4")},
      {"x", as<json::Value>, fails("expected value at line 1 column 1")},
      {"\f1", as<json::Value>, fails("expected value at line 1 column 1")},
      {"+1", as<json::Value>, fails("expected value at line 1 column 1")},
      {R"({"devices":[],"x":})", as<DevicesDoc>, fails("expected value at line 1 column 19")},
      {R"({1:2})", as<DevicesDoc>, fails("key must be a string at line 1 column 2")},
      {R"("\x")", text, fails("invalid escape at line 1 column 3")},
      {R"("\u12zz")", text, fails("invalid escape at line 1 column 6")},
      {"01", as<std::uint32_t>, fails("invalid number at line 1 column 2")},
      {"-01", as<std::int64_t>, fails("invalid number at line 1 column 3")},
      {"-x", as<json::Value>, fails("invalid number at line 1 column 2")},
      {"-", as<json::Value>, fails("EOF while parsing a value at line 1 column 1")},
      {"[1,-", as<std::vector<std::int64_t>>,
       fails("EOF while parsing a value at line 1 column 4")},
      {"[1.]", as<std::vector<double>>, fails("invalid number at line 1 column 4")},
      {"[1e]", as<std::vector<double>>, fails("invalid number at line 1 column 4")},
      {"1e400", as<double>, fails("number out of range at line 1 column 5")},
      {"-1e400", as<json::Value>, fails("number out of range at line 1 column 6")},
      {"\"a\tb\"", text,
       fails(
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3")},
      {"\"a\0b\""s, text,
       fails(
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3")},
      {"[1,]", as<std::vector<std::uint32_t>>, fails("trailing comma at line 1 column 4")},
      {R"({"devices":[],})", as<DevicesDoc>, fails("trailing comma at line 1 column 15")},
      {R"({"devices":[]} x)", as<DevicesDoc>, fails("trailing characters at line 1 column 16")},
      {R"({"devices":[]}{"devices":[]})", as<DevicesDoc>,
       fails("trailing characters at line 1 column 15")},
      // Lines count line feeds; a carriage return is one more byte of the line.
      {"[\n1,\n2 3]", as<std::vector<std::uint32_t>>,
       fails("expected `,` or `]` at line 3 column 3")},
      {"{\n  \"version\": \"x\",\n  \"devices\": []\n}", as<DevicesDoc>,
       fails(R"(invalid type: string "x", expected u32 at line 2 column 16)")},
      {"{\r\n\"version\":\"x\"}", as<DevicesDoc>,
       fails(R"(invalid type: string "x", expected u32 at line 2 column 13)")},

      // Invalid UTF-8 inside strings, keys included; where the error is
      // found within the string is left open.
      {"\"\xff\"", text, fails_prefix("invalid unicode code point at line 1 column ")},
      {"\"a\xc3\"", text, fails_prefix("invalid unicode code point at line 1 column ")},
      {"\"\xed\xa0\x80\"", text, fails_prefix("invalid unicode code point at line 1 column ")},
      {"{\"devices\":[],\"\xc0\xaf\":1}", as<DevicesDoc>,
       fails_prefix("invalid unicode code point at line 1 column ")},

      // Strings and escapes.
      {R"("\"\\\/\b\f\n\r\t")", text, gives("\"\\/\b\f\n\r\t")},
      {R"("\u0041\u00e9\u20AC")", text, gives("A\xc3\xa9\xe2\x82\xac")},
      {R"("\ud83d\ude00")", text, gives("\xf0\x9f\x98\x80")},
      {"\"\xf0\x9f\x98\x80 \xc3\xa9\"", text, gives("\xf0\x9f\x98\x80 \xc3\xa9")},
      // Read as: a leading surrogate whose partner escape never starts ends
      // the escape early; one followed by a non-trailing escape stays lone.
      {R"("\ud800")", text, fails("unexpected end of hex escape at line 1 column 8")},
      {R"("\ud800\u0041")", text,
       fails("lone leading surrogate in hex escape at line 1 column 13")},
      // A trailing surrogate alone pairs with nothing; which of the two
      // messages it gets is not fixed.
      {R"("\udc00")", text,
       fails_like("(lone leading surrogate in hex escape|unexpected end of hex escape) at line 1 "
                  "column [0-9]+")},

      // Data errors of fields.
      {"{}", as<DevicesDoc>, fails("missing field `devices` at line 1 column 2")},
      {R"({"Devices":[]})", as<DevicesDoc>, fails("missing field `devices` at line 1 column 14")},
      {R"({"devices":[{"trusted":true}]})", as<DevicesDoc>,
       fails("missing field `id` at line 1 column 28")},
      {R"({"devices":[],"devices":[]})", as<DevicesDoc>,
       fails("duplicate field `devices` at line 1 column 23")},
      {device(R"("name":"a","note":null,"note":null)"), as<DevicesDoc>,
       fails("duplicate field `note` at line 1 column 86")},
      {R"({"version":null,"devices":[]})", as<DevicesDoc>,
       fails("invalid type: null, expected u32 at line 1 column 15")},
      {R"({"version":"1","devices":[]})", as<DevicesDoc>,
       fails(R"(invalid type: string "1", expected u32 at line 1 column 14)")},
      {R"({"version":"a\"b"})", as<DevicesDoc>,
       fails(R"(invalid type: string "a\"b", expected u32 at line 1 column 17)")},
      {R"({"version":-1,"devices":[]})", as<DevicesDoc>,
       fails("invalid value: integer `-1`, expected u32 at line 1 column 13")},
      {R"({"version":1.5,"devices":[]})", as<DevicesDoc>,
       fails("invalid type: floating point `1.5`, expected u32 at line 1 column 14")},
      {R"({"version":4294967296,"devices":[]})", as<DevicesDoc>,
       fails("invalid value: integer `4294967296`, expected u32 at line 1 column 21")},
      {R"({"devices":{}})", as<DevicesDoc>,
       fails_prefix("invalid type: map, expected a sequence at line 1 column ")},
      {R"({"devices":null})", as<DevicesDoc>,
       fails("invalid type: null, expected a sequence at line 1 column 15")},
      {R"({"devices":[5]})", as<DevicesDoc>,
       fails("invalid type: integer `5`, expected struct Device at line 1 column 13")},
      {device(R"("name":null)"), as<DevicesDoc>,
       fails("invalid type: null, expected a string at line 1 column 68")},
      {device(R"("name":"a","trusted":"yes")"), as<DevicesDoc>,
       fails(R"(invalid type: string "yes", expected a boolean at line 1 column 83)")},
      {device(R"("name":"a","note":5)"), as<DevicesDoc>,
       fails("invalid type: integer `5`, expected a string at line 1 column 76")},
      {R"({"devices":[{"id":7,"name":"a"}]})", as<DevicesDoc>,
       fails("invalid type: integer `7`, expected a formatted UUID string at line 1 column 19")},
      {R"({"devices":[{"id":"abc","name":"a"}]})", as<DevicesDoc>,
       fails("UUID parsing failed: invalid length: found 3 at line 1 column 23")},
      {R"({"limits":[],"name":"n"})", as<Profile>,
       fails_prefix("invalid type: sequence, expected a map at line 1 column ")},
      {R"("x")", as<DevicesDoc>,
       fails(R"(invalid type: string "x", expected struct DevicesDoc at line 1 column 3)")},
      {"7", as<DevicesDoc>,
       fails("invalid type: integer `7`, expected struct DevicesDoc at line 1 column 1")},
      {"true", as<DevicesDoc>,
       fails("invalid type: boolean `true`, expected struct DevicesDoc at line 1 column 4")},
      {"null", as<DevicesDoc>,
       fails("invalid type: null, expected struct DevicesDoc at line 1 column 4")},

      // Array form: declaration order; defaulted fields may run out,
      // required and optional ones may not.
      {"[2,[]]", as<DevicesDoc>, gives(R"({"version":2,"devices":[]})")},
      {"[]", as<DevicesDoc>,
       fails_prefix(
           "invalid length 1, expected struct DevicesDoc with 2 elements at line 1 column ")},
      {"[2]", as<DevicesDoc>,
       fails_prefix(
           "invalid length 1, expected struct DevicesDoc with 2 elements at line 1 column ")},
      {"[2,[],3]", as<DevicesDoc>, fails_prefix("trailing characters at line 1 column ")},
      {"[2,[],]", as<DevicesDoc>, fails("trailing comma at line 1 column 7")},
      {R"(["n",null])", as<Profile>, gives(R"({"name":"n","model":null,"retries":3,"limits":{}})")},
      {R"(["n","m",5,{"a":1}])", as<Profile>,
       gives(R"({"name":"n","model":"m","retries":5,"limits":{"a":1}})")},
      {R"(["n"])", as<Profile>,
       fails_prefix("invalid length 1, expected struct Profile with 4 elements at line 1 column ")},
      {"[null]", as<Profile>, fails("invalid type: null, expected a string at line 1 column 5")},
      {R"(["/p"])", as<LocalRef>, gives(R"({"path":"/p"})")},
      {"[]", as<LocalRef>,
       fails_prefix("invalid length 0, expected struct LocalRef with 1 element at line 1 column ")},
      {"[[]]", as<DevicesDoc>,
       fails_prefix("invalid type: sequence, expected u32 at line 1 column ")},

      // Numbers.
      {"255", as<std::uint8_t>, gives("255")},
      {"256", as<std::uint8_t>,
       fails("invalid value: integer `256`, expected u8 at line 1 column 3")},
      {"-1", as<std::uint8_t>,
       fails("invalid value: integer `-1`, expected u8 at line 1 column 2")},
      {"1.5", as<std::uint8_t>,
       fails("invalid type: floating point `1.5`, expected u8 at line 1 column 3")},
      {"1e2", as<std::uint8_t>,
       fails_like("invalid type: floating point `[^`]+`, expected u8 at line 1 column 3")},
      {"65536", as<std::uint16_t>,
       fails("invalid value: integer `65536`, expected u16 at line 1 column 5")},
      {"4294967295", as<std::uint32_t>, gives("4294967295")},
      {"18446744073709551615", as<std::uint64_t>, gives("18446744073709551615")},
      {"9999999999999999999", as<std::uint64_t>, gives("9999999999999999999")},
      {"1844674407370955161", as<std::uint64_t>, gives("1844674407370955161")},
      {"18446744073709551610", as<std::uint64_t>, gives("18446744073709551610")},
      {"18446744073709551620", as<std::uint64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected u64 at line 1 column 20")},
      {"99999999999999999999", as<std::uint64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected u64 at line 1 column 20")},
      {"1844674407370955161500", as<std::uint64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected u64 at line 1 column 22")},
      {"-18446744073709551615", as<std::int64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected i64 at line 1 column 21")},
      {"18446744073709551616", as<std::uint64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected u64 at line 1 column 20")},
      {"-9223372036854775808", as<std::int64_t>, gives("-9223372036854775808")},
      {"9223372036854775808", as<std::int64_t>,
       fails("invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19")},
      {"-9223372036854775809", as<std::int64_t>,
       fails_like("invalid type: floating point `[^`]+`, expected i64 at line 1 column 20")},
      {"-2147483649", as<std::int32_t>,
       fails("invalid value: integer `-2147483649`, expected i32 at line 1 column 11")},
      {"true", as<std::uint32_t>,
       fails("invalid type: boolean `true`, expected u32 at line 1 column 4")},
      {"3", as<float>, gives("3.0")},
      {"0.1", as<float>, gives("0.1")},
      {"16777217", as<float>, gives("16777216.0")},
      {"1E2", as<double>, gives("100.0")},
      {"-2.5e-1", as<double>, gives("-0.25")},
      {"null", as<std::optional<std::uint32_t>>, gives("null")},
      {"5", as<std::optional<std::uint32_t>>, gives("5")},
      {"5", text, fails("invalid type: integer `5`, expected a string at line 1 column 1")},
      {R"("true")", as<bool>,
       fails(R"(invalid type: string "true", expected a boolean at line 1 column 6)")},
      {"{}", as<std::vector<std::uint32_t>>,
       fails_prefix("invalid type: map, expected a sequence at line 1 column ")},
      {R"([1,-2,1.5,1.0,true,null,"s",{},[],{"k":[]}])", as<json::Value>,
       gives(R"([1,-2,1.5,1.0,true,null,"s",{},[],{"k":[]}])")},

      // Identifiers: four forms, either case; written back lower-case.
      {R"("67E55044-10B1-426F-9247-BB680E5FE0C8")", as<Uuid>, gives('"' + id + '"')},
      {R"("67e5504410b1426f9247bb680e5fe0c8")", as<Uuid>, gives('"' + id + '"')},
      {R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")", as<Uuid>, gives('"' + id + '"')},
      {R"("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8")", as<Uuid>, gives('"' + id + '"')},
      {R"("abc")", as<Uuid>,
       fails("UUID parsing failed: invalid length: found 3 at line 1 column 5")},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0cg")", as<Uuid>,
       fails_like("UUID parsing failed: invalid character: found `g` at 35 at line 1 column 38")},
      {"null", as<Uuid>,
       fails("invalid type: null, expected a formatted UUID string at line 1 column 4")},

      // Enumerations of names, read from text.
      {R"("running")", as<Status>, gives(R"("running")")},
      {R"( { "done" : null } )", as<Status>, gives(R"("done")")},
      {R"("Running")", as<Status>,
       fails("unknown variant `Running`, expected one of `idle`, `running`, `done` at line 1 "
             "column 9")},
      {R"({"Done":null})", as<Status>,
       fails_prefix(
           "unknown variant `Done`, expected one of `idle`, `running`, `done` at line 1 column ")},
      {R"("x")", as<Policy>,
       fails("unknown variant `x`, expected `wakeOwner` or `recordOnly` at line 1 column 3")},
      {R"("x")", as<Single>, fails("unknown variant `x`, expected `only` at line 1 column 3")},
      // A byte that starts no value is a syntax error, and includes that byte.
      {"x", as<Status>, fails("expected value at line 1 column 1")},
      {"[\n  ?]", as<std::vector<Status>>, fails("expected value at line 2 column 3")},
      // Whether "expected value" points at or before the value is left open.
      {"1", as<Status>, fails_prefix("expected value at line 1 column ")},
      {"null", as<Status>, fails_prefix("expected value at line 1 column ")},
      {"{}", as<Status>, fails_prefix("expected value at line 1 column ")},
      {R"({"done":null,"idle":null})", as<Status>,
       fails_prefix("expected value at line 1 column ")},

      // Tagged inside an object: the tag anywhere among the keys.
      {R"({"kind":"ssh","host":"h","port":22})", as<RemoteRef>,
       gives(R"({"kind":"ssh","host":"h","port":22})")},
      {R"({"host":"h","kind":"ssh"})", as<RemoteRef>,
       gives(R"({"kind":"ssh","host":"h","port":null})")},
      {R"({"extra":{"deep":[1,{}]},"path":"/p","kind":"local"})", as<RemoteRef>,
       gives(R"({"kind":"local","path":"/p"})")},
      {R"(["ssh","h",22])", as<RemoteRef>, gives(R"({"kind":"ssh","host":"h","port":22})")},
      {R"({"host":"h"})", as<RemoteRef>, fails("missing field `kind` at line 1 column 12")},
      {"[]", as<RemoteRef>, fails_prefix("missing field `kind` at line 1 column ")},
      {R"({"kind":1,"host":"h"})", as<RemoteRef>,
       fails("invalid type: integer `1`, expected variant identifier at line 1 column 9")},
      {R"({"kind":null})", as<RemoteRef>,
       fails("invalid type: null, expected variant identifier at line 1 column 12")},
      {R"({"kind":"ftp"})", as<RemoteRef>,
       fails("unknown variant `ftp`, expected one of `local`, `ssh`, `wsl` at line 1 column 13")},
      {R"("ssh")", as<RemoteRef>,
       fails(
           R"(invalid type: string "ssh", expected internally tagged enum RemoteRef at line 1 column 5)")},
      {R"({"kind":"ssh"})", as<RemoteRef>, fails("missing field `host` at line 1 column 14")},
      {R"({"kind":"ssh","host":5})", as<RemoteRef>,
       fails_prefix("invalid type: integer `5`, expected a string at line 1 column ")},
      {R"({"kind":"ssh","host":"a","host":"b"})", as<RemoteRef>,
       fails_prefix("duplicate field `host` at line 1 column ")},
      {R"(["local"])", as<RemoteRef>,
       fails_prefix("invalid length 0, expected struct LocalRef with 1 element at line 1 column ")},
      // Read as: the elements after the tag are collected like an object's
      // other keys, so extra ones get the collected-content message.
      {R"(["ssh","h",22,1])", as<RemoteRef>,
       fails_prefix("invalid length 3, expected 2 elements in sequence at line 1 column ")},

      // Collected content: a tag may be the variant's position, a name
      // enumeration may be {"name":{}}, and the stricter messages differ.
      {R"({"type":"command","line":"ls","target":{"kind":1,"host":"h"}})", as<Task>,
       gives(R"({"type":"command","line":"ls","target":{"kind":"ssh","host":"h","port":null}})")},
      {R"({"target":{"distro":"d","kind":2},"line":"ls","type":"command"})", as<Task>,
       gives(
           R"({"type":"command","line":"ls","target":{"kind":"wsl","distro":"d","status":"idle"}})")},
      {R"({"type":"command","line":"ls","target":{"kind":3}})", as<Task>,
       fails_prefix(
           "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column ")},
      {R"({"type":0,"line":"ls","target":{"kind":"local","path":"/"}})", as<Task>,
       fails("invalid type: integer `0`, expected variant identifier at line 1 column 9")},
      {R"({"type":"maintenance","status":{"done":{}},"policy":{"recordOnly":null}})", as<Task>,
       gives(R"({"type":"maintenance","status":"done","policy":"recordOnly"})")},
      {R"({"kind":"wsl","distro":"d","status":"running"})", as<RemoteRef>,
       gives(R"({"kind":"wsl","distro":"d","status":"running"})")},
      {R"({"type":"maintenance","status":1})", as<Task>,
       fails_prefix("invalid type: integer `1`, expected string or map at line 1 column ")},
      {R"({"type":"maintenance","status":{}})", as<Task>,
       fails_prefix("invalid value: map, expected map with a single key at line 1 column ")},
      {R"({"type":"maintenance","status":{"done":null,"idle":null}})", as<Task>,
       fails_prefix("invalid value: map, expected map with a single key at line 1 column ")},
      {R"({"type":"maintenance","status":"Done"})", as<Task>,
       fails_prefix(
           "unknown variant `Done`, expected one of `idle`, `running`, `done` at line 1 column ")},

      // Nesting: 127 levels are read, the 128th bracket is refused; values
      // of unknown keys are skipped at any depth.
      {nested(127, "[", "", "]"), as<json::Value>, gives(nested(127, "[", "", "]"))},
      {nested(128, "[", "", "]"), as<json::Value>,
       fails("recursion limit exceeded at line 1 column 128")},
      {nested(128, R"({"a":)", "1", "}"), as<json::Value>,
       fails("recursion limit exceeded at line 1 column 636")},
      {R"({"state":)" + nested(126, "[", "", "]") + "}", as<Holder>,
       gives(R"({"state":)" + nested(126, "[", "", "]") + "}")},
      {R"({"state":)" + nested(127, "[", "", "]") + "}", as<Holder>,
       fails("recursion limit exceeded at line 1 column 136")},
      {R"({"x":)" + deep_arrays + R"(,"y":)" + deep_objects + R"(,"devices":[]})", as<DevicesDoc>,
       gives(R"({"version":1,"devices":[]})")},
  };
}

TEST(Reader, FollowsTheReadingRules) {
  for (const Case& c : text_cases()) {
    SCOPED_TRACE(c.doc.size() > 200 ? c.doc.substr(0, 200) + "..." : c.doc);
    const Outcome got = c.read(c.doc);
    if (c.expect.ok) {
      if (!got) {
        ADD_FAILURE() << "refused: " << got.error().text();
        continue;
      }
      EXPECT_EQ(*got, c.expect.value);
    } else {
      if (got) {
        ADD_FAILURE() << "accepted as: " << *got;
        continue;
      }
      EXPECT_TRUE(got.error().has_position());
      EXPECT_THAT(got.error().text(), c.expect.error);
    }
  }
}

// Syntax errors do not depend on the type read: the untyped parser gives
// the same message at the same place, and an independent parser agrees
// that the document is malformed.
TEST(Reader, UntypedParseAgreesOnSyntax) {
  const std::vector<std::string_view> syntax = {
      "EOF while",           "expected `",     "expected ident", "expected value at",
      "key must be",         "invalid escape", "invalid number", "invalid unicode",
      "control char",        "trailing comma", "unexpected end", "lone leading",
      "trailing characters",
  };
  for (const Case& c : text_cases()) {
    if (!c.expect.ok) {
      const Outcome typed = c.read(c.doc);
      if (typed) continue;  // reported by the table test
      const std::string message = typed.error().message;
      bool is_syntax = false;
      for (auto s : syntax) is_syntax = is_syntax || message.starts_with(s);
      // Misspelt literals and enumerations also say "expected value" for
      // well-formed input: only judge documents that are malformed.
      if (!is_syntax || nlohmann::json::accept(c.doc)) continue;
      SCOPED_TRACE(c.doc);
      const auto parsed = json::parse(c.doc);
      if (!parsed) {
        EXPECT_EQ(parsed.error().text(), typed.error().text());
      } else {
        ADD_FAILURE() << "parse accepted a malformed document";
      }
    } else if (c.doc.size() < 200) {
      SCOPED_TRACE(c.doc);
      EXPECT_TRUE(nlohmann::json::accept(c.doc));
      EXPECT_TRUE(json::parse(c.doc).has_value());
    }
  }
}

// Passing over a value refuses what capturing it refuses, with the same
// message at the same place, and gives the value's own text.
TEST(Reader, PassingOverAValueAgreesWithCapturingIt) {
  for (const Case& c : text_cases()) {
    SCOPED_TRACE(c.doc.size() > 200 ? c.doc.substr(0, 200) + "..." : c.doc);
    json::TextReader captured(c.doc);
    json::Value tree;
    const bool capture_ok = captured.capture(tree) && captured.finish();
    json::TextReader passed(c.doc);
    std::string_view text;
    const bool pass_ok = passed.pass(text) && passed.finish();
    ASSERT_EQ(pass_ok, capture_ok) << (capture_ok ? passed.error() : captured.error()).text();
    if (!pass_ok) {
      EXPECT_EQ(passed.error(), captured.error());
      continue;
    }
    const auto from = c.doc.find_first_not_of(" \t\r\n");
    const auto to = c.doc.find_last_not_of(" \t\r\n");
    EXPECT_EQ(text, std::string_view(c.doc).substr(from, to - from + 1));
  }
}

// Documents as the tables give them and broken in small ways (a byte
// dropped, put in or changed, the text cut short) read the same quickly as
// by the rules alone: the same value, or the same message at the same place.
TEST(Reader, QuickReadingAgreesWithTheRules) {
  std::vector<Case> cases = text_cases();
  // Unions as written (tag first), with what the collected alternative
  // alone refuses: the tag again, and values of unknown keys that a skip
  // would pass over.
  for (const std::string& doc : {
           R"({"kind":"ssh","host":"h","kind":"ssh"})"s,
           R"({"kind":"local","path":"/p","x":1e999})"s,
           R"({"kind":"local","path":"/p","x":)"s + nested(127, "[", "", "]") + "}",
           R"({"kind":"wsl","distro":"d","status":{"done":{}}})"s,
           R"({"type":"command","line":"l","target":{"kind":"local","path":"/"},"n":[-0,1.5]})"s,
       })
    cases.push_back({doc, as<RemoteRef>, {}});
  cases.push_back({cases.back().doc, as<Task>, {}});

  const auto quick_and_exact = [](const Case& c, const std::string& doc) {
    SCOPED_TRACE(doc.size() > 200 ? doc.substr(0, 200) + "..." : doc);
    reading = json::TextReader::Reading::Exact;
    const Outcome exact = c.read(doc);
    reading = json::TextReader::Reading::Quick;
    const Outcome quick = c.read(doc);
    EXPECT_EQ(quick, exact);

    json::TextReader rules(doc, json::TextReader::Reading::Exact);
    json::Value tree;
    const bool rules_ok = rules.capture(tree) && rules.finish();
    const auto parsed = json::parse(doc);
    ASSERT_EQ(parsed.has_value(), rules_ok);
    if (rules_ok)
      EXPECT_TRUE(*parsed == tree);
    else
      EXPECT_EQ(parsed.error(), rules.error());
  };
  const std::string_view inserted[] = {"\"", ",", ":", "[", "]", "{",  "}",    "\\",   "0",
                                       "-",  "e", ".", "n", " ", "\n", "\x80", "\x01", "1e999"};
  std::mt19937 rng(78);
  for (const Case& c : cases) {
    quick_and_exact(c, c.doc);
    if (c.doc.empty() || c.doc.size() > 2000) continue;
    for (int i = 0; i < 40; ++i) {
      std::string doc = c.doc;
      const std::size_t at = rng() % doc.size();
      switch (i % 4) {
        case 0: doc.erase(at, 1); break;
        case 1: doc.insert(at, inserted[rng() % std::size(inserted)]); break;
        case 2: doc[at] = inserted[rng() % std::size(inserted)][0]; break;
        default: doc.resize(at); break;
      }
      quick_and_exact(c, doc);
    }
  }
}

// Containers long and short, at the top and nested, in objects and arrays,
// read back as the tree that wrote them; an error after a long array is
// placed as ever.
TEST(Reader, ParsesLongContainersAtAnyDepth) {
  json::Array numbers;
  json::Object members;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    numbers.emplace_back(i * 7 % 256);
    members.emplace_back("k" + std::to_string(i), json::Array{i});
  }
  const json::Value shapes[] = {
      numbers,
      members,
      json::Array{numbers, json::Array{1, 2}, numbers},
      json::Object{{"a", numbers}, {"b", members}, {"a", json::Array{}}},
      json::Array{json::Object{{"x", members}}, members, json::Array{members}},
  };
  for (const json::Value& tree : shapes) {
    const std::string text = json::write_compact(tree);
    const auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_TRUE(*parsed == tree) << text.substr(0, 80);
  }
  const auto broken = json::parse("[" + json::write_compact(numbers) + ",[1,}]");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "expected value at line 1 column " +
                                       std::to_string(json::write_compact(numbers).size() + 6));
}

// A skipped value is checked for its form only: a number beyond the range
// of a float is refused where it is read, not where it is skipped.
TEST(Reader, SkippedNumbersAreNotConverted) {
  const Case cases[] = {
      {R"({"x":1e400,"devices":[]})", as<DevicesDoc>, gives(R"({"version":1,"devices":[]})")},
      {R"({"x":[-1e999,{"y":123456789e999}],"devices":[]})", as<DevicesDoc>,
       gives(R"({"version":1,"devices":[]})")},
      {R"({"x":1e,"devices":[]})", as<DevicesDoc>, fails("invalid number at line 1 column 8")},
      {R"({"version":1e400,"devices":[]})", as<DevicesDoc>,
       fails("number out of range at line 1 column 16")},
      {R"({"x":1e400})", as<json::Value>, fails("number out of range at line 1 column 10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const Outcome got = c.read(c.doc);
    ASSERT_EQ(got.has_value(), c.expect.ok) << (got ? *got : got.error().text());
    if (got)
      EXPECT_EQ(*got, c.expect.value);
    else
      EXPECT_THAT(got.error().text(), c.expect.error);
  }
}

// Sets the process locale for the life of a test and puts back the one before.
class ProcessLocale {
 public:
  ProcessLocale() : before_(std::setlocale(LC_ALL, nullptr)) {}
  ~ProcessLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  bool set(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

 private:
  std::string before_;
};

// The toolkit sets the process locale from the user's environment at
// start-up. Under one whose decimal mark is a comma, numbers read exactly
// as under "C": the same double, bit for bit, or the same refusal.
TEST(Reader, NumbersReadTheSameUnderADecimalCommaLocale) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTiniest = std::numeric_limits<double>::denorm_min();
  const std::string long_whole = "1" + std::string(50, '0');
  const std::string long_fraction = "0." + std::string(20, '0') + "1";
  const struct {
    std::string doc;
    std::optional<double> value;  // none: refused as out of range
  } cases[] = {
      {"1.5", 1.5},
      {"-2.5e-1", -0.25},
      {"-0.0", -0.0},
      {"0e999999999999999999999", 0.0},
      // Subnormals, and the edges of the normal range.
      {"1e-320", 1e-320},
      {"2.2250738585072014e-308", 0x1p-1022},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},
      // Past half the smallest subnormal rounds up to it; below, to zero
      // with the sign kept.
      {"2.4703282292062328e-324", kTiniest},
      {"2.4703282292062327e-324", 0.0},
      {"4.9e-325", 0.0},
      {"-4.9e-325", -0.0},
      {"1e-99999999999999999999999", 0.0},
      {long_whole + "e-375", 0.0},
      {long_fraction + "e-310", 0.0},
      // Too large for a double.
      {"1.7976931348623159e308", std::nullopt},
      {"1.0e400", std::nullopt},
      {"-1.0e400", std::nullopt},
      {"1e99999999999999999999999", std::nullopt},
      {long_whole + "e259", std::nullopt},
      {long_fraction + "e330", std::nullopt},
      // Mantissas longer than a double holds.
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"3.14159265358979323846264338327950288419716939937510582097494459", 3.141592653589793},
      {"0.30000000000000004440892098500626161694526672363281250000001", 0.30000000000000004},
      {long_whole + "e-370", 1e-320},
  };
  ProcessLocale locale;
  if (!locale.set("de_DE.UTF-8") || *std::localeconv()->decimal_point != ',')
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  for (const char* name : {"C", "de_DE.UTF-8"}) {
    ASSERT_TRUE(locale.set(name));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.doc);
      // Read typed and read into a tree: both go through the same digits.
      const auto typed = json::read<double>(c.doc);
      const auto tree = json::parse(c.doc);
      if (!c.value) {
        EXPECT_EQ(typed ? "accepted" : typed.error().message, "number out of range");
        EXPECT_EQ(tree ? "accepted" : tree.error().message, "number out of range");
        continue;
      }
      ASSERT_TRUE(typed.has_value()) << typed.error().text();
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*typed), std::bit_cast<std::uint64_t>(*c.value))
          << *typed;
      ASSERT_TRUE(tree.has_value()) << tree.error().text();
      ASSERT_EQ(tree->kind(), json::Value::Kind::Float);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(tree->as_float()),
                std::bit_cast<std::uint64_t>(*c.value));
    }
  }
}

// Command arguments arrive as a value tree: same rules, no position.
TEST(Reader, ReadsValueTreesWithoutPosition) {
  using json::Array;
  using json::Object;
  using json::Value;
  using ReadTree = Outcome (*)(const Value&);
  struct TreeCase {
    const char* what;
    Value tree;
    ReadTree read;
    Expect expect;
  };
  auto tree = []<class T>(json::Tag<T>) -> ReadTree {
    return [](const Value& v) -> Outcome {
      auto r = json::read_tree<T>(v);
      if (!r) return std::unexpected(r.error());
      return json::write_compact(*r);
    };
  };
  const auto devices = tree(json::Tag<DevicesDoc>{});
  const auto remote = tree(json::Tag<RemoteRef>{});
  const TreeCase cases[] = {
      {"object form", Object{{"x", 1}, {"devices", Array{}}}, devices,
       gives(R"({"version":1,"devices":[]})")},
      {"array form", Array{2, Array{}}, devices, gives(R"({"version":2,"devices":[]})")},
      {"missing field", Object{}, devices, fails("missing field `devices`")},
      {"duplicate field", Object{{"devices", Array{}}, {"devices", Array{}}}, devices,
       fails("duplicate field `devices`")},
      {"wrong type", Object{{"version", "1"}, {"devices", Array{}}}, devices,
       fails(R"(invalid type: string "1", expected u32)")},
      {"negative unsigned", Object{{"version", -1}, {"devices", Array{}}}, devices,
       fails("invalid value: integer `-1`, expected u32")},
      {"float for integer", Object{{"version", 1.5}, {"devices", Array{}}}, devices,
       fails("invalid type: floating point `1.5`, expected u32")},
      {"not a record", Value(5), devices,
       fails("invalid type: integer `5`, expected struct DevicesDoc")},
      {"short array form", Array{2}, devices,
       fails("invalid length 1, expected struct DevicesDoc with 2 elements")},
      {"tag last", Object{{"host", "h"}, {"kind", "ssh"}}, remote,
       gives(R"({"kind":"ssh","host":"h","port":null})")},
      {"tagged array form", Array{"local", "/p"}, remote, gives(R"({"kind":"local","path":"/p"})")},
      {"integer tag", Object{{"kind", 1}, {"host", "h"}}, remote,
       fails("invalid type: integer `1`, expected variant identifier")},
      {"missing tag", Object{{"host", "h"}}, remote, fails("missing field `kind`")},
      {"unknown tag", Object{{"kind", "ftp"}}, remote,
       fails("unknown variant `ftp`, expected one of `local`, `ssh`, `wsl`")},
      // The variant's fields are collected content wherever the union is
      // read from, so the nested tag may be a position.
      {"nested tag position",
       Object{{"type", "command"},
              {"line", "ls"},
              {"target", Object{{"kind", std::uint64_t{0}}, {"path", "/"}}}},
       tree(json::Tag<Task>{}),
       gives(R"({"type":"command","line":"ls","target":{"kind":"local","path":"/"}})")},
      // A tree built in code holds a small integer as signed; it is still a
      // non-negative integer.
      {"nested tag position held as signed",
       Object{{"type", "command"}, {"line", "ls"}, {"target", Object{{"kind", 0}, {"path", "/"}}}},
       tree(json::Tag<Task>{}),
       gives(R"({"type":"command","line":"ls","target":{"kind":"local","path":"/"}})")},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = c.read(c.tree);
    if (c.expect.ok) {
      if (!got) {
        ADD_FAILURE() << "refused: " << got.error().text();
        continue;
      }
      EXPECT_EQ(*got, c.expect.value);
    } else {
      if (got) {
        ADD_FAILURE() << "accepted as: " << *got;
        continue;
      }
      EXPECT_FALSE(got.error().has_position());
      EXPECT_THAT(got.error().text(), c.expect.error);
    }
  }
}

}  // namespace
