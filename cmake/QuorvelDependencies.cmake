find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
# The one member of a .docx its text is read from, inflated with a bound of our own.
find_package(ZLIB REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Markdown of the answers: CommonMark with GitHub's tables (Debian's libmd4c-dev). Its HTML
# renderer (libmd4c-html0-dev) only serves the tests, as the parser's own reading of a text. Through
# pkg-config: Debian's CMake file for md4c names the HTML library whether it is installed or not.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(MD4C_HTML REQUIRED IMPORTED_TARGET md4c-html)
# The conversation history; FTS5 with the trigram tokenizer needs 3.34 or later.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3>=3.34)

# Debian ships cpp-httplib as a compiled library; the header must see the same feature switches.
add_library(quorvel_httplib INTERFACE)
target_compile_definitions(quorvel_httplib INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(quorvel_httplib INTERFACE cpp-httplib ssl crypto Threads::Threads)
