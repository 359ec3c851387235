// The language server keeps the scripts the editor has open, analyses one again (compiled whole, with
// its includes) after each change, and answers from the analysis and the builtin reference. The
// editor sends changes as edits (or whole texts); a 10,000-line script compiles in a few milliseconds,
// so no part of the analysis is kept between changes.
#include "editor/language_server.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "editor/json_rpc.h"
#include "editor/reference.h"
#include "editor/script_analysis.h"
#include "editor/text_document.h"
#include "platform/files.h"
#include "runtime/text.h"
#include "runtime/version.h"

namespace pelk {

namespace {

constexpr int kServerNotInitialized = -32002;

// The protocol's numbers for what it shows.
enum CompletionKind {
    kCompleteFunction = 3,
    kCompleteVariable = 6,
    kCompleteKeyword = 14,
    kCompleteReference = 18
};
enum SymbolKind { kSymbolFunction = 12, kSymbolKey = 20 };
enum Severity { kSeverityError = 1, kSeverityWarning = 2 };
enum SyncKind { kSyncIncremental = 2 };

struct BadParams {
    std::string text;
};

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == '?';
}

// The bytes [start, end) of the name around (or just before) byte at of a line.
std::pair<size_t, size_t> NameAround(std::string_view line, size_t at) {
    at = std::min(at, line.size());
    size_t start = at, end = at;
    while (start > 0 && IsNameChar(line[start - 1])) --start;
    while (end < line.size() && IsNameChar(line[end])) ++end;
    return {start, end};
}

// Where a name stands on a line as a whole word, without regard to case; npos when it does not.
size_t FindName(std::string_view line, std::string_view name, size_t from = 0) {
    if (name.empty()) return std::string_view::npos;
    for (size_t at = from; at + name.size() <= line.size(); ++at) {
        if (!EqualNoCase(line.substr(at, name.size()), name)) continue;
        const bool before = at > 0 && IsNameChar(line[at - 1]);
        const bool after = at + name.size() < line.size() && IsNameChar(line[at + name.size()]);
        if (!before && !after) return at;
    }
    return std::string_view::npos;
}

JsonValue Position(int line, int character) {
    return JsonValue::Object().Set("line", line).Set("character", character);
}

JsonValue Range(int line, int from, int to) {
    return JsonValue::Object().Set("start", Position(line, from)).Set("end", Position(line, to));
}

JsonValue Markdown(std::string text) {
    return JsonValue::Object().Set("kind", "markdown").Set("value", std::move(text));
}

// The parameter names of a reference entry's list: "text, start [, end]" gives text, start, end.
std::vector<std::string> ParamNames(std::string_view params) {
    std::vector<std::string> names;
    std::string current;
    auto finish = [&] {
        const size_t first = current.find_first_not_of(' ');
        if (first != std::string::npos)
            names.push_back(current.substr(first, current.find_last_not_of(' ') - first + 1));
        current.clear();
    };
    for (char c : params) {
        if (c == ',')
            finish();
        else if (c != '[' && c != ']')
            current += c;
    }
    finish();
    return names;
}

class LanguageServer {
  public:
    explicit LanguageServer(RpcChannel& channel) : channel_(channel) {}

    int Serve() {
        for (RpcMessage message; channel_.Next(message);) {
            if (message.method == "exit") return shutdown_ ? 0 : 1;
            if (message.IsRequest())
                Answer(message);
            else if (message.IsNotification())
                Take(message);
        }
        return 1;
    }

  private:
    struct OpenScript {
        std::string path;
        JsonValue version;
        TextDocument document;
        ScriptAnalysis analysis;
        std::set<std::string> reported;  // the URIs its diagnostics were published under
    };

    using Request = JsonValue (LanguageServer::*)(const JsonValue& params);
    using Notification = void (LanguageServer::*)(const JsonValue& params);

    void Answer(const RpcMessage& message) {
        static const std::map<std::string, Request, std::less<>> kRequests = {
            {"initialize", &LanguageServer::Initialize},
            {"shutdown", &LanguageServer::Shutdown},
            {"textDocument/completion", &LanguageServer::Completion},
            {"textDocument/hover", &LanguageServer::Hover},
            {"textDocument/signatureHelp", &LanguageServer::SignatureHelp},
            {"textDocument/definition", &LanguageServer::Definition},
            {"textDocument/documentSymbol", &LanguageServer::DocumentSymbols},
        };
        const auto found = kRequests.find(message.method);
        if (found == kRequests.end()) {
            channel_.RespondError(message.id, kRpcMethodNotFound, "No method " + message.method + ".");
            return;
        }
        if (!initialized_ && message.method != "initialize") {
            channel_.RespondError(message.id, kServerNotInitialized, "The server is not initialized.");
            return;
        }
        try {
            channel_.Respond(message.id, (this->*found->second)(message.params));
        } catch (const BadParams& bad) {
            channel_.RespondError(message.id, kRpcInvalidParams, bad.text);
        } catch (const std::exception& e) {
            channel_.RespondError(message.id, kRpcInternalError, e.what());
        }
    }

