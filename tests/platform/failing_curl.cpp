// A libcurl for the missing-library test: it has every function the
// platform resolves, but its global set-up fails, as a libcurl whose own
// dependencies cannot start (no TLS library, no memory) reports it. Only
// the names matter to the loader; nothing but the set-up and its error text
// is ever called.
extern "C" {

// CURLE_FAILED_INIT.
int curl_global_init(long) { return 2; }
const char* curl_easy_strerror(int code) { return code == 2 ? "Failed initialization" : "?"; }

void* curl_easy_init() { return nullptr; }
int curl_easy_setopt(void*, int, ...) { return 2; }
int curl_easy_getinfo(void*, int, ...) { return 2; }
void curl_easy_cleanup(void*) {}
void* curl_multi_init() { return nullptr; }
int curl_multi_add_handle(void*, void*) { return 1; }
int curl_multi_remove_handle(void*, void*) { return 1; }
int curl_multi_perform(void*, int*) { return 1; }
int curl_multi_poll(void*, void*, unsigned, int, int*) { return 1; }
void* curl_multi_info_read(void*, int*) { return nullptr; }
int curl_multi_cleanup(void*) { return 1; }
void* curl_slist_append(void*, const char*) { return nullptr; }
void curl_slist_free_all(void*) {}

}  // extern "C"
