// libcurl's entry points that kestrin_http calls, defined here over libcurl.so.4, which is
// opened the first time one of them is called (the object library kestrin_curl_on_demand). A
// program linked with these, and --as-needed, starts without loading libcurl and the two dozen
// libraries under it (TLS, Kerberos, LDAP, SSH, each bound in full at load): the window paints
// first, and its first exchange opens them. The command-line tool links libcurl as usual: it
// exchanges at once, and opening libcurl later costs it more than loading it at start. When
// libcurl cannot be opened every call fails the way libcurl's own calls fail: null handles,
// CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR, -1 for a date.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// The library, opened once and kept open for the rest of the process (libcurl keeps global
// state that its handles use until the process ends), and its entry points; each is null
// when the library, or that entry point, is missing.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_getdate) getdate = nullptr;
};

template <typename Function>
void bind(void* library, Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
}

const CurlLibrary& curl_library() {
  static const CurlLibrary opened = [] {
    CurlLibrary found;
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return found;
    bind(library, found.global_init, "curl_global_init");
    bind(library, found.easy_init, "curl_easy_init");
    bind(library, found.easy_cleanup, "curl_easy_cleanup");
    bind(library, found.easy_reset, "curl_easy_reset");
    bind(library, found.easy_setopt, "curl_easy_setopt");
    bind(library, found.easy_getinfo, "curl_easy_getinfo");
    bind(library, found.easy_pause, "curl_easy_pause");
    bind(library, found.easy_strerror, "curl_easy_strerror");
    bind(library, found.multi_init, "curl_multi_init");
    bind(library, found.multi_cleanup, "curl_multi_cleanup");
    bind(library, found.multi_setopt, "curl_multi_setopt");
    bind(library, found.multi_add_handle, "curl_multi_add_handle");
    bind(library, found.multi_remove_handle, "curl_multi_remove_handle");
    bind(library, found.multi_perform, "curl_multi_perform");
    bind(library, found.multi_poll, "curl_multi_poll");
    bind(library, found.multi_wakeup, "curl_multi_wakeup");
    bind(library, found.multi_info_read, "curl_multi_info_read");
    bind(library, found.slist_append, "curl_slist_append");
    bind(library, found.slist_free_all, "curl_slist_free_all");
    bind(library, found.url, "curl_url");
    bind(library, found.url_cleanup, "curl_url_cleanup");
    bind(library, found.url_set, "curl_url_set");
    bind(library, found.url_get, "curl_url_get");
    bind(library, found.free, "curl_free");
    bind(library, found.getdate, "curl_getdate");
    return found;
  }();
  return opened;
}

// `function(args...)`, or `failed` when there is no such entry point.
template <typename Function, typename Failed, typename... Args>
auto call(Function function, Failed failed, Args... args) {
  return function != nullptr ? function(args...) : failed;
}

// The same for an entry point without a result.
template <typename Function, typename... Args>
void call_void(Function function, Args... args) {
  if (function != nullptr) function(args...);
}

// The one argument after an option of libcurl's variadic setters, read with the type that
// the option's number range says it has, and handed on with that type.
template <typename Setter, typename Handle, typename Option>
auto set_option(Setter setter, Handle handle, Option option, va_list arguments) {
  const long number = static_cast<long>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return setter(handle, option, va_arg(arguments, long));
  if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB) {
    return setter(handle, option, va_arg(arguments, curl_off_t));
  }
  return setter(handle, option, va_arg(arguments, void*));  // data, function and blob pointers
}

}  // namespace

// libcurl's variadic entry points name their option as an enum before the `...`, and so must
// their definitions here; clang warns that va_start after an enum parameter may be undefined,
// but curl's enums are int-sized and unpromoted, which is what libcurl's own definitions of
// these functions rely on as well.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) { return call(curl_library().global_init, CURLE_FAILED_INIT, flags); }

CURL* curl_easy_init() { return call(curl_library().easy_init, static_cast<CURL*>(nullptr)); }

void curl_easy_cleanup(CURL* curl) { call_void(curl_library().easy_cleanup, curl); }

void curl_easy_reset(CURL* curl) { call_void(curl_library().easy_reset, curl); }

CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  const auto setter = curl_library().easy_setopt;
  if (setter == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  const CURLcode result = set_option(setter, curl, option, arguments);
  va_end(arguments);
  return result;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  const auto getter = curl_library().easy_getinfo;
  if (getter == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  void* const answer = va_arg(arguments, void*);  // every kind of information is written through a pointer
  va_end(arguments);
  return getter(curl, info, answer);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return call(curl_library().easy_pause, CURLE_FAILED_INIT, handle, bitmask);
}

const char* curl_easy_strerror(CURLcode code) {
  return call(curl_library().easy_strerror, "libcurl.so.4 could not be loaded", code);
}

CURLM* curl_multi_init() { return call(curl_library().multi_init, static_cast<CURLM*>(nullptr)); }

CURLMcode curl_multi_cleanup(CURLM* multi) { return call(curl_library().multi_cleanup, CURLM_INTERNAL_ERROR, multi); }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  const auto setter = curl_library().multi_setopt;
  if (setter == nullptr) return CURLM_INTERNAL_ERROR;
  va_list arguments;
  va_start(arguments, option);
  const CURLMcode result = set_option(setter, multi, option, arguments);
  va_end(arguments);
  return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return call(curl_library().multi_add_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return call(curl_library().multi_remove_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return call(curl_library().multi_perform, CURLM_INTERNAL_ERROR, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  return call(curl_library().multi_poll, CURLM_INTERNAL_ERROR, multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return call(curl_library().multi_wakeup, CURLM_INTERNAL_ERROR, multi); }

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return call(curl_library().multi_info_read, static_cast<CURLMsg*>(nullptr), multi, left);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* line) {
  return call(curl_library().slist_append, static_cast<curl_slist*>(nullptr), list, line);
}

void curl_slist_free_all(struct curl_slist* list) { call_void(curl_library().slist_free_all, list); }

CURLU* curl_url() { return call(curl_library().url, static_cast<CURLU*>(nullptr)); }

void curl_url_cleanup(CURLU* handle) { call_void(curl_library().url_cleanup, handle); }

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return call(curl_library().url_set, CURLUE_OUT_OF_MEMORY, handle, what, part, flags);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return call(curl_library().url_get, CURLUE_OUT_OF_MEMORY, handle, what, part, flags);
}

void curl_free(void* pointer) { call_void(curl_library().free, pointer); }

time_t curl_getdate(const char* text, const time_t* unused) {
  return call(curl_library().getdate, static_cast<time_t>(-1), text, unused);
}

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