    void Take(const RpcMessage& message) {
        static const std::map<std::string, Notification, std::less<>> kNotifications = {
            {"textDocument/didOpen", &LanguageServer::DidOpen},
            {"textDocument/didChange", &LanguageServer::DidChange},
            {"textDocument/didClose", &LanguageServer::DidClose},
            {"textDocument/didSave", &LanguageServer::DidSave},
        };
        const auto found = kNotifications.find(message.method);
        if (found == kNotifications.end() || !initialized_) return;
        // A notification is never answered, not even when its parameters are wrong.
        try {
            (this->*found->second)(message.params);
        } catch (const BadParams&) {
        }
    }

    // --- the session ---

    JsonValue Initialize(const JsonValue& params) {
        initialized_ = true;
        const JsonValue& offered = params["capabilities"]["general"]["positionEncodings"];
        for (const JsonValue& encoding : offered.Items())
            if (encoding.Text() == "utf-8") units_ = PositionUnits::Utf8;
        JsonValue capabilities =
            JsonValue::Object()
                .Set("positionEncoding", units_ == PositionUnits::Utf8 ? "utf-8" : "utf-16")
                .Set("textDocumentSync", JsonValue::Object()
                                             .Set("openClose", true)
                                             .Set("change", kSyncIncremental)
                                             .Set("save", JsonValue::Object().Set("includeText", false)))
                .Set("completionProvider",
                     JsonValue::Object().Set("triggerCharacters", JsonValue::Array().Push(".").Push("%")))
                .Set("hoverProvider", true)
                .Set("signatureHelpProvider",
                     JsonValue::Object().Set("triggerCharacters", JsonValue::Array().Push("(").Push(",")))
                .Set("definitionProvider", true)
                .Set("documentSymbolProvider", true);
        return JsonValue::Object()
            .Set("capabilities", std::move(capabilities))
            .Set("serverInfo", JsonValue::Object().Set("name", "pelk").Set("version", kEngineVersion));
    }

    JsonValue Shutdown(const JsonValue&) {
        shutdown_ = true;
        return JsonValue();
    }

    // --- documents ---

    static const std::string& UriOf(const JsonValue& params) {
        const std::string& uri = params["textDocument"]["uri"].Text();
        if (uri.empty()) throw BadParams{"textDocument.uri is missing."};
        return uri;
    }

    OpenScript& ScriptOf(const JsonValue& params) {
        const auto found = scripts_.find(UriOf(params));
        if (found == scripts_.end()) throw BadParams{"The document is not open."};
        return found->second;
    }

    void DidOpen(const JsonValue& params) {
        const std::string& uri = UriOf(params);
        OpenScript& script = scripts_[uri];
        script.path = PathOfUri(uri);
        script.version = params["textDocument"]["version"];
        script.document.SetText(params["textDocument"]["text"].Text());
        Analyse(uri, script);
    }

    void DidChange(const JsonValue& params) {
        OpenScript& script = ScriptOf(params);
        for (const JsonValue& change : params["contentChanges"].Items()) {
            if (!change.Has("range")) {
                script.document.SetText(change["text"].Text());
                continue;
            }
            const JsonValue& range = change["range"];
            script.document.Replace(PositionIn(range["start"]), PositionIn(range["end"]),
                                    change["text"].Text(), units_);
        }
        script.version = params["textDocument"]["version"];
        Analyse(UriOf(params), script);
        AnalyseIncluders(script.path);
    }

    // Closed, an include is read from its file again.
    void DidClose(const JsonValue& params) {
        const auto found = scripts_.find(UriOf(params));
        if (found == scripts_.end()) return;
        for (const std::string& uri : found->second.reported) Publish(uri, JsonValue::Array(), JsonValue());
        const std::string path = found->second.path;
        scripts_.erase(found);
        AnalyseIncluders(path);
    }

