#include "infrastructure/orchestrator/mcp/transport.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "infrastructure/orchestrator/mcp/jsonrpc.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

// A connected pair of stream sockets, closed at the end.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    ::close(a);
    ::close(b);
  }
};

std::string outcome(const TransportResult<std::string>& r) {
  return r ? "line:" + *r : "error:" + r.error().message();
}

TEST(LineReader, SplitsTheStreamIntoLinesAndKeepsWhatFollows) {
  Pair p;
  // Written from a thread: more than a socket buffer holds.
  const std::string big(1 << 20, 'x');
  std::thread writer([&] {
    std::string bytes =
        "{\"a\":1}\r\n" + big + "\n" + std::string(300, 'y') + "\nok\n" + "bad \xff\xfe\n" + "last";
    ASSERT_TRUE(write_all(p.a, bytes));
    ::shutdown(p.a, SHUT_WR);
  });
  LineReader reader(p.b);
  EXPECT_EQ(outcome(reader.read_line()), "line:{\"a\":1}\r\n");
  EXPECT_EQ(outcome(reader.read_line()), "line:" + big + "\n");
  // Too long: dropped to its line feed, and the stream goes on.
  EXPECT_EQ(outcome(reader.read_line(100)), "error:line longer than 100 bytes");
  EXPECT_EQ(outcome(reader.read_line(100)), "line:ok\n");
  EXPECT_EQ(outcome(reader.read_line()), "error:stream did not contain valid UTF-8");
  EXPECT_EQ(outcome(reader.read_line()), "line:last");
  EXPECT_EQ(outcome(reader.read_line()), "error:connection closed");
  writer.join();
}

TEST(StdioTransport, WritesOneLinePerMessage) {
  Pair p;
  StdioTransport transport(LineReader(p.b), p.b);
  ASSERT_TRUE(transport.send(
      response_text(JsonRpcResponse::success(json::Value(7), json::Value(json::Object{})))));
  ASSERT_TRUE(transport.send(response_text(JsonRpcResponse::failure(
      json::Value(), JsonRpcError{kMethodNotFound, "method not found: ping", std::nullopt}))));
  LineReader peer(p.a);
  EXPECT_EQ(outcome(peer.read_line()), "line:{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  EXPECT_EQ(outcome(peer.read_line()),
            "line:{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"method "
            "not found: ping\"}}\n");
  ::close(p.a);
  p.a = -1;
  // The peer is gone: a write fails instead of killing the process.
  TransportResult<void> sent;
  for (int i = 0; i < 3 && sent; ++i) sent = transport.send("{}");
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace kavo::infrastructure
