// HTTP and HTTPS requests through libcurl (OpenSSL, the system's certificates), beyond the original
// engine. A transfer runs on the script thread inside one poll that also waits on the abort event, so
// a stop request ends it at once. The library is opened at the first request: a script that makes
// none never loads it. One handle per run keeps connections open between requests to a host.
#include <curl/curl.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "events/events.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/lazy_library.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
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
    int32_t progressMs = 250;  // between two http.progress events of a download; 0: none
};

// Everything one request needs, owned, so that a download's thread can hold it.
struct Job {
    std::string method, url;
    std::optional<std::string> body;   // what is sent
    std::string type;                  // its content type
    std::string file;                  // the OS path the body goes to; empty: the response's body
    std::vector<std::string> headers;  // "Name: value" lines sent
    HttpOptions options;
};

// What a transfer collects while it runs, and how it ended.
struct Transfer {
    std::string body;
    std::vector<std::string> headers;  // of the last response (a redirect starts them again)
    int outFd = -1;
    int writeError = 0;
    int osError = 0;      // the file could not be made, written or put in place
    int code = CURLE_OK;  // libcurl's, or kStopped
    std::string failure;  // libcurl's text and details
    long status = 0;
    std::string url, type;
    curl_off_t length = 0;
};

constexpr int kStopped = -1;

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

// Sets the options of a transfer on a handle; false when libcurl refuses one.
bool Configure(const CurlApi& curl, CURL* easy, const Job& job, Transfer& t, curl_slist*& sent,
               char* detail) {
    const HttpOptions& o = job.options;
    curl.curl_easy_reset(easy);
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl.curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, detail);
    set(CURLOPT_URL, job.url.c_str());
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
    bool typed = false;
    for (const std::string& line : job.headers) {
        sent = curl.curl_slist_append(sent, line.c_str());
        typed = typed || StartsWithNoCase(line, "content-type:");
    }
    if (job.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body->size()));
        set(CURLOPT_POSTFIELDS, job.body->c_str());
        if (!typed) sent = curl.curl_slist_append(sent, ("Content-Type: " + job.type).c_str());
    }
    if (job.method == "HEAD")
        set(CURLOPT_NOBODY, 1L);
    else if (job.method != "POST" || !job.body)
        set(CURLOPT_CUSTOMREQUEST, job.method.c_str());
    if (sent) set(CURLOPT_HTTPHEADER, sent);
    return ok;
}

// Drives the transfer until it ends, a time-out, or stop; tick runs between two waits.
void Perform(const CurlApi& curl, CURLM* multi, CURL* easy, Event& stop, Transfer& t,
             const std::function<void()>& tick) {
    curl.curl_multi_add_handle(multi, easy);
    bool done = false;
    while (!done) {
        int running = 0;
        CURLMcode mc = curl.curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            t.code = CURLE_FAILED_INIT;
            t.failure = curl.curl_multi_strerror(mc);
            break;
        }
        int queued;
        while (CURLMsg* msg = curl.curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            t.code = msg->data.result;
            done = true;
        }
        if (done) break;
        if (tick) tick();
        curl_waitfd wake{stop.Fd(), CURL_WAIT_POLLIN, 0};
        curl.curl_multi_poll(multi, &wake, 1, 1000, nullptr);
        if (wake.revents) {
            t.code = kStopped;
            break;
        }
    }
    curl.curl_multi_remove_handle(multi, easy);
}

// Runs one request to its end on the handles given: the file by the replace rule, the outcome in t.
void RunJob(const CurlApi& curl, CURLM* multi, CURL* easy, const Job& job, Event& stop, Transfer& t,
            const std::function<void()>& tick = nullptr) {
    FileReplacement out;
    if (!job.file.empty()) {
        if (!out.Begin(job.file, t.osError)) return;
        t.outFd = out.Fd();
    }
    curl_slist* sent = nullptr;
    char detail[CURL_ERROR_SIZE] = "";
    if (Configure(curl, easy, job, t, sent, detail))
        Perform(curl, multi, easy, stop, t, tick);
    else
        t.code = CURLE_FAILED_INIT;
    curl.curl_slist_free_all(sent);
    if (t.writeError) t.osError = t.writeError;
    if (t.code > 0) {
        t.failure = curl.curl_easy_strerror(static_cast<CURLcode>(t.code));
        if (detail[0]) t.failure += std::string(": ") + detail;
        if (t.failure.back() != '.') t.failure += '.';
    }
    if (t.code != CURLE_OK || t.osError) return;
    char* url = nullptr;
    char* type = nullptr;
    curl.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
    curl.curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    curl.curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    curl.curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &t.length);
    t.url = url ? url : "";
    t.type = type ? type : "";
    // A file is replaced only by a successful response; an error page never takes its place.
    if (t.outFd >= 0 && t.status >= 200 && t.status < 300) out.Commit(DefaultFileMode(), t.osError);
}

