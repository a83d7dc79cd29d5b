/*
 * Runs a handshake and a tool count against a child process. run_server_test builds the command
 * line, spawns the child and starts a detached thread that turns the child's output into parsed
 * messages on a shared channel. exchange then writes its requests one at a time and takes each
 * reply from that channel before it sends the next. One absolute deadline, fixed before the spawn,
 * bounds the waits for replies. Failures travel up as text and end in the result's detail; a child
 * that started is killed and waited for on success and failure alike.
 */
#include "connect/server_test.hpp"

#include <thread>

#include <unistd.h>

#include "core/base/text.hpp"
#include "core/base/version.hpp"

namespace ulvane::connect {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoAnswer = "The server didn't answer in time (or exited).";

// Runs until end of output, a read error, a line that is not UTF-8 or a send that returns false,
// then closes the descriptor and the sending side. The channel is shared because this detached
// thread can outlive the call that started it.
void read_messages(int fd, std::shared_ptr<MessageChannel> channel) {
  std::string line;
  bool skipping = false;  // inside a line past the size cap
  char buf[8192];
  bool going = true;
  while (going) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives, so that case is tried again; 0
    // means end of output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (going && !chunk.empty()) {
      // One read may hold several lines or only part of one. With "ab\ncd", "ab" completes a line
      // and "cd" waits in `line` until a later read brings its line feed.
      const std::size_t lf = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, lf);
      chunk = lf == std::string_view::npos ? std::string_view() : chunk.substr(lf + 1);
      if (!skipping) {
        line.append(piece);
        // Tested after each append, so `line` exceeds the cap by at most one buffer before it is
        // dropped. `skipping` then discards the rest up to the next line feed.
        if (line.size() > kMaxServerLine) {
          skipping = true;
          line.clear();
          line.shrink_to_fit();
        }
      }
      // The line is not finished: `line` and `skipping` must carry over to the next read.
      if (lf == std::string_view::npos) break;
      if (!skipping) {
        std::string_view text = line;
        if (text.ends_with('\r')) text.remove_suffix(1);
        // Bytes that are not UTF-8 end the reading for good, while a line that merely fails to
        // parse is passed over.
        if (!is_valid_utf8(text)) {
          going = false;
          break;
        }
        if (auto v = parse_json(text, kMaxJsonDepth)) going = channel->send(std::move(*v));
      }
      skipping = false;
      line.clear();
    }
  }
  ::close(fd);
  // await_reply turns every receive result other than an item into kNoAnswer, which is why that
  // text also mentions an exited server.
  channel->close_senders();
}

// Adds the limit without overflowing the clock. A limit of zero or less gives `start`, which has
// already passed; one that reaches past the clock's range gives Deadline::max(), which await_reply
// treats as no deadline. The comparison is made in milliseconds because converting a huge limit to
// a finer clock unit could itself overflow.
Deadline saturating_deadline(Clock::time_point start, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return start;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - start);
  if (limit >= room) return Deadline::max();
  return start + limit;
}

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string clipped_reply(const Json& reply) {
  const std::string text = json_compact(reply);
  if (char_count(text) <= 200) return text;
  return clip_chars(text, 200) + "…";
}

struct Exchange {
  std::size_t tools = 0;
  std::string server;
  std::uint64_t handshake_ms = 0;
};

