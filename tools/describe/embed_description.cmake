# Writes OUTPUT, a C++ source that holds the bytes of INPUT as kOrvekEmbeddedDescription
# (with a terminating zero it does not count) and their count: the description travels inside
# the binaries that decode with it, so an installed tool needs no data file.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_description.cmake; edit that file instead.
#include <cstddef>

extern const char kOrvekEmbeddedDescription[];
extern const std::size_t kOrvekEmbeddedDescriptionSize;
const char kOrvekEmbeddedDescription[] = {
    ${bytes}'\\0'};
const std::size_t kOrvekEmbeddedDescriptionSize = ${size};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