    // The open scripts that include the file at path see its new text.
    void AnalyseIncluders(const std::string& path) {
        for (auto& [uri, script] : scripts_) {
            const std::vector<std::string>& files = script.analysis.files;
            if (script.path != path &&
                std::find(files.begin() + (files.empty() ? 0 : 1), files.end(), path) != files.end())
                Analyse(uri, script);
        }
    }

    // A saved file may be included by any open script.
    void DidSave(const JsonValue&) {
        for (auto& [uri, script] : scripts_) Analyse(uri, script);
    }

    static TextPosition PositionIn(const JsonValue& position) {
        if (!position.IsObject()) throw BadParams{"A position is missing."};
        return {static_cast<int>(position["line"].Int()), static_cast<int>(position["character"].Int())};
    }

    // --- diagnostics ---

    void Analyse(const std::string& uri, OpenScript& script) {
        files_.clear();
        // An include open in the editor is compiled as it stands there, saved or not.
        script.analysis = AnalyseScript(script.path, script.document.Text(), [this](const std::string& path) {
            const OpenScript* open = FindOpen(path);
            return open ? &open->document.Text() : nullptr;
        });
        std::map<std::string, JsonValue> byFile;
        byFile[script.path] = JsonValue::Array();
        for (const ScriptProblem& problem : script.analysis.problems) {
            const int line = std::max(problem.line - 1, 0);
            const std::string_view text = LineOf(problem.file, line);
            JsonValue diagnostic =
                JsonValue::Object()
                    .Set("range", ProblemRange(text, line, problem.message))
                    .Set("severity", problem.compileError ? kSeverityError : kSeverityWarning)
                    .Set("source", "pelk")
                    .Set("message", problem.message);
            byFile[problem.file].Push(std::move(diagnostic));
        }
        std::set<std::string> reported;
        for (auto& [file, diagnostics] : byFile) {
            const std::string fileUri = file == script.path ? uri : UriOfPath(file);
            reported.insert(fileUri);
            Publish(fileUri, std::move(diagnostics), fileUri == uri ? script.version : JsonValue());
        }
        for (const std::string& stale : script.reported)
            if (!reported.count(stale)) Publish(stale, JsonValue::Array(), JsonValue());
        script.reported = std::move(reported);
    }

    void Publish(const std::string& uri, JsonValue diagnostics, JsonValue version) {
        JsonValue params = JsonValue::Object().Set("uri", uri).Set("diagnostics", std::move(diagnostics));
        if (!version.IsNull()) params.Set("version", std::move(version));
        channel_.Notify("textDocument/publishDiagnostics", std::move(params));
    }

    // The name a message quotes ('name' or %name%) where the line has it, else the line's text.
    JsonValue ProblemRange(std::string_view text, int line, const std::string& message) const {
        for (const char mark : {'\'', '%'}) {
            const size_t open = message.find(mark);
            const size_t close = open == std::string::npos ? open : message.find(mark, open + 1);
            if (close == std::string::npos) continue;
            const std::string_view name = std::string_view(message).substr(open + 1, close - open - 1);
            const size_t at = text.find(name);
            if (!name.empty() && at != std::string_view::npos)
                return Range(line, UnitsOf(text, at, units_), UnitsOf(text, at + name.size(), units_));
        }
        const size_t first = std::min(text.find_first_not_of(" \t"), text.size());
        const size_t last = text.find_last_not_of(" \t");
        return Range(line, UnitsOf(text, first, units_),
                     UnitsOf(text, last == std::string_view::npos ? first : last + 1, units_));
    }

    const OpenScript* FindOpen(const std::string& path) const {
        for (const auto& [uri, script] : scripts_)
            if (script.path == path) return &script;
        return nullptr;
    }

    // Line i (from 0) of a file: an open script's text, else the file's, read once per analysis.
    std::string_view LineOf(const std::string& path, int line) {
        if (const OpenScript* open = FindOpen(path)) return open->document.Line(line);
        auto found = files_.find(path);
        if (found == files_.end()) {
            std::string text;
            int error = 0;
            constexpr size_t kMaxRead = size_t{64} << 20;
            if (!ReadWholeFile(path, text, error, kMaxRead)) text.clear();
            found = files_.emplace(path, TextDocument(std::move(text))).first;
        }
        return found->second.Line(line);
    }

    // --- answers ---

    struct Cursor {
        OpenScript* script;
        TextPosition position;
        std::string_view line;
        size_t byte;  // in the line
    };

    Cursor CursorOf(const JsonValue& params) {
        files_.clear();
        OpenScript& script = ScriptOf(params);
        const TextPosition position = PositionIn(params["position"]);
        const std::string_view line = script.document.Line(position.line);
        return {&script, position, line, ByteOfUnits(line, position.character, units_)};
    }

