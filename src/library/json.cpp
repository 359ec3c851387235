// The json module: JSON documents as variables and back. A document loaded as doc becomes doc.key for
// object members, doc[i] and doc[size] for arrays, nested as doc.a[2].b. Each container also leaves a
// hidden record, "json?" and its path, with its kind, its members' order and their JSON types, so that
// json.type answers exactly and json.make writes the document back as it was read. Variables a script
// sets by hand are written too: members become objects, [size] arrays, numbers numbers.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/json_number.h"
#include "library/json_reader.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plugins.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/values.h"

namespace pelk {

namespace {

constexpr int kLibraryMissing = 1;
constexpr int kNotUtf8 = 2;
constexpr int kTooDeep = 3;
constexpr std::string_view kRecordPrefix = "json?";

// Type letters of the records: object, array, string, number, true, false, null.
constexpr char kObject = 'o', kArray = 'a', kString = 's', kNumber = 'n', kTrue = 't', kFalse = 'f',
               kNull = 'z';

// Process-wide: the plugin is opened once and kept.
const PelkJsonReader* Reader(std::string& failure) {
    static std::once_flag once;
    static const PelkJsonReader* reader = nullptr;
    static std::string error;
    std::call_once(once, [] {
        const std::string path = PluginPath("libpelk_json.so", error);
        void* library = path.empty() ? nullptr : LibraryOpen(path, error);
        void* table = library ? LibrarySymbol(library, "PelkJsonReaderTable", error) : nullptr;
        if (table) reader = reinterpret_cast<const PelkJsonReader* (*)()>(table)();
        if (reader && reader->version != kPelkJsonReaderVersion) {
            reader = nullptr;
            error = "version mismatch";
        }
    });
    failure = error;
    return reader;
}

// The walk of a document, as C++.
class JsonEvents {
  public:
    virtual ~JsonEvents() = default;
    virtual void BeginContainer(bool object) = 0;
    virtual void EndContainer() = 0;
    virtual void Key(std::string_view key) = 0;
    virtual void Scalar(char type, std::string_view text) = 0;
};

JsonEvents& Events(void* context) {
    return *static_cast<JsonEvents*>(context);
}

const PelkJsonSink kSink{
    [](void* c) { Events(c).BeginContainer(true); },
    [](void* c) { Events(c).EndContainer(); },
    [](void* c) { Events(c).BeginContainer(false); },
    [](void* c) { Events(c).EndContainer(); },
    [](void* c, const char* text, size_t length) {
        Events(c).Key({text, length});
    },
    [](void* c, const char* text, size_t length) {
        Events(c).Scalar(kString, {text, length});
    },
    [](void* c, const char* text, size_t length) {
        Events(c).Scalar(kNumber, {text, length});
    },
    [](void* c, int value) { Events(c).Scalar(value ? kTrue : kFalse, value ? "true" : "false"); },
    [](void* c) { Events(c).Scalar(kNull, {}); },
};

// Walks text into events; a malformed document is a recorded failure naming the byte.
int Walk(Call& call, std::string_view text, JsonEvents& events, bool& ok) {
    ok = false;
    std::string failure;
    const PelkJsonReader* reader = Reader(failure);
    if (!reader) return call.Fail(kLibraryMissing, "The JSON reader is not available (" + failure + ").");
    PelkJsonError error{};
    int code = reader->walk(text.data(), text.size(), &kSink, &events, &error);
    if (code != 0)
        return call.Fail(code, "Invalid JSON at byte " + std::to_string(error.offset) + ": " + error.message);
    ok = true;
    return kContinue;
}

// The path of the value being read: the root, then ".key" and "[i]" parts.
class PathTracker {
  public:
    explicit PathTracker(std::string_view root) : path_(root) {}
    // Called before each value: the path then names it.
    const std::string& Next() {
        if (!frames_.empty()) {
            Frame& f = frames_.back();
            if (!f.object) {
                path_.resize(f.length);
                path_ += '[';
                AppendInt(path_, f.count);
                path_ += ']';
            }
            ++f.count;
        }
        return path_;
    }
    void Key(std::string_view key) {
        path_.resize(frames_.back().length);
        path_ += '.';
        path_ += key;
    }
    void Push(bool object) { frames_.push_back({path_.size(), object, 0}); }
    // Back to the container's own path; gives its number of values.
    int32_t Pop() {
        Frame f = frames_.back();
        frames_.pop_back();
        path_.resize(f.length);
        return f.count;
    }
    bool TopIsArray() const { return !frames_.empty() && !frames_.back().object; }
    const std::string& Path() const { return path_; }
    size_t Depth() const { return frames_.size(); }

