find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The conversation history; FTS5 with the trigram tokenizer needs 3.34 or later.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3>=3.34)

# Debian ships cpp-httplib as a compiled library; the header must see the same feature switches.
add_library(quorvel_httplib INTERFACE)
target_compile_definitions(quorvel_httplib INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(quorvel_httplib INTERFACE cpp-httplib ssl crypto Threads::Threads)
