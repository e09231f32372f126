#pragma once

// marlet-lsp's server: JSON-RPC messages in, answers and diagnostics out, one message at a time
// on one thread. Documents that changed are checked once the messages already there are read,
// or before a request is answered, so that changes that queued up meanwhile are checked once, as
// their latest text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "code_page.h"
#include "io/file_system.h"
#include "lsp/framing.h"

namespace marlet::lsp {

// Where the messages come from: the standard input, or a test's list.
class message_source {
public:
    virtual ~message_source() = default;
    // The next message or fault, waiting for it; none at the end of the input.
    virtual std::optional<incoming> next() = 0;
    // Whether next() has one without waiting.
    virtual bool ready() = 0;
};

struct server_output {
    // A message's body, to be framed and sent; false where it could not be.
    std::function<bool(std::string_view body)> send;
    // A line for standard error: what was dropped, and why.
    std::function<void(const std::string& line)> tell;
};

class server {
public:
    // Documents are read as UTF-8 edit files in `page`, which outlives the server.
    server(io::file_system& files, const code_page& page, server_output out);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    void receive(const incoming& message);
    // Checks each document changed since the last call, and publishes its diagnostics.
    void settle();
    // Whether `exit` came, or the output was lost; then the status to end with: 0 after shutdown
    // and exit, 1 after an exit alone, 2 where the output was lost.
    bool ended() const;
    int status() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Serves the messages of `in` until `exit`, the end of the input or lost output; the status.
int serve(message_source& in, server& served);

}  // namespace marlet::lsp