// The order is fixed by the protocol: initialize, its reply, the initialized notification, then
// tools/list page by page. The first failure ends the exchange and its text becomes the error.
std::expected<Exchange, std::string> exchange(platform::ChildProcess& child, MessageChannel& channel,
                                              Clock::time_point start, Deadline deadline) {
  Exchange ex;
  const Json init = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "initialize"},
                     {"params",
                      {{"protocolVersion", "2025-11-25"},
                       {"capabilities", Json::object()},
                       {"clientInfo", {{"name", kTestBotName}, {"version", kUlvaneVersion}}}}}};
  if (auto failed = send_message(child, init)) return std::unexpected(*failed);
  auto reply = await_reply(channel, deadline, 1);
  if (!reply) return std::unexpected(reply.error());
  // await_reply returns only objects, so members can be looked up here without a type check.
  if (reply->contains("error")) return std::unexpected("initialize failed: " + json_compact((*reply)["error"]));
  // These defaults stand when the reply names no server; missing server details do not fail the
  // test.
  std::string name = "?", version;
  if (reply->contains("result") && (*reply)["result"].is_object()) {
    const Json& result = (*reply)["result"];
    if (result.contains("serverInfo") && result["serverInfo"].is_object()) {
      const Json& info = result["serverInfo"];
      if (info.contains("name") && info["name"].is_string()) name = info["name"].get<std::string>();
      if (info.contains("version") && info["version"].is_string()) version = info["version"].get<std::string>();
    }
  }
  ex.server = name + " " + version;
  ex.handshake_ms = ms_since(start);
  // A notification has no id and gets no reply, so nothing is awaited after it.
  const Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}};
  if (auto failed = send_message(child, initialized)) return std::unexpected(*failed);

  Json params = Json::object();
  // Id 1 went to initialize. Each page gets a fresh id so that its reply can be told from an
  // earlier one. The loop ends after id 50 at the latest, so a server that keeps sending cursors
  // is asked for at most 49 pages.
  for (std::int64_t id = 2;; ++id) {
    const Json list = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}, {"params", params}};
    if (auto failed = send_message(child, list)) return std::unexpected(*failed);
    auto page = await_reply(channel, deadline, id);
    if (!page) return std::unexpected(page.error());
    if (page->contains("error")) {
      const Json& error = (*page)["error"];
      const bool has_message = error.is_object() && error.contains("message") && error["message"].is_string();
      return std::unexpected("The server answered tools/list with an error: " +
                             (has_message ? error["message"].get<std::string>() : json_compact(error)));
    }
    const Json* tools = nullptr;
    const Json* result = page->contains("result") ? &(*page)["result"] : nullptr;
    if (result && result->is_object() && result->contains("tools") && (*result)["tools"].is_array()) {
      tools = &(*result)["tools"];
    }
    // Past this check `result` is known to be a non-null object, which the lookup of nextCursor
    // relies on.
    if (!tools) return std::unexpected("The server's tools/list reply had no tool list: " + clipped_reply(*page));
    ex.tools += tools->size();
    const auto cursor = result->find("nextCursor");
    // The string test must come before get_ref, which throws on another type. A missing,
    // non-string or empty cursor marks the last page.
    if (cursor == result->end() || !cursor->is_string() || cursor->get_ref<const std::string&>().empty() || id >= 50) {
      break;
    }
    // Copies the cursor out of `page`, which is destroyed at the end of this round.
    params = {{"cursor", *cursor}};
  }
  return ex;
}

}  // namespace

// Replaces the value of every bot option, so it does not matter which one the server would honour,
// and appends one if none was replaced. For example, {"-b", "x", "serve"} becomes {"-b", "Ulvane
// Connect Test", "serve"}.
std::vector<std::string> test_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool replaced = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--bot" || a == "-b") && i + 1 < args.size()) {
      out.push_back(a);
      out.emplace_back(kTestBotName);
      ++i;
      replaced = true;
    } else if (a.starts_with("--bot=")) {
      out.push_back("--bot=" + std::string(kTestBotName));
      replaced = true;
    } else {
      out.push_back(a);
    }
  }
  if (!replaced) {
    out.emplace_back("--bot");
    out.emplace_back(kTestBotName);
  }
  return out;
}

// A returned text means failure and an empty optional means success, so callers test for a value
// to detect an error.
std::optional<std::string> send_message(platform::ChildProcess& child, const Json& message) {
  if (auto ec = child.write_input(json_compact(message) + "\n")) {
    return "The server closed its input: " + ec.message() + ".";
  }
  return std::nullopt;
}

