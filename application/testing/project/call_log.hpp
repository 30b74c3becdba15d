// The calls several fakes were asked, in one list, for the project, ticket and
// sprint tests. Safe from several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

class CallLog {
 public:
  void add(std::string call);
  std::vector<std::string> take();
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