  private:
    struct Frame {
        size_t length;
        bool object;
        int32_t count;
    };
    std::string path_;
    std::vector<Frame> frames_;
};

// Compact JSON text; strings are escaped as JSON needs and UTF-8 is kept as it is.
class JsonWriter : public JsonEvents {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void BeginContainer(bool object) override {
        Separate();
        out_ += object ? '{' : '[';
        closers_.push_back(object ? '}' : ']');
        first_ = true;
    }
    void EndContainer() override {
        out_ += closers_.back();
        closers_.pop_back();
        first_ = false;
    }
    void Key(std::string_view key) override {
        Separate();
        Quote(key);
        out_ += ':';
        afterKey_ = true;
    }
    void Scalar(char type, std::string_view text) override {
        Separate();
        switch (type) {
            case kString:
                Quote(text);
                break;
            case kNumber:
                out_ += text;
                break;
            case kTrue:
                out_ += "true";
                break;
            case kFalse:
                out_ += "false";
                break;
            default:
                out_ += "null";
                break;
        }
    }

  private:
    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
        } else if (!first_) {
            out_ += ',';
        }
        first_ = false;
    }
    void Quote(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                default:
                    if (c < 0x20) {
                        out_ += "\\u00";
                        out_ += kHex[c >> 4];
                        out_ += kHex[c & 15];
                    } else {
                        out_ += ch;
                    }
            }
        }
        out_ += '"';
    }

    std::string& out_;
    std::vector<char> closers_;
    bool first_ = true;
    bool afterKey_ = false;
};

// --- the variables of a document ---

std::string RecordName(std::string_view path) {
    std::string name(kRecordPrefix);
    name += path;
    return name;
}

// Every variable of the document root and its records.
void DestroyDocument(VarStore& vars, std::string_view root) {
    std::string record = RecordName(root);
    for (const std::string& prefix :
         {std::string(root) + ".", std::string(root) + "[", record + ".", record + "["})
        for (const std::string& name : vars.NamesWithPrefix(prefix)) vars.Remove(name);
    vars.Remove(root);
    vars.Remove(record);
}

// Builds the variables while the document is read.
class LoadSink : public JsonEvents {
  public:
    LoadSink(VarStore& vars, std::string_view root) : vars_(vars), path_(root) {}
    void BeginContainer(bool object) override {
        Typed(object ? kObject : kArray);
        path_.Push(object);
        records_.emplace_back(1, object ? kObject : kArray);
    }
    void EndContainer() override {
        const bool array = path_.TopIsArray();
        const int32_t count = path_.Pop();
        vars_.Set(RecordName(path_.Path()), records_.back());
        records_.pop_back();
        if (array) ArraySetSize(vars_, path_.Path(), count);
    }
    void Key(std::string_view key) override {
        path_.Key(key);
        std::string& record = records_.back();
        AppendInt(record, static_cast<int64_t>(key.size()));
        record += ':';
        record += key;
    }
    void Scalar(char type, std::string_view text) override {
        Typed(type);
        vars_.Set(path_.Path(), text);
        if (records_.empty()) vars_.Set(RecordName(path_.Path()), std::string_view(&type, 1));
        ++values_;
    }
    int64_t Values() const { return values_; }

  private:
    // A value begins: its path is made and its type noted in its container's record.
    void Typed(char type) {
        path_.Next();
        if (!records_.empty()) records_.back() += type;
    }
    VarStore& vars_;
    PathTracker path_;
    std::vector<std::string> records_;
    int64_t values_ = 0;
};

// One member of an object record: "length:key" and the type letter.
struct RecordMember {
    std::string_view key;
    char type;
};

std::vector<RecordMember> ObjectMembers(std::string_view record) {
    std::vector<RecordMember> members;
    size_t at = 1;
    while (at < record.size()) {
        size_t colon = record.find(':', at);
        int32_t length = 0;
        if (colon == std::string_view::npos || !ParseInt(record.substr(at, colon - at), length) ||
            length < 0 || colon + 1 + static_cast<size_t>(length) >= record.size())
            break;  // a record changed by hand: what follows is not trusted
        members.push_back(
            {record.substr(colon + 1, static_cast<size_t>(length)), record[colon + 1 + length]});
        at = colon + 2 + static_cast<size_t>(length);
    }
    return members;
}