    const ScriptSymbol* FindSymbol(const OpenScript& script, std::string_view name,
                                   bool functionsOnly) const {
        for (const ScriptSymbol& symbol : script.analysis.symbols)
            if (EqualNoCase(symbol.name, name) &&
                (!functionsOnly || symbol.kind == ScriptSymbol::Kind::Function))
                return &symbol;
        return nullptr;
    }

    JsonValue Completion(const JsonValue& params) {
        const Cursor cursor = CursorOf(params);
        const size_t start = NameAround(cursor.line, cursor.byte).first;
        const std::string_view prefix = cursor.line.substr(start, cursor.byte - start);
        const bool inReference =
            std::count(cursor.line.begin(), cursor.line.begin() + static_cast<long>(start), '%') % 2 == 1;
        const JsonValue range =
            Range(cursor.position.line, UnitsOf(cursor.line, start, units_), cursor.position.character);
        JsonValue items = JsonValue::Array();
        auto offer = [&](std::string_view name, int kind, std::string detail, std::string summary,
                         JsonValue doc) {
            if (!StartsWithNoCase(name, prefix)) return;
            JsonValue item =
                JsonValue::Object()
                    .Set("label", name)
                    .Set("kind", kind)
                    .Set("detail", summary.empty() ? detail : detail + " — " + summary)
                    .Set("textEdit", JsonValue::Object().Set("range", range).Set("newText", name));
            if (!summary.empty()) item.Set("labelDetails", JsonValue::Object().Set("description", summary));
            if (!doc.IsNull()) item.Set("documentation", std::move(doc));
            items.Push(std::move(item));
        };
        for (const ScriptSymbol& symbol : cursor.script->analysis.symbols) {
            if (inReference != (symbol.kind == ScriptSymbol::Kind::Variable)) continue;
            const int kind = symbol.kind == ScriptSymbol::Kind::Function ? kCompleteFunction
                             : symbol.kind == ScriptSymbol::Kind::Label  ? kCompleteReference
                                                                         : kCompleteVariable;
            offer(symbol.name, kind, Signature(symbol), Where(symbol), JsonValue());
        }
        if (!inReference)
            for (const ReferenceEntry& entry : ReferenceEntries()) {
                const bool keyword = IsKeyword(entry.name);
                offer(entry.name, keyword ? kCompleteKeyword : kCompleteFunction,
                      std::string(entry.name) + "(" + entry.params + ")", entry.summary,
                      Markdown(entry.text));
            }
        return JsonValue::Object().Set("isIncomplete", false).Set("items", std::move(items));
    }

    // Statements are offered as keywords, builtins as functions.
    static bool IsKeyword(std::string_view name) {
        static const std::set<std::string, std::less<>> kKeywords = {
            "if",     "elseif", "else",    "end",   "while",    "do",       "until",     "for",    "enum",
            "switch", "case",   "default", "break", "continue", "function", "procedure", "readln", "return"};
        return kKeywords.count(name) > 0;
    }

    static std::string Signature(const ScriptSymbol& symbol) {
        if (symbol.kind == ScriptSymbol::Kind::Label) return "label(" + symbol.name + ")";
        if (symbol.kind == ScriptSymbol::Kind::Variable) return symbol.name;
        std::string text = "function " + symbol.name + "(";
        for (size_t i = 0; i < symbol.params.size(); ++i) text += (i ? ", " : "") + symbol.params[i];
        return text + ")";
    }

    static std::string Where(const ScriptSymbol& symbol) {
        return FileNameOf(symbol.file) + " line " + std::to_string(symbol.line);
    }

