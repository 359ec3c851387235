// HTTP and HTTPS requests through libcurl (OpenSSL, the system's certificates), beyond the original
// engine. A transfer runs on the script thread inside one poll that also waits on the abort event, so
// a stop request ends it at once. The library is opened at the first request: a script that makes
// none never loads it. One handle per run keeps connections open between requests to a host.
#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lazy_library.h"
#include "platform/paths.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/run.h"
#include "runtime/text.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_CURL_FUNCTIONS(X) \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt) \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup) \
    X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll) \
    X(curl_multi_info_read) X(curl_multi_strerror) X(curl_slist_append) X(curl_slist_free_all)
// clang-format on
PELK_LIBRARY_TABLE(CurlApi, PELK_CURL_FUNCTIONS);

LazyLibrary<CurlApi> curlLibrary("libcurl.so.4");

// The library with its global set-up done once per process; null when it cannot be loaded.
const CurlApi* Curl() {
    static std::once_flag once;
    const CurlApi* api = curlLibrary.Load();
    if (api) std::call_once(once, [api] { api->curl_global_init(CURL_GLOBAL_DEFAULT); });
    return api;
}

// Settings of http.set, for the rest of the run.
struct HttpOptions {
    int32_t timeoutMs = 0;  // the whole transfer; 0: no limit
    int32_t connectTimeoutMs = 30000;
    int32_t redirects = 10;  // 0: a redirect is the response
    bool verify = true;
    std::string caFile;  // empty: the system's certificates
    std::string proxy;   // empty: from the environment (http_proxy, https_proxy, no_proxy)
    std::string userAgent = "Pelk";
};

struct HttpState : ModuleState {
    HttpOptions options;
    const CurlApi* api = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    ~HttpState() override {
        if (multi) api->curl_multi_cleanup(multi);
        if (easy) api->curl_easy_cleanup(easy);
    }
};

HttpState& State(Run& run) {
    return run.State<HttpState>(ModuleSlot::Http);
}

enum Option { kTimeout, kConnectTimeout, kRedirects, kVerify, kCaFile, kProxy, kUserAgent };
const KeywordTable kOptions{{"timeout", kTimeout},     {"connecttimeout", kConnectTimeout},
                            {"redirects", kRedirects}, {"verify", kVerify},
                            {"cafile", kCaFile},       {"proxy", kProxy},
                            {"useragent", kUserAgent}};

// One request as the builtins describe it.
struct Request {
    std::string_view method;
    std::string_view url;
    std::string_view response;        // the struct that receives the response
    std::optional<std::string> body;  // what is sent
    std::string_view type;            // its content type
    std::string_view file;            // where the body goes; empty: response.body
    std::string_view headers;         // array of "Name: value" lines sent; empty: none
};

// What a transfer collects while it runs.
struct Transfer {
    Call* call = nullptr;
    std::string body;
    std::vector<std::string> headers;  // of the last response (a redirect starts them again)
    int outFd = -1;
    int writeError = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.outFd < 0) {
        t.body.append(data, bytes);
    } else if (!WriteFile(t.outFd, data, bytes, t.writeError)) {
        return 0;  // the transfer ends with a write error, reported with the file's own
    }
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t.headers.clear();  // a new response: after a redirect or a 100 Continue
    } else if (!line.empty()) {
        t.headers.emplace_back(line);
    }
    return size * count;
}

// Sets the options of a transfer on the run's handle; false when libcurl refuses one.
bool Configure(const CurlApi& curl, CURL* easy, const HttpOptions& o, const Request& r, Transfer& t,
               curl_slist*& sent, std::string& failure) {
    curl.curl_easy_reset(easy);
    const std::string url(r.url), method(r.method), type(r.type);
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl.curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, o.redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(o.redirects));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeoutMs));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeoutMs));
    set(CURLOPT_SSL_VERIFYPEER, o.verify ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, o.verify ? 2L : 0L);
    if (!o.caFile.empty()) set(CURLOPT_CAINFO, o.caFile.c_str());
    if (!o.proxy.empty()) set(CURLOPT_PROXY, o.proxy.c_str());
    set(CURLOPT_USERAGENT, o.userAgent.c_str());
    set(CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    if (r.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        set(CURLOPT_POSTFIELDS, r.body->c_str());
        bool typed = false;
        for (curl_slist* h = sent; h; h = h->next)
            typed = typed || StartsWithNoCase(h->data, "content-type:");
        if (!typed) sent = curl.curl_slist_append(sent, ("Content-Type: " + type).c_str());
    }
    if (method == "HEAD")
        set(CURLOPT_NOBODY, 1L);
    else if (method != "POST" || !r.body)
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (sent) set(CURLOPT_HTTPHEADER, sent);
    if (!ok) failure = "libcurl refused an option of the request.";
    return ok;
}

