// The server's state and its handling of each method. Messages are read with nlohmann-json;
// every answer is written here, as text, so that its bytes are the project's own.

#include "lsp/server.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

#include "check/backup_notes.h"
#include "check/structure_file.h"
#include "companions/output.h"
#include "driver/run.h"
#include "io/dry_files.h"
#include "list/json.h"
#include "lsp/diagnose.h"
#include "lsp/features.h"
#include "lsp/structures.h"
#include "lsp/text.h"
#include "names/names.h"
#include "version.h"

namespace marlet::lsp {

namespace {

using json = nlohmann::json;

// JSON-RPC's error codes, and the protocol's own.
enum error_code : int {
    parse_error = -32700,
    invalid_request = -32600,
    method_not_found = -32601,
    invalid_params = -32602,
    internal_error = -32603,
    server_not_initialized = -32002,
};

// The pointer is into `object` and lasts no longer than it does. A value that is not an object
// gives null too, so callers may look into whatever the client sent without testing its type
// first.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* text_at(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A number written with a fraction, such as 3.0, is not an integer to the parser and gives none.
std::optional<std::int64_t> integer_at(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

// A request's id as it came: a number or a string.
std::string id_json(const json& id) {
    // The unsigned test comes first because is_number_integer is true of unsigned numbers as well,
    // and an id above the largest int64 would come out negative through the second branch.
    if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
    if (id.is_string()) return utf8_json(id.get_ref<const std::string&>());
    return "null";
}

// What a request that cannot be answered is told: its code and one line.
struct refusal {
    int code;
    std::string message;
};

// What the server holds of one open document, kept in the state's map under its URI. A check
// rewrites `found` and `diagnostics` together, and they stay parallel: the entry at an index of
// one belongs to the same index of the other.
struct document {
    std::string path;  // empty for a URI that names no file here
    std::string text;  // UTF-8, as the client holds it
    std::int64_t version = 0;
    std::string structure;  // the structure file it was last checked against
    // The .vrk files in its folder, where it names none and none has its name.
    std::vector<std::string> candidates;
    // What its last check found, and each finding's diagnostic as it was published.
    std::vector<shown_finding> found;
    // An entry is empty where its finding fell past the most a document shows; it is kept so that
    // the indices still match `found`.
    std::vector<std::string> diagnostics;
    bool changed = true;  // to be checked at the next settle
};

// The setting's structure file: relative to the workspace's folder, named as marlet names files.
std::string structure_of_setting(const std::string& setting, const std::string& root) {
    // `setting` must not be empty, since front() is read at once; findings() tests that before it
    // calls. With the root /w, the setting a/b.vrk becomes /w/a/b.vrk before the names are
    // derived, while /a/b.vrk is taken as it is. On Windows a leading backslash or a colon in
    // second place, as in C:\a, also counts as absolute.
    const bool absolute = setting.front() == '/' ||
                          (native_paths == path_style::windows &&
                           (setting.front() == '\\' || (setting.size() > 1 && setting[1] == ':')));
    return derive_names(absolute || root.empty() ? setting : root + "/" + setting).structure_file;
}

// The changes of a dry run that merged into a held image, put back from their originals as soon
// as the run is told of them, before anything else reads the image.
class put_back final : public run_watch {
public:
    // The span is of the held image itself, not of a copy, so the image must stay where it is for
    // as long as the watch is in use.
    explicit put_back(std::span<std::uint8_t> image) : image_{image} {}
    void merged(const_image_bytes, const image_check&, const changed_pages& changed,
                const page_originals& originals) override {
        // Each changed range is overwritten from the originals at the same offset, which undoes
        // the merge without reading the file again.
        for (const byte_range& range : changed.ranges()) {
            originals.restore(image_.subspan(range.offset, range.length), range.offset);
        }
        told = true;
    }
    // Tells findings() after the run whether the image was put back. If it is still false after a
    // run that was handed the image, the held structure is dropped.
    bool told = false;

private:
    std::span<std::uint8_t> image_;
};

}  // namespace

// The document a notification names, or why it names none.
std::variant<document*, std::string> named_document(std::map<std::string, document>& documents,
                                                    const json& params, const std::string** uri) {
    // `*uri` is set to the string inside `params`, or to null, so it is good only while `params`
    // lives. The document pointer is to a map node, which stays put when other documents are
    // opened or closed, until this one is erased.
    const json* text_document = member(params, "textDocument");
    *uri = text_document != nullptr ? text_at(*text_document, "uri") : nullptr;
    if (*uri == nullptr) return std::string{"its params lack textDocument.uri"};
    const auto found = documents.find(**uri);
    if (found == documents.end()) return **uri + " is not open";
    return &found->second;
}

std::string range_json(const range& r);

// Everything the server keeps between messages, hidden behind the pointer in `server`. Incoming
// messages go through receive() to request() or notification(); those change the documents and
// flags, and whatever goes back to the client passes through send().
struct server::state {
    state(io::file_system& files, const code_page& page, server_output out)
        : files{files}, page{page}, out{std::move(out)}, structures{files} {}

