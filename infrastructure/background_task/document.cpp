#include "infrastructure/background_task/document.hpp"

#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

constexpr auto json_schema(json::Tag<TaskDoc>) {
  using R = TaskDoc;
  return json::record<R>("TaskDoc", json::required("version", &R::version),
                         json::required("projectId", &R::project_id),
                         json::required("tasks", &R::tasks));
}
KAVO_JSON_DEFINE(TaskDoc)

Result<TaskDoc, json::Error> read_task_doc(std::string_view text) {
  return json::read<TaskDoc>(text);
}
std::string write_task_doc(const TaskDoc& doc) { return json::write(doc); }

}  // namespace kavo::infrastructure