// Runs the transfer until it ends, a time-out, or the abort event. 0 (CURLE_OK), or libcurl's code
// with its message in failure; -1 for a stop request.
int Perform(HttpState& s, Transfer& t, std::string& failure, char* detail) {
    const CurlApi& curl = *s.api;
    curl.curl_multi_add_handle(s.multi, s.easy);
    int code = CURLE_OK;
    bool done = false;
    Event& abort = t.call->run.startup.abortEvent;
    while (!done) {
        int running = 0;
        CURLMcode mc = curl.curl_multi_perform(s.multi, &running);
        if (mc != CURLM_OK) {
            failure = curl.curl_multi_strerror(mc);
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued;
        while (CURLMsg* msg = curl.curl_multi_info_read(s.multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            code = msg->data.result;
            done = true;
        }
        if (done) break;
        curl_waitfd stop{abort.Fd(), CURL_WAIT_POLLIN, 0};
        curl.curl_multi_poll(s.multi, &stop, 1, 1000, nullptr);
        if (stop.revents) {
            code = -1;
            break;
        }
    }
    curl.curl_multi_remove_handle(s.multi, s.easy);
    if (code > 0) {
        failure = curl.curl_easy_strerror(static_cast<CURLcode>(code));
        if (detail[0]) failure += std::string(": ") + detail;
        if (failure.back() != '.') failure += '.';
    }
    return code;
}

// The run's handles, made at the first request; false with the failure reported in code.
bool Ready(Call& call, HttpState& s, int& code) {
    if (!s.api && !(s.api = Curl())) {
        code = call.Fail(1, "libcurl is not available: " + curlLibrary.Failure());
        return false;
    }
    if (!s.easy) s.easy = s.api->curl_easy_init();
    if (!s.multi) s.multi = s.api->curl_multi_init();
    if (s.easy && s.multi) return true;
    code = call.Fail(1, "libcurl could not start a transfer.");
    return false;
}

// The response struct, made anew: every member of an earlier response goes first.
void StoreResponse(Run& run, std::string_view name, const CurlApi& curl, CURL* easy, const Transfer& t,
                   long status) {
    const std::string prefix = std::string(name) + ".";
    for (const std::string& member : run.vars.NamesWithPrefix(prefix)) run.vars.Remove(member);
    char* url = nullptr;
    char* type = nullptr;
    curl_off_t bytes = 0;
    curl.curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    curl.curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    curl.curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    run.SetIntVar(prefix + "status", status);
    run.SetVar(prefix + "url", url ? url : "");
    run.SetVar(prefix + "type", type ? type : "");
    run.SetIntVar(prefix + "length", bytes);
    const std::string headers = prefix + "headers";
    for (size_t i = 0; i < t.headers.size(); ++i)
        ArraySet(run.vars, headers, static_cast<int32_t>(i), t.headers[i]);
    ArraySetSize(run.vars, headers, static_cast<int32_t>(t.headers.size()));
    if (t.outFd < 0) run.SetVar(prefix + "body", t.body);
}

// Runs one request and fills the response struct; the result is the status.
int Send(Call& call, const Request& r) {
    HttpState& s = State(call.run);
    call.SetNoValue();
    int code;
    if (!Ready(call, s, code)) return code;
    const CurlApi& curl = *s.api;
    Transfer t;
    t.call = &call;
    FileReplacement out;
    std::string osPath;
    if (!r.file.empty()) {
        int error = ToOsPath(r.file, osPath);
        if (!error) out.Begin(osPath, error);
        if (error) return call.FailSystem(error);
        t.outFd = out.Fd();
    }
    curl_slist* sent = nullptr;
    if (!r.headers.empty())
        for (const std::string& line : ArrayItems(call.run.vars, r.headers))
            sent = curl.curl_slist_append(sent, line.c_str());
    char detail[CURL_ERROR_SIZE] = "";
    std::string failure;
    code = Configure(curl, s.easy, s.options, r, t, sent, failure) &&
                   curl.curl_easy_setopt(s.easy, CURLOPT_ERRORBUFFER, detail) == CURLE_OK
               ? Perform(s, t, failure, detail)
               : CURLE_FAILED_INIT;
    curl.curl_slist_free_all(sent);
    if (code < 0) return kAborted;
    if (t.writeError) return call.FailSystem(t.writeError);
    if (code != CURLE_OK)
        return call.Fail(code, failure.empty() ? "libcurl could not start a transfer." : failure);
    long status = 0;
    curl.curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
    // A file is replaced only by a successful response; an error page never takes its place.
    if (t.outFd >= 0 && status >= 200 && status < 300) {
        int error = 0;
        if (!out.Commit(DefaultFileMode(), error)) return call.FailSystem(error);
    }
    StoreResponse(call.run, r.response, curl, s.easy, t, status);
    call.SetResultInt(status);
    return call.Succeed();
}

// The body of a request (NamesInputFile); 0 or the OS error of the file.
int ReadBody(std::string_view arg, std::optional<std::string>& body) {
    std::string_view text;
    if (!NamesInputFile(arg, text)) {
        body.emplace(text);
        return 0;
    }
    std::string path;
    int error = ToOsPath(text, path);
    body.emplace();
    if (!error) ReadWholeFile(path, *body, error);
    return error;
}

std::string_view ArgOr(Call& call, int i, std::string_view absent = {}) {
    return call.HasArg(i) ? call.Arg(i) : absent;
}

// http.get(url, response [, file [, headers]])
int GetHandler(Call& call) {
    return Send(call, {"GET", call.Arg(0), call.Arg(1), std::nullopt, {}, ArgOr(call, 2), ArgOr(call, 3)});
}

// http.post(url, body, response [, type [, headers]])
int PostHandler(Call& call) {
    Request r{"POST", call.Arg(0), call.Arg(2), std::nullopt, ArgOr(call, 3), {}, ArgOr(call, 4)};
    if (r.type.empty()) r.type = "application/x-www-form-urlencoded";
    if (int error = ReadBody(call.Arg(1), r.body)) return call.FailSystem(error);
    return Send(call, r);
}

// http.request(method, url, response [, body [, type [, file [, headers]]]])
int RequestHandler(Call& call) {
    const std::string method = ToUpperAscii(call.Arg(0));
    if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos)
        return call.InvalidParameter(0);
    Request r{method, call.Arg(1), call.Arg(2), std::nullopt, ArgOr(call, 4), ArgOr(call, 5), ArgOr(call, 6)};
    if (call.HasArg(3) && !call.Arg(3).empty()) {
        if (r.type.empty()) r.type = "application/octet-stream";
        if (int error = ReadBody(call.Arg(3), r.body)) return call.FailSystem(error);
    }
    return Send(call, r);
}

// http.set(option, value)
int SetHandler(Call& call) {
    HttpOptions& o = State(call.run).options;
    const int option = kOptions.Find(call.Arg(0));
    int32_t number = 0;
    int code;
    switch (option) {
        case kTimeout:
        case kConnectTimeout:
        case kRedirects:
            if (!call.IntArg(1, number, code)) return code;
            if (number < 0) return call.InvalidNumeric(1);
            (option == kTimeout          ? o.timeoutMs
             : option == kConnectTimeout ? o.connectTimeoutMs
                                         : o.redirects) = number;
            break;
        case kVerify:
            o.verify = !IsFalse(call.Arg(1));
            break;
        case kCaFile:
            o.caFile = call.Arg(1).empty() ? std::string() : ToOsPath(call.Arg(1));
            break;
        case kProxy:
            o.proxy = call.Arg(1);
            break;
        case kUserAgent:
            o.userAgent = call.Arg(1);
            break;
        default:
            return call.Unrecognized(0);
    }
    return kContinue;
}

const BuiltinEntry kHttpBuiltins[] = {
    {"http.get", GetHandler, 2, 4, 0},
    {"http.post", PostHandler, 3, 5, 0},
    {"http.request", RequestHandler, 3, 7, 0},
    {"http.set", SetHandler, 2, 2, 0},
};

void HttpInit(Run& run) {
    run.SetState(ModuleSlot::Http, std::make_unique<HttpState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Http, kHttpBuiltins, HttpInit}));
}  // namespace

}  // namespace pelk
