// The layout documents: named layouts and tab layouts, the workspace and
// the window state.
#include <vector>

#include "domain/layout/tree.hpp"
#include "domain/layout/window_state.hpp"
#include "domain/layout/workspace.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain::layout {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<LayoutTree>("LayoutTree");
  in.check<LayoutNode>("LayoutNode");
  in.check<Workspace>("Workspace");
  in.check<WindowStateSnapshot>("WindowStateSnapshot");
}

const char* const kSeeds[] = {
    R"({"root":{"type":"split","node":{"id":"00000000-0000-4000-8000-000000000001","direction":"row","children":[{"node":{"type":"leaf","node":{"id":"00000000-0000-4000-8000-000000000002","session":"00000000-0000-4000-8000-000000000009","agentWasRunning":true}},"weight":1.5},{"node":{"node":{"id":"00000000-0000-4000-8000-000000000003","pluginId":"p","layoutType":"board","state":{"b":[1,2],"a":null}},"type":"customPluginLayout"},"weight":0.5}]}}})",
    R"({"root":{"type":"grid","node":{"id":"00000000-0000-4000-8000-000000000004","colWeights":[1,1],"rowWeights":[2],"cells":[{"node":{"type":"leaf","node":{"id":"00000000-0000-4000-8000-000000000005"}},"row":0,"col":0,"rowSpan":1,"colSpan":2}]}}})",
    R"(["leaf",["00000000-0000-4000-8000-000000000006",null,null,"conv","engine",false]])",
    R"({"windows":[{"id":"00000000-0000-4000-8000-000000000007","tabs":[{"id":"00000000-0000-4000-8000-000000000008","projectId":"00000000-0000-4000-8000-00000000000a","layout":{"root":["leaf",{"id":"00000000-0000-4000-8000-00000000000b"}]}}],"activeTab":"00000000-0000-4000-8000-000000000008"}]})",
    R"({"version":1,"windows":[{"label":"main","kind":"main","visible":true,"maximized":false,"fullscreen":false,"outerPosition":{"x":-10,"y":20},"outerSize":{"width":800,"height":600},"monitor":{"name":"DP-1","scaleFactor":1.25},"lastFocusedAt":17}]})",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain::layout
