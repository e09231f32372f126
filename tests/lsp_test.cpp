// marlet-lsp: the framing, the protocol's lifecycle and its bad inputs, documents and their
// diagnostics, and the structure file held safely; in-process through the server's input seam,
// and the built program on a real pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "io/file_system.h"
#include "lsp/framing.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "support/process.h"
#include "support/run_fixture.h"
#include "support/vrk_builder.h"
#include "version.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using marlet::lsp::frame_reader;
using marlet::lsp::framed;
using marlet::lsp::incoming;

// The code page of the tests' documents: Latin-1, as the test-side builder writes names.
const marlet::code_page& latin1() {
    // The page is made once, on the first call, and lives to the end of the program. The tables
    // below keep references to it in their cases, so it must not be a temporary or be returned by
    // value.
    static const marlet::code_page page = *marlet::code_page::named("ISO-8859-1");
    return page;
}

// Each case feeds its pieces to a fresh reader and takes what is ready after each piece, so it
// pins down the messages, their order and the recovery after a fault, whatever the pieces'
// borders.
TEST(LspFraming, CutsFramesAsTheyCome) {
    const std::string one = framed(R"({"a":1})");
    // The body {"b":2} is 7 bytes, as the field says. The lower-case field name and the second
    // field before the blank line must both be accepted.
    const std::string two =
        "content-length: 7\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n"
        R"({"b":2})";
    const struct {
        const char* what;
        std::vector<std::string> feeds;
        std::vector<std::string> taken;  // bodies, or "!" and the fault
    } cases[] = {
        {"two frames in one feed, the field's name in any case",
         {one + two},
         {R"({"a":1})", R"({"b":2})"}},
        {"a frame a byte at a time",
         [&] {
             // One feed for each byte: the header's blank line and the body then arrive split at
             // every place, so a reader that looks for either within a single feed fails here.
             std::vector<std::string> bytes;
             for (const char c : one)
                 bytes.emplace_back(1, c);
             return bytes;
         }(),
         {R"({"a":1})"}},
        {"no Content-Length, then a sound frame",
         {"Content-Type: x\r\n\r\n" + one},
         {"!a frame without a valid Content-Length", R"({"a":1})"}},
        {"a length that is no number, or given twice",
         {"Content-Length: 1x\r\n\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n" + one},
         {"!a frame without a valid Content-Length", "!a frame without a valid Content-Length",
          R"({"a":1})"}},
        {"a body past the bound, skipped unread across feeds",
         {"Content-Length: 40\r\n\r\n0123456789", std::string(30, 'x') + one},
         {"!a frame of 40 bytes, past the bound of 32", R"({"a":1})"}},
        {"a header without its end, past the header's bound",
         {std::string(frame_reader::header_bound + 1, 'h')},
         {"!a frame's header runs past 8192 bytes without its end"}},
        {"an empty body, which is no JSON", {"Content-Length: 0\r\n\r\n"}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bound of 32 lets the 7-byte bodies through and refuses the one of 40. Those 40 bytes
        // are the 10 digits of the first feed and the 30 x of the second, so the sound frame
        // begins right after them; a skip that miscounts by one byte loses it.
        frame_reader reader{32};
        std::vector<std::string> taken;
        for (const std::string& feed : c.feeds) {
            reader.feed(feed);
            // One feed can complete several messages, so the reader is emptied before the next. A
            // message with no fault is recorded by its body, even an empty one: Content-Length: 0
            // gives "" and not a fault.
            while (auto message = reader.take())
                taken.push_back(message->fault.empty() ? message->body : "!" + message->fault);
        }
        EXPECT_EQ(taken, c.taken);
        // After the last feed the reader must stand between frames. That holds for the faulty
        // cases too: a skipped body or a header given up at its bound leaves nothing half read.
        EXPECT_FALSE(reader.within_frame());
    }
}

TEST(LspText, MapsUrisCharactersAndColumns) {
    EXPECT_EQ(marlet::lsp::path_of_uri("file:///home/a%20b/x.edits"), "/home/a b/x.edits");
    EXPECT_EQ(marlet::lsp::path_of_uri("file://localhost/x"), "/x");
    EXPECT_EQ(marlet::lsp::path_of_uri("FILE:///x"), "/x");
    // None of these names a local file that can be opened: another scheme, a host other than
    // localhost, an escaped NUL, which would end a C path early, and an escape cut short after one
    // digit. The answer is no path, not a best effort.
    for (const char* other : {"untitled:1", "file://host/x", "file:///a%00b", "file:///a%4"}) {
        EXPECT_EQ(marlet::lsp::path_of_uri(other), std::nullopt) << other;
    }

    const marlet::code_page bytes;  // none: UTF-8 stays as it is
    // What each case shows: a character the page lacks is left out of the bytes and its line,
    // counted from 1, is reported, as in the euro sign's case with 2; 0 means that there was none.
    // A leading byte order mark is dropped. The last case gives its length because a plain literal
    // would stop at the NUL inside it; the text read ends there.
    const struct {
        const marlet::code_page& page;
        std::string utf8;
        std::string read;
        bool ended_at_nul;
        std::size_t unheld_line;
    } texts[] = {
        {latin1(),
         "/x+Gr\xC3\xB6\xC3\x9F"
         "e\n",
         "/x+Gr\xF6\xDF"
         "e\n",
         false, 0},
        {bytes, "/x+Gr\xC3\xB6\n", "/x+Gr\xC3\xB6\n", false, 0},
        {latin1(), "\xEF\xBB\xBF/x+A\n", "/x+A\n", false, 0},
        {latin1(), "/x+A\n/tm:B \xE2\x82\xAC\n", "/x+A\n/tm:B \n", false, 2},
        {bytes, std::string{"/x+A\n\0/x+B\n", 12}, "/x+A\n", true, 0},
    };
    for (const auto& t : texts) {
        const auto got = marlet::lsp::to_single_byte(t.utf8, t.page);
        EXPECT_EQ(got.bytes, t.read);
        EXPECT_EQ(got.ended_at_nul, t.ended_at_nul);
        EXPECT_EQ(got.unheld_line, t.unheld_line);
    }

    // "aé€😀b": in UTF-16 one unit each but the emoji's two; as marlet reads it, a byte each under
    // a code page (the two it lacks too), the UTF-8 bytes without one.
    const std::string line =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
        "b";
    // Under Latin-1 the line is 5 bytes, so column 4, after the emoji, is unit 5, and column 6,
    // past the end, stays at 6. As UTF-8 it is 11 bytes, and a column inside a character counts
    // that character whole: columns 7 to 10 all give 5, the units up to the emoji's end.
    const struct {
        const marlet::code_page& page;
        std::vector<std::size_t> units;  // at each column of the line as marlet reads it
    } columns[] = {
        {latin1(), {0, 1, 2, 3, 5, 6, 6}},
        {bytes, {0, 1, 2, 2, 3, 3, 3, 5, 5, 5, 5, 6, 6}},
    };
    for (const auto& c : columns) {
        for (std::size_t column = 0; column < c.units.size(); ++column) {
            EXPECT_EQ(marlet::lsp::utf16_units(line, column, c.page), c.units[column]) << column;
        }
    }
    // The way back, from a UTF-16 unit to a column. Unit 4 falls between the emoji's two halves
    // and goes to the emoji's start, the same column as unit 3: 3 under Latin-1, 6 in bytes. Unit
    // 7 lies past the line's 6 units and stays at its end, 5 or 11.
    const std::size_t latin1_columns[] = {0, 1, 2, 3, 3, 4, 5, 5};
    const std::size_t byte_columns[] = {0, 1, 3, 6, 6, 10, 11, 11};
    for (std::size_t at = 0; at < 8; ++at) {
        EXPECT_EQ(marlet::lsp::column_of(line, at, latin1()), latin1_columns[at]) << at;
        EXPECT_EQ(marlet::lsp::column_of(line, at, bytes), byte_columns[at]) << at;
    }

    const auto lines = marlet::lsp::lines_of(
        "\xEF\xBB\xBF"
        "a\r\nb\n");
    // Both line ends are cut off, and a text that ends in one has an empty line after it. The
    // extra parentheses are for the macro, which would otherwise split its arguments at the commas
    // within the braces.
    EXPECT_EQ(lines.lines, (std::vector<std::string_view>{"a", "b", ""}));
    // The byte order mark is not part of the first line, yet it is one UTF-16 unit in the text.
    // The shift counts that unit, not the mark's three bytes.
    EXPECT_EQ(lines.first_line_shift, 1u);
}

// A batch of the session's messages, there at once, and what happens before it comes (another
// program's doing, between two checks).
struct batch {
    // Not explicit, so that a plain string in the list given to serve becomes a batch with nothing
    // to do first, and a braced pair becomes one with its function.
    batch(std::string bytes, std::function<void()> first = nullptr)
        : bytes{std::move(bytes)}, first{std::move(first)} {}
    std::string bytes;
    std::function<void()> first;
};

// The session's messages: the server reads a whole batch before it checks the documents that
// changed.
class scripted_input final : public marlet::lsp::message_source {
public:
    explicit scripted_input(std::vector<batch> batches) : batches_{std::move(batches)} {}
    // Messages come in this order: the one that ready() set aside, then what the reader can still
    // cut from the bytes it has, and then the next batch. No value means that the input has ended,
    // which happens when the last batch is used up.
    std::optional<incoming> next() override {
        // The exchange empties held_ as it hands the message over; were it left in place, the same
        // message would come again on each call.
        if (held_) return std::exchange(held_, std::nullopt);
        for (;;) {
            if (auto message = reader_.take()) return message;
            if (next_ == batches_.size()) return std::nullopt;
            // The function runs before its batch's bytes are fed, once the reader has nothing more
            // from the batches before. What it does to the files therefore falls between the work
            // on one batch and the work on the next.
            if (batches_[next_].first) batches_[next_].first();
            reader_.feed(batches_[next_++].bytes);
        }
    }
    // Looks only at bytes already fed and never starts the next batch, so it turns false at a
    // batch's end. That is what the tests use to mark where the server stops gathering messages
    // and checks. Taking a message removes it from the reader, so it is kept in held_ for next(),
    // and a second call does not take another.
    bool ready() override {
        if (!held_) held_ = reader_.take();
        return held_.has_value();
    }

private:
    std::vector<batch> batches_;
    std::size_t next_ = 0;
    // Room for a message of 1 MiB. A test message above that would reach the server as a fault and
    // not as its content.
    frame_reader reader_{1 << 20};
    std::optional<incoming> held_;
};

std::string frame(const json& message) {
    return framed(message.dump());
}
std::string request(int id, const std::string& method, const json& params = json::object()) {
    return frame({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}
std::string notice(const std::string& method, const json& params = json::object()) {
    return frame({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}
// Both halves of the opening handshake, with the request under id 1; the tests' own requests
// therefore count from 2. With null options the field is left out altogether and not sent as null.
std::string start(const json& options = nullptr) {
    json params = {{"capabilities", json::object()}};
    if (!options.is_null()) params["initializationOptions"] = options;
    return request(1, "initialize", params) + notice("initialized");
}
// The orderly end. Its id 99 stays clear of the small ids that the tests look up with answer().
const std::string stop = request(99, "shutdown") + notice("exit");

// What one run of the server leaves behind: each body it sent, parsed, in order; the lines it told
// the person running it; and the status it ended with, which stays -1 until serve has returned.
struct session {
    std::vector<json> sent;
    std::vector<std::string> told;
    int status = -1;

    // The params of each publishDiagnostics, in order.
    std::vector<json> published() const {
        std::vector<json> all;
        // Answers carry no method, so the default "" passes over them, where a plain lookup on a
        // constant object would need the key to be there.
        for (const json& m : sent)
            if (m.value("method", "") == "textDocument/publishDiagnostics")
                all.push_back(m["params"]);
        return all;
    }
    // The answer to request `id`.
    json answer(int id) const {
        // Notifications have no id, and the errors for messages that could not be read carry a
        // null one, which equals no number; neither is mistaken for an answer. The first match is
        // returned.
        for (const json& m : sent)
            if (m.contains("id") && m["id"] == id) return m;
        return nullptr;
    }
};

// Runs a whole session in this process: the batches go in through scripted_input, and the two
// functions given to the server collect what comes out. They write into s by reference, so s is
// declared before the server and outlives it.
session serve(std::vector<batch> batches) {
    session s;
    marlet::lsp::server served{marlet::io::real_file_system(),
                               latin1(),
                               {[&](std::string_view body) {
                                    // Parsing throws on a body that is not JSON, so each test that
                                    // goes through here also checks that the server writes
                                    // well-formed messages.
                                    s.sent.push_back(json::parse(body));
                                    // This sink always returns true; losing the output is tried
                                    // with the built program further down.
                                    return true;
                                },
                                [&](const std::string& line) { s.told.push_back(line); }}};
    scripted_input in{std::move(batches)};
    s.status = marlet::lsp::serve(in, served);
    return s;
}

// All the messages come in one batch, and the session must outlive each bad one. A request gets an
// error with its own id; a notification, which may not be answered, gets a line in told; the
// cancellation of request 3, already answered, leaves no trace in either list.
TEST(LspLifecycle, AnswersBadInputWithItsErrorAndGoesOn) {
    // An object with an id and a known method but no "jsonrpc" member. Its error can still carry
    // the id 5, and its shutdown must not take effect: request 4 after it is still judged by its
    // parameters and not refused as coming after shutdown.
    const std::string not_rpc = framed(R"({"id":5,"method":"shutdown"})");
    const session s =
        serve({request(2, "textDocument/hover") + notice("textDocument/didOpen") + start() +
               request(1, "initialize") + request(3, "no/such") + framed("{oops") + framed("[1]") +
               not_rpc + notice("textDocument/didChange") + notice("no/such") +
               notice("$/cancelRequest", {{"id", 3}}) +
               request(4, "workspace/executeCommand", {{"command", "other"}}) +
               request(6, "shutdown") + request(7, "textDocument/hover") + notice("exit")});
    // Builds the expected error answer. A negative id stands for the null one that is sent when
    // the message gave no id to answer to, as with {oops and [1].
    const auto error = [](int id, int code, const std::string& message) {
        return json{{"jsonrpc", "2.0"},
                    {"id", id < 0 ? json(nullptr) : json(id)},
                    {"error", {{"code", code}, {"message", message}}}};
    };
    // An ASSERT, since the checks below index up to sent[9] and would read past the end of a
    // shorter list.
    ASSERT_EQ(s.sent.size(), 10u);
    EXPECT_EQ(s.sent[0], error(2, -32002, "textDocument/hover before initialize"));
    EXPECT_EQ(s.sent[1]["id"], 1);
    EXPECT_EQ(s.sent[1]["result"]["serverInfo"]["name"], "marlet-lsp");
    // The second initialize uses id 1 again on purpose: the refusal goes to that id, while the
    // first answer above it stays as it was.
    EXPECT_EQ(s.sent[2], error(1, -32600, "initialize came twice"));
    EXPECT_EQ(s.sent[3], error(3, -32601, "no method no/such"));
    EXPECT_EQ(s.sent[4], error(-1, -32700, "a message that is not JSON"));
    EXPECT_EQ(s.sent[5], error(-1, -32600, "not a JSON-RPC 2.0 request or notification"));
    EXPECT_EQ(s.sent[6], error(5, -32600, "not a JSON-RPC 2.0 request or notification"));
    EXPECT_EQ(s.sent[7], error(4, -32602, "the only command is marlet.check"));
    EXPECT_EQ(s.sent[8], (json{{"jsonrpc", "2.0"}, {"id", 6}, {"result", nullptr}}));
    EXPECT_EQ(s.sent[9], error(7, -32600, "textDocument/hover after shutdown"));
    // Messages that cannot be read as JSON-RPC appear here as well as in an error answer. Refused
    // but well-formed requests, such as no/such with id 3, do not; the no/such line below is the
    // notification of that name.
    EXPECT_EQ(s.told, (std::vector<std::string>{
                          "dropped textDocument/didOpen: it came before initialize",
                          "a message that is not JSON",
                          "a message that is not a JSON-RPC 2.0 request or notification",
                          "a message that is not a JSON-RPC 2.0 request or notification",
                          "dropped textDocument/didChange: its params lack textDocument.uri",
                          "dropped no/such: no such method"}));
    // The errors along the way do not count against the status; what counts is that the shutdown
    // with id 6 came before the exit.
    EXPECT_EQ(s.status, 0);
}

// Status 0 needs both steps in order, shutdown and then exit. A shutdown after which the input
// just ends still gives 1, as does an exit that comes before initialize.
TEST(LspLifecycle, EndsAsTheProtocolSays) {
    const struct {
        const char* what;
        std::string input;
        int status;
    } cases[] = {
        {"shutdown, then exit", start() + stop, 0},
        {"exit without shutdown", start() + notice("exit"), 1},
        {"exit before initialize", notice("exit"), 1},
        {"the input ends first", start() + request(2, "shutdown"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serve({c.input}).status, c.status);
    }
}

// Adds to the run fixture, with its folder of files, the messages an editor sends about documents
// there and the diagnostics expected back.
class Lsp : public test_support::Run {
protected:
    // The path is joined as it is, with no percent-encoding, so the names given here must hold no
    // character that a URI has to escape.
    std::string uri(const std::string& name) { return "file://" + (folder / name).string(); }
    std::string open(const std::string& name, const std::string& text, int version = 1) {
        return notice("textDocument/didOpen", {{"textDocument",
                                                {{"uri", uri(name)},
                                                 {"languageId", "marlet"},
                                                 {"version", version},
                                                 {"text", text}}}});
    }
    // A content change without a range replaces the whole text, so each call gives the document in
    // full and not a difference.
    std::string change(const std::string& name, const std::string& text, int version) {
        return notice("textDocument/didChange",
                      {{"textDocument", {{"uri", uri(name)}, {"version", version}}},
                       {"contentChanges", {{{"text", text}}}}});
    }
    // Sends the notice alone and writes nothing. A test that wants the edit file on disk has to
    // put it there itself.
    std::string save(const std::string& name) {
        return notice("textDocument/didSave", {{"textDocument", {{"uri", uri(name)}}}});
    }
    // The line and its end count from 0, the end in UTF-16 units and not included. The severities
    // are the protocol's: 1 error, 2 warning, 3 information, 4 hint.
    static json whole_line(int line, int end, int severity, const std::string& message) {
        return {{"range",
                 {{"start", {{"line", line}, {"character", 0}}},
                  {"end", {{"line", line}, {"character", end}}}}},
                {"severity", severity},
                {"source", "marlet"},
                {"message", message}};
    }
    // A finding of marlet-check's core, over its span.
    static json finding(int line, int start, int end, int severity, const std::string& code,
                        const std::string& message) {
        // Starts from the whole line's diagnostic and moves only the start, so that end keeps the
        // same meaning in both helpers.
        json d = whole_line(line, end, severity, message);
        d["range"]["start"]["character"] = start;
        d["code"] = code;
        return d;
    }
    static json with_suggestion(json diagnostic, const std::string& suggestion) {
        diagnostic["data"] = {{"suggestion", suggestion}};
        return diagnostic;
    }
};

TEST_F(Lsp, PublishesTheFindingsOfEachText) {
    put("e.vrk", original);  // Point (x, y), Size (width), Empty
    const std::string misspelt = "/x+Piont\n/l+x\n/x+Point\n/l+xx\n/l*x\n";
    // Three batches that touch the document give three publications: the open, the change and the
    // save. The save shares its batch with the shutdown and must still be checked before the
    // session ends.
    const session s = serve({start(), open("e.edits", misspelt),
                             change("e.edits", "/x+Size\n/l+width\n", 2), save("e.edits") + stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0]["uri"], uri("e.edits"));
    EXPECT_EQ(published[0]["version"], 1);
    EXPECT_EQ(published[0]["diagnostics"],
              (json{with_suggestion(finding(0, 3, 8, 2, "unknown-structure",
                                            "no structure is named \"Piont\"; did you mean "
                                            "\"Point\"?"),
                                    "Point"),
                    with_suggestion(finding(3, 3, 5, 2, "unknown-member",
                                            "no member \"xx\" in the structure named \"Point\"; "
                                            "did you mean \"x\"?"),
                                    "x"),
                    finding(4, 2, 3, 1, "invalid-parameter",
                            "Invalid parameter /l*x.: the sign must be + or -")}));
    EXPECT_EQ(published[1]["version"], 2);
    // The empty list has to be sent: it is what takes the first text's three findings off the
    // editor's screen.
    EXPECT_EQ(published[1]["diagnostics"], json::array());
    EXPECT_EQ(s.told, std::vector<std::string>{});
}

TEST_F(Lsp, PointsASettingMadeAgainAtTheLinesItOverrides) {
    put("e.vrk", original);
    const session s = serve(
        {start(), open("e.edits", "/x+Point\n/a20+x\n/l+y\n/a16+x\n/a18+x\n/oNowhere+y\n"), stop});
    const json diagnostics = s.published().at(0)["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 5u) << diagnostics.dump();
    // Gathers each related place as its line and message, and checks on the way that it lies in
    // this same document at the start of a line.
    const auto related = [&](const json& d) {
        std::vector<std::pair<int, std::string>> lines;
        for (const json& r : d["relatedInformation"]) {
            EXPECT_EQ(r["location"]["uri"], uri("e.edits"));
            EXPECT_EQ(r["location"]["range"]["start"]["character"], 0);
            lines.emplace_back(r["location"]["range"]["start"]["line"], r["message"]);
        }
        return lines;
    };
    // Line 4 sets what line 2 set; line 5 what lines 2 and 4 set: it points at the first and at
    // the one it overrides, and each overridden line is shown as unneeded once.
    EXPECT_EQ(diagnostics[0]["code"], "set-again");
    EXPECT_EQ(related(diagnostics[0]),
              (std::vector<std::pair<int, std::string>>{{1, "set here first"}}));
    json overridden = whole_line(1, 6, 4, "line 4 sets this again");
    overridden["tags"] = {1};
    EXPECT_EQ(diagnostics[1], overridden);
    EXPECT_EQ(related(diagnostics[2]), (std::vector<std::pair<int, std::string>>{
                                           {1, "set here first"}, {3, "set here before"}}));
    overridden = whole_line(3, 6, 4, "line 5 sets this again");
    overridden["tags"] = {1};
    EXPECT_EQ(diagnostics[3], overridden);
    EXPECT_EQ(diagnostics[4]["severity"], 3);
    EXPECT_EQ(diagnostics[4]["code"], "referred-structure-missing");
}

TEST_F(Lsp, RunsMarletDryOnSaveAndOnTheCommand) {
    put("e.vrk", original);
    put("e.v2.vrk", original);  // backs up to e.bak too
    put("e.edits", "/x+Point\n/l+x\n");
    const std::string path = folder.path().string() + "/";
    const auto entries_before = entries();
    // The open gives the findings of the text alone; only the save and the command add what a run
    // of marlet would meet. The folder e.bak is made after the save's check has finished, so the
    // same text first brings two notes about the backup and then a refusal, because a folder
    // stands where the backup would go.
    const session s =
        serve({start(),
               open("e.edits", "/x+Point\n/l+x\n"),
               save("e.edits"),
               {request(2, "workspace/executeCommand",
                        {{"command", "marlet.check"}, {"arguments", {uri("e.edits")}}}),
                [&] { fs::create_directory(folder / "e.bak"); }},
               stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0]["diagnostics"], json::array());
    EXPECT_EQ(published[1]["diagnostics"],
              (json{whole_line(0, 8, 3, "a run replaces the backup " + path + "e.bak"),
                    whole_line(0, 8, 3,
                               "note: " + path + "e.v2.vrk backs up to " + path +
                                   "e.bak too, so a run on either replaces the other's backup")}));
    EXPECT_EQ(published[2]["diagnostics"],
              json{finding(0, 0, 8, 1, "refused",
                           "marlet would refuse: Could not create backup file ... aborting.")});
    // The command's own answer is null; what it found comes as a publication like any other.
    EXPECT_EQ(s.answer(2), (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", nullptr}}));
    EXPECT_EQ(get("e.vrk"), original);
    EXPECT_EQ(get("e.v2.vrk"), original);
    EXPECT_EQ(entries(), entries_before + 1);  // the folder e.bak alone
}

TEST_F(Lsp, FoldsChangesThatQueuedIntoOneCheckOfTheLatest) {
    put("e.vrk", original);
    // Versions 1 to 3 arrive in one batch, and only version 3 is checked. A check of version 1 or
    // 2 would show as an extra publication with "A" or "B" unknown. Version 4 comes in a batch of
    // its own and so gets its own check.
    const session s = serve({start(),
                             open("e.edits", "/x+A\n") + change("e.edits", "/x+B\n", 2) +
                                 change("e.edits", "/x+Size\n", 3),
                             change("e.edits", "/x+C\n", 4), stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["version"], 3);
    EXPECT_EQ(published[0]["diagnostics"], json::array());
    EXPECT_EQ(published[1]["version"], 4);
    EXPECT_EQ(published[1]["diagnostics"][0]["message"], "no structure is named \"C\"");
}

TEST_F(Lsp, AClosedDocumentKeepsNoDiagnosticAndIsNoLongerKnown) {
    put("e.vrk", original);
    const std::string close =
        notice("textDocument/didClose", {{"textDocument", {{"uri", uri("e.edits")}}}});
    // The document's two publications come from the open and the close. After that the change is
    // dropped with a line in told, and the hover, being a request, gets the error for bad
    // parameters; neither brings the document back or publishes for it.
    const session s = serve(
        {start(), open("e.edits", "/x+A\n"), close,
         change("e.edits", "/x+B\n", 2) + request(2, "textDocument/hover",
                                                  {{"textDocument", {{"uri", uri("e.edits")}}},
                                                   {"position", {{"line", 0}, {"character", 0}}}}),
         stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 2u);
    // Closing must clear what the editor still shows. The comparison is of the whole object, so
    // this publication has no version, unlike those for an open document.
    EXPECT_EQ(published[1], (json{{"uri", uri("e.edits")}, {"diagnostics", json::array()}}));
    EXPECT_EQ(s.told, std::vector<std::string>{"dropped textDocument/didChange: " + uri("e.edits") +
                                               " is not open"});
    EXPECT_EQ(s.answer(2)["error"]["code"], -32602);
}

TEST_F(Lsp, ShowsAtMostTheSettingsCountThenHowManyMore) {
    put("e.vrk", original);
    // Five unknown names with a limit of 2: A and B are shown, and 5 - 2 = 3 are summed up. The
    // list therefore has 3 entries, one more than the limit, the last of them an information on
    // the first line.
    const session s = serve({start({{"marlet", {{"maxDiagnostics", 2}}}}),
                             open("e.edits", "/x+A\n/x+B\n/x+C\n/x+D\n/x+E\n"), stop});
    const json diagnostics = s.published().at(0)["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[1]["message"], "no structure is named \"B\"");
    EXPECT_EQ(diagnostics[2],
              whole_line(0, 4, 3,
                         "3 more findings are not shown: at most 2 a document (the setting "
                         "maxDiagnostics)"));
}

TEST_F(Lsp, CountsColumnsInUtf16AndTakesCharactersAsMarletReadsThem) {
    vrk::file f = test_support::small_file();
    // The literal is split before the "e" because a hex escape takes in all the hex digits that
    // follow: \xDFe would be read as a single escape.
    f.structures[2].name =
        "Gr\xF6\xDF"
        "e";  // Latin-1, as the file holds it
    put("e.vrk", vrk::build_string(f));
    const session s = serve({start(),
                             open("e.edits",
                                  "/x+Gr\xC3\xB6\xC3\x9F"
                                  "e\n/x+\xF0\x9F\x98\x80\n"),
                             change("e.edits",
                                    "/x+Gr\xC3\xB6\xC3\x9F"
                                    "e\n/x+Gro\n",
                                    2),
                             stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"],
              (json{finding(1, 3, 5, 1, "not-single-byte",
                            "holds a character that code page ISO-8859-1 cannot hold.")}));
    EXPECT_EQ(published[1]["diagnostics"][0]["message"], "no structure is named \"Gro\"");
}

TEST_F(Lsp, TellsAStructureFileItCannotReadWithoutWaiting) {
    // Opening a FIFO to read blocks until someone opens it to write, and no one does here. A
    // server that opened it in the plain way would hang this test.
    ASSERT_EQ(::mkfifo((folder / "fifo.vrk").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.vrk");
    put("locked.vrk", original);
    const int held = ::open((folder / "locked.vrk").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file and not to the process, so this lock stands in the way of
    // the server's own open of the file even though both run in this process. It is kept until the
    // session is over.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    put("damaged.vrk", original.substr(0, 10));
    const session s = serve({start(),
                             open("fifo.edits", "/x+Point\n") + open("folder.edits", "/x+Point\n") +
                                 open("locked.edits", "/x+Point\n") +
                                 open("missing.edits", "#:vrk missing\n/x+Point\n") +
                                 open("damaged.edits", "/x+Point\n"),
                             stop});
    ::close(held);
    // Sorted by document because the test does not depend on the order in which the five are
    // published.
    std::map<std::string, json> by_uri;
    for (const json& p : s.published())
        by_uri[p["uri"]] = p["diagnostics"];
    const auto path = [&](const char* name) { return (folder / name).string(); };
    EXPECT_EQ(by_uri[uri("fifo.edits")],
              json{whole_line(0, 8, 1, path("fifo.vrk") + " is not a regular file")});
    EXPECT_EQ(by_uri[uri("folder.edits")],
              json{whole_line(0, 8, 1, path("folder.vrk") + " is a folder, not a structure file")});
    EXPECT_EQ(by_uri[uri("locked.edits")],
              json{whole_line(0, 8, 1,
                              path("locked.vrk") +
                                  " is locked by another program, which may be writing it; it is "
                                  "read again at the next change")});
    // The finding lies on the directive, "#:vrk missing", which is 13 characters long, and not on
    // the /x line below it. The message also shows that .vrk was added to the name.
    EXPECT_EQ(by_uri[uri("missing.edits")],
              json{whole_line(
                  0, 13, 1, "cannot open " + path("missing.vrk") + ": No such file or directory")});
    // Looking backwards from position 0 can match only at the start, so this asks whether the
    // message begins so. What follows, the damage itself, is left open.
    EXPECT_EQ(by_uri[uri("damaged.edits")][0]["message"].get<std::string>().rfind(
                  "structure file " + path("damaged.vrk") + " is damaged: ", 0),
              0u);
}

TEST_F(Lsp, FindsTheStructureFileByTheFirstRuleThatApplies) {
    // Each file holds the structure of its name alone, so that a check tells which was read.
    const auto holding = [](const char* name) {
        vrk::file f;
        f.structures = {{.name = name}};
        return vrk::build_string(f);
    };
    fs::create_directories(folder / "one");
    fs::create_directories(folder / "two");
    test_support::write_file(folder / "one" / "only.vrk", holding("Only"));
    test_support::write_file(folder / "two" / "a.vrk", holding("A"));
    test_support::write_file(folder / "two" / "b.vrk", holding("B"));
    test_support::write_file(folder / "two" / "e.vrk", holding("E"));
    test_support::write_file(folder / "set.vrk", holding("Set"));
    const std::string path = folder.path().string();
    // The cases follow the order of the rules: the directive, the setting, the edit file's own
    // name, the only structure file in its folder, and then none. Since a file holds one name, an
    // empty list proves which file was read: "#:vrk b" with /x+B passes only against two/b.vrk,
    // although the setting names set.vrk and two/e.vrk is there too.
    const struct {
        const char* what;
        json options;
        std::string name;
        std::string text;
        json diagnostics;
    } cases[] = {
        {"the directive, relative to the edit file's folder", nullptr, "two/e.edits",
         "#:vrk a\n/x+A\n", json::array()},
        {"the directive before the setting",
         {{"structureFile", "set"}},
         "two/e.edits",
         "#:vrk b\n/x+B\n",
         json::array()},
        {"the setting, relative to the workspace, before the name",
         {{"structureFile", "set"}},
         "two/e.edits",
         "/x+Set\n",
         json::array()},
        {"the edit file's name", nullptr, "two/e.edits", "/x+E\n", json::array()},
        {"the only one in the folder, with a hint", nullptr, "one/x.edits", "/x+Only\n",
         json{finding(0, 0, 7, 4, "only-structure-file",
                      "checked against " + path +
                          "/one/only.vrk, the only .vrk file in this "
                          "folder; a \"#:vrk only.vrk\" line names it for good")}},
        {"none of them", nullptr, "two/x.edits", "/x+A\n",
         json{
             finding(0, 0, 4, 1, "no-structure-file",
                     "no structure file for " + path +
                         "/two/x.edits: no \"#:vrk PATH\" line "
                         "before its first /x line, no " +
                         path +
                         "/two/x.vrk, and 3 .vrk files in "
                         "its folder (a.vrk, b.vrk, e.vrk); add such a line, or name the structure "
                         "file first: marlet-check STRUCTURE-FILE " +
                         path + "/two/x.edits")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made here and not by start() because the rootUri is needed: the setting "set" is
        // resolved against it, giving set.vrk in the test's folder and not in two.
        json params = {{"capabilities", json::object()}, {"rootUri", "file://" + path}};
        if (!c.options.is_null()) params["initializationOptions"] = c.options;
        const session s = serve({request(1, "initialize", params) + open(c.name, c.text) + stop});
        EXPECT_EQ(s.published().at(0)["diagnostics"], c.diagnostics);
    }
}

TEST_F(Lsp, ChecksAgainBySettingsTheClientPushes) {
    put("e.vrk", original);
    vrk::file f;
    f.structures = {{.name = "Set"}};
    put("set.vrk", vrk::build_string(f));
    // The text never changes between the two publications; the pushed setting alone brings the
    // second check. e.vrk has no structure "Set" and set.vrk has. The setting is a full path
    // because start() names no workspace folder that a relative one could start from.
    const session s =
        serve({start(), open("e.edits", "/x+Set\n"),
               notice("workspace/didChangeConfiguration",
                      {{"settings", {{"marlet", {{"structureFile", (folder / "set").string()}}}}}}),
               stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"][0]["code"], "unknown-structure");
    EXPECT_EQ(published[1]["diagnostics"], json::array());
}

TEST_F(Lsp, ReadsAStructureFileAgainWhenItIsReplaced) {
    put("e.vrk", original);
    vrk::file f = test_support::small_file();
    f.structures[2].name = "Circle";
    // Both versions of the text are the same, so the two results can differ only through the
    // structure file. Before the second is fed, a new file is renamed over e.vrk: the path stays
    // and the file behind it changes, which an image kept by path alone would miss.
    const session s = serve({start(),
                             open("e.edits", "/x+Circle\n"),
                             {change("e.edits", "/x+Circle\n", 2),
                              [&] {
                                  put("new.vrk", vrk::build_string(f));
                                  fs::rename(folder / "new.vrk", folder / "e.vrk");
                              }},
                             stop});
    const auto published = s.published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"][0]["message"], "no structure is named \"Circle\"");
    EXPECT_EQ(published[1]["diagnostics"], json::array());
}

// The requests about a document, each answered after the document's latest text is checked.
class LspRequests : public Lsp {
protected:
    // Asks one question in a session of its own and returns the result. The open and the request
    // share a batch, so the request arrives before the text has been checked on its own. The
    // caller puts the structure file in place first and leaves textDocument out of the parameters,
    // since it is filled in here.
    json ask(const std::string& text, const std::string& method, const json& params) {
        json full = params;
        full["textDocument"] = {{"uri", uri("e.edits")}};
        const session s = serve({start(), open("e.edits", text) + request(2, method, full), stop});
        return s.answer(2)["result"];
    }
    static json at(int line, int character) { return {{"line", line}, {"character", character}}; }
    static json span(int line, int start, int end) {
        return {{"start", at(line, start)}, {"end", at(line, end)}};
    }
};

TEST_F(LspRequests, QuickFixesOfTheFindingsOnTheLinesAskedAbout) {
    put("e.vrk", original);  // Point (x, y), Size (width), Empty
    const std::string text = "/x+Piont\n/x+Point\n/l+X\n/a20+x\n/a16+x\n/tm:y Up  \n  /l+y\n";
    // As 0.7's neovim sends it: the context's diagnostics without their range.
    const json result = ask(text, "textDocument/codeAction",
                            {{"range", {{"start", at(0, 0)}, {"end", at(6, 0)}}},
                             {"context", {{"diagnostics", {{{"message", "x"}}}}}}});
    // An expected fix: its title and its one edit, as an array of range and text. As the first of
    // the two is an object and not a string, the JSON library does not take the pair for a key and
    // its value.
    const auto fix = [&](const std::string& title, const json& range, const std::string& text) {
        return std::make_pair(title, json{{range, text}});
    };
    std::vector<std::pair<std::string, json>> got;
    for (const json& action : result) {
        EXPECT_EQ(action["kind"], "quickfix");
        // Each fix names the one finding it settles, so that an editor can tie the two together.
        EXPECT_EQ(action["diagnostics"].size(), 1u);
        json edits = json::array();
        for (const json& e : action["edit"]["changes"][uri("e.edits")])
            edits.push_back({e["range"], e["newText"]});
        got.emplace_back(action["title"], edits);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, json>>{
                       fix("Replace with \"Point\"", span(0, 3, 8), "Point"),
                       fix("Replace with \"x\"", span(2, 3, 4), "x"),
                       fix("Delete line 4, which line 5 sets again",
                           {{"start", at(3, 0)}, {"end", at(4, 0)}}, ""),
                       fix("Remove the blanks at the end of the line", span(5, 8, 10), ""),
                       fix("Remove the indentation", span(6, 0, 2), "")}));
    // Asked about one line, the fixes of that line alone.
    EXPECT_EQ(ask(text, "textDocument/codeAction", {{"range", span(2, 4, 4)}}).size(), 1u);
    // A name that matches nothing without a suggestion, a malformed line: no fix.
    EXPECT_EQ(ask("/x+Point\n/l+zz\n/l*x\n", "textDocument/codeAction", {{"range", span(0, 0, 3)}}),
              json::array());
}

TEST_F(LspRequests, QuickFixesAddTheDirectiveForTheStructureFilesInTheFolder) {
    put("a.vrk", original);
    put("b.vrk", original);
    // With no e.vrk and two files to choose from, none is picked. Each gets a fix of its own, in
    // the order of their names.
    const json result = ask("/x+Point\n", "textDocument/codeAction", {{"range", span(0, 0, 0)}});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["title"], "Add \"#:vrk a.vrk\"");
    // An empty range at the very start makes the edit an insertion, and the newline at its end
    // keeps the directive on a line of its own ahead of /x+Point.
    EXPECT_EQ(result[1]["edit"]["changes"][uri("e.edits")],
              (json{{{"range", span(0, 0, 0)}, {"newText", "#:vrk b.vrk\n"}}}));
}

TEST_F(LspRequests, HoverShowsTheFieldsAndWhatTheLineWouldChange) {
    vrk::file f = test_support::small_file();
    f.structures[0].description = "A point";
    f.structures[0].members[0].description = "Across";
    // A second structure named Size, with flag 0 where the first has 1. It lets the hover on
    // /x+Size show the first one's values and still report a change, 0 -> 1, which can only be the
    // second one's.
    f.structures.push_back({.name = "Size", .flag = 0});
    put("e.vrk", vrk::build_string(f));
    const std::string text = "/x-Point\n/a20+x\n/l+y\n/x+Size\n/tm:width Wide\n/ts:Sized\n";
    const struct {
        int line, character;
        json value;
    } cases[] = {
        {0, 4,
         "structure Point: flag 1, 2 members, description: A point\nthis line would change "
         "flag 1 -> 0"},
        {1, 5,
         "Point.x: format normal/25, display 1, linked 0, child 0, kind none, refers to -, "
         "description: Across\nthis line would change format normal/25 -> ascii/20"},
        {2, 3,
         "Point.y: format normal/25, display 1, linked 0, child 0, kind none, refers to -\nthis "
         "line would change linked 0 -> 1"},
        {3, 4,
         "structure Size: flag 1, 1 member\n2 structures share the name\nthis line would "
         "change flag 0 -> 1"},
        {4, 6,
         "Size.width: format normal/25, display 1, linked 0, child 0, kind none, refers to "
         "-\nthis line would change description \"\" -> \"Wide\""},
        {1, 1,
         "/aLENGTH+NAME: the member's format ascii, of at most LENGTH characters; /a-NAME: "
         "normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const json result =
            ask(text, "textDocument/hover", {{"position", at(c.line, c.character)}});
        EXPECT_EQ(result, (json{{"contents", {{"kind", "plaintext"}, {"value", c.value}}}}));
    }
    EXPECT_EQ(ask("/x+Nothing\n", "textDocument/hover", {{"position", at(0, 4)}}), nullptr);
}

TEST_F(LspRequests, AMergeForAnAnswerIsPutBackAtOnce) {
    put("e.vrk", original);
    // Character 5 of "/a20+x" is the x. The question is the same as request 4 below, so the two
    // answers can be compared whole.
    const std::string hover_x =
        request(3, "textDocument/hover",
                {{"textDocument", {{"uri", uri("e.edits")}}}, {"position", at(1, 5)}});
    // A hover and a save's dry run merge into the one image; each puts its pages back.
    const session s = serve({start(), open("e.edits", "/x+Point\n/a20+x\n") + hover_x,
                             save("e.edits") + request(4, "textDocument/hover",
                                                       {{"textDocument", {{"uri", uri("e.edits")}}},
                                                        {"position", at(1, 5)}}),
                             stop});
    // Were the first merge left in the image, x would already be ascii/20 at the second question,
    // and the line about the change would be missing from its answer.
    EXPECT_EQ(s.answer(3)["result"], s.answer(4)["result"]);
    // Equality alone would also hold if both answers lacked the change, so the change itself is
    // looked for as well.
    EXPECT_NE(s.answer(3)["result"]["contents"]["value"].get<std::string>().find(
                  "format normal/25 -> ascii/20"),
              std::string::npos);
    EXPECT_EQ(get("e.vrk"), original);
}

TEST_F(LspRequests, CompletesNamesByWhatIsTypedAtMostTwoHundred) {
    vrk::file f = test_support::small_file();
    // The names S1000 to S1249 have equal length, so a prefix selects a known number of them, and
    // together they exceed the 200 that one answer may hold.
    for (int i = 0; i < 250; ++i)
        f.structures.push_back({.name = "S" + std::to_string(1000 + i)});
    put("e.vrk", vrk::build_string(f));
    const std::string text = "/x+P\n/x+Point\n/l+\n/oS10+\n/tm:w\n/\n/x+Size\n/a20+w\n";
    const auto labels = [](const json& result) {
        std::vector<std::string> names;
        for (const json& item : result["items"])
            names.push_back(item["label"]);
        return names;
    };
    // Each call is a session of its own over the same text, with only the position changing.
    const auto complete = [&](int line, int character) {
        return ask(text, "textDocument/completion", {{"position", at(line, character)}});
    };
    const json structure = complete(0, 4);
    EXPECT_EQ(structure["isIncomplete"], false);
    // The edit replaces the "P" already typed, at 3 to 4, and does not insert after it. Kind 22 is
    // the protocol's number for a struct.
    EXPECT_EQ(structure["items"],
              (json{{{"label", "Point"},
                     {"kind", 22},
                     {"filterText", "Point"},
                     {"textEdit", {{"range", span(0, 3, 4)}, {"newText", "Point"}}}}}));
    EXPECT_EQ(labels(complete(2, 3)), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(labels(complete(3, 5)).size(), 100u);  // S1000 to S1099
    // The same line as above but past the sign: before it the structures starting with S10 are
    // offered, after it Point's members. Character 7 lies beyond the line's 6 characters and is
    // taken as its end.
    EXPECT_EQ(labels(complete(3, 7)), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(labels(complete(4, 5)), std::vector<std::string>{});  // Point has no "w..."
    EXPECT_EQ(labels(complete(7, 6)), (std::vector<std::string>{"width"}));
    const json letters = complete(5, 1);
    EXPECT_EQ(letters["items"].size(), 11u);
    EXPECT_EQ(letters["items"][9]["label"], "x");
    EXPECT_EQ(letters["items"][9]["detail"].get<std::string>().substr(0, 16), "/x+NAME, /x-NAME");
    const json cut = ask("/x+\n", "textDocument/completion", {{"position", at(0, 3)}});
    // With nothing typed after the sign each structure matches, more than 200, so the list is cut.
    // The flag tells the editor to ask again as more is typed and not to filter this list itself.
    EXPECT_EQ(cut["isIncomplete"], true);
    EXPECT_EQ(cut["items"].size(), 200u);
    // Empty comes ahead of Point, which is the file's first structure, so the order is by name and
    // not by place in the file.
    EXPECT_EQ(cut["items"][0]["label"], "Empty");
}

TEST_F(LspRequests, OutlinesAndFoldsEachStructureWithItsMembers) {
    put("e.vrk", original);
    const std::string text =
        "# notes\n/x+Point\n/l+x\n/ts:Here\n/tm:y Down\n/x+Empty\n/x+Size\n/l*x\n/d-width\n";
    EXPECT_EQ(ask(text, "textDocument/foldingRange", json::object()),
              (json{{{"startLine", 1}, {"endLine", 4}}, {{"startLine", 6}, {"endLine", 8}}}));
    const json symbols = ask(text, "textDocument/documentSymbol", json::object());
    ASSERT_EQ(symbols.size(), 3u);
    const std::vector<std::string> names = {symbols[0]["name"],
                                            symbols[0]["children"][0]["name"],
                                            symbols[0]["children"][1]["name"],
                                            symbols[1]["name"],
                                            symbols[2]["name"],
                                            symbols[2]["children"][0]["name"]};
    // Only lines that name a member become children: "/ts:Here" concerns the structure itself, and
    // "/l*x" cannot be read, so neither appears.
    EXPECT_EQ(names, (std::vector<std::string>{"Point", "x", "y", "Empty", "Size", "width"}));
    EXPECT_EQ(symbols[0]["kind"], 23);
    EXPECT_EQ(symbols[0]["children"][0]["kind"], 8);
    // The range takes in the structure's last line, "/tm:y Down", up to its end at 10, while the
    // selection range is the /x line alone, 8 characters long. Kinds 23 and 8 are the protocol's
    // struct and field.
    EXPECT_EQ(symbols[0]["range"], (json{{"start", at(1, 0)}, {"end", at(4, 10)}}));
    EXPECT_EQ(symbols[0]["selectionRange"], span(1, 0, 8));
    EXPECT_EQ(symbols[2]["children"][0]["range"], span(8, 0, 8));
}

}  // namespace

namespace {

// The built program, its standard input the file `input` in the test's folder; with
// `output_unread`, its standard output a pipe that no one reads.
test_support::run_result run_server(const fs::path& folder,
                                    const std::vector<std::string>& arguments,
                                    const std::string& input, bool output_unread = false) {
    // This file lies in the test's own folder and so counts among its entries.
    test_support::write_file(folder / "input", input);
    // The shell is there only for the redirection. The program goes in as $0 and its arguments as
    // "$@", quoted so that none is split, and exec puts the program in the shell's place, so the
    // status seen is its own.
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" < input", MARLET_LSP_BINARY};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return test_support::run_program("/bin/sh", shell, folder, {}, output_unread);
}

TEST_F(Lsp, TheProgramSpeaksTheProtocolAloneOnStandardOutput) {
    put("e.vrk", original);
    const std::string text = "/x+Pointe\n";
    // The broken frame comes after the open, yet its error is expected before the diagnostics: the
    // input is there at once, so the check waits behind the queued message. The shutdown's answer
    // comes after the diagnostics.
    const auto result = run_server(
        folder.path(), {}, start() + open("e.edits", text) + "Content-Length: 1x\r\n\r\n" + stop);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "marlet-lsp: a frame without a valid Content-Length\n");
    // The output is compared byte for byte, so the headers, the order of the fields and the
    // absence of anything else on standard output are all fixed here. A new capability or a moved
    // field has to be entered in this text too. "Pointe" spans 3 to 9.
    EXPECT_EQ(
        result.output,
        framed(std::string{R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{)"
                           R"("textDocumentSync":{"openClose":true,"change":1,)"
                           R"("save":{"includeText":false}},)"
                           R"("executeCommandProvider":{"commands":["marlet.check"]},)"
                           R"("codeActionProvider":{"codeActionKinds":["quickfix"]},)"
                           R"("hoverProvider":true,)"
                           R"("completionProvider":{"triggerCharacters":["+","-",":","/"]},)"
                           R"("documentSymbolProvider":true,"foldingRangeProvider":true},)"
                           R"("serverInfo":{"name":"marlet-lsp","version":")"} +
               MARLET_VERSION + "\"}}}") +
            framed(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                   R"("message":"a frame without a valid Content-Length"}})") +
            framed(
                R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" +
                uri("e.edits") +
                R"(","version":1,"diagnostics":[{"range":{"start":{"line":0,"character":3},)"
                R"("end":{"line":0,"character":9}},"severity":2,"code":"unknown-structure",)"
                R"("source":"marlet",)"
                R"("message":"no structure is named \"Pointe\"; did you mean \"Point\"?",)"
                R"("data":{"suggestion":"Point"}}]}})") +
            framed(R"({"jsonrpc":"2.0","id":99,"result":null})"));
    EXPECT_EQ(get("e.vrk"), original);
    EXPECT_EQ(entries(), 2u);  // e.vrk and the input
}

TEST_F(Lsp, TheProgramEndsWhenItsOutputIsLost) {
    const auto result = run_server(folder.path(), {}, start() + stop, true);
    // By default a write to a pipe without a reader kills the process by SIGPIPE, with no message
    // and no status of its own. The status 2 and the line on standard error require that the
    // program gets the failed write back as an error.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "marlet-lsp: could not write standard output: Broken pipe\n");
}

TEST_F(Lsp, TheProgramsOptions) {
    const auto help = run_server(folder.path(), {"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: marlet-lsp [OPTION]\n")) << help.output;
    EXPECT_TRUE(help.output.ends_with("Report bugs to <marlet-developers@lists.example.org>.\n"));
    const auto version = run_server(folder.path(), {"--version"}, "");
    EXPECT_EQ(version.status, 0);
    // Only the first line is compared; the rest of the version text may change freely.
    EXPECT_EQ(version.output.substr(0, version.output.find('\n')),
              std::string{"marlet-lsp (marlet) "} + MARLET_VERSION);
    // Wrong use ends with status 2 and one line on standard error that points to --help. Nothing
    // goes to standard output, which belongs to the protocol.
    const auto operand = run_server(folder.path(), {"e.edits"}, "");
    EXPECT_EQ(operand.status, 2);
    EXPECT_EQ(operand.output, "");
    EXPECT_EQ(operand.errors, "marlet-lsp: no operand is taken; try 'marlet-lsp --help'\n");
    const auto unknown = run_server(folder.path(), {"--stdio"}, "");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.errors,
              "marlet-lsp: unrecognized option '--stdio'; try 'marlet-lsp --help'\n");
}

}  // namespace
