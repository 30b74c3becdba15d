// Name-value pairs (environment variables) as an array of two-element
// arrays of strings, for the .cpp files of records that carry them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/codec.hpp"

namespace kavo::json {

struct StringPairCodec {
  static bool read(auto& in, std::pair<std::string, std::string>& out) {
    std::vector<std::string> texts;
    if (!Codec<std::vector<std::string>>::read(in, texts)) return false;
    if (texts.size() != 2) return in.fail(invalid_length(texts.size(), "a tuple of size 2"));
    out = {std::move(texts[0]), std::move(texts[1])};
    return true;
  }
  static std::string describe(Describer&) { return "[string, string]"; }
  static void write(Writer& w, const std::pair<std::string, std::string>& p) {
    w.begin_array();
    w.string(p.first);
    w.string(p.second);
    w.end_array();
  }
};

using StringPairsCodec = ListCodec<std::pair<std::string, std::string>, StringPairCodec>;

}  // namespace kavo::json
