// Password checks through PAM. The library is loaded on first use, so an engine that never switches
// users never maps it.
#include <dlfcn.h>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace pelk {

namespace {

// The pointers take their types from the PAM header through decltype, so the signatures are
// checked without linking against the library.
struct PamLibrary {
    decltype(&pam_start) start = nullptr;
    decltype(&pam_authenticate) authenticate = nullptr;
    decltype(&pam_acct_mgmt) accountManagement = nullptr;
    decltype(&pam_end) end = nullptr;
    decltype(&pam_strerror) strerror = nullptr;
    bool loaded = false;
};

// The static initialiser runs once, even when threads arrive together, and its outcome is kept: a
// library that could not be loaded at the first call is not looked for again.
const PamLibrary& Pam() {
    static PamLibrary pam = [] {
        PamLibrary p;
        // The handle is never closed, because the stored pointers lead into the library.
        void* lib = dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return p;
        p.start = reinterpret_cast<decltype(&pam_start)>(dlsym(lib, "pam_start"));
        p.authenticate = reinterpret_cast<decltype(&pam_authenticate)>(dlsym(lib, "pam_authenticate"));
        p.accountManagement = reinterpret_cast<decltype(&pam_acct_mgmt)>(dlsym(lib, "pam_acct_mgmt"));
        p.end = reinterpret_cast<decltype(&pam_end)>(dlsym(lib, "pam_end"));
        p.strerror = reinterpret_cast<decltype(&pam_strerror)>(dlsym(lib, "pam_strerror"));
        p.loaded = p.start && p.authenticate && p.accountManagement && p.end && p.strerror;
        return p;
    }();
    return pam;
}

// Answers the password prompt with the password and every other prompt with nothing.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    // PAM releases the array and its strings with free(), hence calloc and strdup. The zeroed
    // memory leaves a null answer for the other prompts.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            answers[i].resp = strdup(static_cast<const char*>(data));
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

int AuthenticateUser(const std::string& user, const std::string& password, std::string& message) {
    const PamLibrary& pam = Pam();
    if (!pam.loaded) {
        message = "The authentication library (libpam.so.0) is not available.";
        return ENOSYS;
    }
    // The conversation borrows the password's buffer, which must outlive pam.end; Converse only
    // reads it.
    pam_conv conversation{Converse, const_cast<char*>(password.c_str())};
    pam_handle_t* handle = nullptr;
    int rc = pam.start("pelk", user.c_str(), &conversation, &handle);
    // Each step runs only after the one before succeeded, so rc keeps the first failure. The
    // account check can still refuse a user whose password was right.
    if (rc == PAM_SUCCESS) rc = pam.authenticate(handle, PAM_SILENT);
    if (rc == PAM_SUCCESS) rc = pam.accountManagement(handle, PAM_SILENT);
    // The text is fetched while the handle is still open, and message stays untouched on success.
    if (rc != PAM_SUCCESS) message = pam.strerror(handle, rc);
    if (handle) pam.end(handle, rc);
    return rc == PAM_SUCCESS ? 0 : EACCES;
}

}  // namespace pelk