// The direct members of every object under a root, from one walk over the variable table.
class MemberIndex {
  public:
    MemberIndex(const VarStore& vars, std::string_view root) {
        for (const char* start : {".", "["})
            for (const std::string& name : vars.NamesWithPrefix(std::string(root) + start))
                Add(name, root.size());
    }
    const std::vector<std::string>* Members(std::string_view path) const {
        auto found = members_.find(ToLowerAscii(path));
        return found == members_.end() ? nullptr : &found->second;
    }

  private:
    // Registers each ".key" part of name with the path before it.
    void Add(std::string_view name, size_t at) {
        if (name.find('?') != std::string_view::npos) return;
        while (at < name.size()) {
            size_t end = name.find_first_of(".[", at + 1);
            if (end == std::string_view::npos) end = name.size();
            if (name[at] == '.') {
                std::string parent = ToLowerAscii(name.substr(0, at));
                if (seen_.insert(ToLowerAscii(name.substr(0, end))).second)
                    members_[parent].emplace_back(name.substr(at + 1, end - at - 1));
            }
            at = end;
        }
    }
    std::unordered_map<std::string, std::vector<std::string>> members_;
    std::unordered_set<std::string> seen_;
};

// What a variable path holds as JSON: a record's type where the value still fits it, else what the
// variables show. 0: nothing.
char TypeOf(const VarStore& vars, const std::string& path, char recorded, const MemberIndex* index) {
    std::string_view record, value;
    if (vars.Lookup(RecordName(path), record) && !record.empty()) {
        // A loaded empty object has no variables to show it; any other container needs its own.
        if (record[0] == kObject && record.size() == 1) return kObject;
        if (record[0] != kObject && record[0] != kArray) recorded = record[0];
    }
    if (vars.Lookup(path + "[size]", value)) return kArray;
    if (index ? index->Members(path) != nullptr : vars.NamesWithPrefix(path + ".").size() > 0) return kObject;
    if (!vars.Lookup(path, value)) return 0;
    switch (recorded) {
        case kTrue:
        case kFalse:
            if (value == "true") return kTrue;
            if (value == "false") return kFalse;
            break;
        case kNull:
            if (value.empty()) return kNull;
            break;
        case kString:
            return kString;
    }
    return IsJsonNumber(value) ? kNumber : kString;
}

// The type the record of path's container gives it, or 0.
char RecordedType(const VarStore& vars, const std::string& path) {
    std::string_view record;
    if (!path.empty() && path.back() == ']') {
        size_t open = path.rfind('[');
        int32_t index = 0;
        if (open != std::string::npos &&
            ParseInt(std::string_view(path).substr(open + 1, path.size() - open - 2), index) && index >= 0 &&
            vars.Lookup(RecordName(path.substr(0, open)), record) && !record.empty() && record[0] == kArray &&
            static_cast<size_t>(index) + 1 < record.size())
            return record[1 + index];
        return 0;
    }
    for (size_t dot = path.rfind('.'); dot != std::string::npos && dot > 0; dot = path.rfind('.', dot - 1)) {
        if (!vars.Lookup(RecordName(path.substr(0, dot)), record) || record.empty() || record[0] != kObject)
            continue;
        std::string_view key = std::string_view(path).substr(dot + 1);
        for (const RecordMember& m : ObjectMembers(record))
            if (m.key == key) return m.type;
    }
    return 0;
}

// Writes the variables under path as JSON; false with the failure's text when a key or a string is not
// UTF-8 or the variables nest too deep.
class DocumentWriter {
  public:
    DocumentWriter(const VarStore& vars, std::string_view root, std::string& out)
        : vars_(vars), index_(vars, root), writer_(out) {}

