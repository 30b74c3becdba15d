// The JSON module's own record shapes for the fuzzer: every kind of field,
// both array forms, a tagged union, names, ids, maps and free values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/fuzz/engine.hpp"

namespace kavo::json_fuzz {
namespace {

// ------------------------------------------------------------ record shapes

enum class Color { Red, Green, Blue };
constexpr auto json_schema(json::Tag<Color>) {
  return json::names<Color>({{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}});
}

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
constexpr auto json_schema(json::Tag<Point>) {
  return json::record<Point>("Point", json::required("x", &Point::x),
                             json::required("y", &Point::y));
}

struct Circle {
  Point center;
  double radius = 0;
  std::optional<std::string> label;
};
constexpr auto json_schema(json::Tag<Circle>) {
  return json::record<Circle>("Circle", json::required("center", &Circle::center),
                              json::required("radius", &Circle::radius),
                              json::optional("label", &Circle::label, json::omit_absent));
}

struct Polygon {
  std::vector<Point> points;
  Color fill = Color::Red;
  json::Value meta;
};
constexpr auto json_schema(json::Tag<Polygon>) {
  return json::record<Polygon>("Polygon", json::defaulted("points", &Polygon::points),
                               json::defaulted("fill", &Polygon::fill),
                               json::defaulted("meta", &Polygon::meta));
}

using Shape = std::variant<Circle, Polygon>;
constexpr auto json_schema(json::Tag<Shape>) {
  return json::internally_tagged<Shape>("Shape", "kind", json::alternative<Circle>("circle"),
                                        json::alternative<Polygon>("polygon"));
}

struct Doc {
  std::uint32_t version = 0;
  std::string name;
  std::optional<std::string> note;
  std::optional<Uuid> owner;
  Color color = Color::Green;
  std::vector<Shape> shapes;
  std::vector<std::vector<std::int64_t>> grid;
  std::map<std::string, std::uint8_t> counts;
  json::Value extra;
  bool flag = false;
  double ratio = 0.5;
  std::int8_t small = 0;
  std::uint64_t big = 0;
  std::optional<Shape> focus;
};
constexpr auto json_schema(json::Tag<Doc>) {
  return json::record<Doc>(
      "Doc", json::required("version", &Doc::version), json::required("name", &Doc::name),
      json::optional("note", &Doc::note, json::omit_absent), json::optional("owner", &Doc::owner),
      json::defaulted("color", &Doc::color), json::defaulted("shapes", &Doc::shapes),
      json::defaulted("grid", &Doc::grid), json::defaulted("counts", &Doc::counts),
      json::defaulted("extra", &Doc::extra), json::defaulted("flag", &Doc::flag),
      json::defaulted("ratio", &Doc::ratio), json::defaulted("small", &Doc::small),
      json::defaulted("big", &Doc::big), json::optional("focus", &Doc::focus));
}

void shapes(const fuzz::Input& in) {
  in.check<Doc>("Doc");
  in.check<std::vector<Doc>>("vector<Doc>");
  in.check<Shape>("Shape");
  in.check<std::vector<std::optional<Shape>>>("vector<optional<Shape>>");
  in.check<Polygon>("Polygon", false);
  in.check<Point>("Point");
  in.check<Color>("Color");
  in.check<std::vector<Color>>("vector<Color>");
  in.check<std::vector<std::optional<Uuid>>>("vector<optional<Uuid>>");
  in.check<std::map<std::string, json::Value>>("map<string, Value>", false);
  in.check<std::vector<std::vector<std::int64_t>>>("vector<vector<i64>>");
  in.check<std::vector<float>>("vector<f32>", false);
  in.check<std::vector<std::uint16_t>>("vector<u16>", false);
  in.check<std::string>("string", false);
}

const char* const kSeeds[] = {
    R"({"version":1,"name":"plain"})",
    R"([3,"array form",null,"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6","blue",[],[[1,-2],[]],{"a":1},{"x":[1,2.5,"s"]},true,0.25,-128,18446744073709551615,null])",
    R"({"version":2,"name":"shapes","shapes":[{"kind":"circle","center":{"x":1,"y":2},"radius":1.5},{"points":[[0,0],{"x":1,"y":1}],"kind":"polygon","fill":"green","meta":{"k":[null,true]}}],"focus":{"radius":2,"kind":"circle","center":[3,4],"label":"tag"}})",
    R"({"version":3,"name":"esc \"q\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude80 caf\u00e9 日本","owner":"{0E2D7F8A-3B1C-4D5E-8F90-A1B2C3D4E5F6}","note":"line1\nline2"})",
    R"([0,-0,1,-1,1.5,-1.5e-7,1e13,1E+2,9223372036854775807,-9223372036854775808,-9223372036854775809,18446744073709551616,1e-400,0.1,123456789012345678901234567890])",
    R"(["0e2d7f8a3b1c4d5e8f90a1b2c3d4e5f6","urn:uuid:0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6",null,"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f"])",
    R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
    R"({"version":1,"name":"n","skip":{"a":{"b":[{"c":[[[[[[[[[[]]]]]]]]]]}]}},"extra":{"a":{"a":{"a":{"a":{"a":{}}}}}}})",
    R"({"red":null})",
    R"(["green","blue",{"red":null}])",
    R"({"x":-2147483648,"y":2147483647})",
    R"({"a":1,"a":2,"b":[],"c":{}})",
    R"({"kind":"polygon","points":[],"meta":[1,{"z":null}]})",
    R"(["circle",[1,2],3.0])",
    R"("\u0000\u001f\ud800\udc00 ascii")",
    R"([1.0,3.4028235e38,1e39,-1e-46])",
    R"({"version":1,"name":"d","counts":{"a":1,"b":255,"a":3},"grid":[[0],[-1,2]],"small":-5,"big":42,"flag":true,"ratio":1e300})",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::json_fuzz