    io::file_system& files;
    const code_page& page;
    server_output out;
    structure_store structures;
    std::map<std::string, document> documents;
    // Set by the initialize request. Until then other requests are refused, and notifications
    // other than exit are dropped.
    bool initialized = false;
    bool shut_down = false;
    bool exited = false;
    // Set by the first body that could not be sent and not cleared again. It ends the serve loop
    // and makes the status 2.
    bool lost = false;
    // At least 1 at all times, as take_settings ignores smaller values. publish() depends on that
    // when it adds its closing count.
    std::size_t max_diagnostics = 1000;
    static constexpr std::size_t max_completions = 200;
    // Empty where the client set none; findings() then searches for the structure file by the
    // other rules.
    std::string structure_setting;
    std::string root;

    // After one failed write nothing more is tried, so callers need not look at the outcome of
    // their own sends.
    void send(const std::string& body) {
        if (!lost && !out.send(body)) lost = true;
    }
    // `result` goes in as it is and must already be JSON text; an answer without content is the
    // word null.
    void answer(const json& id, const std::string& result) {
        send("{\"jsonrpc\":\"2.0\",\"id\":" + id_json(id) + ",\"result\":" + result + "}");
    }
    void fail(const json& id, const refusal& why) {
        send("{\"jsonrpc\":\"2.0\",\"id\":" + id_json(id) + ",\"error\":{\"code\":" +
             std::to_string(why.code) + ",\"message\":" + utf8_json(why.message) + "}}");
    }
    void notify(std::string_view method, const std::string& params) {
        send("{\"jsonrpc\":\"2.0\",\"method\":" + utf8_json(method) + ",\"params\":" + params +
             "}");
    }
    void tell(const std::string& line) { out.tell(line); }

    void receive(const incoming& message);
    // Checks the documents marked as changed, without the dry run that a save or the marlet.check
    // command asks for. check() clears the mark, so a second settle with no change between does
    // nothing.
    void settle() {
        for (auto& [uri, doc] : documents) {
            if (doc.changed && !lost) check(uri, doc, false);
        }
    }
    // Gives none once it has sent its own answer. A refusal it gives back is sent by receive(), so
    // a branch must not do both.
    std::optional<refusal> request(const std::string& method, const json& params, const json& id);
    std::optional<std::string> notification(const std::string& method, const json& params);