    static std::string FileNameOf(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    JsonValue Hover(const JsonValue& params) {
        const Cursor cursor = CursorOf(params);
        const auto [start, end] = NameAround(cursor.line, cursor.byte);
        const std::string_view name = cursor.line.substr(start, end - start);
        if (name.empty()) return JsonValue();
        std::string text;
        if (const ScriptSymbol* symbol = FindSymbol(*cursor.script, name, false))
            text = "```pelk\n" + Signature(*symbol) + "\n```\n\n" + Where(*symbol);
        else if (const ReferenceEntry* entry = FindReference(name))
            text = entry->text;
        else
            return JsonValue();
        return JsonValue::Object()
            .Set("contents", Markdown(std::move(text)))
            .Set("range", Range(cursor.position.line, UnitsOf(cursor.line, start, units_),
                                UnitsOf(cursor.line, end, units_)));
    }

    JsonValue SignatureHelp(const JsonValue& params) {
        const Cursor cursor = CursorOf(params);
        // The innermost parenthesis still open before the cursor, outside quotes, and the commas after it.
        std::vector<std::pair<size_t, int>> open;  // where, commas so far
        bool quoted = false;
        for (size_t i = 0; i < cursor.byte && i < cursor.line.size(); ++i) {
            const char c = cursor.line[i];
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '(') open.emplace_back(i, 0);
            if (c == ')' && !open.empty()) open.pop_back();
            if (c == ',' && !open.empty()) ++open.back().second;
        }
        if (open.empty()) return JsonValue();
        const size_t paren = open.back().first;
        const auto [start, end] = NameAround(cursor.line, paren);
        const std::string_view name = cursor.line.substr(start, paren - start);
        std::string label;
        std::vector<std::string> names;
        JsonValue documentation;
        if (const ScriptSymbol* symbol = FindSymbol(*cursor.script, name, true)) {
            label = Signature(*symbol).substr(9);  // without "function "
            names = symbol->params;
        } else if (const ReferenceEntry* entry = FindReference(name)) {
            label = std::string(entry->name) + "(" + entry->params + ")";
            names = ParamNames(entry->params);
            documentation = Markdown(entry->text);
        } else {
            return JsonValue();
        }
        JsonValue parameters = JsonValue::Array();
        for (const std::string& param : names) parameters.Push(JsonValue::Object().Set("label", param));
        JsonValue signature =
            JsonValue::Object().Set("label", label).Set("parameters", std::move(parameters));
        if (!documentation.IsNull()) signature.Set("documentation", std::move(documentation));
        return JsonValue::Object()
            .Set("signatures", JsonValue::Array().Push(std::move(signature)))
            .Set("activeSignature", 0)
            .Set("activeParameter", open.back().second);
    }

    // The symbol's name on its line in its file (after the keyword that defines a function or a
    // label), or the line's start.
    JsonValue Location(const ScriptSymbol& symbol) {
        const int line = std::max(symbol.line - 1, 0);
        const std::string_view text = LineOf(symbol.file, line);
        size_t from = 0;
        if (symbol.kind != ScriptSymbol::Kind::Variable) {
            from = std::min(text.find_first_not_of(" \t"), text.size());
            while (from < text.size() && IsNameChar(text[from])) ++from;
        }
        const size_t at = FindName(text, symbol.name, from);
        const size_t start = at == std::string_view::npos ? 0 : at;
        const size_t end = at == std::string_view::npos ? 0 : at + symbol.name.size();
        return JsonValue::Object()
            .Set("uri", UriOfPath(symbol.file))
            .Set("range", Range(line, UnitsOf(text, start, units_), UnitsOf(text, end, units_)));
    }

    JsonValue Definition(const JsonValue& params) {
        const Cursor cursor = CursorOf(params);
        const auto [start, end] = NameAround(cursor.line, cursor.byte);
        const ScriptSymbol* symbol =
            FindSymbol(*cursor.script, cursor.line.substr(start, end - start), false);
        if (!symbol) return JsonValue();
        return Location(*symbol);
    }

    JsonValue DocumentSymbols(const JsonValue& params) {
        files_.clear();
        OpenScript& script = ScriptOf(params);
        JsonValue symbols = JsonValue::Array();
        for (const ScriptSymbol& symbol : script.analysis.symbols) {
            if (symbol.file != script.path || symbol.kind == ScriptSymbol::Kind::Variable) continue;
            const JsonValue range = Location(symbol)["range"];
            symbols.Push(
                JsonValue::Object()
                    .Set("name", symbol.name)
                    .Set("detail", Signature(symbol))
                    .Set("kind", symbol.kind == ScriptSymbol::Kind::Function ? kSymbolFunction : kSymbolKey)
                    .Set("range", range)
                    .Set("selectionRange", range));
        }
        return symbols;
    }

    RpcChannel& channel_;
    bool initialized_ = false;
    bool shutdown_ = false;
    PositionUnits units_ = PositionUnits::Utf16;
    std::map<std::string, OpenScript> scripts_;  // by URI
    std::map<std::string, TextDocument> files_;  // files not open, read for one answer
};

}  // namespace

int RunLanguageServer() {
    MessageStream stream = MessageStream::OverStandardStreams();
    RpcChannel channel(stream);
    return LanguageServer(channel).Serve();
}

}  // namespace pelk