std::expected<Json, std::string> await_reply(MessageChannel& channel, Deadline deadline, std::int64_t id) {
  for (;;) {
    Json message;
    const auto got_one = channel.recv(message, deadline == Deadline::max() ? std::nullopt : std::optional(deadline));
    // The clock is checked even after a message arrived, so a late reply counts as no answer. As
    // the deadline is absolute, a stream of unrelated messages cannot prolong the wait.
    if (got_one != MessageChannel::Recv::item || Clock::now() >= deadline) return std::unexpected(std::string(kNoAnswer));
    if (message.is_object() && message.contains("id")) {
      const Json& got = message["id"];
      // The JSON library keeps signed and unsigned integers apart, so each is read in its own
      // type; the `id >= 0` test keeps a negative id from wrapping in the cast. An id of "2" or
      // 2.0 does not match 2.
      if (got.is_number_integer() && ((got.is_number_unsigned() && id >= 0 &&
                                       got.get<std::uint64_t>() == static_cast<std::uint64_t>(id)) ||
                                      (!got.is_number_unsigned() && got.get<std::int64_t>() == id))) {
        return message;
      }
    }
  }
}

ServerTestResult run_server_test(const Json& entry, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const Deadline deadline = saturating_deadline(start, limit);
  ServerTestResult result;
  // Resets the captured `result` before filling it, so a failure carries only the detail and the
  // total time. It also changes `result` itself, which is why a caller may ignore the returned
  // copy.
  auto finish_failed = [&](std::string detail) {
    result = ServerTestResult{};
    result.detail = std::move(detail);
    result.total_ms = ms_since(start);
    return result;
  };
  // The order matters: operator[] on a const Json requires the key to exist, and get_ref requires
  // a string.
  if (!entry.is_object() || !entry.contains("command") || !entry["command"].is_string() ||
      entry["command"].get_ref<const std::string&>().empty()) {
    return finish_failed("The entry has no command.");
  }
  const std::string command = entry["command"].get<std::string>();
  std::vector<std::string> args;
  if (entry.contains("args") && entry["args"].is_array()) {
    for (const Json& a : entry["args"]) {
      if (a.is_string()) args.push_back(a.get<std::string>());
    }
  }
  platform::SpawnOptions options;
  // An entry often starts the server through a shell or a launcher (sh -c, npx): ending only the
  // direct child at the deadline would leave the server itself running.
  options.own_process_group = true;
  if (entry.contains("env") && entry["env"].is_object()) {
    for (auto it = entry["env"].begin(); it != entry["env"].end(); ++it) {
      if (it->is_string()) options.env.emplace_back(it.key(), it->get<std::string>());
    }
  }
  std::vector<std::string> argv{command};
  for (std::string& a : test_args(args)) argv.push_back(std::move(a));
  auto child = platform::ChildProcess::spawn(argv, options);
  if (!child) return finish_failed("Couldn't start " + command + ": " + child.error().message() + ".");

  auto channel = std::make_shared<MessageChannel>();
  // The reader takes over the output descriptor and closes it itself; it also holds its own
  // reference to the channel.
  std::thread(read_messages, child->release_output(), channel).detach();
  auto done = exchange(*child, *channel, start, deadline);
  // Comes before either outcome is recorded, so total_ms includes the time taken to end the child.
  child->kill_and_wait();
  if (!done) {
    finish_failed(done.error());
  } else {
    result.tools = done->tools;
    result.server = done->server;
    result.handshake_ms = done->handshake_ms;
    // A completed exchange with a different count is not ok, but it keeps the server name, count
    // and handshake time.
    result.ok = done->tools == kExpectedTools;
    result.detail = result.ok ? std::to_string(done->tools) + " tools reachable."
                              : "Expected 23 tools, got " + std::to_string(done->tools) + ".";
    result.total_ms = ms_since(start);
  }
  channel->close_receiver();
  return result;
}

}  // namespace ulvane::connect