// A download running on a thread of its own, with handles of its own.
struct Download {
    Job job;
    Transfer transfer;
    Event stop{Event::Reset::Manual};
    Event ended{Event::Reset::Manual};  // set by the thread as it leaves
    std::thread thread;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

struct HttpState : ModuleState {
    HttpOptions options;
    const CurlApi* api = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // By name, lower-cased.
    std::map<std::string, std::unique_ptr<Download>> downloads;

    void End(Download& d) {
        d.stop.Set();
        if (d.thread.joinable()) d.thread.join();
        if (d.multi) api->curl_multi_cleanup(d.multi);
        if (d.easy) api->curl_easy_cleanup(d.easy);
    }
    ~HttpState() override {
        for (auto& [name, d] : downloads) End(*d);
        if (multi) api->curl_multi_cleanup(multi);
        if (easy) api->curl_easy_cleanup(easy);
    }
};

HttpState& State(RunContext& run) {
    return run.State<HttpState>(ModuleSlot::Http);
}

enum Option { kTimeout, kConnectTimeout, kRedirects, kVerify, kCaFile, kProxy, kUserAgent, kProgress };
const KeywordTable kOptions{{"timeout", kTimeout},     {"connecttimeout", kConnectTimeout},
                            {"redirects", kRedirects}, {"verify", kVerify},
                            {"cafile", kCaFile},       {"proxy", kProxy},
                            {"useragent", kUserAgent}, {"progress", kProgress}};

// The library, the run's handles made at the first request; false with the failure reported in code.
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

// The response struct, made anew (every member of an earlier response goes first); the status is the
// result. A transfer that failed is reported instead.
int Report(Call& call, std::string_view name, const Transfer& t) {
    if (t.code == kStopped) return kAborted;
    call.SetNoValue();
    if (t.osError) return call.FailSystem(t.osError);
    if (t.code != CURLE_OK) return call.Fail(t.code, t.failure);
    RunContext& run = call.run;
    const std::string prefix = std::string(name) + ".";
    for (const std::string& member : run.vars.NamesWithPrefix(prefix)) run.vars.Remove(member);
    run.SetIntVar(prefix + "status", t.status);
    run.SetVar(prefix + "url", t.url);
    run.SetVar(prefix + "type", t.type);
    run.SetIntVar(prefix + "length", t.length);
    const std::string headers = prefix + "headers";
    for (size_t i = 0; i < t.headers.size(); ++i)
        ArraySet(run.vars, headers, static_cast<int32_t>(i), t.headers[i]);
    ArraySetSize(run.vars, headers, static_cast<int32_t>(t.headers.size()));
    if (t.outFd < 0) run.SetVar(prefix + "body", t.body);
    call.SetResultInt(t.status);
    return call.Succeed();
}

// The parts of a request the builtins share: the URL, the file (an OS path) and the sent headers.
// 0, or the refusal of the file's path.
int MakeJob(Call& call, std::string_view method, int url, int file, int headers, Job& job) {
    job.method = method;
    job.url = call.Arg(url);
    job.options = State(call.run).options;
    if (call.HasArg(headers) && !call.Arg(headers).empty())
        job.headers = ArrayItems(call.run.vars, call.Arg(headers));
    if (file >= 0 && call.HasArg(file) && !call.Arg(file).empty()) return ToOsPath(call.Arg(file), job.file);
    return 0;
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

// Runs the request on the script thread; a stop request ends it at once.
int Send(Call& call, const Job& job, std::string_view response) {
    HttpState& s = State(call.run);
    int code;
    call.SetNoValue();
    if (!Ready(call, s, code)) return code;
    Transfer t;
    RunJob(*s.api, s.multi, s.easy, job, call.run.startup.abortEvent, t);
    return Report(call, response, t);
}

// http.get(url, response [, file [, headers]])
int GetHandler(Call& call) {
    Job job;
    if (int refused = MakeJob(call, "GET", 0, 2, 3, job)) return call.FailSystem(refused);
    return Send(call, job, call.Arg(1));
}

// http.post(url, body, response [, type [, headers]])
int PostHandler(Call& call) {
    Job job;
    if (int refused = MakeJob(call, "POST", 0, -1, 4, job)) return call.FailSystem(refused);
    job.type = call.HasArg(3) && !call.Arg(3).empty() ? call.Arg(3) : "application/x-www-form-urlencoded";
    if (int error = ReadBody(call.Arg(1), job.body)) return call.FailSystem(error);
    return Send(call, job, call.Arg(2));
}

// http.request(method, url, response [, body [, type [, file [, headers]]]])
int RequestHandler(Call& call) {
    const std::string method = ToUpperAscii(call.Arg(0));
    if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos)
        return call.InvalidParameter(0);
    Job job;
    if (int refused = MakeJob(call, method, 1, 5, 6, job)) return call.FailSystem(refused);
    if (call.HasArg(3) && !call.Arg(3).empty()) {
        job.type = call.HasArg(4) && !call.Arg(4).empty() ? call.Arg(4) : "application/octet-stream";
        if (int error = ReadBody(call.Arg(3), job.body)) return call.FailSystem(error);
    }
    return Send(call, job, call.Arg(2));
}

// Posts the custom event name with the data; the script's handler is event.<name>.
void PostEvent(EventQueue& queue, std::string_view name, const std::string& data) {
    EventPost(queue, EventRecord{kEventQueued, 0, 0, NewEventText(name, data), 0});
}

// The thread of one download: its progress now and then, its end once.
void RunDownload(const CurlApi* api, Download* d, std::shared_ptr<EventQueue> queue, std::string name) {
    const uint64_t interval = static_cast<uint64_t>(d->job.options.progressMs) * 1000000u;
    uint64_t last = 0;
    curl_off_t lastDone = -1;
    auto progress = [&](bool always) {
        curl_off_t done = 0, total = -1;
        api->curl_easy_getinfo(d->easy, CURLINFO_SIZE_DOWNLOAD_T, &done);
        api->curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        const uint64_t now = MonotonicNs();
        if (!always && (interval == 0 || now - last < interval || done == lastDone)) return;
        last = now;
        lastDone = done;
        PostEvent(*queue, "http.progress", name + " " + std::to_string(done) + " " + std::to_string(total));
    };
    RunJob(*api, d->multi, d->easy, d->job, d->stop, d->transfer, [&] { progress(false); });
    // A stopped download tells nobody: it was cancelled, or the run is ending.
    if (d->transfer.code != kStopped) {
        if (interval != 0 && d->transfer.code == CURLE_OK && !d->transfer.osError) progress(true);
        PostEvent(*queue, "http.done", name);
    }
    d->ended.Set();
}

// http.download(url, file, name [, headers])
int DownloadHandler(Call& call) {
    HttpState& s = State(call.run);
    int code;
    if (call.Arg(1).empty()) return call.InvalidParameter(1);
    if (!Ready(call, s, code)) return code;
    const std::string key = ToLowerAscii(call.Arg(2));
    if (s.downloads.count(key))
        return call.Fail(1, "A download named '" + std::string(call.Arg(2)) + "' is running.");
    auto d = std::make_unique<Download>();
    if (int refused = MakeJob(call, "GET", 0, 1, 3, d->job)) return call.FailSystem(refused);
    d->easy = s.api->curl_easy_init();
    d->multi = s.api->curl_multi_init();
    Download* raw = d.get();
    s.downloads[key] = std::move(d);
    if (!raw->easy || !raw->multi) {
        s.End(*raw);
        s.downloads.erase(key);
        return call.Fail(1, "libcurl could not start a transfer.");
    }
    raw->thread = std::thread(RunDownload, s.api, raw, EventQueueOf(call.run), std::string(call.Arg(2)));
    return call.Succeed();
}

// The download of that name, or null after the syntax error "Invalid parameter '%s'." in code.
Download* FindDownload(Call& call, int& code) {
    HttpState& s = State(call.run);
    auto found = s.downloads.find(ToLowerAscii(call.Arg(0)));
    if (found != s.downloads.end()) return found->second.get();
    code = call.InvalidParameter(0);
    return nullptr;
}

// http.wait(name): the end of a download, its response in the struct of its name.
int WaitHandler(Call& call) {
    int code;
    Download* d = FindDownload(call, code);
    if (!d) return code;
    if (WaitAny({&d->ended, &call.run.startup.abortEvent}, kWaitForever) != 0) return kAborted;
    HttpState& s = State(call.run);
    s.End(*d);
    Transfer t = std::move(d->transfer);
    s.downloads.erase(ToLowerAscii(call.Arg(0)));
    return Report(call, call.Arg(0), t);
}

// http.cancel(name): the download stops; its file stays as it was.
int CancelHandler(Call& call) {
    int code;
    Download* d = FindDownload(call, code);
    if (!d) return code;
    HttpState& s = State(call.run);
    s.End(*d);
    s.downloads.erase(ToLowerAscii(call.Arg(0)));
    return call.Succeed();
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
        case kProgress:
            if (!call.IntArg(1, number, code)) return code;
            if (number < 0) return call.InvalidNumeric(1);
            (option == kTimeout          ? o.timeoutMs
             : option == kConnectTimeout ? o.connectTimeoutMs
             : option == kRedirects      ? o.redirects
                                         : o.progressMs) = number;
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
    {"http.get", GetHandler, 2, 4, 0},           {"http.post", PostHandler, 3, 5, 0},
    {"http.request", RequestHandler, 3, 7, 0},   {"http.set", SetHandler, 2, 2, 0},
    {"http.download", DownloadHandler, 3, 4, 0}, {"http.wait", WaitHandler, 1, 1, 0},
    {"http.cancel", CancelHandler, 1, 1, 0},
};

void HttpInit(RunContext& run) {
    run.SetState(ModuleSlot::Http, std::make_unique<HttpState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Http, kHttpBuiltins, HttpInit}));
}  // namespace

}  // namespace pelk
