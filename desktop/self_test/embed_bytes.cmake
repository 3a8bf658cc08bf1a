# Writes one C++ source holding a file's bytes as an array constant.
# Inputs: INPUT (the file), OUTPUT (the .cpp to write), NAME (the constant),
# HEADER (the header that declares it).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nnamespace tarnix::desktop {\n\nconst std::array<std::uint8_t, ${size}> ${NAME} = {\n  ${bytes}\n};\n\n}  // namespace tarnix::desktop\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
