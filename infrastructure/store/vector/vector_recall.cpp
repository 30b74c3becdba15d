#include "infrastructure/store/vector/vector_recall.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/embedder.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/project.hpp"
#include "infrastructure/store/document.hpp"
#include "infrastructure/store/memory/recall.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::vector {

constexpr auto json_schema(json::Tag<VectorDoc>) {
  using R = VectorDoc;
  return json::record<R>("VectorDoc", json::required("version", &R::version),
                         json::required("embedderId", &R::embedder_id),
                         json::required("dimension", &R::dimension),
                         json::required("vectors", &R::vectors));
}

using domain::MemoryError;

namespace {

// A stable merge sort that stays in bounds whatever the order says: with
// NaN scores the order is not a strict weak one, which std::stable_sort
// does not allow.
template <class T, class Less>
void merge_sort(std::vector<T>& items, Less less) {
  std::vector<T> scratch(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t a = lo;
      std::size_t b = mid;
      std::size_t out = lo;
      while (a < mid && b < hi) scratch[out++] = less(items[b], items[a]) ? items[b++] : items[a++];
      while (a < mid) scratch[out++] = items[a++];
      while (b < hi) scratch[out++] = items[b++];
    }
    items.swap(scratch);
  }
}

}  // namespace

float cosine_similarity(std::span<const float> q, std::span<const float> v) {
  if (q.size() != v.size() || q.empty()) return 0;
  float dot = 0;
  float nq = 0;
  float nv = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    dot += q[i] * v[i];
    nq += q[i] * q[i];
    nv += v[i] * v[i];
  }
  if (nq == 0 || nv == 0) return 0;
  return dot / (std::sqrt(nq) * std::sqrt(nv));
}

std::string render_vector_doc(const VectorDoc& doc) { return json::write(doc); }

std::optional<VectorDoc> parse_vector_doc(std::string_view text, std::string_view embedder_id,
                                          std::uint64_t dimension) {
  auto doc = json::read<VectorDoc>(text);
  if (!doc || doc->version != 1 || doc->embedder_id != embedder_id || doc->dimension != dimension)
    return std::nullopt;
  return std::move(*doc);
}

MemoryError map_embedder_error(const domain::EmbedderError& e) {
  if (const auto* io = std::get_if<domain::EmbedderError::Io>(&e.value))
    return MemoryError::Io{io->text};
  return MemoryError::Serialization{e.message()};
}

VectorMemoryRecall::VectorMemoryRecall(std::shared_ptr<domain::Embedder> embedder,
                                       std::shared_ptr<domain::MemoryStore> store,
                                       std::shared_ptr<domain::FileSystem> fs)
    : embedder_(std::move(embedder)), store_(std::move(store)), fs_(std::move(fs)) {}

std::string VectorMemoryRecall::vectors_path(const domain::ProjectPath& root) {
  return document::join(root.text(), {".kavoi", "memory", ".index", "vectors.json"});
}

Result<domain::MemoryIndex, MemoryError> VectorMemoryRecall::recall(
    const domain::ProjectPath& root, const domain::RecallQuery& query) {
  if (query.token_budget == 0) return domain::MemoryIndex();
  const domain::MemoryIndex entries = KAVO_TRY(store_->read_index(root));
  if (entries.empty()) return domain::MemoryIndex();

  const std::string path = vectors_path(root);
  const std::string id = embedder_->id();
  const std::uint64_t dimension = embedder_->dimension();
  VectorDoc doc;
  {
    const auto held = document::lock(path);
    std::optional<VectorDoc> stored;
    if (auto text = fs_->read(path)) stored = parse_vector_doc(*text, id, dimension);
    doc = stored ? std::move(*stored) : VectorDoc{1, id, dimension, {}};

    bool embedded = false;
    for (const domain::MemoryIndexItem& e : entries) {
      const std::string slug(e.slug);
      if (doc.vectors.contains(slug)) continue;
      auto v = embedder_->embed(fmt::format("{} {}", e.title, e.hook));
      if (!v) return std::unexpected(map_embedder_error(v.error()));
      doc.vectors[slug] = std::move(*v);
      embedded = true;
    }
    if (embedded) {
      std::set<std::string_view> current;
      for (const domain::MemoryIndexItem& e : entries) current.insert(e.slug);
      std::erase_if(doc.vectors,
                    [&](const auto& member) { return !current.contains(member.first); });
      // A document that cannot be kept is made again by the next recall.
      if (fs_->create_dir_all(document::join(root.text(), {".kavoi", "memory", ".index"})))
        (void)fs_->write(path, render_vector_doc(doc));
    }
  }

  auto q = embedder_->embed(query.query);
  if (!q) return std::unexpected(map_embedder_error(q.error()));

  std::vector<std::pair<float, std::size_t>> scored;
  scored.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto it = doc.vectors.find(std::string(entries[i].slug));
    scored.emplace_back(it == doc.vectors.end() ? 0.0f : cosine_similarity(*q, it->second), i);
  }
  merge_sort(scored, [&](const auto& a, const auto& b) {
    if (a.first > b.first) return true;
    if (a.first < b.first) return false;
    // Equal, or not comparable (NaN): by slug.
    return entries[a.second].slug < entries[b.second].slug;
  });
  std::vector<std::size_t> ranked;
  ranked.reserve(scored.size());
  std::uint64_t total = 0;
  for (const auto& [score, i] : scored) {
    total += memory::entry_cost(entries[i]);
    if (total > query.token_budget) break;
    ranked.push_back(i);
  }
  return entries.pick(ranked);
}

}  // namespace kavo::infrastructure::store::vector
