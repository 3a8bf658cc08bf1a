# Writes a C++ source that holds one text file as a byte array, so a document
# such as a page script lives in its own file and is compiled into the program.
# Arguments: -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name>
# The source defines `extern const std::string_view <SYMBOL>` in <NAMESPACE>.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(SIZE "${INPUT}" size)
set(body "// Generated at build time from ${INPUT}. Do not edit.\n#include <string_view>\n\n")
string(APPEND body "namespace ${NAMESPACE} {\nnamespace {\nconst char bytes[] = {\n${bytes}\n0};\n}  // namespace\n\n")
string(APPEND body "extern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}(bytes, ${size});\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
