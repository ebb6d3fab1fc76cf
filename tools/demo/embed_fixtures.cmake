# hv_embed_demo_fixtures(OUT DIR NAMES...): writes OUT, a C++ source that
# defines kDemoFixtures with the bytes of DIR/<name> for each name. Runs at
# configure time; a changed fixture reconfigures.
function(hv_embed_demo_fixtures out dir)
  set(arrays "")
  set(rows "")
  set(index 0)
  foreach(name ${ARGN})
    set(path ${dir}/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char Fixture${index}[] = {${bytes}0};\n")
    string(APPEND rows "    {\"${name}\", Fixture${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from the compression fixtures by embed_fixtures.cmake.
#include \"tools/demo/demo_fixtures.h\"

namespace {
${arrays}} // namespace

const TDemoFixture kDemoFixtures[] = {
${rows}};
const std::size_t kDemoFixtureCount = ${index};
" @ONLY)
endfunction()
