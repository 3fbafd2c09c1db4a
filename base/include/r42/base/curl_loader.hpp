// libcurl, loaded from libcurl.so.4 on first use rather than linked. libcurl brings some twenty
// shared libraries with it (TLS, Kerberos, LDAP, SSH and more) that every start of the program
// would otherwise map, relocate and initialise, although most commands make no HTTP request.
//
// The loader defines the libcurl functions that the program calls (the easy and multi interfaces, the URL
// interface, curl_global_init, curl_free), so code includes <curl/curl.h> and calls them as
// usual. When the library cannot be loaded, curl_global_init fails with CURLE_FAILED_INIT and
// curl_easy_init and curl_url return null.
#pragma once

#include <string>

namespace r42::base::curl {

// Loads the library (once) and says whether every function the program uses was found.
bool available();

// Why the library is not available: "libcurl.so.4 cannot be loaded: <the loader's reason>";
// empty when it is.
const std::string& load_error();

// Loads the library and runs curl_global_init once per process; false when either fails.
bool initialise();

}  // namespace r42::base::curl