    std::string initialize(const json& params);
    // The settings structureFile and maxDiagnostics, alone or under "marlet".
    void take_settings(const json& given) {
        // A settings object may hold the keys directly or one level down. Where "marlet" is there
        // but is not an object, the outer object is read instead.
        const json* ours = member(given, "marlet");
        const json& settings = ours != nullptr && ours->is_object() ? *ours : given;
        // A key that is absent or of another type leaves the former value in place, while an empty
        // string takes the setting away.
        if (const std::string* file = text_at(settings, "structureFile")) structure_setting = *file;
        // Zero and negative values are passed over, which also keeps the cast to an unsigned size
        // from making a huge limit out of -1.
        if (const auto most = integer_at(settings, "maxDiagnostics"); most && *most > 0) {
            max_diagnostics = static_cast<std::size_t>(*most);
        }
    }
    std::optional<std::string> open(const json& params);
    std::optional<std::string> change(const json& params);
    std::optional<std::string> close(const json& params);
    std::optional<std::string> save(const json& params);
    // `dry` asks for marlet's own run on top of the reading of the text: true on a save and on the
    // command, false when changes settle.
    void check(const std::string& uri, document& doc, bool dry);
    std::vector<shown_finding> findings(document& doc, bool dry);
    void publish(const std::string& uri, document& doc, std::vector<shown_finding> found);
    std::optional<refusal> answer_about(const std::string& method, const json& params,
                                        const json& id);
    void release_unused(const std::string& structure);
};

// Sorts a message by its shape. An id with a method is a request and is answered, a method alone
// is a notification and gets no answer even when it is dropped, and an id alone is a response and
// is passed over.
void server::state::receive(const incoming& message) {
    // The frame could not be read, so no id is known and the error goes out with a null id.
    if (!message.fault.empty()) {
        tell(message.fault);
        fail(nullptr, {parse_error, message.fault});
        return;
    }
    // With false as its last argument the parser throws nothing on bad text and gives a discarded
    // value, which is tested next.
    json parsed = json::parse(message.body, nullptr, false);
    if (parsed.is_discarded()) {
        tell("a message that is not JSON");
        fail(nullptr, {parse_error, "a message that is not JSON"});
        return;
    }
    const json* id = member(parsed, "id");
    const std::string* method = text_at(parsed, "method");
    const std::string* version = text_at(parsed, "jsonrpc");
    // An id of null, or one with a fraction, is refused. The error for it then carries null, as
    // there is nothing usable to send back.
    const bool id_usable = id != nullptr && (id->is_number_integer() || id->is_string());
    // The lookups above gave null for a message that is not an object, so an array, such as a
    // JSON-RPC batch, ends here as well.
    if (!parsed.is_object() || version == nullptr || *version != "2.0" ||
        (id != nullptr && !id_usable) || (method == nullptr && id == nullptr)) {
        tell("a message that is not a JSON-RPC 2.0 request or notification");
        fail(id_usable ? *id : json(nullptr),
             {invalid_request, "not a JSON-RPC 2.0 request or notification"});
        return;
    }
    if (method == nullptr) return;  // an answer: the server asks nothing of the client
    // Stands in for absent params, so that the handlers can look up members without a test for
    // null. It is static because `params` is a reference to it.
    static const json no_params = json::object();
    const json* given = member(parsed, "params");
    const json& params = given != nullptr ? *given : no_params;
    if (id != nullptr) {
        // A request is answered after the changes before it are checked, so that what it is
        // told (the diagnostics a code action is asked for) is of the text it is about.
        settle();
        // An exception from one request becomes an error for that request's id, and the server
        // goes on with the next message.
        try {
            if (auto refused = request(*method, params, *id)) fail(*id, *refused);
        } catch (const json::exception& e) {
            fail(*id, {invalid_params, std::string{"parameters of the wrong type: "} + e.what()});
        } catch (const std::bad_alloc&) {
            fail(*id, {internal_error, "not enough memory to answer " + *method});
        }
        return;
    }
    // JSON-RPC has no reply to a notification, so the reason one was dropped goes to the server's
    // own log line instead.
    std::optional<std::string> dropped;
    try {
        dropped = notification(*method, params);
    } catch (const json::exception& e) {
        dropped = std::string{"parameters of the wrong type: "} + e.what();
    }
    if (dropped) tell("dropped " + *method + ": " + *dropped);
}

std::optional<refusal> server::state::request(const std::string& method, const json& params,
                                              const json& id) {
    // This comes before the two state tests below because it is the one request allowed while
    // `initialized` is false. The flag is set before the answer goes out, so a second initialize
    // is refused.
    if (method == "initialize") {
        if (initialized) return refusal{invalid_request, "initialize came twice"};
        initialized = true;
        answer(id, initialize(params));
        return std::nullopt;
    }
    if (!initialized) return refusal{server_not_initialized, method + " before initialize"};
    if (shut_down) return refusal{invalid_request, method + " after shutdown"};
    // Only the flag changes here: the loop runs on until exit comes, and the flag then decides
    // between status 0 and 1.
    if (method == "shutdown") {
        shut_down = true;
        answer(id, "null");
        return std::nullopt;
    }
    if (method == "workspace/executeCommand") {
        const std::string* command = text_at(params, "command");
        if (command == nullptr || *command != "marlet.check") {
            return refusal{invalid_params, "the only command is marlet.check"};
        }
        // The document named, else every open one.
        const json* arguments = member(params, "arguments");
        std::optional<std::string> only;
        // The first argument may be the URI as a string or an object with a "uri" member. Any
        // other first argument leaves `only` empty, and all open documents are checked.
        if (arguments != nullptr && arguments->is_array() && !arguments->empty()) {
            const json& first = (*arguments)[0];
            if (first.is_string()) only = first.get<std::string>();
            if (const std::string* uri = text_at(first, "uri")) only = *uri;
            // Tested before the loop, so that a URI that is not open gives a refusal and not an
            // answer after which nothing was checked.
            if (only && !documents.contains(*only)) {
                return refusal{invalid_params, *only + " is not open"};
            }
        }
        for (auto& [uri, doc] : documents) {
            if (!only || *only == uri) check(uri, doc, true);
        }
        // The answer follows the checks, so the diagnostics they publish reach the client before
        // it learns that the command is done.
        answer(id, "null");
        return std::nullopt;
    }
    if (auto answered = answer_about(method, params, id)) {
        // Code 0 says that the answer has already gone out; passing it on would make receive()
        // send an error for the same id.
        if (answered->code == 0) return std::nullopt;
        return answered;
    }
    return refusal{method_not_found, "no method " + method};
}

// The requests about a document: none where `method` is none of them, a refusal of code 0 where
// it was answered.
std::optional<refusal> server::state::answer_about(const std::string& method, const json& params,
                                                   const json& id) {
    // Each name here needs a branch below. What is left at the end of the function is taken to be
    // a completion, so a name added without its own branch would be answered as one.
    static const std::set<std::string> about_documents = {
        "textDocument/codeAction", "textDocument/hover", "textDocument/completion",
        "textDocument/documentSymbol", "textDocument/foldingRange"};
    if (!about_documents.contains(method)) return std::nullopt;
    const std::string* uri = nullptr;
    auto named = named_document(documents, params, &uri);
    if (auto* why = std::get_if<std::string>(&named)) return refusal{invalid_params, *why};
    document& doc = *std::get<document*>(named);
    // Negative numbers are refused before the cast, which would turn -1 into the largest size_t.
    const auto position_at = [&](const json& where) -> std::optional<position> {
        const auto line = integer_at(where, "line");
        const auto character = integer_at(where, "character");
        if (!line || !character || *line < 0 || *character < 0) return std::nullopt;
        return position{static_cast<std::size_t>(*line), static_cast<std::size_t>(*character)};
    };
    const refusal answered{0, ""};
    if (method == "textDocument/documentSymbol" || method == "textDocument/foldingRange") {
        const document_lines lines = lines_of(doc.text);
        const auto whole = [&](std::size_t first, std::size_t last) {
            return range_json(
                {range_of(lines, page, first, 0, 0).start, range_of(lines, page, last, 0, 0).end});
        };
        // This `out` hides the state's member of the same name; the text leaves through answer()
        // below.
        std::string out = "[";
        for (const outline_structure& s : outline(doc.text, page)) {
            if (method == "textDocument/foldingRange") {
                // A structure of a single line has nothing to fold.
                if (s.end_line == s.line) continue;
                if (out.size() > 1) out += ',';
                out += "{\"startLine\":" + std::to_string(s.line - 1) +
                       ",\"endLine\":" + std::to_string(s.end_line - 1) + "}";
                continue;
            }
            if (out.size() > 1) out += ',';
            out += "{\"name\":" + text_json(s.name.empty() ? "(no name)" : s.name, page) +
                   ",\"kind\":23,\"range\":" + whole(s.line, s.end_line) +
                   ",\"selectionRange\":" + whole(s.line, s.line) + ",\"children\":[";
            for (std::size_t m = 0; m < s.members.size(); ++m) {
                const outline_member& member = s.members[m];
                out += std::string{m == 0 ? "" : ","} + "{\"name\":" +
                       text_json(member.name.empty() ? "(no name)" : member.name, page) +
                       ",\"kind\":8,\"range\":" + whole(member.line, member.line) +
                       ",\"selectionRange\":" + whole(member.line, member.line) + "}";
            }
            out += "]}";
        }
        answer(id, out + "]");
        return answered;
    }
    if (method == "textDocument/codeAction") {
        // The context's diagnostics are not needed (0.7's neovim sends them without a range):
        // the fixes are of the findings the server itself holds for the lines asked about.
        const json* asked = member(params, "range");
        const auto start = asked != nullptr && member(*asked, "start") != nullptr
                               ? position_at(*member(*asked, "start"))
                               : std::nullopt;
        const auto end = asked != nullptr && member(*asked, "end") != nullptr
                             ? position_at(*member(*asked, "end"))
                             : std::nullopt;
        // Both ends must be whole positions, though only their lines are used to choose the
        // findings.
        if (!start || !end) return refusal{invalid_params, "a code action's params lack its range"};
        const document_lines lines = lines_of(doc.text);
        std::string out = "[";
        for (const code_action& action :
             quick_fixes(lines, page, doc.found, start->line, end->line, doc.candidates)) {
            if (out.size() > 1) out += ',';
            out += "{\"title\":" + utf8_json(action.title) + ",\"kind\":\"quickfix\"";
            // The index is into the findings of the last check, which `diagnostics` follows. A
            // finding past the most that is shown has an empty entry, and the list then comes out
            // as [], which is still valid JSON.
            if (action.finding < doc.diagnostics.size()) {
                out += ",\"diagnostics\":[" + doc.diagnostics[action.finding] + "]";
            }
            if (action.preferred) out += ",\"isPreferred\":true";
            // The edits go under the URI exactly as the client wrote it in this request, not under
            // one rebuilt from the path.
            out += ",\"edit\":{\"changes\":{" + utf8_json(*uri) + ":[";
            for (std::size_t e = 0; e < action.edits.size(); ++e) {
                out += std::string{e == 0 ? "" : ","} +
                       "{\"range\":" + range_json(action.edits[e].range) +
                       ",\"newText\":" + utf8_json(action.edits[e].text) + "}";
            }
            out += "]}}}";
        }
        answer(id, out + "]");
        return answered;
    }
    // From here on the method is hover or completion, and both need a position.
    const json* where = member(params, "position");
    const auto at = where != nullptr ? position_at(*where) : std::nullopt;
    if (!at) return refusal{invalid_params, method + "'s params lack a position"};
    // Stays null where the document has no structure file yet or the file could not be had. Hover
    // then answers null and completion an empty list; neither is an error, and the check is what
    // reports why a structure cannot be read.
    held_structure* held = nullptr;
    if (!doc.structure.empty()) {
        auto got = structures.get(doc.structure);
        if (auto** image = std::get_if<held_structure*>(&got)) held = *image;
    }
    if (method == "textDocument/hover") {
        std::optional<std::string> shown;
        // Hover takes the bytes as writable, since it merges the line's change and undoes it.
        // Completion below goes through as_const, as it only reads them.
        if (held != nullptr) shown = hover(doc.text, page, *at, held->image.bytes(), held->checked);
        answer(id, shown ? "{\"contents\":{\"kind\":\"plaintext\",\"value\":" +
                               text_json(*shown, page) + "}}"
                         : std::string{"null"});
        return answered;
    }
    completion_list list;
    if (held != nullptr) {
        // A list cut at max_completions is marked incomplete, which has the client ask again as
        // more is typed.
        list = complete(doc.text, page, *at, std::as_const(held->image).bytes(), held->checked,
                        max_completions);
    }
    std::string out =
        std::string{"{\"isIncomplete\":"} + (list.incomplete ? "true" : "false") + ",\"items\":[";
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const completion_item& item = list.items[i];
        // Encoded once and used three times: as the label, as the text to filter by and as the
        // text put in.
        const std::string label = text_json(item.label, page);
        out += std::string{i == 0 ? "" : ","} + "{\"label\":" + label +
               ",\"kind\":" + std::to_string(item.kind);
        if (!item.detail.empty()) out += ",\"detail\":" + text_json(item.detail, page);
        out += ",\"filterText\":" + label +
               ",\"textEdit\":{\"range\":" + range_json(item.replaces) + ",\"newText\":" + label +
               "}}";
    }
    answer(id, out + "]}");
    return answered;
}

std::optional<std::string> server::state::notification(const std::string& method,
                                                       const json& params) {
    // Taken in whatever state the server is in, before the tests below, so that a client can end
    // it even without initialize or shutdown.
    if (method == "exit") {
        exited = true;
        return std::nullopt;
    }
    if (!initialized) return "it came before initialize";
    // Methods that start with "$/" may be ignored under the protocol, so they are passed over
    // without a line in the log.
    if (method == "initialized" || method.starts_with("$/")) return std::nullopt;
    if (shut_down) return "it came after shutdown";
    if (method == "textDocument/didOpen") return open(params);
    if (method == "textDocument/didChange") return change(params);
    if (method == "textDocument/didClose") return close(params);
    if (method == "textDocument/didSave") return save(params);
    // The documents are only marked here; the checks come at the next settle, together with those
    // for other messages that are waiting.
    if (method == "workspace/didChangeConfiguration") {
        // Settings pushed by the client: every document is checked again by them.
        if (const json* settings = member(params, "settings")) take_settings(*settings);
        for (auto& [uri, doc] : documents)
            doc.changed = true;
        return std::nullopt;
    }
    return "no such method";
}

// Takes what the client tells of itself and gives the capabilities as the result's JSON text.
// receive() answers no document request before this has run, so the root and the settings are in
// place for the first check.
std::string server::state::initialize(const json& params) {
    if (const json* options = member(params, "initializationOptions")) take_settings(*options);
    // rootUri comes before rootPath, which is read only where rootUri is absent or not a string. A
    // rootUri that gives no path leaves the root empty, and a relative setting is then used
    // without a folder before it.
    if (const std::string* uri = text_at(params, "rootUri")) {
        if (auto path = path_of_uri(*uri)) root = *path;
    } else if (const std::string* path = text_at(params, "rootPath")) {
        root = *path;
    }
    // The capabilities must match the handlers. "change":1 asks for whole texts, and change()
    // refuses a ranged one; includeText is false because save() checks the text already held.
    return std::string{
               "{\"capabilities\":{"
               "\"textDocumentSync\":{\"openClose\":true,\"change\":1,"
               "\"save\":{\"includeText\":false}},"
               "\"executeCommandProvider\":{\"commands\":[\"marlet.check\"]},"
               "\"codeActionProvider\":{\"codeActionKinds\":[\"quickfix\"]},"
               "\"hoverProvider\":true,"
               "\"completionProvider\":{\"triggerCharacters\":[\"+\",\"-\",\":\",\"/\"]},"
               "\"documentSymbolProvider\":true,\"foldingRangeProvider\":true},"
               "\"serverInfo\":{\"name\":\"marlet-lsp\",\"version\":\""} +
           MARLET_VERSION + "\"}}";
}

std::optional<std::string> server::state::open(const json& params) {
    const json* text_document = member(params, "textDocument");
    const std::string* uri = text_document != nullptr ? text_at(*text_document, "uri") : nullptr;
    const std::string* text = text_document != nullptr ? text_at(*text_document, "text") : nullptr;
    if (uri == nullptr || text == nullptr) return "its params lack textDocument.uri or .text";
    // Opening a URI that is already open uses the same entry again. Its former findings stay until
    // the next check replaces them.
    document& doc = documents[*uri];
    // A URI that names no file gives an empty path, which findings() turns into a finding on the
    // first line instead of a check.
    doc.path = path_of_uri(*uri).value_or("");
    doc.text = *text;
    doc.version = integer_at(*text_document, "version").value_or(0);
    doc.changed = true;
    return std::nullopt;
}

std::optional<std::string> server::state::change(const json& params) {
    const std::string* uri = nullptr;
    auto named = named_document(documents, params, &uri);
    if (auto* why = std::get_if<std::string>(&named)) return *why;
    document& doc = *std::get<document*>(named);
    const json* changes = member(params, "contentChanges");
    // The loop that follows looks at every change before the text is replaced, so a notification
    // that is refused leaves the document as it was.
    if (changes == nullptr || !changes->is_array()) return "its params lack contentChanges";
    // Full sync: each change is the whole text, the last one the latest.
    for (const json& each : *changes) {
        if (member(each, "range") != nullptr)
            return "a change of a range, where the server asked for the whole text";
        const std::string* text = text_at(each, "text");
        if (text == nullptr) return "a change without its text";
    }
    if (changes->empty()) return std::nullopt;
    // The loop has shown that each change has its text, so the pointer here is not null.
    doc.text = *text_at(changes->back(), "text");
    if (const json* text_document = member(params, "textDocument")) {
        // Without a version in the notification the former one stands, as publish() sends it along
        // with the diagnostics.
        doc.version = integer_at(*text_document, "version").value_or(doc.version);
    }
    doc.changed = true;
    return std::nullopt;
}

std::optional<std::string> server::state::close(const json& params) {
    const std::string* uri = nullptr;
    auto named = named_document(documents, params, &uri);
    if (auto* why = std::get_if<std::string>(&named)) return *why;
    // Copied before the erase, since the document and its strings are gone after it.
    const std::string structure = std::get<document*>(named)->structure;
    const std::string closed = *uri;
    documents.erase(closed);
    // A document that is closed keeps no diagnostic.
    notify("textDocument/publishDiagnostics",
           "{\"uri\":" + utf8_json(closed) + ",\"diagnostics\":[]}");
    // Must follow the erase: while the closed document was still in the map it would count as a
    // user of its structure file.
    release_unused(structure);
    return std::nullopt;
}

std::optional<std::string> server::state::save(const json& params) {
    const std::string* uri = nullptr;
    auto named = named_document(documents, params, &uri);
    if (auto* why = std::get_if<std::string>(&named)) return *why;
    // Checked at once and with the dry run, not left for settle. The text is the one held from the
    // last open or change.
    check(*uri, *std::get<document*>(named), true);
    return std::nullopt;
}

// Lets the store forget a structure file once no open document names it. The documents themselves
// are the record of use, so a caller must first change or erase the one that is leaving.
void server::state::release_unused(const std::string& structure) {
    if (structure.empty()) return;
    for (const auto& [uri, doc] : documents) {
        if (doc.structure == structure) return;
    }
    structures.forget(structure);
}

// Finds the document's structure file, gets its image from the store and checks the text against
// it. Without `dry` it stops there; with it, marlet's run is done on the held image and the backup
// notes are added. It also keeps `structure` and `candidates` of the document up to date.
std::vector<shown_finding> server::state::findings(document& doc, bool dry) {
    if (doc.path.empty()) {
        return {line_finding(1, severity::error,
                             "marlet-lsp checks files only, and this document names none")};
    }
    // The first rule that applies: the document's own #:vrk line, the client's setting, the
    // edit file's name with .vrk, the only .vrk file in its folder.
    std::vector<shown_finding> found;
    std::string structure;
    // The search for a #:vrk line works on the code page's bytes, not on the client's UTF-8.
    const single_byte_text decoded = to_single_byte(doc.text, page);
    doc.candidates.clear();
    // The setting counts only where the text has no #:vrk line of its own.
    if (!structure_setting.empty() && !find_structure_directive(decoded.bytes)) {
        structure = structure_of_setting(structure_setting, root);
    } else {
        structure_file_search search;
        // A value here means that the search failed. The candidates it came across are kept, so
        // that a quick fix can offer a #:vrk line for one of them.
        if (auto none = find_structure_file(files, doc.path, decoded.bytes, search)) {
            doc.candidates = std::move(search.candidates);
            // Shown on the #:vrk line where that is what failed, else on the first line.
            shown_finding none_found = line_finding(search.directive ? search.directive->line : 1,
                                                    severity::error, none->message);
            none_found.code = "no-structure-file";
            return {none_found};
        }
        structure = derive_names(search.found).structure_file;
        if (search.rule == structure_rule::only_one) {
            // Moved before the message is built, because the message reads the first candidate
            // from the document.
            doc.candidates = std::move(search.candidates);
            found.push_back(line_finding(1, severity::hint,
                                         "checked against " + structure +
                                             ", the only .vrk file in this folder; a \"#:vrk " +
                                             doc.candidates.front() + "\" line names it for good"));
            found.back().code = "only-structure-file";
        }
    }
    // The new name is put in before the old one is released; otherwise this document would still
    // count as a user of the old file and the image would be kept.
    if (doc.structure != structure) {
        const std::string was = std::exchange(doc.structure, structure);
        release_unused(was);
    }
    auto got = structures.get(structure);
    if (auto* why = std::get_if<std::string>(&got)) {
        // Added to `found`, so the hint about the only .vrk file still shows beside the reason
        // that the file could not be read.
        found.push_back(line_finding(1, severity::error, *why));
        return found;
    }
    held_structure& held = *std::get<held_structure*>(got);
    // Puts the findings of the check after those of the search and moves the whole list out, so it
    // may be called once on a path, as the last step.
    const auto with_found = [&](std::vector<shown_finding> more) {
        found.insert(found.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
        return std::move(found);
    };
    // The null run limits this to what the text and the image tell, which is the check made while
    // the user types.
    if (!dry) {
        return with_found(check_document(doc.text, page, doc.path,
                                         std::as_const(held.image).bytes(), held.checked, nullptr)
                              .findings);
    }
    // marlet's own run, dry, on the held image: it merges into it, and the pages it changed are
    // put back as soon as it says so. A run that stops before that may have left a change, so
    // the image is read again next time.
    io::dry_files dry_files{files};
    // From here to the end of the check the held image is lent out and may differ from the file
    // for a while.
    dry_files.never_wait();
    put_back watch{held.image.bytes()};
    const auto edit_read = files.status_of(doc.path, true);
    const io::file_status edit_status = edit_read ? *edit_read : io::file_status{};
    // Becomes true once the run is about to get the image. If check_document does not call the
    // run, it stays false and the image is known to be untouched.
    bool handed = false;
    const dry_run run = [&](const edit_table& table, std::vector<difference>&) {
        handed = true;
        // The image is lent, not copied, so the run merges into the very bytes the store holds.
        // That is why `watch` has to put them back.
        dry_files.preload(held.status, io::file_image::borrowed(held.image.bytes()));
        // What the run would print is discarded; the results come back through check_document.
        run_output quiet{[](const std::string&) {}};
        return edit_structure_file(dry_files, derive_names(structure), edit_status, table, quiet,
                                   &watch);
    };
    document_check checked = check_document(doc.text, page, doc.path,
                                            std::as_const(held.image).bytes(), held.checked, run);
    // Copied out because forget() on the next line ends the life of `held`, and the backup notes
    // still need the status.
    const io::file_status read_as = held.status;
    if (handed && !watch.told) structures.forget(structure);  // `held` goes with it
    // Notes are added only where the dry run took place.
    if (checked.ran) {
        // The notes of marlet-check's report, each after the edit file's name.
        const std::string named = doc.path + ": ";
        // The document's path at the front of a note is cut off, since the client already shows
        // which file a diagnostic belongs to: "/w/a: text" becomes "text". A note without that
        // prefix is kept whole.
        for (std::string note : backup_notes(files, structure, doc.path, read_as)) {
            if (note.starts_with(named)) note.erase(0, named.size());
            checked.findings.push_back(line_finding(1, severity::information, std::move(note)));
        }
    }
    return with_found(std::move(checked.findings));
}

void server::state::check(const std::string& uri, document& doc, bool dry) {
    // Cleared first, so a check that fails is not tried again at each settle; it waits for the
    // next change, save or command.
    doc.changed = false;
    std::vector<shown_finding> found;
    try {
        found = findings(doc, dry);
    } catch (const std::bad_alloc&) {
        // Memory may have run out in the middle of the dry run, with part of a change still in the
        // image. Dropping it makes the next check read the file again.
        structures.forget(doc.structure);
        found = {line_finding(1, severity::error, "not enough memory to check " + doc.path)};
    }
    // Published even with no findings, as an empty list is what clears the former diagnostics in
    // the client.
    publish(uri, doc, std::move(found));
}

std::string range_json(const range& r) {
    std::string out;
    out.reserve(64);
    // Writes the digits straight into `out` without a string for each number, as this runs for
    // each diagnostic. A 64-bit size has at most 20 digits, so 24 are enough.
    const auto number = [&](std::size_t n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out.append(digits, end);
    };
    out += "{\"start\":{\"line\":";
    number(r.start.line);
    out += ",\"character\":";
    number(r.start.character);
    out += "},\"end\":{\"line\":";
    number(r.end.line);
    out += ",\"character\":";
    number(r.end.character);
    out += "}}";
    return out;
}

// Turns the findings into one publishDiagnostics notification, which replaces what the client
// showed before, and keeps both the findings and their JSON for later code actions. `shown` and
// `more` split the diagnostics at max_diagnostics.
void server::state::publish(const std::string& uri, document& doc,
                            std::vector<shown_finding> found) {
    const document_lines lines = lines_of(doc.text);
    const std::string uri_json = utf8_json(uri);
    std::string out = "{\"uri\":" + uri_json + ",\"version\":" + std::to_string(doc.version) +
                      ",\"diagnostics\":[";
    std::size_t shown = 0;
    std::size_t more = 0;  // past the most a document shows
    // Adds a diagnostic, and gives it, where the document shows no more than it may.
    const auto add = [&](const shown_finding& f, std::string_view extra = {}) {
        // Past the most, the diagnostic is counted and an empty string given back, which the
        // caller stores to keep the indices in step.
        if (shown == max_diagnostics) {
            ++more;
            return std::string{};
        }
        std::string one = "{\"range\":";
        one += range_json(range_of(lines, page, f.line, f.column, f.end_column));
        one += ",\"severity\":";
        one += std::to_string(static_cast<int>(f.severity));
        if (!f.code.empty()) one.append(",\"code\":").append(utf8_json(f.code));
        one.append(",\"source\":\"marlet\",\"message\":").append(text_json(f.message, page));
        // `extra` is text for the inside of the object and must bring its own leading comma.
        one += extra;
        if (f.suggestion) {
            one.append(",\"data\":{\"suggestion\":").append(text_json(*f.suggestion, page)) += '}';
        }
        one += '}';
        if (shown++ != 0) out += ',';
        out += one;
        // Given back without the comma between entries, so it can be put into a code action's own
        // list.
        return one;
    };
    doc.diagnostics.clear();
    doc.diagnostics.reserve(found.size());
    for (const shown_finding& f : found) {
        // A finding with no earlier lines is an ordinary one and makes a single diagnostic.
        if (f.earlier_lines.empty()) {
            doc.diagnostics.push_back(add(f));
            continue;
        }
        // A setting made again points at the first line that set it, which marlet-check names,
        // and at the one it overrides, the last before it, which is shown as unneeded: each line
        // is tagged once however often the setting is made again.
        if (shown == max_diagnostics) {
            // Two are counted because this finding would have made two diagnostics: its own and
            // the hint on the line it overrides.
            more += 2;
            doc.diagnostics.emplace_back();
            continue;
        }
        const std::size_t first = f.earlier_lines.front();
        const std::size_t overridden = f.earlier_lines.back();
        std::string related = ",\"relatedInformation\":[";
        for (const std::size_t earlier : {first, overridden}) {
            // The second round of the loop. Where both are the same line it would be listed twice,
            // so the loop ends; otherwise a comma parts the two entries.
            if (earlier == overridden && related.back() != '[') {
                if (first == overridden) break;
                related += ',';
            }
            related.append("{\"location\":{\"uri\":")
                .append(uri_json)
                .append(",\"range\":")
                .append(range_json(range_of(lines, page, earlier, 0, 0)))
                .append("},\"message\":\"")
                .append(earlier == first ? "set here first" : "set here before")
                .append("\"}");
        }
        doc.diagnostics.push_back(add(f, related + "]"));
        // The result is not stored, because this hint has no finding of its own in `found` and an
        // entry for it would shift the indices. If the finding itself took the last place, the
        // hint is counted in `more`.
        add(line_finding(overridden, severity::hint,
                         "line " + std::to_string(f.line) + " sets this again"),
            ",\"tags\":[1]");
    }
    // With a maximum of 2 and four plain findings, two are shown and `more` is 2; the entry added
    // here is the third in the list and tells of the other two.
    if (more > 0) {
        shown = 0;  // the count itself is shown past the most
        // Written by hand, since add() puts no comma while `shown` is 0. At least one entry stands
        // before it, because the maximum is at least 1.
        out += ',';
        add(line_finding(1, severity::information,
                         std::to_string(more) +
                             (more == 1 ? " more finding is" : " more findings are") +
                             " not shown: at most " + std::to_string(max_diagnostics) +
                             " a document (the setting maxDiagnostics)"));
    }
    notify("textDocument/publishDiagnostics", out + "]}");
    // Comes last because the loop above reads `found` by reference. From here on code actions work
    // from this list.
    doc.found = std::move(found);
}

server::server(io::file_system& files, const code_page& page, server_output out)
    : state_{std::make_unique<state>(files, page, std::move(out))} {}

// Defined here, where `state` is a complete type, as the unique_ptr needs that to delete it.
server::~server() = default;

void server::receive(const incoming& message) {
    state_->receive(message);
}

void server::settle() {
    state_->settle();
}

// A lost output ends the server as exit does, since no answer could reach the client any more.
bool server::ended() const {
    return state_->exited || state_->lost;
}

int server::status() const {
    // Lost output outranks the rest: the status is 2 even where shutdown and exit both came.
    if (state_->lost) return 2;
    return state_->exited && state_->shut_down ? 0 : 1;
}

// Waits for one message, takes those that are already there, and then settles. If three changes of
// a document are waiting, its text is replaced three times but checked once, unless a request
// among them settles it earlier.
int serve(message_source& in, server& served) {
    while (!served.ended()) {
        auto message = in.next();
        if (!message) return 1;  // the client went without exit
        served.receive(*message);
        // ended() is tested before ready(), so that nothing after an exit is read or handled.
        while (!served.ended() && in.ready()) {
            message = in.next();
            if (!message) return 1;
            served.receive(*message);
        }
        // Reached when no message is ready, so the checks use the latest text the client has sent.
        if (!served.ended()) served.settle();
    }
    return served.status();
}

}  // namespace marlet::lsp