    bool Write(const std::string& path, char type) {
        std::string_view record, value;
        if ((type == kObject || type == kArray) && ++depth_ > kPelkJsonMaxDepth) {
            failure_ = "The variables under '" + path + "' nest deeper than " +
                       std::to_string(kPelkJsonMaxDepth) + " levels.";
            failureCode_ = kTooDeep;
            return false;
        }
        if (type == kObject) {
            writer_.BeginContainer(true);
            std::vector<RecordMember> members;
            if (vars_.Lookup(RecordName(path), record) && !record.empty() && record[0] == kObject)
                members = ObjectMembers(record);
            for (const RecordMember& m : members)
                if (!Member(path, m.key, m.type)) return false;
            if (const std::vector<std::string>* extra = index_.Members(path))
                for (const std::string& key : *extra)
                    if (!Covered(members, key) && !Member(path, key, 0)) return false;
            writer_.EndContainer();
            --depth_;
        } else if (type == kArray) {
            writer_.BeginContainer(false);
            vars_.Lookup(RecordName(path), record);
            int32_t size = 0;
            if (vars_.Lookup(path + "[size]", value)) ParseInt(value, size);
            for (int32_t i = 0; i < size; ++i) {
                const char recorded =
                    record.size() > static_cast<size_t>(i) + 1 && record[0] == kArray ? record[1 + i] : 0;
                std::string element = path + "[" + std::to_string(i) + "]";
                const char elementType = TypeOf(vars_, element, recorded, &index_);
                if (elementType == 0)
                    writer_.Scalar(kNull, {});
                else if (!Write(element, elementType))
                    return false;
            }
            writer_.EndContainer();
            --depth_;
        } else {
            vars_.Lookup(path, value);
            if (type == kString && FirstBadUtf8(value) != value.size()) return NotUtf8(path);
            writer_.Scalar(type, value);
        }
        return true;
    }
    const std::string& Failure() const { return failure_; }
    int FailureCode() const { return failureCode_; }

  private:
    bool Member(const std::string& path, std::string_view key, char recorded) {
        std::string member = path + "." + std::string(key);
        const char type = TypeOf(vars_, member, recorded, &index_);
        if (type == 0) return true;  // deleted since it was loaded
        if (FirstBadUtf8(key) != key.size()) return NotUtf8(member);
        writer_.Key(key);
        return Write(member, type);
    }
    bool NotUtf8(const std::string& path) {
        failure_ = "The text of '" + path + "' is not UTF-8.";
        failureCode_ = kNotUtf8;
        return false;
    }
    // A member the index found that a recorded key already wrote: the key itself, or a key with a point
    // or a bracket in it that the index cut there.
    static bool Covered(const std::vector<RecordMember>& members, std::string_view key) {
        for (const RecordMember& m : members)
            if (m.key.size() >= key.size() && EqualNoCase(m.key.substr(0, key.size()), key) &&
                (m.key.size() == key.size() || m.key[key.size()] == '.' || m.key[key.size()] == '['))
                return true;
        return false;
    }

    const VarStore& vars_;
    MemberIndex index_;
    JsonWriter writer_;
    int depth_ = 0;
    std::string failure_;
    int failureCode_ = 0;
};

// The JSON of the variables under argument 0; false when there are none or they cannot be written.
bool MakeDocument(Call& call, std::string& out, int& code) {
    const VarStore& vars = call.run.vars;
    std::string root(call.Arg(0));
    const char type = TypeOf(vars, root, RecordedType(vars, root), nullptr);
    if (type == 0) {
        code = call.SyntaxError("The variable '%s' is not defined.", root);
        return false;
    }
    DocumentWriter writer(vars, root, out);
    if (!writer.Write(root, type)) {
        code = call.Fail(writer.FailureCode(), writer.Failure());
        return false;
    }
    return true;
}

// Finds one value of a document by its path ("a.b[2]", "" for the whole): a scalar's text, or the JSON
// of a container.
class GetSink : public JsonEvents {
  public:
    explicit GetSink(std::string_view wanted) : path_({}), writer_(captured_) {
        if (!wanted.empty() && wanted[0] != '[') wanted_ = ".";
        wanted_ += wanted;
    }
    void BeginContainer(bool object) override {
        if (Arrive() || depth_ > 0) {
            writer_.BeginContainer(object);
            ++depth_;
        }
        path_.Push(object);
    }
    void EndContainer() override {
        path_.Pop();
        if (depth_ > 0) {
            writer_.EndContainer();
            if (--depth_ == 0) found_ = true;
        }
    }
    void Key(std::string_view key) override {
        path_.Key(key);
        if (depth_ > 0) writer_.Key(key);
    }
    void Scalar(char type, std::string_view text) override {
        if (Arrive()) {
            captured_.assign(text);
            found_ = true;
        } else if (depth_ > 0) {
            writer_.Scalar(type, text);
        }
    }
    bool Found() const { return found_; }
    const std::string& Value() const { return captured_; }

  private:
    // Every value passes here first, so the path stays right; true at the wanted one.
    bool Arrive() {
        const std::string& path = path_.Next();
        return depth_ == 0 && !found_ && path == wanted_;
    }
    PathTracker path_;
    std::string wanted_;
    std::string captured_;
    JsonWriter writer_;
    int depth_ = 0;
    bool found_ = false;
};

