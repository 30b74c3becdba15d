#include "domain/port_errors.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(StoreError)
KAVO_ERROR_MESSAGE(FsError)
KAVO_ERROR_MESSAGE(GitError)
KAVO_ERROR_MESSAGE(PtyError)
KAVO_ERROR_MESSAGE(ProcessError)
KAVO_ERROR_MESSAGE(RuntimeError)
KAVO_ERROR_MESSAGE(AgentSessionError)
KAVO_ERROR_MESSAGE(WakeError)
KAVO_ERROR_MESSAGE(ToolInvocationError)
KAVO_ERROR_MESSAGE(AssistantContextError)
KAVO_ERROR_MESSAGE(MemoryError)
KAVO_ERROR_MESSAGE(IssueStoreError)
KAVO_ERROR_MESSAGE(SprintStoreError)
KAVO_ERROR_MESSAGE(BackgroundTaskPortError)
KAVO_ERROR_MESSAGE(SecretStoreError)
KAVO_ERROR_MESSAGE(EmbedderError)
KAVO_ERROR_MESSAGE(ModelServerError)
KAVO_ERROR_MESSAGE(PluginStoreError)
KAVO_ERROR_MESSAGE(PluginManifestError)
KAVO_ERROR_MESSAGE(PluginRegistryError)
KAVO_ERROR_MESSAGE(PluginMcpError)

}  // namespace kavo::domain