// --- handlers ---

// How many variables a load of text sets (exact for a valid document): each value a variable or a
// record, each array also its size. The values are the commas, one more per non-empty container, and
// the root.
int64_t CountVariables(std::string_view text) {
    int64_t commas = 0, arrays = 0, filled = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (c == ',') {
            ++commas;
        } else if (c == '[' || c == '{') {
            arrays += c == '[';
            size_t next = i + 1;
            while (next < n &&
                   (text[next] == ' ' || text[next] == '\n' || text[next] == '\r' || text[next] == '\t'))
                ++next;
            filled += next < n && text[next] != ']' && text[next] != '}';
        }
    }
    return commas + filled + 1 + arrays;
}

// Documents above this size have their variables counted first: the table then grows once instead of
// doubling its way up, which costs far more than the count.
constexpr size_t kCountFirstAbove = 64 * 1024;

int LoadInto(Call& call, std::string_view text, std::string_view root) {
    if (root.empty()) return call.InvalidParameter(1);
    VarStore& vars = call.run.vars;
    DestroyDocument(vars, root);
    if (text.size() > kCountFirstAbove)
        vars.Reserve(static_cast<int>(std::min<int64_t>(CountVariables(text), INT32_MAX / 2)));
    LoadSink sink(vars, root);
    bool ok = false;
    int code = Walk(call, text, sink, ok);
    if (!ok) {
        DestroyDocument(vars, root);  // nothing half-read stays behind
        call.SetResultInt(0);
        return code;
    }
    call.SetResultInt(sink.Values());
    return kContinue;
}

// json.load(text, name)
int LoadHandler(Call& call) {
    return LoadInto(call, call.Arg(0), call.Arg(1));
}

// json.loadfile(file, name)
int LoadFileHandler(Call& call) {
    std::string text;
    int error = 0;
    if (!ReadWholeFile(ToOsPath(call.Arg(0)), text, error)) {
        call.SetResultInt(0);
        return call.FailSystem(error);
    }
    return LoadInto(call, text, call.Arg(1));
}

// json.get(text, path)
int GetHandler(Call& call) {
    GetSink sink(call.Arg(1));
    bool ok = false;
    int code = Walk(call, call.Arg(0), sink, ok);
    if (!ok) {
        call.SetNoValue();
        return code;
    }
    if (!sink.Found()) {
        call.SetNoValue();
    } else {
        if (sink.Value().size() > kMaxText) return call.RuntimeError("String overflow.");
        call.SetResult(sink.Value());
    }
    return kContinue;
}

// json.type(name)
int TypeHandler(Call& call) {
    const VarStore& vars = call.run.vars;
    std::string path(call.Arg(0));
    switch (TypeOf(vars, path, RecordedType(vars, path), nullptr)) {
        case kObject:
            call.SetResult("object");
            break;
        case kArray:
            call.SetResult("array");
            break;
        case kString:
            call.SetResult("string");
            break;
        case kNumber:
            call.SetResult("number");
            break;
        case kTrue:
        case kFalse:
            call.SetResult("boolean");
            break;
        case kNull:
            call.SetResult("null");
            break;
        default:
            call.SetResult("none");
            break;
    }
    return kContinue;
}

// json.make(name)
int MakeHandler(Call& call) {
    std::string out;
    int code = 0;
    if (!MakeDocument(call, out, code)) return code;
    if (out.size() > kMaxText) return call.RuntimeError("String overflow.");
    call.SetResult(out);
    return kContinue;
}

// json.save(name, file): through the replace rule, so a failed write leaves the old file.
int SaveHandler(Call& call) {
    std::string out;
    int code = 0;
    if (!MakeDocument(call, out, code)) return code;
    out += '\n';
    int error = 0;
    if (!ReplaceFileContents(ToOsPath(call.Arg(1)), out, DefaultFileMode(), error))
        return call.FailSystem(error);
    return call.Succeed();
}

const BuiltinEntry kJsonBuiltins[] = {
    {"json.load", LoadHandler, 2, 2, 0}, {"json.loadfile", LoadFileHandler, 2, 2, 0},
    {"json.get", GetHandler, 2, 2, 0},   {"json.type", TypeHandler, 1, 1, 0},
    {"json.make", MakeHandler, 1, 1, 0}, {"json.save", SaveHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Json, kJsonBuiltins}));

}  // namespace

}  // namespace pelk
